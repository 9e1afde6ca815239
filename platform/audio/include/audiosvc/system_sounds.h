// System sounds: a short sound file made into a sound id, played at once, and
// disposed of. There is no loudspeaker here: playing goes to a null output and
// is recorded, with the vibrate sound, so that tests and the terminal can see
// what the application played. Main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace audiosvc {

using SystemSoundID = int32_t;

// Playing this id makes the device vibrate.
inline constexpr SystemSoundID kSystemSoundIDVibrate = 4095;

// Results of createSystemSoundID.
enum SoundError : int32_t {
  kSoundNoError = 0,
  kSoundFileNotFound = 1,     // no such file
  kSoundUnsupportedFile = 2,  // not an AIFF or WAV file
};

class SystemSounds {
 public:
  // What was played, in order: the file name of each sound, "vibrate" for
  // the vibrate sound.
  struct Record {
    std::vector<std::string> played;
    int created = 0;
    int disposed = 0;
  };

  static SystemSounds& shared();

  // Checks the file (an AIFF or WAV header) and gives it an id.
  SoundError createSystemSoundID(const std::filesystem::path& file, SystemSoundID* id);
  // Runs once when the sound with this id has finished playing.
  void addSystemSoundCompletion(SystemSoundID id, std::function<void(SystemSoundID)> completion);
  // Plays (records) the sound; with the null output it finishes at once, so
  // its completion runs before this returns. Unknown ids play nothing.
  void playSystemSound(SystemSoundID id);
  void disposeSystemSoundID(SystemSoundID id);

  const Record& record() const { return record_; }
  // Sounds created and not yet disposed of.
  size_t liveSounds() const { return sounds_.size(); }
  void resetRecord() { record_ = {}; }

 private:
  struct Sound {
    std::filesystem::path file;
    std::function<void(SystemSoundID)> completion;
  };
  std::map<SystemSoundID, Sound> sounds_;
  SystemSoundID nextID_ = 1;
  Record record_;
};

}  // namespace audiosvc
