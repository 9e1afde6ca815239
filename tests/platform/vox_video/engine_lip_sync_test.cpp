// Lip sync with the call's voice channel (manual clock): audio reaches its
// player 200 ms late; once paired, each picture waits until its sender time
// meets the sender time of the audio playing, within 80 ms.
#include <cmath>
#include <cstdio>

#include "../vox/engine_fixture.h"
#include "rtp/rtcp.h"
#include "video_fixture.h"

using namespace video_test;

namespace {

// Carries voice packets to the other engine's channel after a fixed delay.
class DelayLink : public Vox_transport {
 public:
  DelayLink(VoxVENetwork* to, int channel, int64_t delayMs) : to_(to), channel_(channel), delayMs_(delayMs) {}
  int SendPacket(int, const void* data, int len) override { return hold(data, len, false); }
  int SendRTCPPacket(int, const void* data, int len) override { return hold(data, len, true); }
  // Due packets are moved out under the lock and handed over after it is released. The receiving
  // engine may send in answer, and a send on this link would need the same mutex.
  void deliver(int64_t now) {
    std::vector<Held> due;
    {
      std::lock_guard lock(mutex_);
      // Looking at the front is enough: the delay is fixed and the clock does not run back, so
      // packets are queued in order of their due time.
      while (!held_.empty() && held_.front().dueMs <= now) {
        due.push_back(std::move(held_.front()));
        held_.pop_front();
      }
    }
    for (const Held& h : due) {
      if (h.rtcp)
        to_->ReceivedRTCPPacket(channel_, h.bytes.data(), static_cast<int>(h.bytes.size()));
      else
        to_->ReceivedRTPPacket(channel_, h.bytes.data(), static_cast<int>(h.bytes.size()));
    }
  }

 private:
  struct Held {
    int64_t dueMs;
    bool rtcp;
    std::vector<uint8_t> bytes;
  };
  int hold(const void* data, int len, bool rtcp) {
    std::lock_guard lock(mutex_);
    const auto* b = static_cast<const uint8_t*>(data);
    // A packet sent at 1000 with a delay of 200 falls due at 1200. Even with a delay of 0 it waits
    // for the next deliver call. The bytes are copied because the caller's buffer need not outlast
    // the call.
    held_.push_back({fnd::Clock::monotonicMs() + delayMs_, rtcp, {b, b + len}});
    return len;
  }
  std::mutex mutex_;
  std::deque<Held> held_;
  VoxVENetwork* to_;
  int channel_;
  int64_t delayMs_;
};

int64_t ntpMs(uint64_t ntp) {
  // An NTP time holds seconds in its upper 32 bits and a binary fraction in its lower 32. A
  // fraction of 0x80000000 gives 500 ms, and the product with 1000 still fits in 64 bits.
  return static_cast<int64_t>(ntp >> 32) * 1000 + static_cast<int64_t>(((ntp & 0xFFFFFFFFu) * 1000) >> 32);
}

// Measures, at each delivered picture, how old the picture is against how
// old the audio now playing is.
class SyncMeter : public VoxVideoRenderCallback {
 public:
  // firstCaptureMs has to be the monotonic time at which picture 0 is captured, since every
  // picture's age is worked out from it.
  SyncMeter(voxtest::TestEngine& voice, int audioChannel, int64_t firstCaptureMs)
      : voice_(voice), audioChannel_(audioChannel), firstCaptureMs_(firstCaptureMs) {}
  int SizeChanged(unsigned int w, unsigned int h, unsigned int) override {
    // The size is kept because FrameDelivered gets only bytes and a length; a buffer that does not
    // match this size gives no sample.
    width_ = static_cast<int>(w);
    height_ = static_cast<int>(h);
    return 0;
  }
  int FrameDelivered(unsigned char* buffer, int length) override {
    vox::video::Picture p(width_, height_);
    if (static_cast<size_t>(length) != p.data.size()) return 0;
    std::copy_n(buffer, length, p.data.begin());
    const int n = vox::video::readFrameNumber(p);
    const int64_t now = fnd::Clock::monotonicMs();
    // Picture n is taken n * 1000 / 30 ms after the first, so picture 30 delivered 1200 ms after
    // the first capture is 200 ms old.
    const double pictureAge = static_cast<double>(now) - (static_cast<double>(firstCaptureMs_) + n * 1000.0 / 30);
    VoxSyncInfo info;
    // Without a sender report an RTP timestamp cannot be placed in the sender's time, so such
    // pictures are left out of the samples.
    if (voice_.rtcp->GetPlayoutSyncInfo(audioChannel_, info) != 0 || !info.haveSenderReport) return 0;
    const int64_t nowNtp = ntpMs(vox::ntpFromUnixMicros(static_cast<int64_t>(fnd::Clock::secondsSince1970() * 1e6)));
    // At 8 kHz there are 8 ticks to a millisecond, so audio playing 1600 ticks past the report was
    // sent 200 ms after it. The signed cast keeps the difference right when the timestamp wraps or
    // lies before the report. The constant 8.0 ties this meter to an 8 kHz codec.
    const double audioSender = static_cast<double>(ntpMs(info.lastSrNtp)) +
                               static_cast<int32_t>(info.playingRtpTimestamp - info.lastSrRtp) / 8.0;
    // Audio age is taken on the wall clock and picture age on the monotonic one. Both are
    // differences within one clock, so their different starting points do not matter.
    const double audioAge = static_cast<double>(nowNtp) - audioSender;
    std::lock_guard lock(mutex);
    samples.push_back({now, pictureAge, audioAge});
    return 0;
  }
  struct Sample {
    int64_t atMs;
    double pictureAge;
    double audioAge;
  };
  std::mutex mutex;
  std::vector<Sample> samples;

