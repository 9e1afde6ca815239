// RTCP of a channel: SR/RR with SDES about every second, round-trip time from
// LSR/DLSR, and feedback: NACKs answered from the retransmission store, PLI
// and FIR with a key frame, TMMBR capping the encoder (answered by TMMBN);
// the receiver asks for what is missing and for a key frame when it cannot
// decode.
#include <random>

#include "engine/channel.h"
#include "engine/video_errors.h"
#include "fnd/clock.h"
#include "rtp/rtcp_feedback.h"

namespace vox::video {

namespace {

// Turns incoming RTCP into channel state and sends this side's reports and feedback. receivedRtcp
// updates round-trip time, peer statistics, the key frame request and the rate cap; tick sends
// periodic reports and hands out the rates, and sendFeedback asks for missing packets or a key
// frame. Outgoing RTCP from all three goes through sendRtcpCompound. State is read and changed
// under mutex_, which must be released before resend or sendRtcpCompound, since both lock it
// themselves.
uint64_t videoNtpNow() {
  return ntpFromUnixMicros(static_cast<int64_t>(fnd::Clock::secondsSince1970() * 1e6));
}

// Gives 500 to 1499 ms. The generator is shared by all channels, so the lock keeps callers on
// different threads from changing it at once.
int64_t videoRtcpInterval() {
  static std::mutex mutex;
  static std::mt19937 rng{std::random_device{}()};
  std::lock_guard lock(mutex);
  return 500 + static_cast<int64_t>(rng() % 1000);  // about a second, randomised
}

}  // namespace

int VideoChannel::receivedRtcp(const void* data, int length) {
  if (!data || length < 4 || length > 65535) {
    countDroppedPacket();
    return videoFail(kVoxVideoErrBadPacket);
  }
  const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data), static_cast<size_t>(length));
  const int64_t now = fnd::Clock::monotonicMs();
  {
    std::lock_guard lock(mutex_);
    // With RTCP off, a packet of acceptable size is ignored and reported as success.
    if (!rtcpOn_) return 0;
  }
  const RtcpParse parse = parseRtcp(bytes);
  RtcpFeedback feedback;
  const bool structureOk = parseRtcpFeedback(bytes, ssrc_, feedback);
  // Malformed items count as a drop, but the feedback that could be read is still acted on; only a
  // broken structure refuses the packet.
  if (!structureOk || feedback.malformed > 0) countDroppedPacket();
  if (!structureOk) return videoFail(kVoxVideoErrBadPacket);
  bool keyWanted = false;
  bool answerTmmbr = false;
  GatedCall<VoxVideoChannelCallback> callback;
  {
    std::lock_guard lock(mutex_);
    // Reports and feedback are parsed separately, so feedback is still handled when this parse
    // fails.
    if (parse) {
      const RtcpCompound& c = parse.compound;
      if (c.hasSenderInfo) {
        stats_.onSenderReport(c.sender.ntp, now * 1000);
        // Lip sync needs the clock pair of the source being received, so another sender's report
        // must not replace it.
        if (haveRemote_ && c.ssrc == remoteSsrc_) {
          haveVideoSr_ = true;
          videoSrNtp_ = c.sender.ntp;
          videoSrRtp_ = c.sender.rtpTimestamp;
        }
      }
      for (size_t i = 0; i < c.blockCount; ++i) {
        const ReportBlock& b = c.blocks[i];
        // A report may also cover other senders; only blocks about our own stream count.
        if (b.ssrc != ssrc_) continue;
        // The round trip is the time since our report left, less the time the peer held it: 300 ms
        // with 200 ms held gives 100 ms. A negative result keeps the previous value.
        const int64_t rtt = roundTripMs(compactNtp(videoNtpNow()), b.lastSr, b.delaySinceLastSr);
        if (rtt >= 0) rttMs_ = static_cast<int>(rtt);
        peerReport_.fractionLost = b.fractionLost;
        // RTCP allows a negative loss count when duplicates arrive; it becomes 0 here, as the
        // unsigned field would turn it into a huge number.
        peerReport_.cumulativeLost = static_cast<unsigned>(std::max(0, b.cumulativeLost));
        peerReport_.extendedMax = b.extendedHighestSeq;
        peerReport_.jitter = b.jitter;
        peerReport_.rttMs = static_cast<unsigned>(rttMs_);
      }
    }
    if (feedback.pli || feedback.fir) {
      // sendPicture clears this when it takes it, so several requests before the next picture cost
      // one key frame.
      forceKey_ = true;
      keyWanted = true;
    }
    if (feedback.tmmbrKbps >= 0 && tmmbrOn_) {
      // A request for 3 kbit/s is stored as 10, and the answer below reports this stored cap, not
      // the requested one.
      tmmbrCapKbps_ = std::max(10, feedback.tmmbrKbps);
      answerTmmbr = true;
    }
    callback = GatedCall<VoxVideoChannelCallback>(callback_);
  }
  if (!feedback.nacked.empty()) resend(feedback.nacked);
  if (keyWanted) callback([&](VoxVideoChannelCallback& cb) { cb.RequestNewKeyFrame(id_); });
  if (answerTmmbr) {
    std::vector<uint8_t> fb;
    int cap;
    uint32_t remote;
    {
      std::lock_guard lock(mutex_);
      cap = tmmbrCapKbps_;
      remote = remoteSsrc_;
    }
    appendTmmbr(fb, ssrc_, remote, cap, true);
    sendRtcpCompound(now, fb);
  }
  return 0;
}

