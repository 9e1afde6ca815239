// What the application hears: call states with the sound-board and
// sound-track marks, the end record, call information and statistics,
// incoming calls with their ringing lists, account information, the NAT type
// and the bandwidth test.
#include <gtest/gtest.h>

#include "../incoming/incoming_rig.h"
#include <map>
#include <tuple>

#include "fake_media_devices.h"
#include "kcl/kcl_callstat.h"
#include "kcl/settings.h"
#include "kcl/sys/system.h"
#include "kmdm/kmdm_audio_device.h"
#include "log_capture.h"
#include "registry_rig.h"

namespace {

using inrig::IncomingRig;
using kmsdk::system_state;
using regrig::FakeCall;
using regrig::RegistryRig;
namespace ev = kmsdk::fsm::event;

// On connecting, the state report (5) comes first and the marks 14 and 13 follow; on holding, the
// marks are cleared first and the state comes last. So the first report gives 5, 14, 13, the
// repeated one a bare 5, the hold 14, 13, 5, and state 3 a bare 5, now without media.
TEST(SystemReports, ConnectedAndHeldCarryTheSoundMarksInOrder) {
  RegistryRig r;
  r.to_idle();
  auto call = r.create_out();
  r.report_state(*call, 6);
  r.report_state(*call, 6);  // marks already set: no second 13/14
  r.report_state(*call, 7);
  r.report_state(*call, 3);
  ASSERT_EQ(r.codes(), (std::vector<int>{5, 14, 13, 5, 14, 13, 5, 5}));
  // Code 14 carries 1 when the mark is set and 0 when it is cleared, which tells the two 14, 13
  // pairs apart.
  EXPECT_EQ(r.got[1].v, std::vector<int>{1});
  EXPECT_EQ(r.got[4].v, std::vector<int>{0});
  EXPECT_EQ(r.got[6].v, std::vector<int>{7});
  EXPECT_TRUE(r.got[0].has_media);
  EXPECT_FALSE(r.got[7].has_media);
  EXPECT_EQ(call->last_state, 3);
}

TEST(SystemReports, EndedCallGivesHoursMinutesSecondsAndStatistic52) {
  RegistryRig r;
  r.to_idle();
  auto call = r.create_out();
  r.report_state(*call, 6);
  // Drops the reports of the connection, leaving only what the end of the call produces.
  r.got.clear();
  ev::notify_session_state st;
  st.session = call.get();
  st.state = 10;
  // 3725 seconds are 1 hour (3600), 2 minutes (120) and 5 seconds; the statistics keep the
  // undivided number under 52.
  st.duration = 3725;
  st.extra_text = "bye";
  st.end_reason = 7;  // settled by the call itself and carried in the report
  r.rig.post(st);
  // The call was connected, so its marks are taken back before the end is reported, as with a
  // hold.
  EXPECT_EQ(r.codes(), (std::vector<int>{14, 13, 5}));
  const auto& end = r.got.back().end;
  EXPECT_EQ(end.hours, 1);
  EXPECT_EQ(end.minutes, 2);
  EXPECT_EQ(end.seconds, 5);
  EXPECT_EQ(end.reason, 7);
  EXPECT_EQ(r.got.back().end_text, "bye");
  EXPECT_NE(r.handlers->stats_text().find("52=3725&"), std::string::npos);
  // Without a carried reason the session layer maps the report.
  st.end_reason = 0;
  st.duration = 59;
  r.rig.post(st);
  EXPECT_EQ(r.got.back().end.reason, kmsdk::end_reason_of(st, false));
  EXPECT_EQ(r.got.back().end.seconds, 59);
}

// State, information and message reports need a known call and vanish without one. The sound-board
// status is passed on as code 13 whether or not the call is known.
TEST(SystemReports, ReportsOfUnknownSessionsAreDroppedExceptTheSoundBoard) {
  kcltest::LogCapture log;
  RegistryRig r;
  r.to_idle();
  FakeCall stranger(1);
  r.report_state(stranger, 6);
  ev::notify_session_info info;
  info.session = &stranger;
  info.code = 12;
  r.rig.post(info);
  ev::notify_remote_message msg;
  msg.session = &stranger;
  msg.text = "hi";
  r.rig.post(msg);
  ev::notify_sound_board_status board;
  board.session = &stranger;
  board.status = 1;
  r.rig.post(board);
  EXPECT_EQ(r.codes(), (std::vector<int>{13}));
  // Three reports are dropped, but only two of them log this text.
  EXPECT_EQ(log.count("session not found"), 2);
}

TEST(SystemReports, InformationAudioDtmfStatisticsAndMessages) {
  RegistryRig r;
  r.to_idle();
  auto call = r.create_out();
  ev::notify_session_info info;
  info.session = call.get();
  info.code = 55;
  // The frame size travels as a shared object beside the code; its width and height become the
  // second and third values of the report, 55, 640, 480.
  auto size = std::make_shared<kmsdk::incoming_frame_size>();
  size->width = 640;
  size->height = 480;
  info.data = size;
  r.rig.post(info);
  ev::notify_session_audio_event level;
  level.session = call.get();
  level.kind = 2;
  level.value = 77;
  r.rig.post(level);
  ev::notify_session_incoming_dtmf dtmf;
  dtmf.session = call.get();
  dtmf.digit = 9;
  r.rig.post(dtmf);
  // The test creates this handle and destroys it itself, but only after the event has been posted
  // and handled, because the event carries the bare handle.
  tag_service_handle* stats = callstat_create();
  callstat_replacestats(stats, 20, "x");
  ev::notify_call_stats cs;
  cs.session = call.get();
  cs.stats = stats;
  r.rig.post(cs);
  ev::notify_sound_track_streaming_status streaming;
  streaming.session = call.get();
  streaming.status = 1;
  r.rig.post(streaming);
  ev::notify_call_forward fwd;
  fwd.session = call.get();
  fwd.destination = "carol";
  r.rig.post(fwd);
  callstat_destroy(stats);
  // Six events give seven reports, so one of them is told to the application twice. Audio levels
  // and digits share code 4 and differ in the first value: 2 for the level, 4 for the digit 9.
  EXPECT_EQ(r.codes(), (std::vector<int>{6, 4, 4, 8, 6, 15, 21}));
  EXPECT_EQ(r.got[0].v, (std::vector<int>{55, 640, 480}));
  EXPECT_EQ(r.got[1].v, (std::vector<int>{2, 77}));
  EXPECT_EQ(r.got[2].v, (std::vector<int>{4, 9}));
  EXPECT_EQ(r.got[3].text, "20=x&");
  EXPECT_NE(r.handlers->stats_text().find("20=x&"), std::string::npos);  // appended to the system's
  EXPECT_EQ(r.got[4].v, (std::vector<int>{32, 0, 0}));
  EXPECT_EQ(r.got[6].text, "carol");
}

TEST(SystemReports, LocalPreviewReportsAndTheRemotePicture) {
  RegistryRig r;
  r.to_idle();
  // Four errors are posted, but only three of the code 22 reports come from them: not every
  // channel error is passed on. The other two are the frame rate and the frame size.
  const int32_t errors[] = {12105, 120104, 120103, 5};
  for (int32_t code : errors) {
    ev::rmch::channel_error err;
    err.code = code;
    r.rig.post(err);
  }
  ev::rmch::local_frame_rate rate;
  rate.rate = 15;
  r.rig.post(rate);
  ev::rmch::local_frame_size size;
  size.width = 640;
  size.height = 480;
  r.rig.post(size);
  auto call = r.create_out();
  ev::notify_remote_video_snapshot snap;
  snap.session = call.get();
  snap.values[0] = 2;  // the rendering pin's first format
  snap.values[1] = 2;
  snap.values[2] = 1;
  snap.values[3] = 3;
  snap.picture = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{'a', 'b', 'c'});
  r.rig.post(snap);
  ASSERT_EQ(r.codes(), (std::vector<int>{22, 22, 22, 22, 22, 23}));
  EXPECT_EQ(r.got[0].v, (std::vector<int>{1, 0, 0, 0}));
  EXPECT_EQ(r.got[1].v, (std::vector<int>{7, 0, 0, 0}));
  EXPECT_EQ(r.got[2].v, (std::vector<int>{6, 0, 0, 0}));
  EXPECT_EQ(r.got[3].v, (std::vector<int>{4, 15, 0, 0}));
  // The size is reported with the height before the width.
  EXPECT_EQ(r.got[4].v, (std::vector<int>{5, 0, 480, 640}));
  // Only the first value is translated, from the pin's format 2 to the application's 1; the other
  // three pass unchanged, and the picture's bytes travel as the text.
  EXPECT_EQ(r.got[5].v, (std::vector<int>{1, 2, 1, 3}));
  EXPECT_EQ(r.got[5].text, "abc");
  EXPECT_EQ(r.got[5].session, call.get());
}

