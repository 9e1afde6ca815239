// The engine's life: version, trace lines, injected failures, channel
// counts, CSRC notifications, and a transport or channel removed while one
// of its calls is held.
#include <filesystem>
#include <fstream>
#include <optional>

#include "rtp/rtp_packet.h"
#include "video_fixture.h"

using namespace video_test;

namespace {

class TraceLines : public VoxTraceCallback {
 public:
  void Print(int level, const char* text, int length) override {
    std::lock_guard lock(mutex);
    // The string is built from the given length, so the text need not end in a null byte.
    lines.emplace_back(level, std::string(text, static_cast<size_t>(length)));
  }
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> lines;
};

// Holds its first RTP packet until released.
class HoldingTransport : public Vox_transport {
 public:
  // The first call parks in cv.wait, which gives the mutex up, so the test can read inside and
  // calls meanwhile. Later calls are counted and return at once, released or not.
  int SendPacket(int, const void*, int len) override {
    std::unique_lock lock(mutex);
    ++calls;
    if (calls == 1) {
      inside = true;
      // The mutex is still held here, so a woken test thread goes on only when the wait below lets
      // go of it, and by then the call really is held.
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
    }
    return len;
  }
  int SendRTCPPacket(int, const void*, int len) override { return len; }
  std::mutex mutex;
  std::condition_variable cv;
  bool inside = false;
  bool released = false;
  int calls = 0;
};

}  // namespace

TEST(VideoEngine, VersionAndLifecycle) {
  // Asking for 5 gives a null engine, while 6, used by the rest of the tests, gives a real one.
  EXPECT_EQ(GetNewVideoEngine(5), nullptr);
  VoxVideoEngine* e = GetNewVideoEngine(6);
  char version[1024];
  ASSERT_EQ(e->VoxVideo_GetVersion(version, sizeof version), 0);
  EXPECT_NE(std::string(version).find("VoxVideoEngine"), std::string::npos);
  // Four bytes cannot hold a string that contains the 14 letters found above, so the call has to
  // fail rather than cut it short.
  EXPECT_EQ(e->VoxVideo_GetVersion(version, 4), -1);
  EXPECT_EQ(e->VoxVideo_CreateChannel(-1), -1);
  EXPECT_EQ(e->VoxVideo_LastError(), kVoxVideoErrNotInitialized);
  ASSERT_EQ(e->VoxVideo_Init(0, 0, 0, 0), 0);
  // The count is compared with its value at the start, so channels alive elsewhere in the process
  // do not matter.
  const int before = vox::video_knobs::LiveChannels();
  const int a = e->VoxVideo_CreateChannel(-1);
  const int b = e->VoxVideo_CreateChannel(-1);
  EXPECT_NE(a, b);
  EXPECT_EQ(vox::video_knobs::LiveChannels(), before + 2);
  EXPECT_EQ(e->VoxVideo_DeleteChannel(a), 0);
  EXPECT_EQ(e->VoxVideo_DeleteChannel(a), -1);
  EXPECT_EQ(e->VoxVideo_LastError(), kVoxVideoErrInvalidChannel);
  // Channel b was not deleted, so the count falling back to its start shows that Terminate removes
  // the channels still open.
  EXPECT_EQ(e->VoxVideo_Terminate(), 0);
  EXPECT_EQ(vox::video_knobs::LiveChannels(), before);
  DeleteVideoEngine(e);
}

// The process keeps one engine while tests install and remove manual clocks:
// made under either clock, it captures in real time while no manual clock
// is installed, and while one is, exactly as that clock's steps move it,
// the pictures due having arrived when the steps return.
TEST(VideoEngineClock, CapturesByTheClockInForceWhicheverItWasMadeUnder) {
  for (const bool madeManual : {true, false}) {
    SCOPED_TRACE(madeManual ? "made under a manual clock" : "made in real time");
    // A manual clock is in force for as long as this optional holds one: emplace installs it and
    // reset takes it away. It is declared before the engine is made and outlives it.
    std::optional<fakes::MediaClock> clock;
    if (madeManual) clock.emplace();
    VoxVideoEngine* e = GetNewVideoEngine(6);
    KeepingRenderer local;
    local.keepPictures = false;
    ASSERT_EQ(e->VoxVideo_Init(0, 0, 0, 0), 0);
    ASSERT_EQ(e->VoxVideo_AddLocalRenderer(kVoxRenderI420, &local), 0);
    ASSERT_EQ(e->VoxVideo_SetCaptureDevice("synthetic:0", 11), 0);
    ASSERT_EQ(e->VoxVideo_Run(), 0);
    // Manual, then real, then manual again; or the other way round.
    for (int phase = 0; phase < 3; ++phase) {
      // Made under a manual clock, phases 0, 1 and 2 run manual, real, manual; made in real time,
      // they run real, manual, real. Either way the engine sees a change in both directions.
      const bool manual = (phase % 2 == 0) == madeManual;
      SCOPED_TRACE("phase " + std::to_string(phase));
      if (manual) {
        // In phase 0 the clock the engine was made under is still installed and is kept; a new one
        // is made only after a real-time phase.
        if (!clock) clock.emplace();
        clock->advance(10);  // the camera's schedule starts on this clock
        const int before = local.count();
        clock->advance(90);  // 30 fps: pictures at 33 and 67 ms, the next at 100
        // The count is checked at once and must be exact, with no polling, because the pictures
        // due have to be there when advance returns. The real-time branch can only wait for a
        // minimum.
        EXPECT_EQ(local.count(), before + 2);
      } else {
        clock.reset();
        const int before = local.count();
        EXPECT_TRUE(waitFor([&] { return local.count() >= before + 10; }, 60000)) << "no pictures in real time";
      }
    }
    EXPECT_EQ(e->VoxVideo_Stop(), 0);
    DeleteVideoEngine(e);
  }
}

