// The transport pins: received RTP and RTCP into the channel, and the
// channel's outgoing packets to the pin callbacks.
#include <algorithm>
#include <cstring>

#include "common.h"
#include "pin.h"
#include "util.h"

namespace rmc_video::pin {

// Moves packets between the application and an engine channel. The input pins hand received RTP
// and RTCP to the engine and drop it while not started. The output pin registers itself as the
// channel's send transport; the engine then calls SendPacket() or SendRTCPPacket(), and write()
// passes the packet to the pin callbacks, which report the bytes taken. The codec updates set what
// the channel receives and sends.
rtp_input::rtp_input(const config& cfg, const rmc_video_transport_input_pin_info& info)
    : pin_root(cfg, kRtpInput), info_(info) {}

rtp_input::~rtp_input() { RMCV_INFO("%s", "enter"); }

rmc_error_code rtp_input::start_me() {
  RMCV_INFO("ch()=%d", channel_);
  return rmc_error_none;
}

void rtp_input::OnRTP(const rmc_data& data) {
  if (!started()) {
    RMCV_ERROR("%s", "OnRTP pin is stopped");
    return;
  }
  trace_packet(channel_, data.data, data.length, 20, trace_counter_, "->>");
  if (engine_->ReceivedRTPPacket(channel_, data.data, data.length) == -1) {
    RMCV_ERROR("%s", "ReceivedRTPPacket() failed");
    // A separate counter starting at 0 keeps the failure trace apart from trace_counter_.
    int fresh = 0;
    trace_packet(channel_, data.data, data.length, 40, fresh, "---->>");
  }
}

// Registers the codecs in list order, up to 32: a list of 40 logs an error and has 32 read. An
// empty list is logged and still returns true. If the engine refuses one, this raises and the
// earlier ones are not undone.
bool rtp_input::update_recv_codec(const rmc_video_codec_list& list) {
  if (list.numCodecs < 1) {
    RMCV_ERROR("invalid numCodecs=%d", list.numCodecs);
    return true;
  }
  const int count = std::min(list.numCodecs, 32);
  if (count != list.numCodecs) RMCV_ERROR("numCodecs=%d, only %d read", list.numCodecs, count);
  for (int i = 0; i < count; ++i) {
    IKCoreVideo::CodecInst codec{};
    rmccodec_to_voxcodec(list.codecs[i], codec);
    if (engine_->SetReceiveCodec(channel_, &codec) == -1) {
      RMCV_RAISE("SetReceiveCodec failed ch()=%d, idx=%d, error=%d", channel_, i, engine_->LastError());
    }
    RMCV_INFO("SetReceiveCodec called ch()=%d, idx=%d", channel_, i);
  }
  return true;
}

rtcp_input::rtcp_input(const config& cfg) : pin_root(cfg, kRtcpInput) {}

rtcp_input::~rtcp_input() { RMCV_INFO("%s", "enter"); }

void rtcp_input::OnRTCP(const rmc_data& data) {
  if (!started()) {
    RMCV_ERROR("%s", "OnRTCP pin is stopped");
    return;
  }
  int fresh = 0;
  trace_packet(channel_, data.data, data.length, 300, fresh, "->>RTCP");
  engine_->ReceivedRTCPPacket(channel_, data.data, data.length);
}

rtp_output::rtp_output(const config& cfg, const rmc_video_transport_output_pin_info& info)
    : pin_root(cfg, kRtpOutput), info_(info) {}

rtp_output::~rtp_output() { RMCV_INFO("%s", "enter"); }

bool rtp_output::init() {
  if (engine_->SetSendTransport(channel_, this) != 0) {
    RMCV_RAISE("SetSendTransport failed Ch=%d, lasterr=[%d]", channel_, engine_->LastError());
  }
  transport_set_ = true;
  RMCV_INFO("%s", "SetSendTransport done");
  // Only the low byte counts: 1 turns RTCP on, 0x100 turns it off.
  enable_rtcp((info_.enable_rtcp & 0xFF) != 0);
  return true;
}

void rtp_output::enable_rtcp(bool enable) {
  RMCV_INFO("ch()=%d, enable=%d", channel_, enable ? 1 : 0);
  if (engine_->EnableRTCP(channel_, enable ? 1 : 0) != 0) {
    RMCV_RAISE("EnableRTCP failed ch()=%d, error=%d", channel_, engine_->LastError());
  }
  RMCV_INFO("EnableRTCP success ch()=%d", channel_);
}

rmc_error_code rtp_output::start_me() {
  RMCV_INFO("ch()=%d", channel_);
  init();
  // init() has already made this pin the transport, so a failed StartSend has to take it back out
  // before raising.
  if (engine_->StartSend(channel_) != 0) {
    // Read before withdraw(), whose own engine call could replace the last error.
    const int error = engine_->LastError();
    withdraw();
    RMCV_RAISE("rtp_output::start_me StartSend failed ch=%d, lasterr=%d", channel_, error);
  }
  RMCV_INFO("rtp_output::start_me StartSend success ch=%d", channel_);
  return rmc_error_none;
}

// Sending stops before the transport is taken away. RTCP is switched off last, and only if the
// pin's settings had it on.
bool rtp_output::stop_me() {
  if (engine_->StopSend(channel_) != 0) RMCV_ERROR("rtp_output::stop_me VoxVE_StopSend failed ch=%d", channel_);
  transport_set_ = false;
  if (engine_->SetSendTransport(channel_, nullptr) != 0) {
    RMCV_RAISE("SetSendTransport failed to set it to NULL Ch=%d, lasterr=[%d]", channel_, engine_->LastError());
  }
  RMCV_INFO("%s", "SetSendTransport to NULL done");
  if ((info_.enable_rtcp & 0xFF) != 0) enable_rtcp(false);
  return true;
}

void rtp_output::withdraw() {
  if (!transport_set_ || !engine_) return;
  transport_set_ = false;
  engine_->SetSendTransport(channel_, nullptr);
}

// Only the first codec of the list is used, and codec_ keeps it even if the engine then refuses.
// Unlike update_recv_codec(), an empty list raises.
bool rtp_output::update_send_codec(const rmc_video_codec_list& list) {
  if (list.numCodecs < 1) RMCV_RAISE("VoxVE_SetSendCodec failed numCodecs=%d", list.numCodecs);
  codec_ = list.codecs[0];
  IKCoreVideo::CodecInst codec{};
  take_quality_settings(codec_, codec);
  log_send_codec(codec);
  if (engine_->SetSendCodec(channel_, &codec, false) == -1) {
    RMCV_RAISE("SetSendCodec failed ch()=%d, error=%d", channel_, engine_->LastError());
  }
  RMCV_INFO("SetSendCodec done ch()=%d", channel_);
  return true;
}

// Callbacks must fill in record.written before notify() returns. It starts at 0, so if nobody sets
// it the result is -1; if 1200 bytes are requested and 1000 reported, 1000 is returned as it is.
int rtp_output::write(int code, const void* data, int length) {
  rmc_ed_write_data record;
  record.kind = type_;
  record.pin = handle();
  record.length = length;
  record.data = data;
  record.written = 0;
  callbacks.notify(code, static_cast<void*>(&record));
  if (record.written > 0) return record.written;
  RMCV_ERROR("requested=[%d], written=[%d]", length, record.written);
  return -1;
}

int rtp_output::SendPacket(int, const void* data, int length) {
  trace_packet(channel_, data, length, 20, trace_counter_, "<<-");
  return write(rmc_pin_event_write_rtp, data, length);
}

int rtp_output::SendRTCPPacket(int channel, const void* data, int length) {
  int fresh = 0;
  trace_packet(channel, data, length, 300, fresh, "<<-RTCP");
  return write(rmc_pin_event_write_rtcp, data, length);
}

}  // namespace rmc_video::pin
