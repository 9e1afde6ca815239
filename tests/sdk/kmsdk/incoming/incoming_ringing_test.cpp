// The ringing of an incoming call: the ringing list's players, the ringer
// command, the list changed before and while the call alerts, and the end
// of the ringing whichever way the call leaves alerting.
#include <gtest/gtest.h>

#include "incoming_rig.h"
#include "log_capture.h"
#include "media_clock.h"
#include "tone_meter.h"
#include "vox/voice_engine.h"
#include "wav_tone.h"

namespace {

using inrig::IncomingRig;
namespace ev = kmsdk::fsm::event;
using inrig::kInfo;

kmsdk::ringing_info entry(int device_type, const std::string& device, const std::string& path, int flag = 1) {
  kmsdk::ringing_info e;
  e.device.device_type = device_type;
  e.device.device_name = device;
  e.path = path;
  e.flag = static_cast<uint8_t>(flag);
  return e;
}

// Two melodies and two sound files.
kmsdk::ringing_info_list four_entries() {
  // The order matters: a.rtl comes before b.rtl, so b.rtl is the melody left playing, and the
  // indexes into playersMade() in the test below follow this list.
  return {entry(1, "", "a.rtl"), entry(1, "", "b.rtl", 0), entry(0, "speaker", "c.wav"),
          entry(0, "headset", "d.mp3", 0)};
}

// Takes a rig that is not yet started to alerting with the list in force. Its ASSERTs return from
// this helper alone, so the calling test goes on after a failure here.
void alert(IncomingRig& rig, const kmsdk::ringing_info_list& list) {
  rig.start();
  rig.post(ev::api::set_ringing_info(list));
  // Without this barrier the count below could be 0 merely because the list had not been handled
  // yet.
  ASSERT_TRUE(rig.sync());
  EXPECT_EQ(rig.devices.playersMade().size(), 0u) << "before alerting the list is only kept";
  rig.post(ev::api::incoming_ack());
  ASSERT_TRUE(rig.wait_state(3));
  ASSERT_TRUE(rig.sync());
}

TEST(IncomingRinging, TheLastMelodyAndEverySoundFilePlay) {
  IncomingRig rig;
  alert(rig, four_entries());
  const auto made = rig.devices.playersMade();
  ASSERT_EQ(made.size(), 4u);
  EXPECT_TRUE(made[0].rtttl);
  EXPECT_EQ(made[0].flag, 1) << "the melody loops";
  EXPECT_FALSE(made[2].rtttl);
  EXPECT_EQ(made[2].device, "speaker");
  EXPECT_EQ(made[3].path, "d.mp3");
  EXPECT_EQ(rig.devices.livePlayers(), 3) << "the second melody replaced the first";
}

TEST(IncomingRinging, RingerCommandsSilenceAndRingAgainWithoutStacking) {
  IncomingRig rig;
  alert(rig, four_entries());
  struct Step {
    int command;
    int info;
    int live;
  };
  // Each step is a command, the information code it reports and the players left alive. Repeating
  // 1 leaves 3 players rather than 6, repeating 0 still reports 41, and 2 brings the 3 back after
  // the silence.
  const Step steps[] = {{1, 42, 3}, {1, 42, 3}, {0, 41, 0}, {0, 41, 0}, {2, 42, 3}};
  size_t seen = 0;
  for (const auto& s : steps) {
    ev::api::ringer_cmd cmd;
    cmd.command = s.command;
    rig.post(cmd);
    ASSERT_TRUE(rig.sync());
    const auto infos = rig.values(kInfo);
    // The list has to grow at each step: the second step expects 42 again, and back() alone would
    // be satisfied by the 42 of the first.
    ASSERT_GT(infos.size(), seen);
    EXPECT_EQ(infos.back(), s.info) << "command " << s.command;
    seen = infos.size();
    EXPECT_EQ(rig.devices.livePlayers(), s.live) << "command " << s.command;
  }
}

TEST(IncomingRinging, ANewListWhileAlertingRestartsTheRinging) {
  IncomingRig rig;
  alert(rig, four_entries());
  rig.post(ev::api::set_ringing_info({entry(0, "speaker", "flash.wav")}));
  ASSERT_TRUE(rig.sync());
  // The live players drop from 3 to 1, so the old list's are gone; playersMade() still holds the
  // ended ones, which is why the new player is looked up as its last.
  EXPECT_EQ(rig.devices.livePlayers(), 1);
  EXPECT_EQ(rig.devices.playersMade().back().path, "flash.wav");
}

TEST(IncomingRinging, AnEmptyListRingsTheCallerAndPlaysNothing) {
  IncomingRig rig;
  alert(rig, {});
  EXPECT_TRUE(rig.wait_call("alert_incoming_session"));
  EXPECT_EQ(rig.devices.playersMade().size(), 0u);
}

TEST(IncomingRinging, APlayerThatCannotBeMadeLeavesTheOthersPlaying) {
  kcltest::LogCapture log;
  IncomingRig rig;
  // Has to be set before alert(), during which the players are made. Of the three that would ring,
  // c.wav is lost while b.rtl and d.mp3 remain: 2.
  rig.devices.failPlayersFor("c.wav");
  alert(rig, four_entries());
  EXPECT_EQ(rig.devices.livePlayers(), 2);
  EXPECT_TRUE(log.contains("Unable to play ringtone"));
}

TEST(IncomingRinging, LeavingAlertingStopsTheRingingWhicheverWay) {
  struct Case {
    const char* what;
    std::function<void(IncomingRig&)> leave;
  };
  const Case cases[] = {
      {"accept", [](IncomingRig& r) { r.post(ev::api::accept_incoming()); }},
      {"decline", [](IncomingRig& r) { r.post(ev::api::decline_incoming(5)); }},
      {"hang-up", [](IncomingRig& r) { r.post(ev::api::hangup()); }},
      {"login failed", [](IncomingRig& r) { r.post(ev::streg::login_failed()); }},
      {"released", [](IncomingRig& r) { r.post(ev::sts::released()); }},
      {"failed action", [](IncomingRig& r) { r.post(ev::action_error()); }},
      {"stop", [](IncomingRig& r) { r.post(ev::api::stop()); }},
  };
  // A fresh call for each way out, since none of them leads back to alerting.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IncomingRig rig;
    alert(rig, four_entries());
    ASSERT_EQ(rig.devices.livePlayers(), 3);
    c.leave(rig);
    // Works for the ways that finish the call too: final still answers the statistics query that
    // sync() waits on.
    ASSERT_TRUE(rig.sync());
    EXPECT_EQ(rig.devices.soundingPlayers(), 0);
    // The answer keeps the two sound files' players, silent, for the call's
    // audio line to take their devices over.
    EXPECT_EQ(rig.devices.livePlayers(), std::string(c.what) == "accept" ? 2 : 0);
  }
}

