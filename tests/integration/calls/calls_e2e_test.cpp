// The call layer end to end over the real SDK: ann is the application (her
// call manager and media controller, logged in when her messenger connects,
// her challenge answered with the messenger's cookies and crumb hash), bob a
// second SDK service in the same process driven through the C interface;
// both log in through kamailio on loopback, and the network runs on the
// manual clock the rig turns.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "calls_e2e_fixture.h"
#include "fake_audio_devices.h"
#include "fnd/paths.h"
#include "tone_meter.h"
#include "vox/voice_engine.h"

namespace {

using calls::KMediaCall;
using calls::KMediaCallPtr;
using calls_e2e::CallLayerEndToEnd;
using calls_e2e::readSessionLog;
using Strings = std::vector<std::string>;

TEST_F(CallLayerEndToEnd, AnnCallsBobAndHangsUp) {
  ASSERT_NO_FATAL_FAILURE(annLogsIn());
  ASSERT_NO_FATAL_FAILURE(bobLogsIn());
  // ann's REGISTER carried the cookie of her messenger login.
  e2erig::E2eParty annParty{"ann", {}, {}};
  EXPECT_FALSE(registers_of(annParty).empty()) << proxy.log();

  manager_->makeVoiceCallFor("bob");
  KMediaCallPtr call = manager_->activeCall();
  ASSERT_TRUE(call);
  followStatuses(call);
  void* b = nullptr;
  ASSERT_TRUE(until([&] { return (b = bobsIncoming()) != nullptr; })) << proxy.log();
  kmsdk_incoming_ack(bob_, b);
  ASSERT_TRUE(until([&] { return call->status() == KMediaCall::kStatusRinging; })) << proxy.log();
  kmsdk_accept_incoming(bob_, b);
  ASSERT_TRUE(until([&] { return bob.app.has_state(b, 5); })) << proxy.log();
  kmsdk_connect_ack(bob_, b, 1);
  ASSERT_TRUE(until([&] { return call->status() == KMediaCall::kStatusConnected; })) << proxy.log();
  EXPECT_EQ(statuses_, (Strings{"1", "2", "3", "4"}));
  EXPECT_EQ(screen_, (Strings{"setCall", "showOutgoingCall", "startShowingActiveCall"}));

  // Ann's audio line runs: the device the call layer names ("iphone" and
  // its source after a tab) is the SDK's device.
  ASSERT_TRUE(until([&] { return annsLogSinceStart().find("Audio Connected") != std::string::npos; }));
  EXPECT_EQ(annsLogSinceStart().find("Unable To Find Audio"), std::string::npos);
  // Keys reach bob as telephone events: code 4, operation 4, one report
  // per digit, "#" as 11. Keys sent before the media path has settled may
  // be lost on the way (as on any network), so a first "0" is repeated
  // until bob has heard one.
  ASSERT_TRUE(until([&] { return bob.app.has_info(b, 50); }));
  for (int i = 0; i < 10 && bob.app.digits(b).empty(); ++i) {
    call->dial("0");
    for (int t = 0; t < 50 && bob.app.digits(b).empty(); ++t) turn();
  }
  ASSERT_FALSE(bob.app.digits(b).empty()) << testing::PrintToString(bob.app.of(b));
  // Every "0" sent has arrived or is gone before the keys are pressed.
  for (int t = 0; t < 100; ++t) turn();
  const size_t before = bob.app.digits(b).size();
  call->dial("12#");
  EXPECT_TRUE(until([&] { return bob.app.digits(b).size() >= before + 3; }))
      << testing::PrintToString(bob.app.of(b));
  const std::vector<int> all = bob.app.digits(b);
  EXPECT_EQ(std::vector<int>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), (std::vector<int>{1, 2, 11}));
  // Muting is what the SDK reports back (information 37, then 38).
  call->mute();
  ASSERT_TRUE(until([&] { return call->isMuted(); })) << testing::PrintToString(bob.app.of(b));
  call->unmute();
  ASSERT_TRUE(until([&] { return !call->isMuted(); }));
  // Hold and resume are this side's statuses, without screen actions.
  call->hold();
  EXPECT_EQ(call->status(), KMediaCall::kStatusHeld);
  call->resume();
  EXPECT_EQ(call->status(), KMediaCall::kStatusConnected);
  EXPECT_EQ(screen_.size(), 3u);

