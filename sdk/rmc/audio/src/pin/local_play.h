// Local file playback: the owner hands the sound's bytes to the pin on
// request (code 5), the engine plays them on the device, the pin reports
// positions (code 3) and the end (code 4). The auxiliary output pins live
// here too: they stand for the PCM the system itself writes to the owner.
#pragma once

#include <atomic>
#include <memory>

#include "kcl/mp3.h"
#include "kcl/sys/timer.h"
#include "pin.h"

namespace rmc_audio::pin {

class local_play : public input, public InStream {
 public:
  local_play(const config& cfg, const rmc_audio_local_play_pin_info& info, owner_callback cb);
  rmc_error_code start_me() override;
  bool stop_me() override;
  // Asks the owner for up to len bytes; the bytes it placed (0 at its end).
  int Read(void* buf, int len) override;

 protected:
  void report_end_of_stream();
  void report_position(int position, int duration);
  void report_error(int error);

  rmc_audio_local_play_pin_info info_;
  owner_callback callback_;
};

// PCM, WAV and compressed sound through the engine's local file player.
class local_play_wav final : public local_play {
 public:
  local_play_wav(const config& cfg, const rmc_audio_local_play_pin_info& info, owner_callback cb);
  ~local_play_wav() override;
  rmc_error_code start_me() override;
  bool stop_me() override;
  void set_volume_scale(float scale) override;
  int kit_channel() const { return own_channel_; }

 private:
  void undo_registrations() override;
  void stop_timers();
  void on_end_tick();
  void on_position_tick();

  int own_channel_ = -1;
  std::atomic<int> position_{0};
  std::atomic<bool> end_reported_{false};
  std::shared_ptr<kcl::sys::timer> position_timer_;
  std::shared_ptr<kcl::sys::timer> end_timer_;
};

// MP3 sound: decoded by the MP3 adapter, played through an inner WAV pin.
class local_play_mp3 final : public local_play {
 public:
  local_play_mp3(const config& cfg, const rmc_audio_local_play_pin_info& info, owner_callback cb);
  ~local_play_mp3() override;
  rmc_error_code start_me() override;
  bool stop_me() override;
  void set_volume_scale(float scale) override;
  void on_wav_callback(int code, void* data);
  local_play_wav* inner() const { return inner_.get(); }

 private:
  void undo_registrations() override;

  std::unique_ptr<kcl::mp3::wav_reader> adapter_;
  std::unique_ptr<local_play_wav> inner_;
  std::atomic<int> duration_{0};
};

class aux_output : public output {
 public:
  aux_output(const config& cfg, const rmc_audio_auxout_pin_info& info);
  ~aux_output() override;
};

class auxout_pcm final : public aux_output {
 public:
  using aux_output::aux_output;
  rmc_error_code start_me() override { return rmc_error_none; }
  bool stop_me() override;
};

class auxout_pcm_nrt final : public aux_output {
 public:
  using aux_output::aux_output;
  rmc_error_code start_me() override;
  bool stop_me() override;
};

}  // namespace rmc_audio::pin