TEST(SystemReports, AccountInformationNatTypeAndTheFinalStatistics) {
  RegistryRig r;
  r.to_idle();
  ev::stacct::account_info account;
  account.text = "<billing/>";
  r.rig.post(account);
  ev::nat_type_detected nat;
  nat.nat_type = 2;
  nat.text = "10.0.0.9:4000";
  r.rig.post(nat);
  // The detected type is kept by the handlers and copied into the record of each call created from
  // then on, as the next check shows.
  EXPECT_EQ(r.handlers->nat_type, 2);
  auto call = r.create_out();
  EXPECT_EQ(r.out_infos.back()->nat_type, 2);
  r.rig.post(ev::nat_type_detection_error());
  EXPECT_EQ(r.handlers->nat_type, 2);  // a failed detection changes nothing
  r.rig.sys().config.shutdown_delay = 0;
  r.rig.post(ev::api::stop(), true);
  // Only the first and the last report are checked, so others in between do no harm. The last
  // one's text holds what the detection left behind: its type under 7 and its text under 9.
  ASSERT_GE(r.got.size(), 2u);
  EXPECT_EQ(r.got[0].code, 11);
  EXPECT_EQ(r.got[0].text, "<billing/>");
  EXPECT_EQ(r.got.back().code, 10);
  EXPECT_EQ(r.got.back().text, "7=2&9=10.0.0.9:4000&");
}