// The sound files' players stop sounding at the answer but keep their
// devices open (for the call's audio line, which lets them go once it has
// started on them); a call that ends first lets them go with it.
TEST(IncomingRinging, TheAnswerKeepsTheSoundFilesDevicesUntilTheCallEnds) {
  struct Case {
    const char* what;
    std::function<void(IncomingRig&)> end;
  };
  const Case cases[] = {
      {"released", [](IncomingRig& r) { r.post(ev::sts::released()); }},
      {"hang-up", [](IncomingRig& r) { r.post(ev::api::hangup()); }},
      {"stop", [](IncomingRig& r) { r.post(ev::api::stop()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    IncomingRig rig;
    rig.start();
    // Gives the answer a line to make, which wait_streams(1) below depends on. lines_ready() is
    // not called, so the line gets no connection report and the two players stay held.
    rig.offer_audio();
    rig.post(ev::api::set_ringing_info(four_entries()));
    rig.post(ev::api::incoming_ack());
    ASSERT_TRUE(rig.wait_state(3));
    ASSERT_TRUE(rig.sync());
    ASSERT_EQ(rig.devices.soundingPlayers(), 3);
    rig.post(ev::api::accept_incoming());
    ASSERT_TRUE(rig.wait_streams(1));
    ASSERT_TRUE(rig.sync());
    EXPECT_EQ(rig.devices.soundingPlayers(), 0);
    EXPECT_EQ(rig.devices.livePlayers(), 2) << "the devices wait for the audio line";
    c.end(rig);
    // Polled, since the players may go some time after the ending event is posted; wait_for gives
    // up after a bounded number of rounds.
    EXPECT_TRUE(rig.wait_for([&] { return rig.devices.livePlayers() == 0; }));
  }
}

TEST(IncomingRinging, RingingRequestsOutsideAlertingChangeNothing) {
  kcltest::LogCapture log;
  IncomingRig rig;
  rig.start();
  ev::api::ringer_cmd cmd;
  cmd.command = 1;
  // In startup the command has no route, so it is logged by its id, 1035, and neither 41 nor 42 is
  // reported.
  rig.post(cmd);  // startup
  ASSERT_TRUE(rig.sync());
  EXPECT_TRUE(log.contains("unexpected event: 1035"));
  EXPECT_EQ(rig.devices.playersMade().size(), 0u);
  EXPECT_TRUE(rig.values(kInfo).empty());
}

// With the session layer's own devices (as the program composes them), the
// ringing list's sound file rings on the render device until the call is
// accepted.
TEST(IncomingRinging, TheRingingSoundIsHeardOnTheRenderUntilAccepted) {
  kcltest::ScopedPrefs prefs{{"VoxRenderDevice", fnd::Value(std::string("memory:incoming_ring"))}};
  fakes::MediaClock clock;
  const auto dir = std::filesystem::temp_directory_path() / ("incoming_ring_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto ring = dir / "default_ring.wav";
  kmsdktest::write_wav_tone(ring, 440, 400);
  vox::MemoryDeviceReset("incoming_ring");
  {
    // The inner scope ends the call before the directory holding its sound file is removed.
    IncomingRig rig;
    kmsdk::install_media_devices(nullptr);  // the session layer's own devices
    rig.start();
    rig.offer_audio();
    rig.post(ev::api::set_ringing_info({entry(2, "", ring.string(), 1)}));
    rig.post(ev::api::incoming_ack());
    ASSERT_TRUE(rig.wait_state(3));
    ASSERT_TRUE(rig.sync());
    clock.advance(1500);
    const auto ringing = vox::MemoryDeviceRead("incoming_ring");
    // In amplitude, -40 dBFS is a hundredth of full scale and the -60 used after the answer a
    // thousandth, so the two checks leave a wide gap between ringing and silence.
    EXPECT_GT(voxtest::measureTone(ringing, 16000, 440).toneDbfs, -40.0) << "the call rings";
    rig.post(ev::api::accept_incoming());
    ASSERT_TRUE(rig.wait_streams(1));
    ASSERT_TRUE(rig.sync());
    clock.advance(200);
    // Read and dropped: what was rendered up to just after the accept must not count, so that the
    // next read covers the 500 advanced from here.
    vox::MemoryDeviceRead("incoming_ring");
    clock.advance(500);
    const auto answered = vox::MemoryDeviceRead("incoming_ring");
    EXPECT_LT(voxtest::measureTone(answered, 16000, 440).toneDbfs, -60.0) << "accepting ends the ringing";
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