TEST_F(VideoCallFixture, TraceLinesReachTheCallbackAndTheFileThroughTheFilter) {
  TraceLines lines;
  // The process id in the name keeps test processes running side by side from writing to the same
  // file.
  const auto file = std::filesystem::temp_directory_path() / ("vox_video_trace_" + std::to_string(::getpid()));
  ASSERT_EQ(engine->VoxVideo_SetTraceCallback(&lines), 0);
  ASSERT_EQ(engine->VoxVideo_SetDebugTraceFileName(file.c_str()), 0);
  const int ch = engine->VoxVideo_CreateChannel(-1);
  VoxVideo_CodecInst bad = codecNamed(engine, "LSVX", 640, 480);
  // Everything but the name stays valid, so the name alone causes the refusal.
  std::snprintf(bad.plName, sizeof bad.plName, "VP71");
  EXPECT_EQ(engine->VoxVideo_SetSendCodec(ch, bad, 0), -1);
  // The filter is set after the first two lines were written, so they stay, while the deletion
  // still happens but leaves no line.
  engine->VoxVideo_SetTraceFilter(kVoxVideoTraceWarning);
  engine->VoxVideo_DeleteChannel(ch);  // an API-call line: filtered out
  // lines is a local and the engine belongs to the fixture, so the callback is removed before
  // lines goes out of scope.
  ASSERT_EQ(engine->VoxVideo_SetTraceCallback(nullptr), 0);
  std::lock_guard lock(lines.mutex);
  // The number 2 in the expected text depends on the fixture having made its own channels first.
  // The callback gets the level beside the text; the file holds the bare text with a newline after
  // each line.
  ASSERT_EQ(lines.lines.size(), 2u);
  EXPECT_EQ(lines.lines[0], (std::pair<int, std::string>{kVoxVideoTraceApiCall, "CreateChannel: channel 2"}));
  EXPECT_EQ(lines.lines[1].first, kVoxVideoTraceWarning);
  EXPECT_EQ(lines.lines[1].second, "SetSendCodec: channel 2 VP71 640x480: refused, error 12004");
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "CreateChannel: channel 2\nSetSendCodec: channel 2 VP71 640x480: refused, error 12004\n");
  std::filesystem::remove(file);
}

TEST_F(VideoCallFixture, InjectedFailuresFailTheNamedCalls) {
  // Arms one failure with a chosen error, so the first StartSend fails and the second gets
  // through.
  vox::video_knobs::FailOperation("StartSend", 1, kVoxVideoErrNoTransport);
  EXPECT_EQ(engine->VoxVideo_StartSend(tx), -1);
  EXPECT_EQ(engine->VoxVideo_LastError(), kVoxVideoErrNoTransport);
  EXPECT_EQ(engine->VoxVideo_StartSend(tx), 0);  // only once
  // No error is given, so the injected one is reported. Two failures are armed and one is used up;
  // ClearFailures drops the other, which would otherwise fail the last CreateChannel.
  vox::video_knobs::FailOperation("CreateChannel", 2);
  EXPECT_EQ(engine->VoxVideo_CreateChannel(-1), -1);
  EXPECT_EQ(engine->VoxVideo_LastError(), kVoxVideoErrInjected);
  vox::video_knobs::ClearFailures();
  EXPECT_GE(engine->VoxVideo_CreateChannel(-1), 0);
}

