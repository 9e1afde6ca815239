// The RTP and RTCP input pins: received packets into the engine.
#include "common.h"
#include "pin/transport.h"
#include "vox_audio_eng.h"
#include "vox_audio_stats.h"
#include "vox_audio_util.h"

namespace rmc_audio::pin {

namespace {

// Feeds received RTP and RTCP packets into an engine channel and passes what comes back to the
// owner as events. rtp_input takes its engine interfaces in the constructor and holds them until
// the destructor, so write needs no lookup. real_time_ picks the network path or RTP-to-file
// conversion, which start_me opens and stop_me closes. rtcp_input looks up the network interface
// for each packet and follows the packet with a quality report.
template <class I>
I* take_interface(VoxVoiceEngine* engine) {
  I* p = engine ? I::GetInterface(engine) : nullptr;
  if (!p) RMCA_RAISE("%s", "unable to get Vox interface");
  return p;
}

}  // namespace

rtp_input::rtp_input(const config& cfg, const rmc_audio_transport_input_pin_info& info, bool real_time,
                     owner_callback cb)
    : input(cfg, kRtpInput), info_(info), real_time_(real_time), owner_(std::move(cb)) {
  // The destructor does not run when the constructor throws, so this guard releases whatever
  // interfaces were taken by then.
  struct undo {
    rtp_input* self;
    bool armed = true;
    ~undo() {
      if (!armed) return;
      if (self->dtmf_) self->dtmf_->Release();
      if (self->file_) self->file_->Release();
      if (self->net_) self->net_->Release();
    }
  } guard{this};
  net_ = take_interface<VoxVENetwork>(engine());
  file_ = take_interface<VoxVEFile>(engine());
  dtmf_ = take_interface<VoxVEDTMF>(engine());
  RMCA_INFO("%s", "enter");
  vox_if<VoxVEBase> base(engine());
  // A timeout that cannot be set fails the whole pin, while failed DTMF detection below is only
  // logged and the pin works without it.
  if (net_->SetPacketTimeoutNotification(channel_, true, info_.timeout) != 0) {
    RMCA_RAISE("VoxVE_SetPacketTimeout timeout=%d, err=%d", info_.timeout, base->LastError());
  }
  RMCA_INFO("VoxVE_SetPacketTimeout timeout=%d", info_.timeout);
  // Received telephone events reach the owner as code 12.
  if (dtmf_->SetDTMFDetection(channel_, true, this) != 0) {
    RMCA_ERROR("VoxVE_SetDTMFDetection failed ch=%d, error=%d", channel_, base->LastError());
  }
  // From here on the destructor does the releasing; leaving the guard armed would release the
  // interfaces twice.
  guard.armed = false;
}

rtp_input::~rtp_input() {
  RMCA_INFO("%s", "enter");
  // Held interfaces: safe also after the service has let go of its engine.
  dtmf_->SetDTMFDetection(channel_, false);
  net_->SetPacketTimeoutNotification(channel_, false);
  // Closes a conversion that was started and not stopped, while file_ is still held.
  if (!real_time_ && started_.load()) file_->StopRTPToFileConversion(channel_);
  dtmf_->Release();
  file_->Release();
  net_->Release();
}

rmc_error_code rtp_input::start_me() {
  RMCA_INFO("ch()=%d", channel_);
  vox_if<VoxVEBase> base(engine());
  // Only conversion has something to open; a real-time pin starts without an engine call.
  if (!real_time_ && file_->StartRTPToFileConversion(channel_) != 0) {
    RMCA_RAISE("VoxVE_StartRTPToFileConversion failed ch()=%d, error=%d", channel_, base->LastError());
  }
  return rmc_error_none;
}

bool rtp_input::stop_me() {
  RMCA_INFO("%s", "enter");
  // The call's figures as the line stops receiving: a line that only
  // receives has no output pin to write them.
  if (real_time_ && stats_) stats_->update_stats();
  if (!real_time_) {
    vox_if<VoxVEBase> base(engine());
    // A failed stop is logged, yet the pin still answers true and counts as stopped.
    if (file_->StopRTPToFileConversion(channel_) != 0) {
      RMCA_ERROR("VoxVE_StopRTPToPCMConversion failed ch()=%d, error=%d", channel_, base->LastError());
    }
  }
  return true;
}

void rtp_input::set_volume_scale(float scale) {
  RMCA_INFO("%s", "enter ");
  vox_if<VoxVEVolumeControl> vol(engine());
  vol->SetChannelOutputVolumeScaling(channel_, scale);
}

bool rtp_input::update_recv_codec(const rmc_audio_codec_list* list) {
  // The codec list is applied by the manager, so a pin without one answers false.
  if (!manager_) return false;
  return manager_->update_recv_codec(channel_, list);
}

// time_stamp matters only to conversion; the real-time path does not use it.
void rtp_input::write(const rmc_data& data, int time_stamp) {
  util::trace_packet(channel_, data.data, data.length, 10, trace_counter_, "->");
  if (real_time_) {
    net_->ReceivedRTPPacket(channel_, data.data, data.length);
  } else {
    file_->ConvertRTPToFile(channel_, data.data, data.length, static_cast<unsigned>(time_stamp));
  }
}

void rtp_input::OnDTMFEvent(short channel, short eventCode, bool inBand) {
  (void)inBand;
  RMCA_INFO("channel=%hd, dtmf=%hd", channel, eventCode);
  // The event names its channel, and only this pin's own is passed on.
  if (channel != channel_) {
    RMCA_INFO("ignoring ch=%d, channel=%hd, dtmf=%hd", channel_, channel, eventCode);
    return;
  }
  // The engine makes this call, so a standard exception from the owner is logged here and does not
  // travel back into it.
  try {
    rmc_ed_dtmf record;
    record.kind = type_;
    record.pin = handle();
    record.dtmf = eventCode;
    owner_(rmc_pin_event_dtmf, &record);
  } catch (const std::exception&) {
    RMCA_ERROR("%s", "exception");
  }
}

rtcp_input::rtcp_input(const config& cfg, const rmc_audio_transport_input_pin_info& info, owner_callback cb)
    : input(cfg, kRtcpInput), owner_(std::move(cb)) {
  (void)info;
  RMCA_INFO("%s", "enter");
}

rtcp_input::~rtcp_input() { RMCA_INFO("%s", "enter"); }

rmc_error_code rtcp_input::start_me() {
  RMCA_INFO("%s", "enter");
  return rmc_error_none;
}

bool rtcp_input::stop_me() {
  RMCA_INFO("%s", "enter");
  return true;
}

// Control packets carry no sound to scale, so the call changes nothing and is logged as an error.
void rtcp_input::set_volume_scale(float) { RMCA_ERROR("%s", "enter"); }

void rtcp_input::write(const rmc_data& data) {
  int counter = 0;
  util::trace_packet(channel_, data.data, data.length, 300, counter, "->RTCP");
  // Without an engine or interface the packet is logged and dropped; nothing is raised to the
  // caller.
  VoxVENetwork* net = engine() ? VoxVENetwork::GetInterface(engine()) : nullptr;
  if (!net) {
    RMCA_ERROR("%s", "unable to get Vox interface");
    return;
  }
  net->ReceivedRTCPPacket(channel_, data.data, data.length);
  // Runs after the packet is handed in, so the figures can take it into account.
  check_remote_audio_quality();
  net->Release();
}

void rtcp_input::check_remote_audio_quality() {
  try {
    rmc_ed_remote_quality record;
    record.kind = type_;
    record.pin = handle();
    // Without stats_ the owner still gets a record, with its values as constructed.
    if (stats_) {
      stats_->update_remote_rtcp();
      rmc_audio_stats copy;
      stats_->get_stats(copy, false);
      // A quality of 0 is kept from report_remote_rtcp, but the owner receives the figures either
      // way.
      if (copy.remote.quality != 0) stats_->report_remote_rtcp();
      record.values = copy.remote;
    }
    owner_(rmc_pin_event_remote_quality, &record);
  } catch (const std::exception&) {
    RMCA_ERROR("%s", "exception");
  }
}

}  // namespace rmc_audio::pin
