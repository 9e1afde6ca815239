// The ringing players over the device manager's audio devices and audio
// channels of their own.
#include "kmsdk/ring_players.h"

#include <cstring>
#include <stdexcept>

#include "kcl/exception.h"
#include "kcl/log.h"
#include "kcl/text.h"
#include "kmdm/forwarder.h"
#include "kmdm/kmdm_audio_device.h"

namespace kmsdk {
namespace {

constexpr const char* kDeviceLookupContext =
    "kmsdk::kmdm_audio_device_ptr kmsdk::create_kmdm_audio_device(const kmsdk::media_device_info&, bool)";

// Raises rather than return null; the caller owns the handle and must destroy it or pass it to a
// kmdm_output_device.
tag_service_handle* create_ring_device_service(int direction, int index) {
  kmdm_audio_device_create_info ci{1, 1, 1, direction, index};
  tag_service_handle* h = kmdm_audio_device_create(&ci);
  if (!h) KCL_RAISE("kmdm_audio_device", "cpp", "%s", "Unable to create the audio device service");
  return h;
}

// The part of a device name before its tab (the source follows the tab).
std::string ring_device_name(const char* text, size_t size) {
  // The length is bounded because a name that fills its array may have no terminator. Without a
  // tab the whole name is kept.
  std::string name(text, strnlen(text, size));
  return name.substr(0, name.find('\t'));
}

}  // namespace

kmdm_output_device::~kmdm_output_device() {
  if (handle_) kmdm_audio_device_destroy(handle_);
}

// Type 3 asks for a device by name and raises if none matches, without falling back to another.
// Other types take the default device, or the first when none is marked as default. The result
// owns the device's handle.
std::unique_ptr<kmdm_output_device> open_kmdm_audio_device(const media_device_info& info, bool capture) {
  const int direction = capture ? 0 : 1;
  const unsigned count = kmdm_audio_device_count_devices(static_cast<kmdm_device_type>(direction));
  if (info.device_type == 3) {
    kcl_log_info("kmsdk", kDeviceLookupContext, "creating KMDM device: [%s]", info.device_id.c_str());
    const std::string wanted = info.device_id.substr(0, info.device_id.find('\t'));
    for (unsigned i = 0; i < count; ++i) {
      // A device's name can only be asked of an open service, so each candidate is created in turn
      // and destroyed again unless it matches.
      tag_service_handle* h = create_ring_device_service(direction, static_cast<int>(i));
      kmdm_audio_device_info di{};
      if (kmdm_audio_device_get_info(h, &di) && ring_device_name(di.name, sizeof di.name) == wanted) {
        return std::make_unique<kmdm_output_device>(h);
      }
      kmdm_audio_device_destroy(h);
    }
    KCL_RAISE("kmdm_audio_device", "cpp", "%s", "Unable to create the device by type and name");
  }
  // The direction's default device (bit 0), else its first.
  for (unsigned i = 0; i < count; ++i) {
    tag_service_handle* h = create_ring_device_service(direction, static_cast<int>(i));
    kmdm_audio_device_info di{};
    if (kmdm_audio_device_get_info(h, &di) && (di.flag & 1)) return std::make_unique<kmdm_output_device>(h);
    kmdm_audio_device_destroy(h);
  }
  if (count == 0) KCL_RAISE("kmdm_audio_device", "cpp", "%s", "Unable to create the audio device service");
  return std::make_unique<kmdm_output_device>(create_ring_device_service(direction, 0));
}

template <class Player>
file_player<Player>::file_player(rmc::audio::channel& ch, const std::string& path, bool loop,
                                 rmc::audio::event_callback cb)
    : file_player_base(std::move(cb)), channel_(ch), file_(path, std::ios::binary) {
  if (!file_.is_open()) KCL_RAISE("kmsdk", "*", "unable to open the wav file: [%s]", path.c_str());
  // The loop thread starts first and sleeps until an end of stream or a stop wakes it, so even a
  // very short file finds it ready.
  if (loop) loop_thread_ = std::thread([this] { loop_body(); });
  try {
    start_play();
  } catch (...) {
    {
      // The destructor does not run when the constructor throws, and destroying a joinable thread
      // ends the program. The thread is therefore stopped and joined here before the exception
      // goes on.
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    replay_signal_.notify_all();
    if (loop_thread_.joinable()) loop_thread_.join();
    throw;
  }
}

template <class Player>
file_player<Player>::~file_player() {
  {
    // The loop thread also replaces player_, so it is told to stop and joined before the player is
    // dropped. The flag is set under the mutex so that the waiting thread cannot miss it.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  replay_signal_.notify_all();
  if (loop_thread_.joinable()) loop_thread_.join();
  player_.reset();  // stops its pin
}

template <class Player>
int file_player<Player>::plays() const {
  std::lock_guard lock(mutex_);
  return plays_;
}

template <class Player>
bool file_player<Player>::replay_pending() const {
  std::lock_guard lock(mutex_);
  // True from the end of one pass until the next has started. loop_body swaps replay_ for
  // restarting_ under one lock, so no gap shows between them.
  return loop_thread_.joinable() && (replay_ || restarting_) && !stop_;
}

template <class Player>
void file_player<Player>::start_play() {
  rmc_audio_local_play_pin_info info;
  info.format = std::is_same_v<Player, rmc::audio::mp3_player> ? 1 : 4;
  info.position_interval = 250;
  info.volume_scale = 1.0f;
  info.broadcast = 0;
  // The old player reads from file_, so it goes before the file is rewound. The stream's state is
  // cleared first because a seek fails while an earlier read error is still set.
  player_.reset();
  file_.clear();
  file_.seekg(0, std::ios::beg);
  player_ = std::make_unique<Player>(channel_, file_, info, [this](int code, void* data) { on_event(code, data); });
  player_->start();
  // The mutex is taken only after start has returned: an event raised during the start enters
  // on_event, which needs the same mutex.
  std::lock_guard lock(mutex_);
  ++plays_;
}

// Passes each event to the owner's callback, then wakes the loop on an error or the end of the
// stream. The restart is left to the loop thread, because start_play destroys the very player this
// event comes from.
template <class Player>
void file_player<Player>::on_event(int code, void* data) {
  if (callback_) callback_(code, data);
  if (code != rmc_pin_event_error && code != rmc_pin_event_end_of_stream) return;
  {
    std::lock_guard lock(mutex_);
    // An error sets both flags, and loop_body looks at stop_ first, so a failing file is not
    // played again.
    if (code == rmc_pin_event_error) stop_ = true;
    replay_ = true;
  }
  replay_signal_.notify_all();
}

// Waits for the end of a pass and plays the file again. The mutex is free during start_play, which
// locks it itself.
template <class Player>
void file_player<Player>::loop_body() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      replay_signal_.wait(lock, [this] { return replay_ || stop_; });
      if (stop_) return;
      replay_ = false;
      restarting_ = true;
    }
    try {
      start_play();
    } catch (const std::exception& e) {
      // Nobody to report to: the loop ends and the player stays silent.
      kcl_log_info("kmsdk", "kmsdk::file_player::loop", "restart failed: %s", e.what());
      // The partly started player is dropped before stop_ is set, and from then on replay_pending
      // gives false.
      player_.reset();
      std::lock_guard lock(mutex_);
      restarting_ = false;
      stop_ = true;
      return;
    }
    std::lock_guard lock(mutex_);
    restarting_ = false;
  }
}

