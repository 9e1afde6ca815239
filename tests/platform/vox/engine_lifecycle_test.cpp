// The engine's life cycle and contracts: counted interfaces and test knobs,
// per-thread errors, device failures at Init, the packet time-out, the gate
// that keeps calls out from outliving SetExternalTransport(false), and
// hostile packets.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine_fixture.h"

namespace voxtest {
namespace {

// Every count is checked against a baseline taken before the engine exists, so the test holds
// whatever earlier tests in the process left behind.
TEST(EngineLifecycle, InterfacesEnginesAndChannelsAreCounted) {
  fakes::MediaClock clock;
  int engines = vox::knobs::LiveEngines();
  int refs = vox::knobs::InterfaceReferences();
  int channels = vox::knobs::LiveChannels();
  {
    TestEngine e;
    EXPECT_EQ(engines + 1, vox::knobs::LiveEngines());
    // One TestEngine takes nine interface references, so this number has to follow the fixture
    // whenever it takes one more or one fewer.
    EXPECT_EQ(refs + 9, vox::knobs::InterfaceReferences());
    ASSERT_EQ(0, e.base->Init());
    // This channel's id is dropped and the channel is never deleted by hand; the last check of the
    // test shows that the engine's teardown frees it.
    e.base->CreateChannel();
    int ch = e.base->CreateChannel();
    EXPECT_EQ(channels + 2, vox::knobs::LiveChannels());
    EXPECT_EQ(0, e.base->DeleteChannel(ch));
    EXPECT_EQ(channels + 1, vox::knobs::LiveChannels());
    // A second delete of the same id must be refused with an error and leave the count alone.
    EXPECT_EQ(-1, e.base->DeleteChannel(ch));
    EXPECT_EQ(kVoxErrInvalidChannel, e.base->LastError());
    VoxVEBase* again = VoxVEBase::GetInterface(e.engine);
    // Release returns the references still held on the interface: the extra one goes back and the
    // fixture's own remains, hence 1.
    EXPECT_EQ(1, again->Release());
  }
  EXPECT_EQ(engines, vox::knobs::LiveEngines());
  EXPECT_EQ(refs, vox::knobs::InterfaceReferences());
  EXPECT_EQ(channels, vox::knobs::LiveChannels());
}

TEST(EngineLifecycle, DeleteWithReferencesFreesAtTheLastRelease) {
  int engines = vox::knobs::LiveEngines();
  VoxVoiceEngine* engine = VoxVoiceEngine::Create();
  VoxVEBase* base = VoxVEBase::GetInterface(engine);
  // Delete sets the caller's pointer to null, so a copy is needed to name the engine afterwards.
  // The copy stays valid only as long as base holds its reference.
  VoxVoiceEngine* alias = engine;
  EXPECT_TRUE(VoxVoiceEngine::Delete(engine));
  EXPECT_EQ(nullptr, engine);
  // A deleted engine hands out no new interfaces, even while an old reference keeps it alive;
  // otherwise its end could be put off forever.
  EXPECT_EQ(nullptr, VoxVECodec::GetInterface(alias));
  EXPECT_EQ(engines + 1, vox::knobs::LiveEngines());
  // The last reference goes here and the engine with it, so neither base nor alias may be used
  // from now on.
  EXPECT_EQ(0, base->Release());
  EXPECT_EQ(engines, vox::knobs::LiveEngines());
  EXPECT_EQ(nullptr, VoxVEBase::GetInterface(nullptr));
}

TEST(EngineLifecycle, KnobsFailOperationsAndRefuseInterfaces) {
  fakes::MediaClock clock;
  TestEngine e;
  ASSERT_EQ(0, e.base->Init());
  int ch = e.base->CreateChannel();
  // The arguments work out as: let 1 call pass, then fail with error 8123, 1 time. The three
  // SetInputMute calls below therefore give 0, -1 and 0.
  vox::knobs::FailOperation("SetInputMute", 1, 8123, 1);
  EXPECT_EQ(0, e.volume->SetInputMute(ch, true));
  EXPECT_EQ(-1, e.volume->SetInputMute(ch, true));
  EXPECT_EQ(8123, e.base->LastError());
  // The error is this thread's: another thread still sees its own.
  int other = -2;
  std::thread([&] { other = e.base->LastError(); }).join();
  EXPECT_EQ(0, other);
  EXPECT_EQ(0, e.volume->SetInputMute(ch, false));  // count of 1 used up
  // The refusal applies to new requests only: e.file was obtained before it and stays usable. It
  // lasts until ClearFailures.
  vox::knobs::FailInterface("VoxVEFile");
  EXPECT_EQ(nullptr, VoxVEFile::GetInterface(e.engine));
  EXPECT_NE(nullptr, e.file);
  vox::knobs::ClearFailures();
  VoxVEFile* file = VoxVEFile::GetInterface(e.engine);
  ASSERT_NE(nullptr, file);
  // Gives back the extra reference; an engine deleted with one outstanding would live on past this
  // test.
  file->Release();
}

TEST(EngineLifecycle, InitFailsOnADeviceThatCannotOpen) {
  fakes::MediaClock clock;
  struct Row {
    const char* capture;
    const char* render;
  };
  // Each row breaks one side and leaves the other on the "null" device: a missing capture file, a
  // missing render directory, a tone without a number and an unknown kind of device.
  const Row rows[] = {
      {"wav:/nonexistent/capture.wav", "null"},
      {"null", "wav:/nonexistent/dir/render.wav"},
      {"tone:abc", "null"},
      {"bogus", "null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.capture);
    TestEngine e(row.capture, row.render);
    EXPECT_EQ(-1, e.base->Init());
    EXPECT_EQ(kVoxErrDevice, e.base->LastError());
    // A failed Init leaves the engine uninitialized, so this call fails too and replaces the
    // device error; that one has to be read first.
    EXPECT_EQ(-1, e.base->CreateChannel());
    EXPECT_EQ(kVoxErrNotInitialized, e.base->LastError());
  }
}

TEST(EngineLifecycle, TraceFileSaysWhyInitFailed) {
  // The process id in the name keeps test processes running at the same time from sharing a trace
  // file.
  auto path = std::filesystem::temp_directory_path() / ("vox_trace_" + std::to_string(::getpid()) + ".log");
  ASSERT_EQ(0, VoxVoiceEngine::SetTraceFile(path.c_str()));
  {
    fakes::MediaClock clock;
    TestEngine e("wav:/nonexistent/capture.wav");
    EXPECT_EQ(-1, e.base->Init());
  }
  // The setting is static and outlives the engine above, so it is undone here, before the file is
  // read and removed.
  ASSERT_EQ(0, VoxVoiceEngine::SetTraceFile(nullptr));
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(std::string::npos, text.find("capture 'wav:/nonexistent/capture.wav' failed")) << text;
  std::filesystem::remove(path);
}

TEST(EngineLifecycle, PacketTimeOutIsReportedOncePerSilence) {
  fakes::MediaClock clock;
  TestEngine a("tone:1000");
  TestEngine b;
  ErrorLog log;
  ASSERT_EQ(0, a.base->Init());
  ASSERT_EQ(0, b.base->Init());
  ASSERT_EQ(0, b.base->SetObserver(log));
  int cha = a.base->CreateChannel();
  int chb = b.base->CreateChannel();
  LoopLink link(clock, b.net, chb);
  ASSERT_EQ(0, a.net->SetExternalTransport(cha, true, link));
  ASSERT_EQ(0, a.codec->SetSendCodec(cha, codecInst(0, "PCMU", 8000, 160, 64000)));
  // The limit is 2 seconds: after StopSend, 1900 ms of silence give no report, and 200 ms more,
  // 2100 in all, give the first.
  ASSERT_EQ(0, b.net->SetPacketTimeoutNotification(chb, true, 2));
  ASSERT_EQ(0, a.base->StartSend(cha));
  auto deliver = [&] { link.deliver(); };
  // Talks for longer than the 2 s limit, so only the arriving packets can be what holds the report
  // back.
  clock.advance(3000, deliver);
  EXPECT_EQ(0u, log.count(kVoxErrPacketTimeout));
  ASSERT_EQ(0, a.base->StopSend(cha));
  clock.advance(1900, deliver);
  EXPECT_EQ(0u, log.count(kVoxErrPacketTimeout));
  clock.advance(200, deliver);
  EXPECT_EQ(1u, log.count(kVoxErrPacketTimeout));
  clock.advance(10000, deliver);
  EXPECT_EQ(1u, log.count(kVoxErrPacketTimeout));
  // Packets again, then silence again: a second report.
  ASSERT_EQ(0, a.base->StartSend(cha));
  clock.advance(500, deliver);
  ASSERT_EQ(0, a.base->StopSend(cha));
  clock.advance(2500, deliver);
  EXPECT_EQ(2u, log.count(kVoxErrPacketTimeout));
  ASSERT_EQ(0, b.base->SetObserver(log, true));
  clock.advance(100, deliver);
  std::lock_guard lock(log.mutex);
  for (auto& e : log.errors) EXPECT_EQ(chb, e.second);
}

// A transport whose next call blocks until released.
class HeldTransport : public Vox_transport {
 public:
  // Runs on the thread that advances the clock. While hold is set it announces itself through
  // inside and sleeps; the wait gives up the mutex, which lets the test read inside and clear hold
  // meanwhile.
  int SendPacket(int, const void*, int len) override {
    std::unique_lock lock(mutex);
    ++calls;
    if (hold) {
      inside = true;
      changed.notify_all();
      changed.wait(lock, [&] { return !hold; });
      inside = false;
    }
    return len;
  }
  int SendRTCPPacket(int, const void*, int len) override { return len; }
  // Guards hold, inside and calls, which the test's threads share.
  std::mutex mutex;
  std::condition_variable changed;
  bool hold = false;
  bool inside = false;
  int calls = 0;
};

TEST(EngineLifecycle, DisablingTheTransportWaitsForTheCallInFlight) {
  fakes::MediaClock clock;
  TestEngine e("tone:1000");
  ASSERT_EQ(0, e.base->Init());
  int ch = e.base->CreateChannel();
  HeldTransport transport;
  ASSERT_EQ(0, e.net->SetExternalTransport(ch, true, transport));
  ASSERT_EQ(0, e.codec->SetSendCodec(ch, codecInst(0, "PCMU", 8000, 160, 64000)));
  ASSERT_EQ(0, e.base->StartSend(ch));
  clock.advance(100);
  {
    std::lock_guard lock(transport.mutex);
    transport.hold = true;
  }
  // The advance needs its own thread because the held send blocks it. At 160 samples per packet,
  // 40 ms span two packets of 20 ms, so a send is sure to fall inside.
  std::thread stepper([&] { clock.advance(40); });
  {
    std::unique_lock lock(transport.mutex);
    // The disable may start only once a send is really inside the transport; started earlier, it
    // could finish before the call it is meant to wait for.
    ASSERT_TRUE(transport.changed.wait_for(lock, std::chrono::seconds(10), [&] { return transport.inside; }));
  }
  std::atomic<bool> returned{false};
  std::thread disabler([&] {
    EXPECT_EQ(0, e.net->SetExternalTransport(ch, false, transport));
    returned = true;
  });
  // The disable cannot return while the call is held (bounded look).
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // A disable that returns too early shows up here, while a slow machine cannot make a correct
  // engine fail: the flag stays false for as long as the call is held.
  EXPECT_FALSE(returned.load());
  {
    std::lock_guard lock(transport.mutex);
    transport.hold = false;
  }
  transport.changed.notify_all();
  disabler.join();
  // Until the disable returns, the stepper's next ticks may still reach the
  // transport; from then on none may.
  int callsWhenDisabled;
  {
    std::lock_guard lock(transport.mutex);
    callsWhenDisabled = transport.calls;
  }
  stepper.join();
  EXPECT_TRUE(returned.load());
  // Sending would make ten more packets in 200 ms, so an unchanged count shows that the transport
  // is really out of use.
  clock.advance(200);
  std::lock_guard lock(transport.mutex);
  EXPECT_EQ(callsWhenDisabled, transport.calls) << "a call after SetExternalTransport(false) returned";
  EXPECT_EQ(-1, e.base->StartSend(ch));
  EXPECT_EQ(kVoxErrNoTransport, e.base->LastError());
}

TEST(EngineLifecycle, HostilePacketsAreDroppedAndTheChannelGoesOn) {
  fakes::MediaClock clock;
  TestEngine e;
  ASSERT_EQ(0, e.base->Init());
  int ch = e.base->CreateChannel();
  // The fixed seed makes the 2000 packets the same in every run, so a failure can be repeated.
  std::mt19937 random(5);
  for (int i = 0; i < 2000; ++i) {
    // Lengths run from 0 to 199, so empty packets and ones shorter than an RTP header occur too.
    std::vector<uint8_t> bytes(random() % 200);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    if (i % 2 == 0 && bytes.size() > 1) bytes[0] = 0x80;  // looks like RTP version 2
    // The results are ignored because random bytes may or may not parse; what counts is that the
    // channel still works after the loop.
    e.net->ReceivedRTPPacket(ch, bytes.data(), static_cast<int>(bytes.size()));
    e.net->ReceivedRTCPPacket(ch, bytes.data(), static_cast<int>(bytes.size()));
    // Time moves on in 20 of the rounds, 200 ms in all, so the engine also processes what it has
    // accepted between the packets.
    if (i % 100 == 0) clock.advance(10);
  }
  EXPECT_EQ(-1, e.net->ReceivedRTPPacket(ch, nullptr, 12));
  EXPECT_EQ(-1, e.net->ReceivedRTPPacket(ch + 7, "x", 1));
  EXPECT_EQ(kVoxErrInvalidChannel, e.base->LastError());
  clock.advance(500);
  VoxRTCPStatistics stats{};
  EXPECT_EQ(0, e.rtcp->GetRTCPStatistics(ch, stats));
}

TEST(EngineLifecycle, SettingsReadBackAsSet) {
  fakes::MediaClock clock;
  TestEngine e;
  ASSERT_EQ(0, e.base->Init());
  int ch = e.base->CreateChannel();
  unsigned level = 0;
  EXPECT_EQ(0, e.volume->SetSpeakerVolume(200));
  EXPECT_EQ(0, e.volume->GetSpeakerVolume(level));
  EXPECT_EQ(200u, level);
  // The volume tops out below 256, and a value past the range is refused, not clamped.
  EXPECT_EQ(-1, e.volume->SetMicVolume(256));
  float l = 0, r = 0;
  EXPECT_EQ(0, e.volume->SetChannelOutputVolumePan(ch, 0.25f, 1.0f));
  EXPECT_EQ(0, e.volume->GetChannelOutputVolumePan(ch, l, r));
  EXPECT_FLOAT_EQ(0.25f, l);
  bool enabled = false;
  int mode = 0, aes = 0, att = 0;
  EXPECT_EQ(0, e.vqe->SetECStatus(true, 4, 0, 28));
  EXPECT_EQ(0, e.vqe->GetECStatus(enabled, mode, aes, att));
  EXPECT_TRUE(enabled);
  EXPECT_EQ(4, mode);
  EXPECT_EQ(28, att);
  EXPECT_EQ(-1, e.vqe->SetECStatus(true, 2));
  Vox_CodecInst c{};
  // No send codec has been set on this channel yet, which is an error of its own and not an empty
  // result.
  EXPECT_EQ(-1, e.codec->GetSendCodec(ch, c));
  EXPECT_EQ(kVoxErrNoCodec, e.base->LastError());
  EXPECT_EQ(8, e.codec->NumOfCodecs());
  // The index is a position in the engine's codec list, so reordering that list breaks this check.
  ASSERT_EQ(0, e.codec->GetCodec(3, c));
  EXPECT_STREQ("speex", c.plname);
  for (const char* refused : {"iLBC", "ISAC", "opus"}) {
    EXPECT_EQ(-1, e.codec->SetSendCodec(ch, codecInst(102, refused, 8000, 240, 13300)));
    EXPECT_EQ(kVoxErrCodecNotSupported, e.base->LastError());
  }
  // At 8000 Hz, 100 samples are 12.5 ms.
  EXPECT_EQ(-1, e.codec->SetSendCodec(ch, codecInst(0, "PCMU", 8000, 100, 64000)));  // not whole frames
  char version[1024];
  EXPECT_EQ(0, e.base->GetVersion(version));
  EXPECT_NE(nullptr, std::strstr(version, "Vox"));
}

}  // namespace
}  // namespace voxtest
