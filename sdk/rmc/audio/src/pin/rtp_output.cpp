// The RTP output pin: the channel's external transport.
#include <cstring>

#include "common.h"
#include "kcl/text.h"
#include "pin/transport.h"
#include "vox_audio_stats.h"
#include "vox_audio_util.h"

namespace rmc_audio::pin {

// Connects the engine's send side to the owner. start_me registers this object as the channel's
// transport, after which the engine calls SendPacket and SendRTCPPacket on it, and both pass their
// bytes through hand_over to the pin's callbacks. RTP packets that the callbacks do not take are
// counted in failed_, which check_local_audio_quality reads and resets when it builds the quality
// record for the owner. The transport is the first thing switched on and the last switched off, in
// stop_me as well as in undo_registrations.
rtp_output::rtp_output(const config& cfg, owner_callback cb, const rmc_audio_transport_output_pin_info& info)
    : output(cfg, kRtpOutput), info_(info), owner_(std::move(cb)) {
  RMCA_INFO("%s", "enter");
}

// undo_registrations is virtual, but a call from a destructor reaches this class's own version,
// and it runs before the members are destroyed.
rtp_output::~rtp_output() {
  RMCA_INFO("%s", "enter");
  // Also after a start that failed once the transport was registered.
  if (manager_) undo_registrations();
}

// Results are ignored and nothing is raised here, since the destructor calls this. Each interface
// is null-checked, so a missing one skips only its own step, and each GetInterface that succeeds
// needs its Release.
void rtp_output::undo_registrations() {
  // The engine must not call a transport that is going away.
  VoxVoiceEngine* e = engine();
  if (auto* rtcp = VoxVERTP_RTCP::GetInterface(e)) {
    rtcp->SetRTCPStatus(channel_, false);
    rtcp->Release();
  }
  if (auto* base = VoxVEBase::GetInterface(e)) {
    base->StopSend(channel_);
    base->Release();
  }
  // Last, because until this call the engine still holds a pointer to this object.
  if (auto* net = VoxVENetwork::GetInterface(e)) {
    net->SetExternalTransport(channel_, false, *this);
    net->Release();
  }
  RMCA_INFO("transport removed ch=%d", channel_);
}

// The transport is set before StartSend, so the first packet already has somewhere to go. A failed
// StartSend returns an error with the transport still registered; the destructor then removes it.
rmc_error_code rtp_output::start_me() {
  RMCA_INFO("ch()=%d", channel_);
  vox_if<VoxVEBase> base(engine());
  vox_if<VoxVENetwork> net(engine());
  if (net->SetExternalTransport(channel_, true, *this) != 0) {
    RMCA_RAISE("VoxVE_SetSendTransport failed ch=%d, error=%d", channel_, base->LastError());
  }
  // Only the low byte of the field counts: 0x100 leaves RTCP off, 0x101 turns it on. The result
  // needs no check, since a failure raises.
  enable_rtcp((info_.rtcp & 0xFF) != 0);
  if (base->StartSend(channel_) != 0) {
    RMCA_ERROR("VoxVE_StartSend failed ch()=%d, error=%d", channel_, base->LastError());
    return rmc_error_failed;
  }
  RMCA_INFO("VoxVE_StartSend ch()=%d", channel_);
  return rmc_error_none;
}

// A failed StopSend or transport removal is only logged, and the result is still true.
bool rtp_output::stop_me() {
  if (!stats_) {
    RMCA_ERROR("%s", "system is not initilised");
  } else {
    // The final figures are collected while RTCP and sending are still on, so this block has to
    // stay ahead of the calls below.
    stats_->update_local_rtcp();
    stats_->update_send_codec();
    stats_->update_recv_codec();
    stats_->report_stats();
  }
  enable_rtcp(false);
  vox_if<VoxVEBase> base(engine());
  vox_if<VoxVENetwork> net(engine());
  if (base->StopSend(channel_) != 0) RMCA_INFO("VoxVE_StopSend failed ch()=%d, error=%d", channel_, base->LastError());
  RMCA_INFO("VoxVE_StopSend ch()=%d", channel_);
  if (net->SetExternalTransport(channel_, false, *this) != 0) {
    RMCA_INFO("VoxVE_SetExternalTransport failed ch=%d, error=%d", channel_, base->LastError());
  }
  RMCA_INFO("%s", "done");
  return true;
}

// Returns true or raises, never false. The base interface is held only to read the error code.
bool rtp_output::enable_rtcp(bool enable) {
  RMCA_INFO("ch()=%d, enable=%d", channel_, enable);
  vox_if<VoxVEBase> base(engine());
  vox_if<VoxVERTP_RTCP> rtcp(engine());
  if (rtcp->SetRTCPStatus(channel_, enable) != 0) {
    RMCA_RAISE("VoxVE_EnableRTCP failed ch()=%d, error=%d", channel_, base->LastError());
  }
  RMCA_INFO("VoxVE_EnableRTCP success ch()=%d", channel_);
  return true;
}

// info is read without a null check, so the caller must make sure of it, as the send_dtmf handler
// does with need. The inBand flag is inverted for the engine: 0 becomes true.
bool rtp_output::send_dtmf(const rmc_audio_dtmf_info* info) {
  RMCA_INFO("ch() =%d, eventnr=%d, inBand=%d", channel_, info->eventnr, info->inBand);
  vox_if<VoxVEBase> base(engine());
  vox_if<VoxVEDTMF> dtmf(engine());
  if (dtmf->SendDTMF(channel_, info->eventnr, info->inBand == 0, 160, 10) == -1) {
    RMCA_RAISE("VoxVE_SendDTMF failed ch=%d, eventnr=%d, error=%d", channel_, info->eventnr, base->LastError());
  }
  return true;
}

// One pass over the list notes the payload types, then the engine is set in the order codec, DTMF,
// comfort noise. A later entry of the same kind replaces an earlier one. A raise part way leaves
// the settings already made in place.
bool rtp_output::update_send_codec(const rmc_audio_codec_list* list) {
  vox_if<VoxVEBase> base(engine());
  // At least one entry is required because codecs[0] is the fallback below.
  if (list->numCodecs < 1) RMCA_RAISE("invalid numCodecs=%d, code=%d", list->numCodecs, 2);
  int count = list->numCodecs;
  if (count > 32) {
    RMCA_ERROR("numCodecs=%d above 32, the first 32 are read", count);
    count = 32;
  }
  bool isac = false, speex_nb = false, speex_wb = false, tel = false, cn_nb = false, cn_wb = false;
  int isac_pt = 0, speex_nb_pt = 0, speex_wb_pt = 0, tel_pt = 0, cn_wb_pt = 105;
  for (int i = 0; i < count; ++i) {
    const auto& c = list->codecs[i];
    // strnlen keeps the read inside the field even when the name fills it without a terminator.
    // Upper case makes the comparisons below ignore case, so "speex" matches too.
    const std::string name = kcl::to_upper(std::string(c.plname, strnlen(c.plname, sizeof c.plname)));
    if (name == "ISAC") {
      isac = true;
      isac_pt = c.pltype;
    } else if (name == "SPEEX") {
      if (c.plfreq == 8000) {
        speex_nb = true;
        speex_nb_pt = c.pltype;
      } else {
        speex_wb = true;
        speex_wb_pt = c.pltype;
      }
    } else if (name == "TELEPHONE-EVENT") {
      tel = true;
      tel_pt = c.pltype;
    }
    // Payload type 13 is RTP's static number for 8 kHz comfort noise, so the number decides here,
    // whatever the entry's name.
    if (c.pltype == 13) cn_nb = true;
    if (name == "CN" && c.plfreq == 16000) {
      cn_wb = true;
      cn_wb_pt = c.pltype;
    }
  }
  vox_if<VoxVECodec> codec(engine());
  RMCA_INFO(
      "iSAC=%d, iSAC_pltype=%d, speex_nb=%d, speex_nb_pltype=%d, speex_wb=%d, speex_wb_pltype=%d, "
      "telephoy_event=%d, telephoy_event_payload=%d, vad_codec_nb=%d, vad_codec_wb=%d, vad_codec_wb_payload=%d",
      isac, isac_pt, speex_nb, speex_nb_pt, speex_wb, speex_wb_pt, tel, tel_pt, cn_nb, cn_wb, cn_wb_pt);
  // Automatic choice needs both iSAC and 8 kHz Speex. With iSAC as 103 and Speex as 110 the engine
  // gets (103, 110); with iSAC alone the branch below sets the first entry of the list.
  if (isac && speex_nb) {
    if (codec->SetSendCodecAuto(channel_, true, isac_pt, speex_nb_pt) != 0) {
      RMCA_RAISE("VoxVE_SetSendCodecAuto failed ch()=%d, error=%d", channel_, base->LastError());
    }
    RMCA_INFO("VoxVE_SetSendCodecAuto done ch()=%d", channel_);
  } else {
    // The order of the list matters here: its first entry becomes the send codec.
    const Vox_CodecInst first = rmccodec_to_voxcodec(list->codecs[0]);
    if (codec->SetSendCodec(channel_, first) == -1) {
      RMCA_RAISE("VoxVE_SetSendCodec failed ch()=%d, pltype=%d, error=%d", channel_, first.pltype, base->LastError());
    }
    RMCA_INFO("VoxVE_SetSendCodec done ch()=%d", channel_);
  }
  vox_if<VoxVEDTMF> dtmf(engine());
  if (tel) {
    if (dtmf->SetSendDTMFPayloadType(channel_, static_cast<unsigned char>(tel_pt)) != 0) {
      RMCA_RAISE("VoxVE_SetDTMFPayloadType failed ch()=%d, dtmf_pltype_=%d, error=%d", channel_, tel_pt,
                 base->LastError());
    }
    RMCA_INFO("VoxVE_SetDTMFPayloadType done ch()=%d, dtmf_pltype_=%d", channel_, tel_pt);
  }
  if (cn_nb) {
    if (codec->SetSendCNPayloadType(channel_, 13, 8000) != 0) {
      RMCA_RAISE("VoxVE_SetSendCNPayloadType failed ch()=%d, error=%d", channel_, base->LastError());
    }
    RMCA_INFO("VoxVE_SetSendCNPayloadType ch() =%d", channel_);
  }
  return true;
}

// The record lives on this stack frame, so callbacks must set written before they return and must
// not keep the pointer.
int rtp_output::hand_over(int code, const void* data, int len, bool count_failure) {
  rmc_ed_write_data record;
  record.kind = type_;
  record.pin = handle();
  record.length = len;
  record.data = data;
  // Starting from 0 makes a callback that ignores the packet count as a failure.
  record.written = 0;
  // With nobody registered the packet is reported as fully sent, so the engine sees no error and
  // nothing is counted.
  if (callbacks.size() == 0) return len;
  callbacks.notify(code, static_cast<void*>(&record));
  // A partial write is a success: with len 172 and written 100, the engine is told 100.
  if (record.written > 0) return record.written;
  if (count_failure) {
    RMCA_ERROR("requested=[%d], written=[%d]", len, record.written);
    failed_.fetch_add(1);
  } else {
    kcl_log_error(kCategory, kLogName, "requested=[%d], written=[%d]", len, record.written);
  }
  return -1;
}

// The traces and the record use the pin's own channel and handle, not the argument. trace_counter_
// persists from packet to packet, while the RTCP path starts a new counter each time.
int rtp_output::SendPacket(int channel, const void* data, int len) {
  (void)channel;
  util::trace_packet(channel_, data, len, 10, trace_counter_, "<-");
  return hand_over(rmc_pin_event_write_rtp, data, len, true);
}

// The owner hears of the RTCP packet before it is handed over, with a null record.
// check_local_audio_quality sends the same code with a filled record, so the receiver must test
// the pointer.
int rtp_output::SendRTCPPacket(int channel, const void* data, int len) {
  owner_(rmc_pin_event_local_quality, nullptr);
  int counter = 0;
  util::trace_packet(channel, data, len, 300, counter, "<-RTCP");
  return hand_over(rmc_pin_event_write_rtcp, data, len, false);
}

void rtp_output::check_local_audio_quality() {
  try {
    rmc_ed_local_quality record;
    record.kind = type_;
    record.pin = handle();
    if (stats_) {
      stats_->update_local_rtcp();
      rmc_audio_stats copy;
      stats_->get_stats(copy, false);
      if (copy.local.qualtiy != 0) stats_->report_local_rtcp();
      record.values = copy.local;
    }
    // Reading and clearing in one atomic step loses no failure that the sending side adds
    // meanwhile. The count thus covers the time since the previous call: 50 failures change
    // nothing, 51 set the quality value to 1.
    const int failed = failed_.exchange(0);
    if (failed > 50) {
      record.values.qualtiy = 1;
      RMCA_ERROR("send_fraction_lost_through_network =%d packets at every RTCP interval", failed);
    }
    // Sent on every pass that raises nothing, whatever the values. The record is on the stack and
    // valid only during the call.
    owner_(rmc_pin_event_local_quality, &record);
  } catch (const std::exception&) {
    RMCA_ERROR("%s", "exception");
  }
}

}  // namespace rmc_audio::pin