  call->hangup();
  ASSERT_TRUE(until([&] { return manager_->activeCall() == nullptr; })) << proxy.log();
  EXPECT_EQ(statuses_, (Strings{"1", "2", "3", "4", "10", "4", "9", "11"}));
  EXPECT_EQ(call->nativeHandle(), nullptr) << "the session destroyed";
  EXPECT_TRUE(controller_->calls().empty());
  EXPECT_EQ(screen_.back(), "dismiss");
  EXPECT_TRUE(until([&] { return bob.app.has_state(b, 11); }));
  kmsdk_destroy_session(bob_, b);
}

TEST_F(CallLayerEndToEnd, BobCallsAnnWhoAnswersAndBobEndsIt) {
  ASSERT_NO_FATAL_FAILURE(annLogsIn());
  ASSERT_NO_FATAL_FAILURE(bobLogsIn());
  void* const b = bobCallsAnn();
  ASSERT_NE(b, nullptr);

  ASSERT_TRUE(until([&] { return manager_->activeCall() != nullptr; })) << proxy.log();
  KMediaCallPtr call = manager_->activeCall();
  EXPECT_EQ(call->callType(), KMediaCall::kTypeVoice);
  EXPECT_TRUE(call->isIncoming());
  ASSERT_TRUE(call->remoteCallerID());
  EXPECT_EQ(call->remoteCallerID()->displayID(), "bob");
  EXPECT_EQ(screen_, (Strings{"setCall", "showIncomingCallInMode:NO status 2"}));

  call->acceptCall();
  ASSERT_TRUE(until([&] { return bob.app.has_state(b, 5); })) << proxy.log();
  kmsdk_connect_ack(bob_, b, 1);
  ASSERT_TRUE(until([&] { return call->status() == KMediaCall::kStatusConnected; })) << proxy.log();
  EXPECT_EQ(screen_.back(), "startShowingActiveCall");

  kmsdk_hangup(bob_, b);
  ASSERT_TRUE(until([&] { return manager_->activeCall() == nullptr; })) << proxy.log();
  EXPECT_EQ(screen_.back(), "dismiss");
  EXPECT_TRUE(controller_->calls().empty());
  EXPECT_TRUE(until([&] { return bob.app.has_state(b, 11); }));
  kmsdk_destroy_session(bob_, b);
}

// The SDK's reports of ann's login as her session log tells them: the
// system up, the challenge answered, authenticated, logged in.
TEST_F(CallLayerEndToEnd, SignOutUnregistersAndTheNextLoginRegistersAgain) {
  const auto logFile = base::KMSessionLogger::sharedLogger()->sessionLogFileName();
  const size_t logStart = readSessionLog(logFile).size();
  ASSERT_NO_FATAL_FAILURE(annLogsIn());
  // The system reports itself logged in just after the authentication.
  std::string annsLog;
  until([&] {
    annsLog = readSessionLog(logFile).substr(logStart);
    return annsLog.find("Media System Logged In") != std::string::npos;
  });
  const size_t up = annsLog.find("Media System Up"), authenticated = annsLog.find("Media SDK Authentication Succesful"),
               loggedIn = annsLog.find("Media System Logged In");
  ASSERT_NE(up, std::string::npos) << annsLog;
  ASSERT_NE(authenticated, std::string::npos) << annsLog;
  ASSERT_NE(loggedIn, std::string::npos) << annsLog;
  EXPECT_LT(up, authenticated);
  EXPECT_LT(authenticated, loggedIn);

  e2erig::E2eParty annParty{"ann", {}, {}};
  const size_t registered = registers_of(annParty).size();
  ASSERT_GT(registered, 0u) << proxy.log();
  ASSERT_NO_FATAL_FAILURE(signOut());
  const auto afterSignOut = registers_of(annParty);
  ASSERT_GT(afterSignOut.size(), registered) << proxy.log();
  EXPECT_EQ(afterSignOut.back().expires, "0") << "the un-REGISTER";

  ASSERT_NO_FATAL_FAILURE(annLogsIn());
  const auto again = kamrig::kam_registers(proxy);
  EXPECT_NE(again.back().expires, "0");
  EXPECT_NE(again.back().cookie.find("n=ann;"), std::string::npos) << proxy.log();
}

