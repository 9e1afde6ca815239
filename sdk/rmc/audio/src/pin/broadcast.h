// Broadcast pins: a sound played into the running call. The out-channel
// plays the owner's sound as its microphone and encodes it with the call's
// send codec; the pin is its transport and hands every packet to the
// in-channel, which decodes it; the in-channel and the call channel share
// the engine's conference, so the far party hears the sound in the call.
// A monitor thread reports positions (code 3) and the end (code 4).
#pragma once

#include <atomic>
#include <memory>

#include "kcl/mp3.h"
#include "kcl/sys/thread.h"
#include "pin.h"
#include "pin/file_timing.h"

namespace rmc_audio::pin {

class broadcast : public input {
 public:
  broadcast(const config& cfg, const rmc_audio_local_play_pin_info& info, owner_callback cb);
  conference_members* conference() const { return conference_.get(); }

 protected:
  void report_end_of_stream();
  void report_position(int position, int duration);

  rmc_audio_local_play_pin_info info_;
  owner_callback callback_;
  std::shared_ptr<conference_members> conference_;
};

class play_broadcast : public broadcast, public Vox_transport, public InStream {
 public:
  play_broadcast(const config& cfg, const rmc_audio_local_play_pin_info& info, owner_callback cb);
  ~play_broadcast() override;
  rmc_error_code start_me() override;
  bool stop_me() override;
  void set_volume_scale(float scale) override;
  int Read(void* buf, int len) override;
  int SendPacket(int channel, const void* data, int len) override;
  int SendRTCPPacket(int channel, const void* data, int len) override;

  int in_channel() const { return in_channel_; }
  int out_channel() const { return out_channel_; }

 protected:
  void undo_registrations() override;
  // Ends the monitor and gives back the conference, the file and the transport.
  void quiet();
  void monitor();

  int in_channel_ = -1;
  int out_channel_ = -1;
  std::atomic<int> duration_{0};
  kcl::sys::event wake_{false};
  std::atomic<bool> stopped_{false};
  file_timing timing_;

 private:
  std::unique_ptr<kcl::sys::thread_functor> monitor_thread_;
  bool transport_registered_ = false;
  bool in_conference_ = false;
};

class pcm_broadcast final : public play_broadcast {
 public:
  using play_broadcast::play_broadcast;
};
class wav_broadcast final : public play_broadcast {
 public:
  using play_broadcast::play_broadcast;
};
class compr_broadcast final : public play_broadcast {
 public:
  using play_broadcast::play_broadcast;
};

class mp3_broadcast final : public play_broadcast {
 public:
  using play_broadcast::play_broadcast;
  ~mp3_broadcast() override;
  rmc_error_code start_me() override;
  bool stop_me() override;
  // What the engine reads: the adapter's WAV bytes.
  int Read(void* buf, int len) override;

 private:
  std::unique_ptr<kcl::mp3::wav_reader> adapter_;
  uint64_t handed_over_ = 0;  // the kit's reader thread only
};

}  // namespace rmc_audio::pin
