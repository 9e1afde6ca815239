// A video engine on the manual media clock with two channels joined by
// in-process transports (a lossy, reordering pipe when asked), renderers that
// keep what they get, and a channel callback that records its notifications.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "frame/picture.h"
#include "fnd/clock.h"
#include "media_clock.h"
#include "rtp/rtp_packet.h"
#include "vox/video_engine.h"

namespace video_test {

// Keeps every picture it is given (I420 format) with its frame stamp.
class KeepingRenderer : public VoxVideoRenderCallback {
 public:
  int SizeChanged(unsigned int w, unsigned int h, unsigned int third) override {
    std::lock_guard lock(mutex);
    sizes.push_back({static_cast<int>(w), static_cast<int>(h)});
    EXPECT_EQ(third, 0u);
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return 0;
  }
  int FrameDelivered(unsigned char* buffer, int length) override {
    std::lock_guard lock(mutex);
    lengths.push_back(length);
    if (format == kVoxRenderI420) {
      vox::video::Picture p(width, height);
      if (static_cast<size_t>(length) == p.data.size()) {
        std::copy_n(buffer, length, p.data.begin());
        numbers.push_back(vox::video::readFrameNumber(p));
        if (keepPictures) pictures.push_back(std::move(p));
      }
    }
    ++frames;
    return 0;
  }
  int count() {
    std::lock_guard lock(mutex);
    return frames;
  }

  std::mutex mutex;
  int format = kVoxRenderI420;
  bool keepPictures = true;
  int width = 0;
  int height = 0;
  int frames = 0;
  std::vector<std::pair<int, int>> sizes;
  std::vector<int> lengths;
  std::vector<int> numbers;
  std::vector<vox::video::Picture> pictures;
};

class RecordingChannelCallback : public VoxVideoChannelCallback {
 public:
  void IncomingRate(int, int fps, int kbps) override {
    std::lock_guard lock(mutex);
    rates.push_back({fps, kbps});
  }
  void IncomingCodecChanged(int, int pt, int w, int h) override {
    std::lock_guard lock(mutex);
    codecChanges.push_back({pt, w, h});
  }
  void IncomingCSRCChanged(int, unsigned int csrc, bool added) override {
    std::lock_guard lock(mutex);
    csrcChanges.push_back({csrc, added});
  }
  void RequestNewKeyFrame(int) override { ++keyRequests; }
  void SendRate(int, int fps, int kbps) override {
    std::lock_guard lock(mutex);
    sendRates.push_back({fps, kbps});
  }
  std::mutex mutex;
  std::vector<std::pair<int, int>> rates;
  std::vector<std::pair<int, int>> sendRates;
  std::vector<std::array<int, 3>> codecChanges;
  std::vector<std::pair<unsigned, bool>> csrcChanges;
  std::atomic<int> keyRequests{0};
};

// One direction of the wire: hands each packet to the peer channel, after
// an optional filter that may drop it (returns false) or hold it back.
class Pipe : public Vox_transport {
 public:
  Pipe(VoxVideoEngine* engine, int peer) : engine_(engine), peer_(peer) {}
  int SendPacket(int, const void* data, int len) override { return pass(data, len, false); }
  int SendRTCPPacket(int, const void* data, int len) override { return pass(data, len, true); }

  // With a delay policy set, packets wait in the pipe until release().
  // The policy answers the delay in ms, or -1 to lose the packet.
  std::function<int64_t(size_t index, bool rtcp)> delayMs;
  // With a refusal policy set, an RTP packet it picks (by the count offered
  // before it) is refused as a transport refuses what it cannot send: not
  // recorded, -1 answered.
  std::function<bool(size_t offered)> refuse;

  // Delivers the held packets due by nowMs, in the order they fall due.
  void release(int64_t nowMs) {
    std::vector<Held> due;
    {
      std::lock_guard lock(mutex);
      std::stable_sort(held.begin(), held.end(), [](const Held& a, const Held& b) { return a.dueMs < b.dueMs; });
      auto it = std::find_if(held.begin(), held.end(), [&](const Held& h) { return h.dueMs > nowMs; });
      due.assign(std::make_move_iterator(held.begin()), std::make_move_iterator(it));
      held.erase(held.begin(), it);
    }
    for (const Held& h : due) deliver(h.bytes.data(), static_cast<int>(h.bytes.size()), h.rtcp);
  }
  size_t rtpCount() {
    std::lock_guard lock(mutex);
    return rtp.size();
  }
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> rtp;
  std::vector<std::vector<uint8_t>> rtcp;
  size_t lost = 0;
  size_t refused = 0;

 private:
  struct Held {
    int64_t dueMs;
    bool rtcp;
    std::vector<uint8_t> bytes;
  };
  int pass(const void* data, int len, bool isRtcp) {
    int64_t delay = 0;
    {
      std::lock_guard lock(mutex);
      if (!isRtcp && refuse && refuse(rtp.size() + refused)) {
        ++refused;
        return -1;
      }
      const auto* b = static_cast<const uint8_t*>(data);
      auto& list = isRtcp ? rtcp : rtp;
      list.emplace_back(b, b + len);
      if (delayMs) {
        delay = delayMs(list.size() - 1, isRtcp);
        if (delay < 0) {
          ++lost;
          return len;
        }
        held.push_back({fnd::Clock::monotonicMs() + delay, isRtcp, list.back()});
        return len;
      }
    }
    deliver(data, len, isRtcp);
    return len;
  }
  void deliver(const void* data, int len, bool isRtcp) {
    if (isRtcp)
      engine_->VoxVideo_ReceivedRTCPPacket(peer_, data, len);
    else
      engine_->VoxVideo_ReceivedRTPPacket(peer_, data, len);
  }
  std::vector<Held> held;

