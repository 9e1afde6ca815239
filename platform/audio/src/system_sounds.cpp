/*
 * Keeps a map from ids to sound files and logs plays in a record instead of making sound. Creating
 * a sound checks its file and adds the entry that playing, completions and disposal later look up
 * by id; unknown ids are ignored.
 */
#include "audiosvc/system_sounds.h"

#include <array>
#include <fstream>
#include <system_error>

namespace audiosvc {

namespace {

// The first twelve bytes say the container: "FORM....AIFF" or "RIFF....WAVE".
bool hasSoundHeader(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::array<char, 12> head{};
  // A file shorter than twelve bytes fails here.
  if (!in.read(head.data(), head.size())) return false;
  const std::string_view h(head.data(), head.size());
  return (h.substr(0, 4) == "FORM" && (h.substr(8, 4) == "AIFF" || h.substr(8, 4) == "AIFC")) ||
         (h.substr(0, 4) == "RIFF" && h.substr(8, 4) == "WAVE");
}

}  // namespace

SystemSounds& SystemSounds::shared() {
  static SystemSounds sounds;
  return sounds;
}

SoundError SystemSounds::createSystemSoundID(const std::filesystem::path& file, SystemSoundID* id) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) return kSoundFileNotFound;
  if (!hasSoundHeader(file)) return kSoundUnsupportedFile;
  // Steps over the reserved vibrate id: 4094 is followed by 4096.
  if (nextID_ == kSystemSoundIDVibrate) ++nextID_;
  const SystemSoundID made = nextID_++;
  sounds_[made] = Sound{file, {}};
  ++record_.created;
  if (id) *id = made;
  return kSoundNoError;
}

void SystemSounds::addSystemSoundCompletion(SystemSoundID id, std::function<void(SystemSoundID)> completion) {
  if (auto it = sounds_.find(id); it != sounds_.end()) it->second.completion = std::move(completion);
}

void SystemSounds::playSystemSound(SystemSoundID id) {
  // Handled before the lookup, since this id never has an entry in the map.
  if (id == kSystemSoundIDVibrate) {
    record_.played.emplace_back("vibrate");
    return;
  }
  auto it = sounds_.find(id);
  if (it == sounds_.end()) return;
  record_.played.push_back(it->second.file.filename().string());
  // The completion may dispose of the sound: take it out first.
  auto completion = std::move(it->second.completion);
  if (completion) completion(id);
}

void SystemSounds::disposeSystemSoundID(SystemSoundID id) {
  // A repeated disposal erases nothing and is not counted.
  if (sounds_.erase(id) > 0) ++record_.disposed;
}

}  // namespace audiosvc
