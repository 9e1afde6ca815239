/*
 * Answers the session layer's questions about audio devices and cameras from lists that a test
 * sets, and makes players that only keep count of themselves. The object is the installed device
 * service from its constructor to its destructor. A mutex guards the lists and the record of
 * players made, while the counts of live cameras and of live and sounding players are atomics that
 * change without it.
 */
#include "fake_media_devices.h"

#include <stdexcept>

namespace fakes {

FakeMediaDevices::FakeMediaDevices() { kmsdk::install_media_devices(this); }
FakeMediaDevices::~FakeMediaDevices() { kmsdk::install_media_devices(nullptr); }

void FakeMediaDevices::setAudioDevices(std::vector<AudioDevice> devices) {
  std::lock_guard lock(mutex_);
  audio_ = std::move(devices);
}

void FakeMediaDevices::setCameras(std::vector<std::string> names) {
  std::lock_guard lock(mutex_);
  cameras_ = std::move(names);
  // Each camera has an int whose address serves as its handle. Refilling the vector may move the
  // ints, so handles handed out before this call must not be used after it.
  slots_.assign(cameras_.size(), 0);
}

// The pointers lead into audio_, so the caller has to hold mutex_ from this call until it has
// finished with them.
std::vector<const FakeMediaDevices::AudioDevice*> FakeMediaDevices::of_type(int type) const {
  std::vector<const AudioDevice*> out;
  for (const auto& d : audio_) {
    if (d.type == type) out.push_back(&d);
  }
  return out;
}

int FakeMediaDevices::count_audio_devices(int type) {
  std::lock_guard lock(mutex_);
  return static_cast<int>(of_type(type).size());
}

// The index counts within the type: with an output listed before an input, input 0 is the second
// entry. An index outside that range throws.
kmsdk::media_devices::audio_device FakeMediaDevices::audio_device_info(int type, int index) {
  std::lock_guard lock(mutex_);
  auto list = of_type(type);
  if (index < 0 || index >= static_cast<int>(list.size())) throw std::runtime_error("no such device");
  return {list[static_cast<size_t>(index)]->name, list[static_cast<size_t>(index)]->flag};
}

bool FakeMediaDevices::audio_device_is_muted(int, const std::string&, bool& muted) {
  muted = false;
  return false;
}

bool FakeMediaDevices::audio_device_mute(int, const std::string&, bool) { return false; }

int FakeMediaDevices::count_capture_devices() {
  std::lock_guard lock(mutex_);
  return static_cast<int>(cameras_.size());
}

tag_service_handle* FakeMediaDevices::create_capture_device(int index) {
  std::lock_guard lock(mutex_);
  if (index < 0 || index >= static_cast<int>(slots_.size())) return nullptr;
  // Counts openings, not cameras: opening index 0 twice returns the same handle and adds 2.
  ++live_;
  return reinterpret_cast<tag_service_handle*>(&slots_[static_cast<size_t>(index)]);
}

std::string FakeMediaDevices::capture_device_name(tag_service_handle* device) {
  std::lock_guard lock(mutex_);
  // The handle is only compared with the slot addresses and never read through, so an unknown one
  // gives an empty name.
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (reinterpret_cast<tag_service_handle*>(&slots_[i]) == device) return cameras_[i];
  }
  return {};
}

void FakeMediaDevices::destroy_capture_device(tag_service_handle*) { --live_; }

namespace {

// A player that counts itself live until released, and sounding until
// silenced or released.
template <class Base>
class CountedPlayer final : public Base {
 public:
  // The counters are shared with the device service, so a player that outlives it can still count
  // itself down.
  CountedPlayer(std::shared_ptr<std::atomic<int>> live, std::shared_ptr<std::atomic<int>> sounding)
      : live_(std::move(live)), sounding_(std::move(sounding)) {
    ++*live_;
    ++*sounding_;
  }
  ~CountedPlayer() override {
    --*live_;
    quiet();
  }
  void silence() { quiet(); }

 private:
  void quiet() {
    // Lowers the sounding count once per player. Silencing and then releasing a player calls this
    // twice; without the flag the count would go from 1 to 0 and on to -1.
    if (!silent_) --*sounding_;
    silent_ = true;
  }
  std::shared_ptr<std::atomic<int>> live_, sounding_;
  bool silent_ = false;
};

// Does its counting through the player it holds: that member's constructor and destructor move the
// counts, and silence is passed on to it.
class CountedSoundPlayer final : public kmsdk::audio_player {
 public:
  CountedSoundPlayer(std::shared_ptr<std::atomic<int>> live, std::shared_ptr<std::atomic<int>> sounding)
      : counted_(std::move(live), std::move(sounding)) {}
  void silence() override { counted_.silence(); }

 private:
  CountedPlayer<kmsdk::audio_player> counted_;
};

}  // namespace

void FakeMediaDevices::failPlayersFor(std::string path) {
  std::lock_guard lock(mutex_);
  failing_path_ = std::move(path);
}

std::vector<FakeMediaDevices::Player> FakeMediaDevices::playersMade() const {
  std::lock_guard lock(mutex_);
  return players_;
}

std::shared_ptr<kmsdk::audio_player> FakeMediaDevices::create_audio_player(const kmsdk::media_device_info& device,
                                                                           const std::string& path, int option) {
  std::lock_guard lock(mutex_);
  // An empty failing path means that no path fails. The throw comes before the push_back, so a
  // refused player is neither recorded nor counted.
  if (!failing_path_.empty() && path == failing_path_) throw std::runtime_error("unable to create the player");
  players_.push_back({false, device.device_name, path, option});
  return std::make_shared<CountedSoundPlayer>(live_players_, sounding_players_);
}

std::shared_ptr<kmsdk::rtttl_player> FakeMediaDevices::create_rtttl_player(const std::string& path, bool loop) {
  std::lock_guard lock(mutex_);
  // The record has no device name for this kind of player, and its flag holds the loop setting as
  // 1 or 0.
  players_.push_back({true, "", path, loop ? 1 : 0});
  return std::make_shared<CountedPlayer<kmsdk::rtttl_player>>(live_players_, sounding_players_);
}

}  // namespace fakes