  VoxVideoEngine* engine_;
  int peer_;
};

inline VoxVideo_CodecInst codecNamed(VoxVideoEngine* e, const char* name, int w, int h, int kbps = 1000) {
  VoxVideo_CodecInst c{};
  for (int i = 0; i < e->VoxVideo_GetNofCodecs(); ++i) {
    e->VoxVideo_GetCodec(i, c);
    if (std::string(c.plName) == name) break;
  }
  // The listed raw type (130) does not fit RTP: tests send it as 99.
  if (c.plType > 127) c.plType = 99;
  c.width = static_cast<unsigned short>(w);
  c.height = static_cast<unsigned short>(h);
  c.bitRate = kbps;
  c.maxBitRate = kbps;
  c.frameRate = 30;
  return c;
}

// Waits (in real time, bounded) for the engine's threads to catch up.
inline bool waitFor(const std::function<bool()>& done, int maxMs = 20000) {
  for (int waited = 0; waited < maxMs; waited += 2) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return done();
}

// Sender channel `tx` and receiver channel `rx` on one engine.
class VideoCallFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    engine = GetNewVideoEngine(6);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->VoxVideo_Init(0, 0, 0, 0), 0);
    tx = engine->VoxVideo_CreateChannel(-1);
    rx = engine->VoxVideo_CreateChannel(-1);
    ASSERT_GE(tx, 0);
    ASSERT_GE(rx, 0);
    toRx = std::make_unique<Pipe>(engine, rx);
    toTx = std::make_unique<Pipe>(engine, tx);
    engine->VoxVideo_SetSendTransport(tx, toRx.get());
    engine->VoxVideo_SetSendTransport(rx, toTx.get());
    engine->VoxVideo_SetChannelCallback(rx, &rxEvents);
    engine->VoxVideo_SetChannelCallback(tx, &txEvents);
    engine->VoxVideo_AddRemoteRenderer(rx, kVoxRenderI420, &remote, 0, 0);
    engine->VoxVideo_StartRender(rx);
  }
  void TearDown() override { DeleteVideoEngine(engine); }

  int sentFrames() {
    VoxVideo_FrameStatistics s;
    engine->VoxVideo_GetFrameStatistics(tx, s);
    return static_cast<int>(s.sentKeyFrames + s.sentDeltaFrames);
  }

  void startSending(const VoxVideo_CodecInst& codec) {
    ASSERT_EQ(engine->VoxVideo_SetSendCodec(tx, codec, 0), 0);
    ASSERT_EQ(engine->VoxVideo_SetReceiveCodec(rx, codec, 0), 0);
    ASSERT_EQ(engine->VoxVideo_SetCaptureDevice("synthetic:0", 11), 0);
    ASSERT_EQ(engine->VoxVideo_StartSend(tx), 0);
    ASSERT_EQ(engine->VoxVideo_Run(), 0);
  }

  // Moves the clock step by step; after each step waits until every frame
  // sent has been rendered (a lossless pipe).
  void runInStep(int64_t ms) {
    for (int64_t t = 0; t < ms; t += fakes::MediaClock::kStepMs) {
      clock.advance(fakes::MediaClock::kStepMs);
      ASSERT_TRUE(waitFor([&] { return remote.count() >= sentFrames(); })) << "at " << t << " ms";
    }
  }

  // Moves the clock step by step with held packets released at each step,
  // waiting after each until the engine has handled everything.
  void runLossy(int64_t ms) {
    for (int64_t t = 0; t < ms; t += fakes::MediaClock::kStepMs) {
      clock.advance(fakes::MediaClock::kStepMs);
      ASSERT_TRUE(waitFor([&] { return vox::video_knobs::PendingReceiveWork() == 0; }));
      toRx->release(clock.now());
      toTx->release(clock.now());
      ASSERT_TRUE(waitFor([&] { return vox::video_knobs::PendingReceiveWork() == 0; }));
    }
  }

  void enableFeedback(int channel) {
    ASSERT_EQ(engine->VoxVideo_EnableRTCP(channel, 1), 0);
    engine->VoxVideo_EnablePLI(channel, 1);
    engine->VoxVideo_EnableNACK(channel, 1);
    engine->VoxVideo_EnableTMMBR(channel, 1);
  }

  fakes::MediaClock clock;
  VoxVideoEngine* engine = nullptr;
  int tx = -1;
  int rx = -1;
  std::unique_ptr<Pipe> toRx;
  std::unique_ptr<Pipe> toTx;
  KeepingRenderer remote;
  RecordingChannelCallback rxEvents;
  RecordingChannelCallback txEvents;
};

}  // namespace video_test