TEST_F(VideoCallFixture, CsrcChangesAreReported) {
  ASSERT_EQ(engine->VoxVideo_SetReceiveCodec(rx, codecNamed(engine, "LSVX", 640, 480), 0), 0);
  // The first list adds 11, the second adds 12, the third removes 11, and the fourth repeats the
  // third and must report nothing: three changes from four packets.
  const std::vector<std::vector<uint32_t>> lists = {{11}, {11, 12}, {12}, {12}};
  uint16_t seq = 1;
  for (const auto& list : lists) {
    vox::RtpHeader h;
    h.payloadType = 123;
    h.sequence = seq++;
    h.ssrc = 5;
    h.csrcCount = static_cast<uint8_t>(list.size());
    std::copy(list.begin(), list.end(), h.csrcs.begin());
    const uint8_t payload[] = {0x10, 0x01};
    std::vector<uint8_t> out(64);
    const int n = vox::buildRtp(h, payload, out);
    ASSERT_GT(n, 0);
    engine->VoxVideo_ReceivedRTPPacket(rx, out.data(), n);
    // Waiting until each packet is worked off keeps the lists apart, so every change comes from
    // comparing neighbours in the order sent.
    ASSERT_TRUE(waitFor([] { return vox::video_knobs::PendingReceiveWork() == 0; }));
  }
  std::lock_guard lock(rxEvents.mutex);
  EXPECT_EQ(rxEvents.csrcChanges,
            (std::vector<std::pair<unsigned, bool>>{{11, true}, {12, true}, {11, false}}));
}

TEST_F(VideoCallFixture, TransportRemovedWhileItsCallIsHeldWaitsAndHearsNothingAfter) {
  HoldingTransport held;
  ASSERT_EQ(engine->VoxVideo_SetSendTransport(tx, &held), 0);
  startSending(codecNamed(engine, "LSVX", 320, 240));
  // The clock is stepped on its own thread because the held send can keep advance from returning,
  // and this thread has to stay free to release it.
  std::thread stepper([&] { clock.advance(40); });
  {
    std::unique_lock lock(held.mutex);
    held.cv.wait(lock, [&] { return held.inside; });
  }
  std::atomic<bool> removed{false};
  // Removal is expected to block until the held call returns, so it too needs a thread of its own.
  std::thread remover([&] {
    engine->VoxVideo_SetSendTransport(tx, nullptr);
    removed = true;
  });
  // Gives a removal that does not wait the time to finish and be caught by the check below.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(removed);
  int callsAtRelease;
  {
    std::lock_guard lock(held.mutex);
    held.released = true;
    // Read under the same lock that sets released, so no call can slip in between the count and
    // the release.
    callsAtRelease = held.calls;
  }
  held.cv.notify_all();
  remover.join();
  stepper.join();
  EXPECT_TRUE(removed);
  EXPECT_EQ(callsAtRelease, 1);
  // At 30 fps, 200 ms brings about six more pictures, so a transport still attached would show
  // further calls.
  clock.advance(200);
  std::lock_guard lock(held.mutex);
  EXPECT_EQ(held.calls, 1);  // the rest of that frame's packets went nowhere
}

TEST_F(VideoCallFixture, ChannelDeletedWhileItsRendererIsHeldWaits) {
  struct Held : VoxVideoRenderCallback {
    int SizeChanged(unsigned, unsigned, unsigned) override { return 0; }
    int FrameDelivered(unsigned char*, int) override {
      std::unique_lock lock(mutex);
      ++calls;
      inside = true;
      cv.notify_all();
      // Once released is true the wait returns at once, so this needs no first-call test: any
      // later delivery would pass straight through and be counted.
      cv.wait(lock, [&] { return released; });
      return 0;
    }
    std::mutex mutex;
    std::condition_variable cv;
    bool inside = false;
    bool released = false;
    int calls = 0;
  } held;
  engine->VoxVideo_AddRemoteRenderer(rx, kVoxRenderI420, &held, 0, 0);
  startSending(codecNamed(engine, "LSVX", 320, 240));
  // Here the clock can be stepped on the test's own thread, unlike with the held transport:
  // advance returns although the renderer is blocked, because the delivery runs on another thread.
  clock.advance(40);
  {
    std::unique_lock lock(held.mutex);
    held.cv.wait(lock, [&] { return held.inside; });
  }
  std::atomic<bool> deleted{false};
  std::thread remover([&] {
    engine->VoxVideo_DeleteChannel(rx);
    deleted = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Still false while the renderer is inside its callback: deletion must not return as long as the
  // channel may be using a renderer its owner could then destroy.
  EXPECT_FALSE(deleted);
  {
    std::lock_guard lock(held.mutex);
    held.released = true;
  }
  held.cv.notify_all();
  remover.join();
  EXPECT_TRUE(deleted);
  // The sending channel goes on producing pictures, and none of them may reach the renderer of the
  // deleted channel.
  clock.advance(200);
  std::lock_guard lock(held.mutex);
  EXPECT_EQ(held.calls, 1);
}