// The client's statistics: who it is, its bandwidth figures and proxy, then
// the count and description of every audio device of each direction.
TEST(SystemReports, TheClientsStatisticsDescribeItAndItsAudioDevices) {
  RegistryRig r;
  auto& sys = r.rig.sys();
  sys.identity[0] = "alice/r1";
  sys.config.client_version = "Messenger 1.0 (7)";
  sys.config.profile = 3;
  sys.config.upload_bw = 300;
  sys.config.download_bw = 600;
  sys.config.proxy = {2, "10.0.0.1", 1080, "u", "secret"};
  // Called directly on a system that was never started, so the text holds only what this one call
  // writes from the identity and settings above.
  r.handlers->write_stats(sys);
  std::map<std::string, std::string> stats;
  const std::string text = r.handlers->stats_text();
  // Splits the text at each "&" and each item at its first "=" only, because the device
  // descriptions contain further "=" signs that belong to the value. For "4=300&3=600&" this gives
  // 300 under 4 and 600 under 3.
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('&', at);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(at, end - at);
    stats[item.substr(0, item.find('='))] = item.substr(item.find('=') + 1);
    at = end + 1;
  }
  const std::map<std::string, std::string> client = {
      {"501", "alice/r1"}, {"1", "Messenger 1.0 (7)"}, {"10", "lan"},     {"4", "300"},  {"3", "600"},
      {"2", kcl::get_locale()}, {"5", kcl::sys::get_machine_model()},     {"6", "466"},  {"11", "2"},
      {"12", "10.0.0.1"},  {"13", "1080"}};
  // A missing item shows up as an empty value here, since the lookup creates it, and the check
  // then fails with the item's id.
  for (const auto& [id, value] : client) EXPECT_EQ(stats[id], value) << id;
  // Direction 1 has its count under 551 and its descriptions under 102, direction 0 under 550 and
  // 101. The counts come from the device module itself, so the test needs at least one device in
  // each direction but no particular number.
  for (const auto& [direction, count_id, line_id] : {std::tuple{1, "551", "102"}, std::tuple{0, "550", "101"}}) {
    const unsigned count = kmdm_audio_device_count_devices(static_cast<kmdm_device_type>(direction));
    ASSERT_GT(count, 0u);
    EXPECT_EQ(stats[count_id], std::to_string(count));
    const std::string first = "id_=0type_=" + std::to_string(direction) + "name_=";
    // Searching backwards from position 0 can only match at the very start, so this checks that
    // the description begins with the first device.
    EXPECT_EQ(stats[line_id].rfind(first, 0), 0u) << stats[line_id];
    EXPECT_NE(stats[line_id].find("sysid_=0flag=1"), std::string::npos) << stats[line_id];
  }
  // The proxy's type, host and port are reported, but its password must not appear anywhere in the
  // text.
  EXPECT_EQ(text.find("secret"), std::string::npos);
}

