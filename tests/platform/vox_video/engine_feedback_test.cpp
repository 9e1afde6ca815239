// RTCP and feedback between two channels over a lossy, reordering, delayed
// pipe: NACKs answered from the store, PLI with a key frame, RTCPStat's
// figures, TMMBR capping the sender, mode 0 silencing it all.
#include <cstdio>

#include "rtp/rtcp_feedback.h"
#include "rtp/rtp_packet.h"
#include "video_fixture.h"

using namespace video_test;
using vox::video::Picture;

namespace {

// 5 % lost, a burst of 10 lost every 2 s, 10 % held back 10-40 ms; all RTP
// and RTCP delayed by baseMs.
struct LossModel {
  // The fixed seed makes the drops repeat from run to run, as long as the packets come in the same
  // order.
  std::mt19937 rng{7};
  int64_t baseMs = 0;
  bool loss = true;
  int64_t nextBurstMs = 2000;
  int burstLeft = 0;
  // The burst schedule counts from here, so a test sets it to clock.now() before traffic starts.
  // Left at 0, the clock's whole reading would count as elapsed time and bursts could follow one
  // another without a pause.
  int64_t start = 0;

  // Gives the delay of one packet in milliseconds, or -1 for a lost one. RTCP is never lost and
  // draws no random number, so reports do not shift the pattern of RTP losses.
  int64_t operator()(bool rtcp, int64_t now) {
    if (rtcp) return baseMs;
    if (!loss) return baseMs;
    if (now - start >= nextBurstMs) {
      // The next burst is set from the last due time, not from now, which keeps bursts 2 s apart
      // on the schedule. The packet that finds the burst due is the first of the ten dropped.
      nextBurstMs += 2000;
      burstLeft = 10;
    }
    if (burstLeft > 0) {
      --burstLeft;
      return -1;
    }
    std::uniform_real_distribution<double> u(0, 1);
    if (u(rng) < 0.05) return -1;
    // This second draw is made only for packets that survived the first, so about 9.5 % of all are
    // held back. The extra delay is 10 to 39 ms, since the product is cut to a whole number.
    if (u(rng) < 0.10) return baseMs + 10 + static_cast<int64_t>(u(rng) * 30);
    return baseMs;
  }
};

struct Outcome {
  size_t rendered = 0;
  double meanPsnr = 0;
  int longestFreezeMs = 0;
};

// lastSent: the frame number of the last picture sent (a freeze runs to it).
Outcome measure(KeepingRenderer& r, int lastSent) {
  std::lock_guard lock(r.mutex);
  Outcome o;
  o.rendered = r.numbers.size();
  double sum = 0;
  int last = -1;
  for (size_t i = 0; i < r.numbers.size(); ++i) {
    Picture expected(640, 480);
    vox::video::drawPattern(expected, static_cast<uint32_t>(r.numbers[i]));
    const double q = vox::video::psnr(r.pictures[i], expected);
    sum += q;
    // A freeze is measured in picture numbers, not in time on the clock. Going from 10 to 16 is 6
    // * 1000 / 30 = 200 ms, and pictures without a gap still count as 33 ms.
    if (last >= 0) o.longestFreezeMs = std::max(o.longestFreezeMs, (r.numbers[i] - last) * 1000 / 30);
    last = r.numbers[i];
  }
  // Counts the pictures missing at the end. If nothing was rendered, last is still -1 and the
  // freeze covers the whole call: with lastSent 299 it is 10000 ms.
  o.longestFreezeMs = std::max(o.longestFreezeMs, (lastSent - last) * 1000 / 30);
  o.meanPsnr = o.rendered ? sum / static_cast<double>(o.rendered) : 0;
  return o;
}

// Walks the RTCP packets joined in one datagram. The 16-bit length counts 32-bit words after the
// first, so a length of 3 steps 16 bytes. Each step is at least 4 bytes, so the walk ends, and the
// loop condition keeps the header reads inside the buffer.
bool hasFeedback(const std::vector<uint8_t>& p, uint8_t type, uint8_t fmt) {
  for (size_t i = 0; i + 4 <= p.size();) {
    if (p[i + 1] == type && (p[i] & 0x1F) == fmt) return true;
    i += (static_cast<size_t>(p[i + 2]) << 8 | p[i + 3]) * 4 + 4;
  }
  return false;
}

class VideoLoss : public VideoCallFixture, public ::testing::WithParamInterface<bool> {};

}  // namespace