void VideoChannel::sendRtcpCompound(int64_t nowMs, const std::vector<uint8_t>& feedback) {
  RtcpCompound c;
  GatedCall<Vox_transport> transport;
  {
    std::lock_guard lock(mutex_);
    if (!rtcpOn_) return;
    c.ssrc = ssrc_;
    // Before any packet has been sent there is no sender information to give, so the compound
    // carries only what was received.
    if (packetsSent_ > 0) {
      c.hasSenderInfo = true;
      c.sender.ntp = videoNtpNow();
      // Milliseconds on the 90 kHz video clock: 1000 ms is 90000 ticks. The cast lets the value
      // wrap at 32 bits.
      c.sender.rtpTimestamp = static_cast<uint32_t>(nowMs * 90);
      c.sender.packetCount = packetsSent_;
      c.sender.octetCount = bytesSent_;
    }
    if (haveRemote_ && stats_.hasPackets()) {
      c.blocks[0] = stats_.makeReportBlock(remoteSsrc_, nowMs * 1000);
      c.blockCount = 1;
    }
    c.setCname("video-" + std::to_string(ssrc_) + "@localhost");
    transport = GatedCall<Vox_transport>(transport_);
  }
  std::vector<uint8_t> out(1500);
  const int n = buildRtcp(c, out);
  if (n <= 0) return;
  out.resize(static_cast<size_t>(n));
  // Feedback follows the report because an RTCP compound starts with a sender or receiver report.
  out.insert(out.end(), feedback.begin(), feedback.end());
  transport([&](Vox_transport& t) { t.SendRTCPPacket(id_, out.data(), static_cast<int>(out.size())); });
}

void VideoChannel::sendFeedback(int64_t nowMs) {
  bool nack;
  bool pli = false;
  int rtt;
  uint32_t remote;
  {
    std::lock_guard lock(mutex_);
    if (!rtcpOn_ || !haveRemote_) return;
    nack = nackOn_;
    rtt = rttMs_;
    remote = remoteSsrc_;
    // Repeats are spaced by the round trip but at least 100 ms: 40 ms gives 100, 250 ms gives 250.
    // The far negative start value lets the first request go at once.
    if (pliOn_ && needKey_ && nowMs - lastPliMs_ >= std::max(rtt, 100)) {
      pli = true;
      lastPliMs_ = nowMs;
    }
  }
  std::vector<uint8_t> fb;
  if (nack) {
    // Reads assembler_ without a lock, so this method must run on the receive thread.
    const std::vector<uint16_t> missing = assembler_.missing(nowMs, 20, std::max(rtt + 20, 40));
    appendNack(fb, ssrc_, remote, missing);
  }
  if (pli) appendPli(fb, ssrc_, remote);
  if (!fb.empty()) sendRtcpCompound(nowMs, fb);
}

void VideoChannel::tick(int64_t nowMs) {
  bool report = false;
  bool rates = false;
  int inFps = 0;
  int inKbps = 0;
  int outFps = 0;
  int outKbps = 0;
  GatedCall<VoxVideoChannelCallback> callback;
  {
    std::lock_guard lock(mutex_);
    if (rtcpOn_ && (nextRtcpMs_ < 0 || nowMs >= nextRtcpMs_)) {
      // The first tick with RTCP on sends a report only if packets have gone out or a remote
      // source is known; otherwise it just sets the next time. Later due times always report.
      report = nextRtcpMs_ >= 0 || packetsSent_ > 0 || haveRemote_;
      nextRtcpMs_ = nowMs + videoRtcpInterval();
    }
    if (nextRateMs_ < 0) nextRateMs_ = nowMs + 1000;
    if (nowMs >= nextRateMs_) {
      // Steps from the due time, not from now, so late ticks do not add up: due at 5000 and run at
      // 5030, the next is 6000.
      nextRateMs_ += 1000;
      rates = true;
      inFps = static_cast<int>(std::exchange(framesThisSecond_, 0));
      // Bytes to kbit/s: 125000 bytes in the second give 1000.
      inKbps = static_cast<int>(std::exchange(bytesThisSecond_, 0) * 8 / 1000);
      outFps = static_cast<int>(std::exchange(framesSentThisSecond_, 0));
      outKbps = static_cast<int>(std::exchange(sentThisSecond_, 0) * 8 / 1000);
      callback = GatedCall<VoxVideoChannelCallback>(callback_);
    }
  }
  if (report) sendRtcpCompound(nowMs, {});
  if (rates) {
    callback([&](VoxVideoChannelCallback& cb) {
      cb.IncomingRate(id_, inFps, inKbps);
      cb.SendRate(id_, outFps, outKbps);
    });
  }
  {
    // The receive thread looks at its waits again at the new time.
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    ++passesWanted_;
    countPendingWork(1);
  }
  queueCv_.notify_one();
}

}  // namespace vox::video