// The program's own login step: the bandwidth port and a NAT detection;
// logging in again drops the detection. A refused account service leaves the
// login standing.
TEST(SystemReports, LoginStartsNatDetectionAndReloginEndsIt) {
  RegistryRig r;
  auto* h = r.handlers;
  // Makes the login run the handlers' own step, which is the thing under test, on a system that is
  // otherwise the rig's.
  r.rig.sys().on_logged_in = [h](kmsdk::system& s) { h->on_logged_in(s); };
  r.rig.sys().config.stun_server = "127.0.0.1";
  int made = 0;
  // Counts the attempts and returns no handle, which stands for a refused account service; the
  // login must still end in idle with one attempt made.
  h->account_maker = [&](const tag_st_acctinfo_create_info&) {
    ++made;
    return static_cast<tag_service_handle*>(nullptr);
  };
  r.rig.start();
  r.rig.logged_in("127.0.0.1", 15099);
  EXPECT_EQ(r.rig.state(), system_state::idle);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(h->account(), nullptr);
  EXPECT_NE(h->detectors.nat(), nullptr);
  EXPECT_EQ(r.rig.sys().config.bw_port, 15099);
  // The detection belongs to one login: losing the connection must remove it, so that the next
  // login can start its own.
  r.rig.lost();
  EXPECT_EQ(h->detectors.nat(), nullptr);
}

TEST(SystemReports, BandwidthResultIsStoredOnlyOnSuccessAndAlwaysReported) {
  // The result is stored in the process's preferences, which outlive the
  // test: they are removed at its end, so that a later test reading the
  // settings with nothing stored finds no measurement.
  struct ForgetTheMeasurement {
    // Declared before the rig, so it is destroyed after it: anything the rig still stores while
    // being torn down is removed as well.
    ~ForgetTheMeasurement() {
      kcl::preferences::remove("UploadBW");
      kcl::preferences::remove("DownloadBW");
      kcl::preferences::synchronize();
    }
  } forget;
  RegistryRig r;
  r.to_idle();
  const int32_t before = r.rig.sys().config.upload_bw;
  // The event takes the download figure first and the upload second, while the report puts success
  // first, then upload, then download: 900, 300 becomes 0, 300, 900. A failed result is reported
  // but changes neither the settings nor the statistics.
  r.rig.post(ev::api::detect_bw_result(900, 300, false));
  EXPECT_EQ(r.rig.sys().config.upload_bw, before);
  EXPECT_EQ(r.handlers->stats_text(), "");
  r.rig.post(ev::api::detect_bw_result(900, 300, true));
  EXPECT_EQ(r.codes(), (std::vector<int>{18, 18}));
  EXPECT_EQ(r.got[0].v, (std::vector<int>{0, 300, 900}));
  EXPECT_EQ(r.got[1].v, (std::vector<int>{1, 300, 900}));
  EXPECT_EQ(r.rig.sys().config.upload_bw, 300);
  EXPECT_EQ(r.rig.sys().config.download_bw, 900);
  EXPECT_EQ(r.handlers->stats_text(), "3=900&4=300&");
}

// Builds one entry of a ringing list. The flag is set to 1 so that the tests can see it carried
// over into the finished list.
kmsdk::ringing_info reg_ring(int32_t type, std::string path) {
  kmsdk::ringing_info i;
  i.device.device_type = type;
  i.device.device_name = "dev" + std::to_string(type);
  i.path = std::move(path);
  i.flag = 1;
  return i;
}

TEST(SystemReports, RingingListsForTheOnlyCallAndForAFurtherOne) {
  kmsdk::settings s;
  s.sound_directory = "/snd";
  const kmsdk::ringing_info_list defaults = {reg_ring(0, ""), reg_ring(0, "/own.wav"), reg_ring(1, ""),
                                             reg_ring(1, "/tune.rtl")};
  struct Case {
    bool only;
    std::string custom;
    std::vector<std::string> paths;
  };
  // Only entries with an empty path are filled in. The custom ring replaces the default for type
  // 0, whereas type 1 keeps its own default file, and paths already given stay. For a further call
  // the four entries shrink to two, both with the flash sound, and neither the custom ring nor
  // their own paths count.
  const Case cases[] = {
      {true, "", {"/snd/default_ring.wav", "/own.wav", "/snd/default_ring.rtl", "/tune.rtl"}},
      {true, "/mine.wav", {"/mine.wav", "/own.wav", "/snd/default_ring.rtl", "/tune.rtl"}},
      {false, "/mine.wav", {"/snd/flash.wav", "/snd/flash.wav"}},
  };
  for (const auto& c : cases) {
    s.sounds.custom_ring_path = c.custom;
    const auto list = kmsdk::make_ringing_info_list(s, defaults, c.only);
    std::vector<std::string> paths;
    for (const auto& e : list) {
      paths.push_back(e.path);
      EXPECT_EQ(e.flag, 1);
    }
    EXPECT_EQ(paths, c.paths);
  }
}