// The same lossy call is run with and without RTCP. Both must show only good pictures; with
// feedback, nearly all of them must also arrive and freezes must stay short.
TEST_P(VideoLoss, TenSecondsAtFivePercentLossWithBursts) {
  const bool feedback = GetParam();
  LossModel model;
  model.start = clock.now();
  toRx->delayMs = [&](size_t, bool rtcp) { return model(rtcp, clock.now()); };
  // The way back has no loss or delay, so NACKs and PLIs reach the sender and only the media path
  // is under test.
  toTx->delayMs = [&](size_t, bool) { return int64_t{0}; };
  if (feedback) {
    enableFeedback(tx);
    enableFeedback(rx);
  }
  startSending(codecNamed(engine, "LSVX", 640, 480));
  runLossy(10000);
  VoxVideo_FrameStatistics s;
  engine->VoxVideo_GetFrameStatistics(tx, s);
  // Pictures are numbered from 0, so the last number is the count of sent frames less one.
  const Outcome o = measure(remote, static_cast<int>(s.sentKeyFrames + s.sentDeltaFrames) - 1);
  size_t nacks = 0;
  size_t plis = 0;
  {
    std::lock_guard lock(toTx->mutex);
    for (const auto& p : toTx->rtcp) {
      // This counts datagrams that hold a NACK, not the packets asked for; one NACK can name
      // several.
      nacks += hasFeedback(p, 205, 1);
      plis += hasFeedback(p, 206, 1);
    }
  }
  std::printf("RTCP %s: %zu of ~300 frames rendered, mean PSNR %.1f dB, longest freeze %d ms, "
              "%zu packets lost, %zu NACK and %zu PLI packets, %u key frames sent\n",
              feedback ? "on " : "off", o.rendered, o.meanPsnr, o.longestFreezeMs, toRx->lost, nacks, plis,
              s.sentKeyFrames);
  EXPECT_GE(o.meanPsnr, 30.0);  // what is shown is never a broken picture
  if (feedback) {
    EXPECT_GE(o.rendered, 290u);
    EXPECT_GT(nacks, 0u);
    EXPECT_LE(o.longestFreezeMs, 500);
    // Key frames only at the start and where a PLI asked (requests coming
    // before the next picture share one key frame).
    EXPECT_LE(static_cast<int>(s.sentKeyFrames) - 1, txEvents.keyRequests.load());
  } else {
    EXPECT_EQ(nacks + plis, 0u);
    EXPECT_EQ(toTx->rtcp.size(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Feedback, VideoLoss, ::testing::Values(true, false),
                         [](const auto& param) { return std::string(param.param ? "RtcpOn" : "RtcpOff"); });

TEST_F(VideoCallFixture, PliIsAnsweredWithAKeyFrameWithinAFrame) {
  enableFeedback(tx);
  enableFeedback(rx);
  startSending(codecNamed(engine, "LSVX", 640, 480));
  runInStep(300);
  // Feedback has to name the media stream it is about, so the sender's SSRC is taken from an RTP
  // packet it has sent.
  uint32_t ssrc = 0;
  {
    std::lock_guard lock(toRx->mutex);
    ssrc = vox::parseRtp(toRx->rtp.back()).packet.header.ssrc;
  }
  VoxVideo_FrameStatistics before;
  engine->VoxVideo_GetFrameStatistics(tx, before);
  // First a PLI, then a FIR, handed straight to the sender. The count in before is not refreshed,
  // so the expected rise is 1 after the first and 2 after the second.
  for (int kind = 0; kind < 2; ++kind) {
    std::vector<uint8_t> fb;
    if (kind == 0)
      vox::video::appendPli(fb, 1234, ssrc);
    else
      vox::video::appendFir(fb, 1234, ssrc, 1);
    ASSERT_EQ(engine->VoxVideo_ReceivedRTCPPacket(tx, fb.data(), static_cast<int>(fb.size())), 0);
    runInStep(40);  // the next picture (33 ms)
    VoxVideo_FrameStatistics after;
    engine->VoxVideo_GetFrameStatistics(tx, after);
    EXPECT_EQ(after.sentKeyFrames, before.sentKeyFrames + 1 + kind);
  }
  EXPECT_EQ(txEvents.keyRequests.load(), 2);
}

TEST_F(VideoCallFixture, RtcpStatUnderLossAndDelay) {
  LossModel model;
  model.start = clock.now();
  model.baseMs = 40;
  // The first burst would be due after 1000 s, far beyond the 8 s run.
  model.nextBurstMs = 1'000'000;  // random loss only
  toRx->delayMs = [&](size_t, bool rtcp) { return model(rtcp, clock.now()); };
  // 40 ms each way gives the round trip of about 80 ms expected below.
  toTx->delayMs = [&](size_t, bool) { return int64_t{40}; };
  ASSERT_EQ(engine->VoxVideo_EnableRTCP(tx, 1), 0);
  ASSERT_EQ(engine->VoxVideo_EnableRTCP(rx, 1), 0);
  EXPECT_EQ(engine->VoxVideo_EnableRTCP(rx, 1), -1);
  EXPECT_EQ(engine->VoxVideo_LastError(), kVoxVideoErrRtcpAlreadyOn);
  startSending(codecNamed(engine, "LSVX", 640, 480, 300));
  runLossy(8000);
  VoxVideo_CallStatistics rxStats;
  VoxVideo_CallStatistics txStats;
  VoxVideo_CallStatistics txPeer;
  ASSERT_EQ(engine->VoxVideo_RTCPStat(rx, rxStats, nullptr), 0);
  ASSERT_EQ(engine->VoxVideo_RTCPStat(tx, txStats, &txPeer), 0);
  std::printf("receiver: fraction lost %u/256, cumulative %u, highest %u, jitter %u; sender RTT %u ms, "
              "peer report: fraction %u, cumulative %u\n",
              rxStats.fractionLost, rxStats.cumulativeLost, rxStats.extendedMax, rxStats.jitter, txStats.rttMs,
              txPeer.fractionLost, txPeer.cumulativeLost);
  const double lossRate = static_cast<double>(rxStats.cumulativeLost) / toRx->rtp.size();
  EXPECT_NEAR(lossRate, 0.05, 0.025);
  // Packets the link still holds back (delay, reordering) when the report is
  // read count as lost until they arrive: a loaded machine may leave a few.
  EXPECT_GE(rxStats.cumulativeLost, toRx->lost);
  EXPECT_LE(rxStats.cumulativeLost, toRx->lost + 3);
  // The fraction is in 256ths: 5 % is 12.8, so 13, and the tolerance admits 6 to 20, about 2 to 8
  // %.
  EXPECT_NEAR(rxStats.fractionLost, 13, 7);
  EXPECT_GT(rxStats.extendedMax, 0u);
  EXPECT_GT(rxStats.jitter, 0u);  // the held-back packets
  EXPECT_NEAR(static_cast<int>(txStats.rttMs), 80, 10);
  EXPECT_GT(txPeer.cumulativeLost, 0u);
  EXPECT_NEAR(rxStats.packetsReceived + toRx->lost, toRx->rtp.size(), 4);  // a few still on the wire

  // Mode 0: nothing more is sent.
  ASSERT_EQ(engine->VoxVideo_EnableRTCP(tx, 0), 0);
  ASSERT_EQ(engine->VoxVideo_EnableRTCP(rx, 0), 0);
  // Reports already under way get 100 ms to settle, more than the 40 ms delay, before the counts
  // are taken.
  runLossy(100);
  const size_t a = toRx->rtcp.size();
  const size_t b = toTx->rtcp.size();
  runLossy(3000);
  EXPECT_EQ(toRx->rtcp.size(), a);
  EXPECT_EQ(toTx->rtcp.size(), b);
}

TEST_F(VideoCallFixture, TmmbrCapsTheSenderAndIsAnswered) {
  enableFeedback(tx);
  enableFeedback(rx);
  startSending(codecNamed(engine, "LSVX", 640, 480, 1000));
  runInStep(2000);
  uint32_t ssrc = 0;
  {
    std::lock_guard lock(toRx->mutex);
    ssrc = vox::parseRtp(toRx->rtp.back()).packet.header.ssrc;
  }
  std::vector<uint8_t> fb;
  vox::video::appendTmmbr(fb, 4321, ssrc, 200, false);
  ASSERT_EQ(engine->VoxVideo_ReceivedRTCPPacket(tx, fb.data(), static_cast<int>(fb.size())), 0);
  {
    std::lock_guard lock(toRx->mutex);
    ASSERT_FALSE(toRx->rtcp.empty());
    // The clock has not been run since the request, so the answer must go out at once and not wait
    // for a later report.
    EXPECT_TRUE(hasFeedback(toRx->rtcp.back(), 205, 4));  // TMMBN
  }
  runInStep(4000);
  std::lock_guard lock(txEvents.mutex);
  ASSERT_GE(txEvents.sendRates.size(), 5u);
  // The second reading stands for the sender before the cap, the last for the sender four seconds
  // after it. Wanting more than 400 first shows that the cap brought the rate down, and not that
  // the sender was below 200 all along.
  const auto before = txEvents.sendRates[1];
  const auto after = txEvents.sendRates.back();
  std::printf("send rate before TMMBR %d kbit/s, 2 s after %d kbit/s\n", before.second, after.second);
  EXPECT_GT(before.second, 400);
  EXPECT_LE(after.second, 200);
}