// A mono 16-bit WAV file of a sine at `hz`, -6 dBFS, `seconds` long.
void writeToneWav(const std::filesystem::path& file, int rate, double hz, int seconds) {
  const std::vector<int16_t> pcm = voxtest::makeTone(rate, hz, seconds * 1000, -6.0);
  const auto le = [](std::ofstream& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  std::ofstream out(file, std::ios::binary);
  const auto data = static_cast<uint32_t>(pcm.size() * 2);
  out.write("RIFF", 4);
  le(out, 36 + data, 4);
  out.write("WAVEfmt ", 8);
  le(out, 16, 4);
  le(out, 1, 2);  // PCM
  le(out, 1, 2);  // mono
  le(out, static_cast<uint32_t>(rate), 4);
  le(out, static_cast<uint32_t>(rate) * 2, 4);
  le(out, 2, 2);
  le(out, 16, 2);
  out.write("data", 4);
  le(out, data, 4);
  out.write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(data));
}

// ann's call layer captures a 1 kHz WAV file and renders into the memory
// device "ann"; bob's service captures a 600 Hz tone and renders into
// "memory:bob". The devices reach the SDK as the "name\tsource" ids the
// call layer builds from the device manager's list.
class CallLayerSound : public CallLayerEndToEnd {
 protected:
  void SetUp() override {
    wav_ = fnd::Paths::tmp() / ("calls-e2e-ann-" + std::to_string(::getpid()) + ".wav");
    writeToneWav(wav_, 16000, 1000.0, 30);
    annCapture_ = "wav:" + wav_.string();
    // ann's defaults, as the device manager lists them to her call layer.
    devicePrefs_.emplace(std::initializer_list<std::pair<std::string, fnd::Value>>{
        {"VoxCaptureDevice", fnd::Value(annCapture_)}, {"VoxRenderDevice", fnd::Value(std::string("memory:ann"))}});
    // The SDK's audio component opens what both parties name.
    devices_.setDevices({{annCapture_ + "\t0", rmc_audio::kDeviceInput, true},
                         {"tone:600\t0", rmc_audio::kDeviceInput, false},
                         {"memory:ann\t0", rmc_audio::kDeviceOutput, true},
                         {"memory:bob\t0", rmc_audio::kDeviceOutput, false}});
    for (const char* name : {"ann", "bob"}) vox::MemoryDeviceReset(name);
    CallLayerEndToEnd::SetUp();
  }
  void TearDown() override {
    CallLayerEndToEnd::TearDown();
    std::filesystem::remove(wav_);
  }
  // bob answers with audio on his own devices.
  void bobUsesHisDevices(void* session) {
    kmsdk_audio_media_info media{};
    media.direction = 4;
    media.flag = 1;
    media.capture_devices.count = media.render_devices.count = 1;
    media.capture_devices.devices[0].type = media.render_devices.devices[0].type = 3;
    media.capture_devices.devices[0].device_id = kmsdkc::text(bobCapture_);
    media.render_devices.devices[0].device_id = kmsdkc::text(bobRender_);
    kmsdk_set_audio_media(bob_, session, 1, &media);
    kmsdk_update_media(bob_, session);
  }
  // What `device` renders over the next half second of the manual clock.
  voxtest::ToneReading heard(const std::string& device, double hz) {
    vox::MemoryDeviceRead(device);
    for (int i = 0; i < 50; ++i) turn();
    const std::vector<int16_t> samples = vox::MemoryDeviceRead(device);
    return voxtest::measureTone(samples, 16000, hz);
  }
  // The best of half-second readings until one hears `hz` 20 dB over the
  // rest (at most 4 s of the manual clock).
  voxtest::ToneReading bestOf(const std::string& device, double hz) {
    voxtest::ToneReading best;
    for (int i = 0; i < 8 && best.toneToRestDb() <= 20.0; ++i) {
      const voxtest::ToneReading r = heard(device, hz);
      if (r.toneToRestDb() > best.toneToRestDb()) best = r;
    }
    return best;
  }

