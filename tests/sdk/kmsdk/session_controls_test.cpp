// A call's reports as its lines connect, fail and stop, and the audio
// commands on a call that has no audio line.
#include <gtest/gtest.h>

#include "kmsdk/session_system.h"
#include "session_system_rig.h"

namespace {

using sysrig::SystemRig;

TEST(SessionControls, AudioCommandsWithoutAudioLineFail) {
  SystemRig rig;
  rig.sys.media = {rig.video()};
  rig.sys.create_pending_streams();
  // The preset 77 shows that a refused get_render_level leaves the caller's variable untouched; a
  // zero start could hide a stray write.
  int32_t level = 77;
  EXPECT_FALSE(rig.sys.get_render_level(level));
  EXPECT_EQ(level, 77);
  EXPECT_FALSE(rig.sys.set_render_volume(50));
  EXPECT_FALSE(rig.sys.mute_render(true));
  EXPECT_FALSE(rig.sys.mute_capture(false));
  EXPECT_TRUE(rig.sys.send_dtmf(3)) << "no line refuses a digit";
}

TEST(SessionControls, ChannelErrorTable) {
  struct row {
    int type, error, info;
  };
  // Error 8035 is reported by kind of line: 10 for audio, 11 for video, 9 for custom media. The
  // unlisted error 1 falls back to 7, 8 and 9 in the same way, so a custom line gives 9 for both.
  const row rows[] = {{1, 8035, 10}, {2, 8035, 11}, {3, 8035, 9}, {1, 9003, 20}, {2, 9004, 5},
                      {1, 9005, 5},  {1, 12105, 52}, {1, 120103, 53}, {2, 120104, 54}, {1, 1, 7},
                      {2, 1, 8},     {3, 1, 9}};
  for (const auto& r : rows) {
    // A fresh rig for each row keeps infos down to the one code that row causes.
    SystemRig rig;
    rig.sys.media = {r.type == 1 ? rig.audio() : r.type == 2 ? rig.video()
                                                             : std::make_shared<kmsdk::custom_media_info>("c", 100)};
    rig.sys.create_pending_streams();
    rig.sys.process_rmc_channel_error(rig.sys.streams[0].get(), r.error);
    EXPECT_EQ(rig.infos, std::vector<int>{r.info}) << r.type << "/" << r.error;
    // This stream is made by the rig but never put in sys.streams, so its error must leave the
    // count at 1.
    auto stranger = rig.stream(1);
    rig.sys.process_rmc_channel_error(stranger.get(), r.error);
    EXPECT_EQ(rig.infos.size(), 1u) << "a line of no call is ignored";
  }
}

TEST(SessionControls, ConnectionStatusAndDiscoveryFailure) {
  SystemRig rig;
  rig.sys.media = {rig.audio(), rig.video()};
  rig.sys.create_pending_streams();
  rig.sys.on_connection_status(rig.sys.streams[0].get(), 0, true);
  EXPECT_TRUE(rig.sys.streams[0]->connected);
  rig.sys.on_connection_status(rig.sys.streams[0].get(), 1, false);
  rig.sys.on_connection_status(rig.sys.streams[1].get(), 1, false);
  rig.sys.on_connection_status(rig.sys.streams[0].get(), 1, true);
  kmsdk::stream_connection_info failed;
  failed.result = 5;
  rig.sys.update_stream_connection_info(true, rig.sys.streams[1], failed);
  // Five notifications lead to three reports, so the exact list checks the order of the codes and
  // also that the other calls stay silent.
  EXPECT_EQ(rig.infos, (std::vector<int>{25, 24, 25}));
}

TEST(SessionControls, ConnectedReportCarriesDevicesAndStopReportsEnd) {
  SystemRig rig;
  auto audio = rig.audio();
  audio->capture_devices = {kmsdk::media_device_info{}};
  audio->flag = 3;
  rig.sys.media = {audio, rig.video(2)};
  rig.sys.create_pending_streams();
  kmsdk::media_info_list reported;
  // The cast to notify_session_state is valid only after the code check. Media is kept for state 5
  // alone, so the later report of state 11 from stop() cannot overwrite the list under test.
  rig.sys.on_report = [&](int32_t code, const kcl::smx::event& e) {
    if (code == kmsdk::cb_session_state) {
      const auto& s = static_cast<const kmsdk::fsm::event::notify_session_state&>(e);
      rig.states.push_back(s.state);
      if (s.state == 5) reported = s.media;
    }
  };
  rig.sys.notify_connected({}, {});
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_EQ(reported[0]->capture_devices.size(), 1u);
  EXPECT_EQ(reported[0]->flag, 3);
  EXPECT_EQ(reported[1]->direction, 2);
  rig.sys.stop();
  EXPECT_TRUE(rig.sys.streams.empty());
  EXPECT_EQ(rig.states, (std::vector<int>{5, 11}));
}

}  // namespace
