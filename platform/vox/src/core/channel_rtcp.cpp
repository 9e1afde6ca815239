// RTCP: compound reports on a randomised interval, received reports, and
// the figures the statistics and lip-sync queries answer.
#include "core/channel.h"

#include <cstdio>

#include "core/last_error.h"
#include "fnd/clock.h"

namespace vox::core {
namespace {

uint64_t ntpNow() {
  return ntpFromUnixMicros(static_cast<int64_t>(fnd::Clock::secondsSince1970() * 1e6));
}

constexpr size_t kMaxRtcpBytes = 1500;

}  // namespace

// Disabling also clears the schedule, so enabling again draws a fresh first interval in rtcpTick
// instead of reporting at once because an old due time has passed.
int Channel::setRtcp(bool enable) {
  rtcpEnabled_ = enable;
  if (!enable) {
    nextRtcpMs_ = -1;
    rtcpFirst_ = true;
  }
  return 0;
}

void Channel::rtcpTick(int64_t nowMs, CallOuts& out) {
  if (!rtcpEnabled_ || !transport_) return;
  if (!sending_ && !(stats_ && stats_->hasPackets())) return;
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  // A negative due time means that none is set. The tick that starts the schedule only draws the
  // interval and sends nothing.
  if (nextRtcpMs_ < 0) {
    nextRtcpMs_ = nowMs + rtcpIntervalMs(uniform(random_), rtcpFirst_);
    rtcpFirst_ = false;
    return;
  }
  if (nowMs < nextRtcpMs_) return;
  sendRtcp(nowMs, false, out);
  // Counted from the tick that sent, not from the old due time, so a late tick does not bring the
  // next report closer.
  nextRtcpMs_ = nowMs + rtcpIntervalMs(uniform(random_), false);
}

void Channel::sendRtcp(int64_t nowMs, bool bye, CallOuts& out) {
  RtcpCompound c;
  c.ssrc = ssrc_;
  const uint32_t packetsSent = sent_->packets.load(std::memory_order_relaxed);
  // The packet count rises only when the transport takes a packet (see sendRtp), so a sender with
  // nothing out yet reports no sender figures.
  if (sending_ && packetsSent > 0 && encoder_) {
    c.hasSenderInfo = true;
    c.sender.ntp = ntpNow();
    // The RTP time of "now": the last packet's timestamp moved on by the time since.
    c.sender.rtpTimestamp = lastSentTimestamp_ + static_cast<uint32_t>(
        (nowMs - lastSentMs_) * encoder_->clockRate() / 1000);
    c.sender.packetCount = packetsSent;
    c.sender.octetCount = sent_->octets.load(std::memory_order_relaxed);
  }
  if (stats_ && stats_->hasPackets()) {
    c.blocks[0] = stats_->makeReportBlock(remoteSsrc_, nowMs * 1000);
    c.blockCount = 1;
  }
  char cname[32];
  std::snprintf(cname, sizeof cname, "vox-%08x@127.0.0.1", ssrc_);
  c.setCname(cname);
  c.bye = bye;
  std::vector<uint8_t> packet(kMaxRtcpBytes);
  int n = buildRtcp(c, packet);
  if (n <= 0) return;
  packet.resize(static_cast<size_t>(n));
  // Counted when the report is queued, whatever the transport later answers.
  ++rtcpSent_;
  Vox_transport* transport = transport_;
  int ch = id_;
  // The call runs later, so it carries the packet, the transport pointer and the id with it
  // instead of reaching back into the channel. The gate and its ticket decide whether it still
  // runs.
  out.push_back({transportGate_, transportGate_->ticket(),
                 [transport, ch, packet = std::move(packet)] {
                   transport->SendRTCPPacket(ch, packet.data(), static_cast<int>(packet.size()));
                 }});
}

int Channel::receivedRtcp(const uint8_t* data, int len, int64_t nowMs) {
  if (!data || len <= 0 || len > static_cast<int>(kMaxRtcpBytes)) return fail(kVoxErrInvalidArgument);
  RtcpParse parsed = parseRtcp(std::span<const uint8_t>(data, static_cast<size_t>(len)));
  if (!parsed) return fail(kVoxErrInvalidArgument);
  const RtcpCompound& c = parsed.compound;
  ++rtcpReceived_;
  if (c.hasSenderInfo) {
    if (stats_ && c.ssrc == remoteSsrc_) stats_->onSenderReport(c.sender.ntp, nowMs * 1000);
    haveSr_ = true;
    lastSrNtp_ = c.sender.ntp;
    lastSrRtp_ = c.sender.rtpTimestamp;
  }
  for (size_t i = 0; i < c.blockCount; ++i) {
    const ReportBlock& b = c.blocks[i];
    // A report may carry blocks about other senders; only the one about our own SSRC describes our
    // stream.
    if (b.ssrc != ssrc_) continue;
    remoteBlock_ = b;
    haveRemoteBlock_ = true;
    // The time since our report went out, less the time the far end held it: sent at 10.0 s, held
    // for 1.5 s and answered by 11.6 s gives 100 ms. A negative result keeps the previous figure.
    int64_t rtt = roundTripMs(compactNtp(ntpNow()), b.lastSr, b.delaySinceLastSr);
    if (rtt >= 0) rttMs_ = static_cast<int>(rtt);
  }
  return 0;
}

void Channel::statistics(VoxRTCPStatistics& out) const {
  out = VoxRTCPStatistics{};
  if (stats_) {
    // Duplicates can push the cumulative loss below zero, which the unsigned field cannot hold, so
    // it stops at 0.
    out.cumulativeLost = static_cast<uint32_t>(std::max(stats_->cumulativeLost(), 0));
    out.extendedMax = stats_->extendedHighestSeq();
    out.jitterSamples = stats_->jitter();
    int64_t expected = stats_->expected();
    if (expected > 0 && stats_->cumulativeLost() > 0) {
      // In 256ths, over the whole reception rather than since the last report: 5 lost of 100
      // expected gives 5 * 256 / 100 = 12. Total loss would give 256, hence the cap at 255.
      out.fractionLost = static_cast<uint8_t>(std::min<int64_t>(255, stats_->cumulativeLost() * 256 / expected));
    }
  }
  if (haveRemoteBlock_) {
    out.remoteFractionLost = remoteBlock_.fractionLost;
    out.remoteCumulativeLost = static_cast<uint32_t>(std::max(remoteBlock_.cumulativeLost, 0));
    out.remoteJitterSamples = remoteBlock_.jitter;
  }
  out.rttMs = rttMs_;
  out.packetsSent = sent_->packets.load(std::memory_order_relaxed);
  out.octetsSent = sent_->octets.load(std::memory_order_relaxed);
  out.packetsReceived = packetsReceived_;
  out.octetsReceived = octetsReceived_;
  out.rtcpSent = rtcpSent_;
  out.rtcpReceived = rtcpReceived_;
}

void Channel::syncInfo(VoxSyncInfo& out) const {
  out = VoxSyncInfo{};
  out.playingRtpTimestamp = playingTimestamp_;
  out.playoutDelayMs = jitter_.bufferedMs() + 10;
  out.haveSenderReport = haveSr_;
  out.lastSrNtp = lastSrNtp_;
  out.lastSrRtp = lastSrRtp_;
}

}  // namespace vox::core