  std::filesystem::path wav_;
  std::string annCapture_;
  const std::string bobCapture_ = "tone:600\t0";
  const std::string bobRender_ = "memory:bob\t0";
  std::optional<kcltest::ScopedPrefs> devicePrefs_;
  fakes::FakeAudioDevices devices_;
};

TEST_F(CallLayerSound, EachHearsTheOtherAndAHoldSilencesAnn) {
  ASSERT_NO_FATAL_FAILURE(annLogsIn());
  ASSERT_NO_FATAL_FAILURE(bobLogsIn());
  manager_->makeVoiceCallFor("bob");
  KMediaCallPtr call = manager_->activeCall();
  ASSERT_TRUE(call);
  void* b = nullptr;
  ASSERT_TRUE(until([&] { return (b = bobsIncoming()) != nullptr; })) << proxy.log();
  kmsdk_incoming_ack(bob_, b);
  bobUsesHisDevices(b);
  kmsdk_accept_incoming(bob_, b);
  ASSERT_TRUE(until([&] { return bob.app.has_state(b, 5); })) << proxy.log();
  kmsdk_connect_ack(bob_, b, 1);
  ASSERT_TRUE(until([&] { return call->status() == KMediaCall::kStatusConnected; })) << proxy.log();
  ASSERT_TRUE(until([&] { return bob.app.has_info(b, 50); }));
  // The call layer chose ann's devices from the device manager's list.
  Strings uids;
  for (const auto& device : call->devices()) uids.push_back(device->deviceUID());
  EXPECT_NE(std::find(uids.begin(), uids.end(), annCapture_), uids.end()) << testing::PrintToString(uids);
  EXPECT_NE(std::find(uids.begin(), uids.end(), "memory:ann"), uids.end()) << testing::PrintToString(uids);

  // The best of a few readings of the steady sound: the codec leaves each
  // tone well over 20 dB above its noise.
  const voxtest::ToneReading atBob = bestOf("bob", 1000.0);
  EXPECT_GT(atBob.toneToRestDb(), 20.0) << atBob.toneDbfs << " " << atBob.restDbfs;
  const voxtest::ToneReading atAnn = bestOf("ann", 600.0);
  EXPECT_GT(atAnn.toneToRestDb(), 20.0) << atAnn.toneDbfs << " " << atAnn.restDbfs;
  std::printf("bob hears 1 kHz %.1f dB over the rest, ann hears 600 Hz %.1f dB\n", atBob.toneToRestDb(),
              atAnn.toneToRestDb());

  // ann holds: her tone leaves bob's device, 40 dB down at least.
  call->hold();
  for (int i = 0; i < 100; ++i) turn();
  const voxtest::ToneReading held = heard("bob", 1000.0);
  EXPECT_LT(held.toneDbfs, atBob.toneDbfs - 40.0) << held.toneDbfs << " " << atBob.toneDbfs;

  call->hangup();
  ASSERT_TRUE(until([&] { return manager_->activeCall() == nullptr; })) << proxy.log();
  EXPECT_TRUE(until([&] { return bob.app.has_state(b, 11); }));
  kmsdk_destroy_session(bob_, b);
}

}  // namespace
