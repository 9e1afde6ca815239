// The ringing players: a sound file played on an output device through an
// audio channel of its own (once, or again from its beginning at each end
// until released), and an RTTTL ring tone rendered as sine notes on the
// default output. Both stop when released. The output device comes from the
// device manager's audio device service.
#pragma once

#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "kmsdk/audio_pins.h"
#include "kmsdk/helpers.h"
#include "kmsdk/sound_file.h"

namespace kmsdk {

// An audio device service of the device manager, destroyed with the object.
class kmdm_output_device {
 public:
  explicit kmdm_output_device(tag_service_handle* handle) : handle_(handle) {}
  ~kmdm_output_device();
  kmdm_output_device(const kmdm_output_device&) = delete;
  kmdm_output_device& operator=(const kmdm_output_device&) = delete;
  tag_service_handle* handle() const { return handle_; }

 private:
  tag_service_handle* handle_;
};

// Type 3: the device of the direction whose name equals the description's
// device id up to its tab ("Unable to create the device by type and name"
// after trying each; "Unable to create the audio device service"); any other
// type: the direction's default device.
std::unique_ptr<kmdm_output_device> open_kmdm_audio_device(const media_device_info& info, bool capture);

// Pin reports of a file player: (code, data) as the audio channel gives them.
class file_player_base {
 public:
  explicit file_player_base(rmc::audio::event_callback cb) : callback_(std::move(cb)) {}
  virtual ~file_player_base() = default;
  file_player_base(const file_player_base&) = delete;
  file_player_base& operator=(const file_player_base&) = delete;
  virtual void on_event(int code, void* data) = 0;

 protected:
  rmc::audio::event_callback callback_;
};

// Plays the open file on the channel; with `loop`, a thread starts it again
// at each end of stream until the player is released or a pin error comes.
// A restart that fails ends the loop quietly.
template <class Player>
class file_player final : public file_player_base {
 public:
  // "unable to open the wav file: [%s]" when the file cannot be read.
  file_player(rmc::audio::channel& ch, const std::string& path, bool loop, rmc::audio::event_callback cb);
  ~file_player() override;
  void on_event(int code, void* data) override;
  // Plays started so far (the first and each restart).
  int plays() const;
  // An end was reported and its restart has not finished yet.
  bool replay_pending() const;

 private:
  void start_play();
  void loop_body();

  rmc::audio::channel& channel_;
  std::ifstream file_;
  std::unique_ptr<Player> player_;
  std::thread loop_thread_;
  mutable std::mutex mutex_;
  std::condition_variable replay_signal_;
  bool replay_ = false;
  bool restarting_ = false;
  bool stop_ = false;
  int plays_ = 0;
};

// MP3 for a path whose extension is ".mp3" in any case, else WAV.
std::shared_ptr<file_player_base> create_ring_file_player(rmc::audio::channel& ch, const std::string& path, bool loop,
                                                          rmc::audio::event_callback cb);

// A sound file on the described output device.
class device_audio_player final : public audio_player {
 public:
  device_audio_player(const media_device_info& device, const std::string& path, bool loop,
                      rmc::audio::event_callback cb = {});
  ~device_audio_player() override;
  file_player_base* file_player() const { return player_.get(); }
  tag_service_handle* channel_handle() const { return channel_ ? channel_->handle() : nullptr; }
  // The file stops; the channel and its device stay until destruction.
  void silence() override { player_.reset(); }

 private:
  std::unique_ptr<kmdm_output_device> device_;
  std::unique_ptr<rmc::audio::channel> channel_;
  std::shared_ptr<file_player_base> player_;
};

// An RTTTL ring tone from a file, rendered on the default output; silent
// when the file does not open.
class tone_rtttl_player final : public rtttl_player {
 public:
  tone_rtttl_player(const std::string& path, bool loop);
  ~tone_rtttl_player() override;
  bool silent() const { return !player_; }
  const device_audio_player* output() const { return player_.get(); }

 private:
  std::string wave_path_;
  std::unique_ptr<device_audio_player> player_;
};

}  // namespace kmsdk