// The system's first default list: the default output rings the ring
// sound, looping; without an output there is nothing to ring on.
TEST(SystemReports, TheDefaultRingingListRingsOnTheDefaultOutput) {
  fakes::FakeMediaDevices devices;
  kmsdk::settings s;
  s.sound_directory = "/snd";
  EXPECT_TRUE(kmsdk::default_ringing_info(s).empty()) << "no output device";
  // The speaker comes before the headset, so simply taking the first output would pick the wrong
  // device.
  devices.setAudioDevices({{"mic", 0, 1}, {"speaker", 1, 0}, {"headset", 1, 1}});
  const auto list = kmsdk::default_ringing_info(s);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].device.device_type, 2);
  EXPECT_EQ(list[0].device.device_id, "headset");
  EXPECT_EQ(list[0].path, "/snd/default_ring.wav");
  EXPECT_EQ(list[0].flag, 1);
  // A custom ring replaces the default sound here too, while the device choice does not depend on
  // it.
  s.sounds.custom_ring_path = "/mine.wav";
  EXPECT_EQ(kmsdk::default_ringing_info(s).at(0).path, "/mine.wav");
}

TEST(SystemReports, IncomingCallInIdleIsSetUpAndReportedWithCode7) {
  IncomingRig in;
  auto audio = std::make_shared<kmsdk::media_connection_info>(kmsdk::media_type_to_connection_type(1));
  audio->mode = 2;
  in.info->offer.entries.push_back(audio);
  in.build();
  RegistryRig r;
  r.to_idle();
  ev::api::set_default_ringtone tone;
  tone.path = "/mine.wav";
  r.rig.post(tone);
  ev::api::set_default_ringing_info ringing;
  // The path is left empty so that the ring tone set just before has to fill it in.
  ringing.list = {reg_ring(0, "")};
  r.rig.post(ringing);
  r.no_audio = true;
  ev::streg::new_incoming_session e;
  e.service = in.service;
  r.rig.post(e);
  ASSERT_EQ(r.incoming.size(), 1u);
  auto& call = *r.incoming[0];
  EXPECT_EQ(call.starts, 1);
  // Settings (16) come first, then the device defaults, one media message for the single offered
  // line, and the ringing list (1017) last. The call is started without being placed, so no 1008
  // appears.
  EXPECT_EQ(call.drain(), (std::vector<int>{16, 1013, 1013, 1018, 1019, 1017}));
  EXPECT_EQ(call.last_as<ev::api::set_ringing_info>(1017).list.at(0).path, "/mine.wav");
  EXPECT_EQ(call.last_as<ev::api::set_media>(1018).media->media_type, 1);
  // The call is announced before the missing audio device is, so the application already knows of
  // it when code 6 arrives.
  ASSERT_EQ(r.codes(), (std::vector<int>{7, 6}));
  const auto& rec = r.got[0].incoming;
  EXPECT_EQ(rec.session, &call);
  EXPECT_EQ(std::string(kcl::to_view(rec.texts[0])), "alice");
  EXPECT_EQ(std::string(kcl::to_view(rec.texts[2])), "bob");
  EXPECT_EQ(rec.call_kind, 1);
  EXPECT_EQ(r.got[1].v, (std::vector<int>{4, 0, 0}));
  EXPECT_EQ(in.info->local_ip, "127.0.0.1");
  // A second call rings with the flash sound.
  ev::streg::new_incoming_session again;
  again.service = in.service;
  r.rig.post(again);
  r.incoming[1]->drain();
  EXPECT_EQ(r.incoming[1]->last_as<ev::api::set_ringing_info>(1017).list.at(0).path,
            r.rig.sys().config.flash_sound_path());
}

