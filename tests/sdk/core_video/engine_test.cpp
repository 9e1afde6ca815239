/*
 * Drives the engine wrapper against a kit that only records, then reads the kit's call list, last
 * codec record, MTU and stored pointers to see what came through. A test shapes the kit's answers
 * by setting results or errors per operation before the call, and clears the call list where
 * earlier calls would blur an exact comparison. The process-wide engine is tested apart from the
 * fixture, through its get and delete functions. Its count belongs to the process and not to a
 * test, so that test measures from the count it finds.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core_video/core_video.h"
#include "core_video/engine_factory.h"
#include "kcl/exception.h"
#include "log_capture.h"
#include "recording_kit.h"

namespace {

using cvtest::RecordingKit;

// The copy stops one byte short of the field and strncpy fills the rest of that span with NULs, so
// the short names used here end well inside it. Option 3 is a marker: later checks tell from it
// whether the wrapper passed the caller's value on or put in its own.
IKCoreVideo::CodecInst codec_named(const char* name) {
  IKCoreVideo::CodecInst c;
  std::strncpy(c.plName, name, sizeof c.plName - 1);
  c.plType = 100;
  c.option = 3;
  return c;
}

// The kit is declared before the engine, so the engine is destroyed first and can still call the
// kit while it goes. Swapping the two members would leave it with a dead kit.
struct WrapperTest : ::testing::Test {
  RecordingKit kit;
  std::unique_ptr<IKCoreVideo::Engine> engine = cv::KCoreVideo::make_engine(&kit);
  // Building the engine already calls the kit, Init among others. Clearing here leaves just the
  // calls made by the test body; the pointers the kit was given meanwhile, such as the trace
  // callback, stay.
  void SetUp() override { kit.calls.clear(); }
};

TEST(ProcessEngine, OneEngineCountedAndNeverDeleted) {
  kcltest::LogCapture log;
  // An earlier holder in the same process may have left the count above zero, so the checks
  // compare with this value and not with fixed numbers.
  const int before = cv::KCoreVideo::engine_refcount();
  IKCoreVideo::Engine* a = GetKCoreVideoEngine();
  EXPECT_EQ(cv::KCoreVideo::engine_refcount(), before + 1);
  IKCoreVideo::Engine* b = GetKCoreVideoEngine();
  EXPECT_EQ(a, b);
  EXPECT_EQ(cv::KCoreVideo::engine_refcount(), before + 2);
  DeleteKCoreVideoEngine(b);
  DeleteKCoreVideoEngine(a);
  EXPECT_EQ(cv::KCoreVideo::engine_refcount(), before);
  // The line is expected only when the two deletes brought the count to zero, which cannot happen
  // while somebody held the engine before.
  if (before == 0) {
    EXPECT_EQ(log.count("Deleted engine"), 1);
  }
  // The count may have reached zero, yet the same address comes back. An equal address alone could
  // be a reused block, so the count of "Created engine" lines below backs it up.
  IKCoreVideo::Engine* c = GetKCoreVideoEngine();
  EXPECT_EQ(c, a);
  // Created at most once, and only by the first get of the process.
  EXPECT_LE(log.count("Created engine"), 1);
  DeleteKCoreVideoEngine(c);
}

TEST(ProcessEngine, KitFailuresRaise) {
  // The inner catch compares the message and rethrows, so EXPECT_THROW still sees the exception.
  // Without the rethrow the test would fail although the right one was raised.
  EXPECT_THROW(
      {
        try {
          cv::KCoreVideo::make_engine(nullptr);
        } catch (const kcl::exception& e) {
          EXPECT_STREQ(e.what(), "GetNewVideoEngine falied");
          throw;
        }
      },
      kcl::exception);
  RecordingKit kit;
  kit.results["Init"] = -1;
  EXPECT_THROW(
      {
        try {
          cv::KCoreVideo::make_engine(&kit);
        } catch (const kcl::exception& e) {
          EXPECT_STREQ(e.what(), "video Init() falied");
          throw;
        }
      },
      kcl::exception);
}

TEST_F(WrapperTest, OneCameraSharedByItsUsers) {
  EXPECT_EQ(engine->SetCaptureDevice("A", 1), 0);
  // A second set of the same camera adds a user but no kit call, so two releases are needed before
  // the camera is free.
  EXPECT_EQ(engine->SetCaptureDevice("A", 1), 0);
  EXPECT_EQ(kit.count("SetCaptureDevice A"), 1);
  // Another camera is refused while A has users.
  EXPECT_EQ(engine->SetCaptureDevice("B", 1), -1);
  EXPECT_EQ(kit.count("SetCaptureDevice B"), 0);
  EXPECT_EQ(engine->SetCaptureDevice(nullptr, 0), 0);
  EXPECT_EQ(kit.count("SetCaptureDeviceIndex"), 1);  // only the one before A
  // The second release takes the last user away, and only now is the kit told, which raises the
  // count from 1 to 2.
  EXPECT_EQ(engine->SetCaptureDevice(nullptr, 0), 0);
  EXPECT_EQ(kit.count("SetCaptureDeviceIndex"), 2);
  // Released: B may come now; a failed set leaves no user behind.
  kit.results["SetCaptureDevice"] = -1;
  EXPECT_EQ(engine->SetCaptureDevice("B", 1), -1);
  kit.results.erase("SetCaptureDevice");
  // Nothing released B after its failed set. That C is accepted shows the failure left no user
  // behind.
  EXPECT_EQ(engine->SetCaptureDevice("C", 1), 0);
  EXPECT_EQ(kit.count("SetCaptureDevice C"), 1);
  // An extra release does not reach the kit.
  engine->SetCaptureDevice(nullptr, 0);
  kit.calls.clear();
  EXPECT_EQ(engine->SetCaptureDevice(nullptr, 0), 0);
  EXPECT_TRUE(kit.calls.empty());
}

// The kit only notes whether a transport was given and does not call it, so the tests need no more
// than an object with an address.
struct NullTransport : IKCoreVideo::Transport {
  int SendPacket(int, const void*, int length) override { return length; }
  int SendRTCPPacket(int, const void*, int length) override { return length; }
};

TEST_F(WrapperTest, SendTransportRegistry) {
  NullTransport t;
  // Removing a transport that was not set is answered with -1 by the wrapper itself; the kit sees
  // nothing.
  EXPECT_EQ(engine->SetSendTransport(3, nullptr), -1);
  EXPECT_TRUE(kit.calls.empty());
  EXPECT_EQ(engine->SetSendTransport(3, &t), 0);
  // A result of 7 shows that a real removal hands the kit's own answer back, not a fixed 0 or -1.
  kit.results["SetSendTransport"] = 7;
  EXPECT_EQ(engine->SetSendTransport(3, nullptr), 7);
  EXPECT_EQ(kit.count("SetSendTransport null"), 1);
  // Channel callback and render filter: a null object is -1 after the removal.
  EXPECT_EQ(engine->SetChannelCallback(3, nullptr), -1);
  EXPECT_EQ(engine->RegisterRenderCallback(3, nullptr), -1);
}

TEST_F(WrapperTest, CodecRecordsReachTheKitAsTheKitWantsThem) {
  auto h264 = codec_named("H264");
  EXPECT_EQ(engine->SetSendCodec(0, &h264, true), 0);
  // H264 goes out with option 10 in place of the caller's 3, while LSVX below keeps its 3.
  EXPECT_EQ(kit.last_codec.option, 10);
  auto vp8 = codec_named("LSVX");
  engine->SetSendCodec(0, &vp8, false);
  EXPECT_EQ(kit.last_codec.option, 3);
  // Read back: option keeps the caller's value.
  IKCoreVideo::CodecInst back = codec_named("x");
  back.option = 42;
  // The kit answers with the LSVX record it was last given, whose option is 3. The name is taken
  // over, but the 42 already in the caller's record stays.
  EXPECT_EQ(engine->GetSendCodec(0, &back), 0);
  EXPECT_STREQ(back.plName, "LSVX");
  EXPECT_EQ(back.option, 42);

  kit.calls.clear();
  auto h263 = codec_named("H263");
  // Receiving H263 is answered with 0 without asking the kit.
  EXPECT_EQ(engine->SetReceiveCodec(0, &h263), 0);
  EXPECT_TRUE(kit.calls.empty());
  vp8.codecSpecific = 1;
  EXPECT_EQ(engine->SetReceiveCodec(0, &vp8), 0);
  // The caller's codecSpecific 1 reaches the kit as 4, so the two sides number this field
  // differently.
  EXPECT_EQ(kit.last_codec.codecSpecific, 4);
}

TEST_F(WrapperTest, NamesAndParametersStayInTheirFields) {
  IKCoreVideo::CodecInst c;
  std::memset(c.plName, 'N', sizeof c.plName);  // 32 characters, no NUL
  std::memset(c.configParameters, 'P', sizeof c.configParameters);
  c.configParameterSize = 5;
  engine->SetSendCodec(0, &c, false);
  // The source fills all 32 bytes without an end, so the kit's copy must be cut to 31 characters
  // and a NUL.
  EXPECT_EQ(std::strlen(kit.last_codec.plName), 31u);
  EXPECT_EQ(kit.last_codec.configParameterSize, 5);
  // The whole source block holds 'P'. Reading exactly five back shows that just the stated size
  // was copied and that a zero byte follows.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(kit.last_codec.configParameters)), "PPPPP");
  // A kit record with a 128-byte parameter block comes back cut to 64 bytes.
  std::memset(kit.last_codec.configParameters, 'Q', sizeof kit.last_codec.configParameters);
  // GetCodec returns whatever last_codec holds, so writing to it directly plants the record the
  // engine will read.
  kit.last_codec.configParameterSize = 128;
  IKCoreVideo::CodecInst out;
  EXPECT_EQ(engine->GetCodec(0, &out), 0);
  EXPECT_EQ(out.configParameterSize, 64);
  EXPECT_EQ(out.configParameters[63], 'Q');
}

TEST_F(WrapperTest, SendUsesTheMtuSetting) {
  engine->StartSend(1);
  EXPECT_EQ(kit.mtu, 1200);
  // The same engine picks up the new value, so the setting is read at each StartSend and not once
  // when the engine is made.
  kcltest::ScopedPrefs prefs{{"CoreVideoMtuSize", fnd::Value(int64_t{900})}};
  engine->StartSend(1);
  EXPECT_EQ(kit.mtu, 900);
}

TEST_F(WrapperTest, RtcpAlreadyOnIsSuccessAndModeZeroSwitchesOff) {
  kit.results["EnableRTCP"] = -1;
  kit.errors["EnableRTCP"] = kVoxVideoErrRtcpAlreadyOn;
  EXPECT_EQ(engine->EnableRTCP(2, 1), 0);
  // The other three switches are still thrown after EnableRTCP returned -1. The list can be exact
  // because asking the kit for its last error adds no entry.
  EXPECT_EQ(kit.calls, (std::vector<std::string>{"EnableRTCP 1", "EnablePLI 1", "EnableNACK 1", "EnableTMMBR 1"}));
  // The same -1 with another error code is a failure: only the "already on" code is forgiven.
  kit.errors["EnableRTCP"] = 12001;
  EXPECT_NE(engine->EnableRTCP(2, 1), 0);
  kit.calls.clear();
  // The errors map still sets 12001 as last error, but the result is now 0, and the result
  // decides.
  kit.results.clear();
  EXPECT_EQ(engine->EnableRTCP(2, 0), 0);
  EXPECT_EQ(kit.calls, (std::vector<std::string>{"EnableRTCP 0", "EnablePLI 0", "EnableNACK 0", "EnableTMMBR 0"}));
}

TEST_F(WrapperTest, RotationOutOfRangeCallsNothing) {
  kcltest::LogCapture log;
  engine->SetDeviceRotation(static_cast<IKCoreVideo::DeviceRotation>(4));
  EXPECT_TRUE(kit.calls.empty());
  // The kit was not asked, so the logged error is 0; further down the kit's -1 shows up in its
  // place.
  EXPECT_TRUE(log.contains("error: 0"));
  kit.results["SetDeviceRotation"] = -1;
  engine->SetDeviceRotation(IKCoreVideo::kRotation90);
  EXPECT_EQ(kit.calls, std::vector<std::string>{"SetDeviceRotation 1"});
  EXPECT_TRUE(log.contains("error: -1"));
}

TEST_F(WrapperTest, SnapshotsAreUnsupported) {
  IKCoreVideo::VideoPicture p;
  struct Case {
    std::function<void()> call;
    const char* text;
  } cases[] = {{[&] { engine->GetSnapshotCamera(p); }, "GetSnapshotCamera unsupported"},
               {[&] { engine->GetSnapshot(0, p); }, "GetSnapshot unsupported"},
               {[&] { engine->FreePicture(p); }, "FreePicture unsupported"}};
  for (auto& c : cases) {
    try {
      c.call();
      // Reached only when the call returned without raising; the loop then goes on with the next
      // case.
      ADD_FAILURE() << c.text;
    } catch (const kcl::exception& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
}

TEST_F(WrapperTest, KitTraceLinesReachTheLogExceptTheNoisyOnes) {
  kcltest::LogCapture log;
  // The engine registered the trace callback while it was being made, before the fixture cleared
  // the call list. The assertion stops the test before a null pointer is used.
  ASSERT_NE(kit.trace, nullptr);
  const std::string cpu = "periodic CPULoad 37";
  kit.trace->Print(1, cpu.data(), static_cast<int>(cpu.size()));
  const std::string unsupported = "xx API call not supported yy";
  kit.trace->Print(1, unsupported.data(), static_cast<int>(unsupported.size()));
  std::string long_line(310, 'z');
  long_line.replace(0, 5, "start");
  kit.trace->Print(1, long_line.data(), 300);  // no NUL at the end of the 300
  EXPECT_FALSE(log.contains("CPULoad"));
  EXPECT_FALSE(log.contains("API call not supported"));
  const auto lines = log.lines_with("start");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(long_line.substr(0, 300)), std::string::npos);
  // The text is 310 characters long but 300 were announced. Finding the first 300 and not 301
  // shows that the length is obeyed and the rest not read.
  EXPECT_EQ(lines[0].find(long_line.substr(0, 301)), std::string::npos);
}

struct CountingCallback : IKCoreVideo::Callback {
  std::vector<std::string> seen;
  void PerformanceAlarm(int v) override { seen.push_back("perf " + std::to_string(v)); }
  void BrightnessAlarm(int v) override { seen.push_back("bright " + std::to_string(v)); }
  void LocalFrameRate(int v) override { seen.push_back("fps " + std::to_string(v)); }
  void NoPictureAlarm(int v) override { seen.push_back("nopic " + std::to_string(v)); }
};

TEST_F(WrapperTest, EngineNotificationsForwardedButTheFourth) {
  CountingCallback cb;
  EXPECT_EQ(engine->SetCallback(&cb), 0);
  kit.callback->PerformanceAlarm(1);
  kit.callback->BrightnessAlarm(2);
  kit.callback->LocalFrameRate(15);
  // Reserved is passed between two forwarded calls and must leave no entry in the list.
  kit.callback->Reserved(9);
  kit.callback->NoPictureAlarm(1);
  EXPECT_EQ(cb.seen, (std::vector<std::string>{"perf 1", "bright 2", "fps 15", "nopic 1"}));
  EXPECT_EQ(engine->SetCallback(nullptr), -1);
  // The answer for null is -1, yet the kit's pointer has been cleared: the removal happens before
  // the refusal.
  EXPECT_EQ(kit.callback, nullptr);
}

TEST_F(WrapperTest, ViewRenderersAnswerZeroAndRemoveByTheirForm) {
  int view = 0;
  IKCoreVideo::RectInfo rect;
  rect.hWnd = &view;
  EXPECT_EQ(engine->AddLocalRenderer(rect), 0);
  EXPECT_EQ(engine->RemoveLocalRenderer(), 0);
  // A view is removed by adding a null view, so both steps show up as AddLocalRenderer.
  EXPECT_EQ(kit.calls, (std::vector<std::string>{"AddLocalRenderer view", "AddLocalRenderer view null"}));
  kit.calls.clear();
  struct Cb : IKCoreVideo::RenderCallback {
    int sizes = 0;
    int SizeChanged(unsigned, unsigned, unsigned) override { return ++sizes; }
    int FrameDelivered(unsigned char*, int) override { return 0; }
  } cb;
  IKCoreVideo::RenderCallbackInfo info{9, &cb};
  EXPECT_EQ(engine->AddLocalRenderer(info), 0);
  ASSERT_NE(kit.local_renderer, nullptr);
  // The call goes through the pointer the kit was given, and the 1 comes from the first increment
  // in cb, so both the call and its return value get through.
  EXPECT_EQ(kit.local_renderer->SizeChanged(1, 2, 3), 1);
  EXPECT_EQ(engine->AddRemoteRenderer(4, rect), 0);
  EXPECT_EQ(engine->RemoveRemoteRenderer(4), 0);
  EXPECT_EQ(engine->RemoveRemoteRenderer(4), 0);  // nothing left
  // Two removals, one kit call: the second finds no renderer for channel 4 and still answers 0.
  EXPECT_EQ(kit.count("AddRemoteRenderer view null"), 1);
}

TEST_F(WrapperTest, RunAndStopFollowTheFlag) {
  EXPECT_EQ(engine->Stop(), 0);
  EXPECT_EQ(kit.count("Stop"), 0);
  EXPECT_EQ(engine->Run(), 0);
  // A second Run while running answers 0 without reaching the kit, just as Stop did before the
  // first Run.
  EXPECT_EQ(engine->Run(), 0);
  EXPECT_EQ(kit.count("Run"), 1);
  EXPECT_EQ(engine->Stop(), 0);
  EXPECT_EQ(kit.count("Stop"), 1);
  // The recording codec by default.
  EXPECT_EQ(engine->StartRecording(1, "x.ivf", nullptr), 0);
  EXPECT_STREQ(kit.last_codec.plName, "LSVX");
  EXPECT_EQ(kit.last_codec.width, 352);
  EXPECT_EQ(kit.last_codec.option, 5);
}

}  // namespace
