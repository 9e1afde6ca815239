// The statistics collector of one voice channel.
#include <cstring>
#include <sstream>

#include "common.h"
#include "kcl/callstat.h"
#include "vox_audio_eng.h"
#include "vox_audio_stats.h"
#include "vox_audio_util.h"

namespace rmc_audio::stats {

namespace {

// Keeps a record of one channel's RTCP figures and codecs and writes it as text to a call
// statistics store. The update methods ask the voice engine and overwrite parts of stats_ under
// lock_; the report methods format the record and pass it to write under a fixed number for each
// kind of text. update_stats chains both halves, and get_stats copies the record out, after an
// update if asked. The text builders take no lock themselves, and update_send_codec calls one
// while holding it.
constexpr int kStatSendCodec = 554;
constexpr int kStatRecvCodec = 555;
constexpr int kStatLocalRtcp = 556;
constexpr int kStatRemoteRtcp = 557;
constexpr int kStatLevels = 558;
constexpr int kStatVqe = 559;

// strnlen stops at the array's size, so a plname that fills it with no terminating zero is not
// read past its end.
std::string codec_text(const char* word, const rmc_audio_codec_info& c) {
  std::ostringstream out;
  out << word << "  pltype=" << c.pltype << " plname=" << std::string(c.plname, strnlen(c.plname, sizeof c.plname))
      << " plfreq=" << c.plfreq << " pacsize=" << c.pacsize << " channels=" << c.channels << " rate=" << c.rate
      << "\n";
  return out.str();
}

}  // namespace

vox::vox(vox_engine_manager* manager, int channel, tag_service_handle* store)
    : manager_(manager), channel_(channel), store_(store) {}

VoxVoiceEngine* vox::engine() const { return manager_ ? manager_->engine() : nullptr; }

// Without a store the text is dropped, so a collector made with a null store still updates and
// hands out its record.
void vox::write(int id, const std::string& text) {
  if (store_) callstat_replacestats(store_, id, text.c_str());
}

// Returns true in every case; when the engine has no interface or the query fails, the previous
// figures stay in stats_.local.
bool vox::update_local_rtcp() {
  RMCA_INFO("%s", "enter");
  std::lock_guard lock(lock_);
  VoxVERTP_RTCP* rtcp = VoxVERTP_RTCP::GetInterface(engine());
  if (!rtcp) return true;
  VoxRTCPStatistics s;
  if (rtcp->GetRTCPStatistics(channel_, s) == 0) {
    auto& l = stats_.local;
    l.fraction_lost_ = s.fractionLost;
    l.cum_lost_ = s.cumulativeLost;
    l.ext_max_ = s.extendedMax;
    l.jitter_ = s.jitterSamples;
    // A negative round trip time is stored as 0: -1 becomes 0, while 35 stays 35.
    l.RTT_ = s.rttMs < 0 ? 0 : s.rttMs;
    l.bytesSent_ = static_cast<int>(s.octetsSent);
    l.packetsSent_ = static_cast<int>(s.packetsSent);
    l.bytesReceived_ = static_cast<int>(s.octetsReceived);
    l.packetsReceived_ = static_cast<int>(s.packetsReceived);
  }
  // Pairs with GetInterface above, whose reference must be given back whether or not the query
  // worked.
  rtcp->Release();
  return true;
}

// Makes the same engine query as update_local_rtcp but keeps the three remote fields. update_stats
// does not call it, so report_stats writes the remote figures of the last separate call.
bool vox::update_remote_rtcp() {
  std::lock_guard lock(lock_);
  VoxVERTP_RTCP* rtcp = VoxVERTP_RTCP::GetInterface(engine());
  if (!rtcp) return true;
  VoxRTCPStatistics s;
  if (rtcp->GetRTCPStatistics(channel_, s) == 0) {
    stats_.remote.jitter_ = s.remoteJitterSamples;
    stats_.remote.fraction_lost_ = s.remoteFractionLost;
    stats_.remote.cum_lost_ = s.remoteCumulativeLost;
  }
  rtcp->Release();
  return true;
}

bool vox::update_send_codec() {
  RMCA_INFO("%s", "enter");
  std::lock_guard lock(lock_);
  vox_if<VoxVEBase> base(engine());
  vox_if<VoxVECodec> codec(engine());
  Vox_CodecInst inst{};
  // On failure the codec stored earlier stays, and the line logged below shows that older one.
  if (codec->GetSendCodec(channel_, inst) != 0) {
    RMCA_ERROR("VoxVE_GetCurrentSendCodec failed ch=%d, error=%d", channel_, base->LastError());
  } else {
    stats_.send_codec = voxcodec_to_rmccodec(inst);
  }
  RMCA_INFO("%s", send_codec_text().c_str());
  return true;
}

bool vox::update_recv_codec() {
  RMCA_INFO("%s", "enter");
  std::lock_guard lock(lock_);
  vox_if<VoxVEBase> base(engine());
  vox_if<VoxVECodec> codec(engine());
  Vox_CodecInst inst{};
  if (codec->GetRecCodec(channel_, inst) != 0) {
    RMCA_ERROR("VoxVE_GetRecCodec failed ch=%d, error=%d", channel_, base->LastError());
  } else {
    stats_.recv_codec = voxcodec_to_rmccodec(inst);
  }
  RMCA_INFO("%s", recv_codec_text().c_str());
  return true;
}

// Takes no lock itself because the update steps lock one after the other; another thread may
// refresh the record between two of them.
bool vox::update_stats() {
  RMCA_INFO("%s", "enter");
  update_local_rtcp();
  update_send_codec();
  update_recv_codec();
  report_stats();
  return true;
}

std::string vox::send_codec_text() const { return codec_text("sendcodec", stats_.send_codec); }
std::string vox::recv_codec_text() const { return codec_text("recvcodec", stats_.recv_codec); }

std::string vox::local_rtcp_text() const {
  const auto& l = stats_.local;
  std::ostringstream out;
  out << "local rtcp  fraction_lost_=" << l.fraction_lost_ << ", cum_lost_=" << l.cum_lost_
      << ", ext_max_=" << l.ext_max_ << ", jitter_=" << l.jitter_ << ", RTT_=" << l.RTT_
      << ", bytesSent_=" << l.bytesSent_ << ", packetsSent_=" << l.packetsSent_
      << ", bytesReceived_=" << l.bytesReceived_ << ", packetsReceived_=" << l.packetsReceived_
      << ", qualtiy=" << l.qualtiy << "\n";
  return out.str();
}

std::string vox::remote_rtcp_text() const {
  const auto& r = stats_.remote;
  std::ostringstream out;
  out << "remote rtcp  jitter_=" << r.jitter_ << ", fraction_lost_=" << r.fraction_lost_
      << ", cum_lost_=" << r.cum_lost_ << ", quality=" << r.quality << "\n";
  return out.str();
}

std::string vox::levels_text() const {
  std::ostringstream out;
  out << "input_=" << stats_.input_ << "output_=" << stats_.output_ << "\n";
  return out.str();
}

bool vox::report_send_codec() {
  RMCA_INFO("%s", "enter");
  write(kStatSendCodec, send_codec_text());
  return true;
}

bool vox::report_recv_codec() {
  RMCA_INFO("%s", "enter");
  write(kStatRecvCodec, recv_codec_text());
  return true;
}

bool vox::report_local_rtcp() {
  RMCA_INFO("%s", "enter");
  std::lock_guard lock(lock_);
  write(kStatLocalRtcp, local_rtcp_text());
  return true;
}

bool vox::report_remote_rtcp() {
  RMCA_INFO("%s", "enter");
  std::lock_guard lock(lock_);
  write(kStatRemoteRtcp, remote_rtcp_text());
  return true;
}

bool vox::report_stats() {
  RMCA_INFO("%s", "enter");
  report_local_rtcp();
  report_remote_rtcp();
  report_send_codec();
  report_recv_codec();
  write(kStatLevels, levels_text());
  vox_if<VoxVEBase> base(engine());
  vox_if<VoxVEVQE> vqe(engine());
  vox_if<VoxVECodec> codec(engine());
  // Set before the queries, so that a status the engine does not fill in is reported as off, with
  // mode 0.
  bool ec = false;
  int ec_mode = 0, aes = 0, attn = 0;
  vqe->GetECStatus(ec, ec_mode, aes, attn);
  bool vad = false;
  int vad_mode = 0;
  bool dtx = false;
  codec->GetVADStatus(channel_, vad, vad_mode, dtx);
  std::ostringstream out;
  out << "AEC=" << (ec ? 1 : 0) << " VAD=" << (vad ? 1 : 0) << "AECType=" << ec_mode;
  write(kStatVqe, out.str());
  return true;
}

void vox::get_stats(rmc_audio_stats& out, bool refresh) {
  RMCA_INFO("%s", "enter");
  // Has to come before the lock below, since the update steps take the same lock_. A refresh also
  // rewrites the stored texts, because update_stats ends in report_stats.
  if (refresh) update_stats();
  // Copied under the lock: the transport pins refresh the record on other threads.
  std::lock_guard lock(lock_);
  out = stats_;
}

}  // namespace rmc_audio::stats