 private:
  voxtest::TestEngine& voice_;
  int audioChannel_;
  int64_t firstCaptureMs_;
  int width_ = 0;
  int height_ = 0;
};

}  // namespace

TEST(VideoLipSync, PicturesWaitForTheLateAudio) {
  fakes::MediaClock clock;
  voxtest::TestEngine talker("tone:440", "null");
  voxtest::TestEngine listener("null", "null");
  ASSERT_EQ(talker.base->Init(), 0);
  ASSERT_EQ(listener.base->Init(), 0);
  const int a = talker.base->CreateChannel();
  const int b = listener.base->CreateChannel();
  // Only the direction from talker to listener is late; the way back has no delay.
  DelayLink ab(listener.net, b, 200);
  DelayLink ba(talker.net, a, 0);
  ASSERT_EQ(talker.net->SetExternalTransport(a, true, ab), 0);
  ASSERT_EQ(listener.net->SetExternalTransport(b, true, ba), 0);
  const Vox_CodecInst pcmu = voxtest::codecInst(0, "PCMU", 8000, 160, 64000);
  ASSERT_EQ(talker.codec->SetSendCodec(a, pcmu), 0);
  ASSERT_EQ(listener.codec->SetRecPayloadType(b, pcmu), 0);
  ASSERT_EQ(talker.rtcp->SetRTCPStatus(a, true), 0);
  ASSERT_EQ(listener.rtcp->SetRTCPStatus(b, true), 0);
  ASSERT_EQ(listener.base->StartPlayout(b), 0);
  ASSERT_EQ(talker.base->StartSend(a), 0);

  VoxVideoEngine* video = GetNewVideoEngine(6);
  ASSERT_EQ(video->VoxVideo_Init(0, 0, 0, 0), 0);
  const int tx = video->VoxVideo_CreateChannel(a);
  const int rx = video->VoxVideo_CreateChannel(b);
  Pipe toRx(video, rx);
  Pipe toTx(video, tx);
  video->VoxVideo_SetSendTransport(tx, &toRx);
  video->VoxVideo_SetSendTransport(rx, &toTx);
  ASSERT_EQ(video->VoxVideo_EnableRTCP(tx, 1), 0);
  ASSERT_EQ(video->VoxVideo_EnableRTCP(rx, 1), 0);
  ASSERT_EQ(video->VoxVideo_SetAudioChannel(rx, b), -1);  // no voice engine yet
  ASSERT_EQ(video->VoxVideo_SetVoiceEngine(listener.engine), 0);
  ASSERT_EQ(video->VoxVideo_SetAudioChannel(rx, b), 0);
  const VoxVideo_CodecInst codec = codecNamed(video, "LSVX", 320, 240, 300);
  ASSERT_EQ(video->VoxVideo_SetSendCodec(tx, codec, 0), 0);
  ASSERT_EQ(video->VoxVideo_SetReceiveCodec(rx, codec, 0), 0);
  ASSERT_EQ(video->VoxVideo_SetCaptureDevice("synthetic:0", 11), 0);
  ASSERT_EQ(video->VoxVideo_StartSend(tx), 0);
  // The clock has not moved since the capture device was set, so the first picture is expected on
  // the first step after Run.
  SyncMeter meter(listener, b, clock.now() + fakes::MediaClock::kStepMs);
  video->VoxVideo_AddRemoteRenderer(rx, kVoxRenderI420, &meter, 0, 0);
  video->VoxVideo_StartRender(rx);
  ASSERT_EQ(video->VoxVideo_Run(), 0);

  for (int step = 0; step < 1000; ++step) {
    // Voice packets are handed over inside each step, so their 200 ms is measured on the manual
    // clock and not by how fast the test runs.
    clock.advance(fakes::MediaClock::kStepMs, [&] {
      ab.deliver(clock.now());
      ba.deliver(clock.now());
    });
    // Decoding runs on real threads, so it has to finish before the clock moves on; otherwise a
    // slow machine would make pictures look older than they are.
    ASSERT_TRUE(waitFor([] { return vox::video_knobs::PendingReceiveWork() == 0; }));
  }
  {
    std::lock_guard lock(meter.mutex);
    int checked = 0;
    double worst = 0;
    double meanPictureAge = 0;
    for (const auto& s : meter.samples) {
      // Four seconds at 30 fps is about 120 pictures, of which more than 60 must have given a
      // sample.
      if (s.atMs < clock.now() - 4000) continue;  // both streams' reports are in by then
      worst = std::max(worst, std::abs(s.pictureAge - s.audioAge));
      meanPictureAge += s.pictureAge;
      ++checked;
    }
    ASSERT_GT(checked, 60);
    meanPictureAge /= checked;
    std::printf("lip sync: %d pictures, mean picture age %.0f ms, worst offset from the audio %.0f ms\n", checked,
                meanPictureAge, worst);
    EXPECT_LE(worst, 80);
    // The offset alone does not show which side moved. A mean age near the audio's 200 ms shows
    // that the pictures were held back.
    EXPECT_GE(meanPictureAge, 150);  // held for the late audio
  }
  // Unpaired, pictures go out at once again.
  ASSERT_EQ(video->VoxVideo_SetAudioChannel(rx, -1), 0);
  {
    std::lock_guard lock(meter.mutex);
    // Old samples are dropped so that the checks below see only pictures delivered after the
    // pairing ended.
    meter.samples.clear();
  }
  for (int step = 0; step < 100; ++step) {
    clock.advance(fakes::MediaClock::kStepMs, [&] {
      ab.deliver(clock.now());
      ba.deliver(clock.now());
    });
    ASSERT_TRUE(waitFor([] { return vox::video_knobs::PendingReceiveWork() == 0; }));
  }
  {
    std::lock_guard lock(meter.mutex);
    ASSERT_GT(meter.samples.size(), 10u);
    // Only the last picture is judged, since those already waiting when the pairing ended may
    // still come out old.
    EXPECT_LT(meter.samples.back().pictureAge, 40);
  }
  // The renderer is detached first, and the video engine goes before the voice engine it was
  // given, which lives until the end of the scope.
  video->VoxVideo_AddRemoteRenderer(rx, kVoxRenderI420, nullptr, 0, 0);
  DeleteVideoEngine(video);
  // The links were declared after the voice engines and so are destroyed before them; they are
  // detached here so that neither engine is left with a link that is gone.
  talker.net->SetExternalTransport(a, false, ab);
  listener.net->SetExternalTransport(b, false, ba);
}