// The offer's audio, video and custom lines each become media to set, in
// the offer's order and directions; a line of another type is skipped. The
// relay the call server named ("K-Server-Info") replaces the call's relay
// server; without one the system's stays.
TEST(SystemReports, IncomingOfferMediaAndTheNamedRelayReachTheCall) {
  RegistryRig r;
  r.to_idle();
  r.rig.sys().config.turn_server = "relay.default";
  for (const std::string server : {"10.1.2.3", ""}) {
    SCOPED_TRACE(server);
    IncomingRig in;
    // The offered modes 2, 1 and 0 must come out as directions 4, 2 and 3. Type 9 is no media
    // type, so that line gets connection type 7 directly and must be left out of the result.
    const int32_t lines[][2] = {{1, 2}, {3, 1}, {2, 0}, {9, 0}};  // media type, offered mode
    for (const auto& [type, mode] : lines) {
      auto line = std::make_shared<kmsdk::media_connection_info>(
          type == 9 ? 7 : kmsdk::media_type_to_connection_type(type));
      line->mode = mode;
      in.info->offer.entries.push_back(line);
    }
    in.build();
    in.info->server_info = server;
    ev::streg::new_incoming_session e;
    e.service = in.service;
    r.rig.post(e);
    auto& call = *r.incoming.back();
    call.drain();
    // An empty name from the call server must not wipe the relay from the settings: the second
    // round still expects relay.default.
    EXPECT_EQ(call.last_as<ev::update_settings>(16).values.turn_server, server.empty() ? "relay.default" : server);
    std::vector<std::pair<int32_t, int32_t>> media;
    for (const auto& held : call.kept)
      if (held->id() == 1018) {
        const auto& m = *static_cast<const ev::api::set_media&>(held->held()).media;
        media.emplace_back(m.media_type, m.direction);
      }
    EXPECT_EQ(media, (std::vector<std::pair<int32_t, int32_t>>{{1, 4}, {3, 2}, {2, 3}}));
    const auto* custom = dynamic_cast<const kmsdk::custom_media_info*>(
        static_cast<const ev::api::set_media&>(call.kept[4]->held()).media.get());
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(custom->name, "");
    EXPECT_EQ(custom->payload_type, 0);
    EXPECT_EQ(custom->flag, 0);
  }
}

TEST(SystemReports, IncomingCallNamingARunningConferenceJoinsItWithoutCode7) {
  IncomingRig in;
  in.info->headers.set_param(std::string("c-42"), "K-Conf-Info", "conf-id");
  in.build();
  // The rest of the test depends on the header having been read into the conference id, so it
  // stops here if that failed.
  ASSERT_EQ(in.info->conf_id, "c-42");
  RegistryRig r;
  r.to_idle();
  // A running conference with a different id, so that joining any conference instead of the named
  // one would be noticed.
  auto other = std::make_shared<FakeCall>(2, "c-7");
  auto conf = std::make_shared<FakeCall>(2, "c-42");
  auto& table = static_cast<kmsdk::session_table&>(*r.rig.sys().sessions);
  table.add(other);
  table.add(conf);
  ev::streg::new_incoming_session e;
  e.service = in.service;
  r.rig.post(e);
  // The call is handed to the conference with the matching id. No separate incoming call is made,
  // and the application hears nothing.
  EXPECT_EQ(r.joined, (std::vector<kmsdk::session_base*>{conf.get()}));
  EXPECT_TRUE(r.incoming.empty());
  EXPECT_TRUE(r.got.empty());
}

TEST(SystemReports, IncomingCallOutsideIdleIsRefusedWith480) {
  IncomingRig in;
  in.build();
  RegistryRig r;
  r.rig.start();  // logging in
  ev::streg::new_incoming_session e;
  e.service = in.service;
  // Clears what the start itself may have reported, so that the empty list below speaks only for
  // the refused call.
  r.got.clear();
  r.rig.post(e);
  EXPECT_TRUE(r.incoming.empty());
  EXPECT_TRUE(r.got.empty());
  EXPECT_EQ(r.rig.sys().sessions->count(), 0u);
  // The refusal is waited for before it is read. Without this the list of calls could still be
  // empty, and the lookup of its first entry would throw.
  ASSERT_TRUE(in.wait_call("reject_incoming_session"));
  EXPECT_EQ(in.signalling.calls("reject_incoming_session").at(0).status, 480);
}

}  // namespace
