// Bob's incoming calls ring through the SDK system's own ringing lists on
// the default audio output (a memory device, measured): the only call rings
// with the ring sound until bob accepts it; a call that comes while another
// is running rings with the flash sound instead.
#include <unistd.h>

#include <filesystem>

#include "tone_meter.h"
#include "two_parties_call_rig.h"
#include "vox/voice_engine.h"
#include "wav_tone.h"

namespace {

namespace rev = kmsdk::fsm::event;

constexpr double kRingHz = 440;
constexpr double kFlashHz = 1000;

class SystemTwoPartiesRinging : public e2erig::SystemTwoPartiesCall {
 protected:
  void SetUp() override {
    sounds_ = std::filesystem::temp_directory_path() / ("sdk_ringing_" + std::to_string(::getpid()));
    std::filesystem::create_directories(sounds_);
    kmsdktest::write_wav_tone(sounds_ / "default_ring.wav", kRingHz, 400);
    kmsdktest::write_wav_tone(sounds_ / "flash.wav", kFlashHz, 400);
    bob.sounds = sounds_.string();
    vox::MemoryDeviceReset("sdk_ringing");
    e2erig::SystemTwoPartiesCall::SetUp();
  }
  void TearDown() override {
    e2erig::SystemTwoPartiesCall::TearDown();
    std::filesystem::remove_all(sounds_);
  }

  // Bob acknowledges the call his callback announced; it alerts.
  void alert(void* call) {
    post_to_call<rev::api::incoming_ack>(bob, call);
    ASSERT_TRUE(until([&] { return bob.app.has_state(call, 3); })) << proxy.log();
  }
  // What the output played over `ms` of the clock, the voice engines
  // running with it.
  std::vector<int16_t> played_for(int64_t ms) {
    vox::MemoryDeviceRead("sdk_ringing");  // what came before
    for (int64_t t = 0; t < ms; t += 10) {
      clock->advance(10);
      vox::StepEngines(clock->now());
      fnd::RunLoop::main().runFor(fnd::Ms(1));
    }
    return vox::MemoryDeviceRead("sdk_ringing");
  }
  static double level(const std::vector<int16_t>& played, double hz) {
    return voxtest::measureTone(played, 16000, hz).toneDbfs;
  }
  // Half-second windows of the clock until one holds `hz` above -40 dBFS
  // (heard) or below -60 dBFS (not heard); at most 10 s. A player starts on
  // the call's own thread, so the first window may come before it.
  bool becomes(double hz, bool heard) {
    for (int i = 0; i < 20; ++i) {
      const double l = level(played_for(500), hz);
      if (heard ? l > -40.0 : l < -60.0) return true;
    }
    return false;
  }

  // Every output of the process is the memory device; nothing captures.
  kcltest::ScopedPrefs output_{{"VoxRenderDevice", fnd::Value(std::string("memory:sdk_ringing"))}};
  std::filesystem::path sounds_;
};

TEST_F(SystemTwoPartiesRinging, TheOnlyCallRingsUntilAcceptedAFurtherOneFlashes) {
  ASSERT_NO_FATAL_FAILURE(log_in(alice));
  ASSERT_NO_FATAL_FAILURE(log_in(bob));
  ASSERT_NO_FATAL_FAILURE(build(carol));
  ASSERT_NO_FATAL_FAILURE(log_in(carol));

  auto first = place(alice, "bob");
  void* b1 = nullptr;
  ASSERT_TRUE(until([&] { return (b1 = announced_call(bob)) != nullptr; })) << proxy.log();
  ASSERT_NO_FATAL_FAILURE(alert(b1));
  EXPECT_TRUE(becomes(kRingHz, true)) << "the only call rings with the ring sound";
  EXPECT_LT(level(played_for(1000), kFlashHz), -60.0);

  auto second = place(carol, "bob");
  void* b2 = nullptr;
  ASSERT_TRUE(until([&] { return (b2 = announced_call(bob, b1)) != nullptr; })) << proxy.log();
  ASSERT_NO_FATAL_FAILURE(alert(b2));
  EXPECT_TRUE(becomes(kFlashHz, true)) << "the call that came while another runs rings with the flash sound";
  EXPECT_TRUE(becomes(kRingHz, true)) << "the first still rings";

  post_to_call<rev::api::accept_incoming>(bob, b1);
  ASSERT_TRUE(until([&] { return bob.app.has_state(b1, 5); })) << proxy.log();
  EXPECT_TRUE(becomes(kRingHz, false)) << "accepting the first call ends its ringing";
  EXPECT_TRUE(becomes(kFlashHz, true)) << "the second rings on";
}

}  // namespace
