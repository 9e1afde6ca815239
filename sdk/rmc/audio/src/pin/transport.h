// The transport pins: RTP and RTCP out of the engine to the owner's pin
// callbacks, and received RTP and RTCP into the engine.
#pragma once

#include <atomic>

#include "pin.h"

namespace rmc_audio::pin {

class rtp_output final : public output, public Vox_transport {
 public:
  rtp_output(const config& cfg, owner_callback cb, const rmc_audio_transport_output_pin_info& info);
  ~rtp_output() override;
  rmc_error_code start_me() override;
  bool stop_me() override;

  bool enable_rtcp(bool enable);
  bool send_dtmf(const rmc_audio_dtmf_info* info);
  bool update_send_codec(const rmc_audio_codec_list* list);
  void check_local_audio_quality();

  int SendPacket(int channel, const void* data, int len) override;
  int SendRTCPPacket(int channel, const void* data, int len) override;

  int failed_hand_overs() const { return failed_.load(); }

 private:
  void undo_registrations() override;
  // Calls the registered callbacks; the bytes taken, or -1.
  int hand_over(int code, const void* data, int len, bool count_failure);

  rmc_audio_transport_output_pin_info info_;
  owner_callback owner_;
  int trace_counter_ = 0;  // the kit's sending thread only
  std::atomic<int> failed_{0};
};

class rtp_input final : public input, public VoxVEDTMFCallback {
 public:
  rtp_input(const config& cfg, const rmc_audio_transport_input_pin_info& info, bool real_time, owner_callback cb);
  ~rtp_input() override;
  rmc_error_code start_me() override;
  bool stop_me() override;
  void set_volume_scale(float scale) override;
  bool update_recv_codec(const rmc_audio_codec_list* list);
  void write(const rmc_data& data, int time_stamp);
  void OnDTMFEvent(short channel, short eventCode, bool inBand) override;

 private:
  rmc_audio_transport_input_pin_info info_;
  bool real_time_;
  int trace_counter_ = 0;  // one writer at a time (the caller's guard)
  owner_callback owner_;
  VoxVENetwork* net_ = nullptr;
  VoxVEFile* file_ = nullptr;
  VoxVEDTMF* dtmf_ = nullptr;
};

class rtcp_input final : public input {
 public:
  rtcp_input(const config& cfg, const rmc_audio_transport_input_pin_info& info, owner_callback cb);
  ~rtcp_input() override;
  rmc_error_code start_me() override;
  bool stop_me() override;
  void set_volume_scale(float scale) override;
  void write(const rmc_data& data);
  void check_remote_audio_quality();

 private:
  owner_callback owner_;
};

}  // namespace rmc_audio::pin