// The template's members are defined only in this source, so these two instantiations let other
// sources link against them.
template class file_player<rmc::audio::wav_player>;
template class file_player<rmc::audio::mp3_player>;

std::shared_ptr<file_player_base> create_ring_file_player(rmc::audio::channel& ch, const std::string& path, bool loop,
                                                          rmc::audio::event_callback cb) {
  // The extension is compared in lower case, so .MP3 matches too; any other extension is played as
  // WAV.
  if (kcl::to_lower(kcl::get_file_extension(path)) == ".mp3") {
    return std::make_shared<file_player<rmc::audio::mp3_player>>(ch, path, loop, std::move(cb));
  }
  return std::make_shared<file_player<rmc::audio::wav_player>>(ch, path, loop, std::move(cb));
}

device_audio_player::device_audio_player(const media_device_info& device, const std::string& path, bool loop,
                                         rmc::audio::event_callback cb) {
  // A file that does not open plays nothing: no device or channel is opened
  // for it (the channel's start would open the sound devices only to close
  // them again).
  if (!std::ifstream(path, std::ios::binary).is_open())
    KCL_RAISE("kmsdk", "*", "unable to open the wav file: [%s]", path.c_str());
  kmdm::install_audio_forwarder();  // the channel names its device through the device manager
  device_ = open_kmdm_audio_device(device, false);
  rmc_audio_create_info ci;
  ci.own_thread = 1;
  ci.version_major = 1;
  ci.version_minor = 0;
  ci.engine_name = nullptr;
  ci.real_time = 1;
  ci.spare_flag = 0;
  ci.rendering_mask = 3;
  // The channel uses the device's handle without owning it, so device_ must be open before the
  // channel and outlive it.
  ci.rendering_device = device_->handle();
  ci.capture_mask = 1;
  channel_ = std::make_unique<rmc::audio::channel>(ci);
  // The channel is started before the player is made, because the player begins to play in its
  // constructor.
  rmc_audio_start(channel_->handle());
  player_ = create_ring_file_player(*channel_, path, loop, std::move(cb));
}

device_audio_player::~device_audio_player() {
  // Taken down in the reverse order of the setup: the player uses the channel and the channel uses
  // the device. The player's loop thread is joined here, before the channel stops.
  player_.reset();
  if (channel_) rmc_audio_stop(channel_->handle());
  channel_.reset();
  device_.reset();
}

}  // namespace kmsdk
