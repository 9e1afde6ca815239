// The call machines' shared reactions over a session system with
// recording lines: the information tables, DTMF, audio commands on a call
// without audio, audio quality, the voice-activity timer on the manual
// clock, and updates met by the peer's update.
#include <gtest/gtest.h>

#include "fnd/clock.h"
#include "kcl/callstat.h"
#include "rmc_audio/rmc_audio.h"
#include "fnd/run_loop.h"
#include "kmsdk/shared_handlers.h"
#include "session_system_rig.h"

namespace {

namespace ev = kmsdk::fsm::event;
namespace ss = kmsdk::ss;
using sysrig::SystemRig;

// The error's type and kind together pick one information code. The constructor takes type before
// kind, the reverse of the row order, so {4, 2, 25} becomes media_error(2, 4). Kind 9 stands for a
// kind with no mapping of its own and expects 22.
TEST(SharedHandlers, MediaErrorInformationTable) {
  struct row {
    int kind, type, info;
  };
  const row rows[] = {{1, 1, 27}, {1, 2, 28}, {1, 3, 22}, {2, 1, 29}, {2, 2, 30}, {3, 1, 23}, {3, 3, 23},
                      {4, 1, 24}, {4, 2, 25}, {4, 3, 26}, {5, 1, 5},  {5, 2, 52}, {6, 1, 4},  {6, 2, 51},
                      {6, 3, 22}, {9, 1, 22}};
  for (const auto& r : rows) {
    // A fresh rig for each row lets the whole list be compared with one code, which also catches a
    // second, unwanted information.
    SystemRig rig;
    ss::base_shared::on_media_error(rig.sys, ev::media_error(r.type, r.kind));
    EXPECT_EQ(rig.infos, std::vector<int>{r.info}) << r.kind << "/" << r.type;
    EXPECT_FALSE(rig.sys.media_failed);
  }
  SystemRig rig;
  // Kind 6 with type 1 is also in the table, where it gives 4 and leaves media_failed unset. Here
  // the third argument makes the difference: the call is marked as failed and 9001 becomes its end
  // code.
  ss::base_shared::on_media_error(rig.sys, ev::media_error(1, 6, 9001));
  EXPECT_TRUE(rig.sys.media_failed);
  EXPECT_EQ(rig.sys.end_code, 9001);
}

TEST(SharedHandlers, DtmfDigits) {
  // Codes 0 and 11 come back unchanged. 12 is the first value past that range and, like -1 and 99,
  // is reported as 17, so a code out of range still yields a defined digit.
  for (auto [code, digit] : {std::pair{0, 0}, {11, 11}, {12, 17}, {-1, 17}, {99, 17}})
    EXPECT_EQ(ss::reported_dtmf_digit(code), digit) << code;
}

TEST(SharedHandlers, AudioCommandsReportFailureWithoutAudio) {
  struct row {
    int target, command, info;
  };
  // The failure code depends on the target as well as the command: target 0 starts at 16 and
  // target 1 at 18, so target 1 with command 3 gives 18 + 3 = 21.
  const row rows[] = {{0, 0, 16}, {0, 1, 17}, {1, 0, 18}, {1, 1, 19}, {1, 2, 20}, {1, 3, 21}};
  for (const auto& r : rows) {
    SystemRig rig;
    ss::connected_states_shared::on_audio_cmd(rig.sys, ev::api::audio_cmd(r.command, r.target, 50));
    EXPECT_EQ(rig.infos, std::vector<int>{r.info}) << r.target << "/" << r.command;
  }
  SystemRig rig;
  // Both calls lie just past the table's edges: command 4 on target 1, then target 2 with the
  // otherwise known command 0. The constructor takes the command first, unlike the rows.
  ss::connected_states_shared::on_audio_cmd(rig.sys, ev::api::audio_cmd(4, 1));
  ss::connected_states_shared::on_audio_cmd(rig.sys, ev::api::audio_cmd(0, 2));
  EXPECT_TRUE(rig.infos.empty()) << "other targets and commands are ignored";
}

TEST(SharedHandlers, AudioQualityChangesReportedOnce) {
  SystemRig rig;
  ss::connected_shared state;
  // Four readings give two informations, so repeating or slightly changing a reading does not add
  // one each time. The same state and rig must take the whole sequence, because a change can be
  // told only against what came before.
  for (int q : {5, 7, 0, 0}) state.audio_quality(rig.sys, q);
  EXPECT_EQ(rig.infos, (std::vector<int>{12, 13}));
  ev::rmch::audio_rtcp_local local;
  local.values[11] = 3;
  state.on_rtcp_local(rig.sys, local);
  // The list ended with 13 before this report, so a 12 at the back must be a new entry caused by
  // the local report.
  EXPECT_EQ(rig.infos.back(), 12) << "the local report's quality is its twelfth value";
}

TEST(SharedHandlers, LevelReportsTwoPerEvent) {
  SystemRig rig;
  int audio_events = 0;
  // Replaces the report callback with a counter: the comparison adds 1 for an audio event and 0
  // for other codes.
  rig.sys.on_report = [&](int32_t code, const kcl::smx::event&) { audio_events += code == kmsdk::cb_session_audio_event; };
  ss::connected_states_shared family;
  for (int i = 0; i < 15; ++i) family.on_audio_signal_level(rig.sys, ev::rmch::audio_signal_level(i % 2, 40, 7));
  EXPECT_EQ(audio_events, 30);
  // The counter is no plain count of calls: fifteen events leave it at 11, while the reports go on
  // for all of them, 15 * 2 = 30.
  EXPECT_EQ(family.report_counter, 11);
}

struct VadCase {
  int level;  // received level during the wait; -1 none
  bool fires;
};

class VoiceActivityTimer : public ::testing::TestWithParam<VadCase> {};

// Entering the connected state starts the timer, and a strong enough level during the wait cancels
// its effect. The expiry merely posts vad_timeout; the test then plays the state machine and hands
// it to on_vad_timeout, which reports information 6.
TEST_P(VoiceActivityTimer, OneInfoSixAfterEightSeconds) {
  // The manual clock must be in place before the connected state is entered, so that the timer
  // started there runs on it and not on real time.
  fnd::ManualClock clock;
  SystemRig rig;
  ss::connected_shared state;
  ss::enter_connected_on_connect_ack(rig.sys, state);
  // Reading the posted ids also empties the list. This drops whatever entering the state posted,
  // so that later reads show the timer's work alone.
  rig.posted_ids();
  if (GetParam().level >= 0) state.on_audio_signal_level(rig.sys, ev::rmch::audio_signal_level(0, GetParam().level));
  clock.advance(fnd::Ms(7999));
  // Advancing the clock does not run callbacks by itself; the run loop has to be turned to deliver
  // due timers, and a duration of zero does so without waiting.
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_TRUE(rig.posted_ids().empty());
  clock.advance(fnd::Ms(1));
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  // Twenty more seconds would give a repeating timer time to fire twice more, so a single id
  // afterwards proves that it fires once.
  clock.advance(fnd::Ms(20000));
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  auto ids = rig.posted_ids();
  EXPECT_EQ(ids.size(), GetParam().fires ? 1u : 0u);
  for (int id : ids) {
    EXPECT_EQ(id, ev::vad_timeout::id);
    ss::connected_shared::on_vad_timeout(rig.sys);
  }
  EXPECT_EQ(rig.infos, GetParam().fires ? std::vector<int>{6} : std::vector<int>{});
}

// Levels 2 and 3 stand on either side of the threshold: 2 is still silence and lets the timer
// fire, 3 counts as voice and prevents it. -1 sends no level event at all.
INSTANTIATE_TEST_SUITE_P(Levels, VoiceActivityTimer,
                         ::testing::Values(VadCase{-1, true}, VadCase{3, false}, VadCase{2, true}));

TEST(SharedHandlers, HoldAndResumeRequests) {
  SystemRig rig;
  // Resuming a call that is not held is answered with information 47 and posts nothing; the next
  // read of the posted ids would otherwise show two entries.
  ss::connected_shared::on_resume(rig.sys);
  EXPECT_EQ(rig.infos, std::vector<int>{47});
  ss::connected_shared::on_hold(rig.sys);
  auto ids = rig.posted_ids();
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(ids[0], ev::api::update_media::id);
  // A hold request posts an update for later handling, which this test does not run, so the held
  // flag is set by hand for the second half.
  rig.sys.held_locally = true;
  ss::connected_shared::on_hold(rig.sys);
  EXPECT_EQ(rig.infos.back(), 36);
  ss::connected_shared::on_resume(rig.sys);
  // This read covers the refused hold as well as the resume. One entry means that the hold on an
  // already held call was answered with 36 and posted no update.
  EXPECT_EQ(rig.posted_ids().size(), 1u);
}

TEST(SharedHandlers, PeerUpdateDuringLocalAllocationAbandonsAndIsPresentedAnew) {
  // Kind 0 is a hold and kind 2 a media change. They share the path but report different failures
  // to the user, 36 and 45.
  for (int kind : {0, 2}) {
    SystemRig rig;
    rig.sys.media = {rig.audio()};
    rig.sys.create_pending_streams();
    // A media change needs something to change, or the start fails and no update would be pending
    // for the peer's update to meet.
    if (kind == 2) rig.sys.set_media(true, rig.video());
    ss::enter_wait_update_allocation(rig.sys, ev::api::update_media(kind));
    ASSERT_TRUE(rig.sys.pending_update);
    // Drops what starting the allocation posted, so that the single id read later is the peer's
    // update being posted again.
    rig.posted_ids();
    ev::sts::remote_update peer;
    peer.update.connections.entries = {SystemRig::entry(0, 1)};
    // The peer wins: the local update is dropped and reported as failed, the state returns to 6,
    // and the peer's update is queued anew to be handled as if it had just arrived.
    ss::enter_connected_on_remote_update(rig.sys, peer);
    EXPECT_EQ(rig.infos, std::vector<int>{kind == 0 ? 36 : 45});
    EXPECT_EQ(rig.states, std::vector<int>{6});
    EXPECT_FALSE(rig.sys.pending_update);
    auto ids = rig.posted_ids();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0], ev::sts::remote_update::id);
  }
}

TEST(SharedHandlers, PeerHoldAcceptedWithoutAskingAndMatchingChangeToo) {
  SystemRig rig;
  rig.sys.media = {rig.audio()};
  rig.sys.create_pending_streams();
  ev::sts::remote_update hold;
  hold.update.headers.set_param("hold", "K-Invite-Type", "");
  ss::enter_presenting_remote_update(rig.sys, hold);
  EXPECT_EQ(rig.posted_ids(), std::vector<int>{ev::api::accept_update::id});
  ev::sts::remote_update same;
  // One entry for the one audio line the call already has changes nothing the user must decide, so
  // it is accepted like the hold, without a state report.
  same.update.connections.entries = {SystemRig::entry(0, 2)};
  ss::enter_presenting_remote_update(rig.sys, same);
  EXPECT_EQ(rig.posted_ids(), std::vector<int>{ev::api::accept_update::id});
  EXPECT_TRUE(rig.states.empty());
  ev::sts::remote_update change;
  // The second entry has no counterpart in the call's media, so the update is presented to the
  // user with state 9 and not accepted automatically.
  change.update.connections.entries = {SystemRig::entry(0, 2), SystemRig::entry(1, 2)};
  ss::enter_presenting_remote_update(rig.sys, change);
  EXPECT_EQ(rig.states, std::vector<int>{9});
  // While held here, a media change is refused.
  rig.sys.held_locally = true;
  ss::enter_presenting_remote_update(rig.sys, change);
  // Nothing was read since the change was first presented, so this single id also shows that
  // presenting it posted neither an acceptance nor a refusal.
  EXPECT_EQ(rig.posted_ids(), std::vector<int>{ev::api::reject_update::id});
}

TEST(SharedHandlers, LocalUpdateStartFailsWithoutChangeOrWhenHeld) {
  SystemRig rig;
  // No media was set beforehand, so a media change has nothing to do and fails at once.
  ss::enter_wait_update_allocation(rig.sys, ev::api::update_media(2));
  EXPECT_EQ(rig.posted_ids(), std::vector<int>{ev::sts::update_failed::id});
  rig.sys.held_locally = true;
  ss::enter_wait_update_allocation(rig.sys, ev::api::update_media(0));
  EXPECT_EQ(rig.posted_ids(), std::vector<int>{ev::sts::update_failed::id});
  // With the call held, kind 0 fails because there is nothing left to hold, while kind 1 goes
  // ahead.
  ss::enter_wait_update_allocation(rig.sys, ev::api::update_media(1));
  EXPECT_EQ(rig.posted_ids(), std::vector<int>{ev::go_next::id});
  rig.sys.held_locally = false;
  ss::enter_wait_update_allocation(rig.sys, ev::api::update_media(0));
  EXPECT_EQ(rig.posted_ids(), std::vector<int>{ev::go_next::id}) << "a hold allocates nothing";
  // The hold takes effect here, not when it starts: completing the pending update sets
  // held_locally and reports state 7.
  ss::enter_connected_on_go_next(rig.sys);
  EXPECT_TRUE(rig.sys.held_locally);
  EXPECT_EQ(rig.states, std::vector<int>{7});
}

TEST(SharedHandlers, InternalUpdateAppliedOrNot) {
  SystemRig rig;
  rig.sys.media = {rig.audio(4)};
  // Sets the same audio the call already has, so the first request is answered with 44. The video
  // set next and the hold request after it are both answered with 45.
  rig.sys.set_media(true, rig.audio(4));
  ss::base_shared::accept_internal_update(rig.sys, ev::api::update_media(2));
  rig.sys.set_media(true, rig.video());
  ss::base_shared::accept_internal_update(rig.sys, ev::api::update_media(2));
  ss::base_shared::accept_internal_update(rig.sys, ev::api::update_media(0));
  EXPECT_EQ(rig.infos, (std::vector<int>{44, 45, 45}));
  EXPECT_TRUE(rig.sys.media_committed);
}

TEST(SharedHandlers, UpdateRequestLeavesTheUpdateInFlight) {
  SystemRig rig;
  rig.sys.media = {rig.audio()};
  ss::enter_wait_update_allocation(rig.sys, ev::api::update_media(0));
  // Update kinds are numbered differently here: update_media(0), the hold, reads back as 1.
  ASSERT_EQ(rig.sys.get_update_kind(), 1);
  ss::base_shared::accept_internal_update(rig.sys, ev::api::update_media(2));
  EXPECT_EQ(rig.infos, std::vector<int>{45});
  EXPECT_EQ(rig.sys.get_update_kind(), 1) << "the hold still completes as a hold";
}

TEST(SharedHandlers, SoundReportsPostedThenForwarded) {
  SystemRig rig;
  std::vector<int> codes;
  rig.sys.on_report = [&](int32_t code, const kcl::smx::event&) { codes.push_back(code); };
  rmc_ed_stream_position pos;
  pos.position = 7;
  pos.duration = 9;
  rig.sys.sound_track_callback(2, nullptr);
  rig.sys.sound_track_callback(3, &pos);
  rig.sys.sound_track_callback(4, nullptr);
  rig.sys.sound_track_callback(9, nullptr);
  rig.sys.sound_board_callback(2, nullptr);
  rig.sys.sound_board_callback(5, nullptr);
  // Six callbacks post four events, so some codes are dropped. Nothing reaches on_report yet; the
  // codes below come from the handlers.
  EXPECT_EQ(rig.posted_ids(), (std::vector<int>{ev::notify_sound_track_streaming_status::id,
                                                ev::notify_sound_track_streaming_pos::id,
                                                ev::notify_sound_track_streaming_status::id,
                                                ev::notify_sound_board_status::id}));
  // The handlers are called directly with fresh events. Four calls leave three reports, since
  // stopping the track adds none.
  ev::notify_sound_track_streaming_pos p;
  ss::connected_states_shared::on_sound_track_streaming_pos(rig.sys, p);
  ss::connected_states_shared::on_sound_track_streaming_status(rig.sys, ev::notify_sound_track_streaming_status());
  ss::connected_states_shared::on_sound_board_status(rig.sys, ev::notify_sound_board_status());
  ss::connected_shared::on_stop_sound_track(rig.sys);
  EXPECT_EQ(codes, (std::vector<int>{8, 7, 7}));
  // Without an audio line nothing plays.
  rig.sys.start_sound_track("/nonexistent.wav", 1.0f, 0);
  EXPECT_FALSE(rig.sys.stop_sound_track());
}

TEST(SharedHandlers, IncomingVideoFacts) {
  SystemRig rig;
  std::vector<std::shared_ptr<kmsdk::call_info_data_base>> data;
  rig.sys.on_report = [&](int32_t, const kcl::smx::event& e) {
    // The cast relies on both handlers reporting a notify_session_info. Keeping the shared pointer
    // lets the data be examined after the event is gone.
    const auto& info = static_cast<const ev::notify_session_info&>(e);
    rig.infos.push_back(info.code);
    data.push_back(info.data);
  };
  ev::rmch::incoming_codec_changed codec;
  // Height comes before width in the values: index 1 is 480 and index 2 is 640.
  codec.values[1] = 480;
  codec.values[2] = 640;
  ss::connected_states_shared::on_incoming_codec_changed(rig.sys, codec);
  ev::rmch::incoming_frame_rate rate;
  rate.rate = 25;
  rate.second = 3;
  ss::connected_states_shared::on_incoming_frame_rate(rig.sys, rate);
  EXPECT_EQ(rig.infos, (std::vector<int>{55, 48}));
  auto* size = dynamic_cast<kmsdk::incoming_frame_size*>(data[0].get());
  ASSERT_TRUE(size);
  EXPECT_EQ(size->width, 640);
  EXPECT_EQ(size->height, 480);
  // The rate of 25 is added as a single sample; the second field, 3, counts towards neither the
  // samples nor the sum.
  EXPECT_EQ(rig.sys.frame_rate_samples, 1);
  EXPECT_EQ(rig.sys.frame_rate_sum, 25);
}

TEST(SharedHandlers, CallStatsAnswerEveryCaller) {
  SystemRig rig;
  rig.sys.media = {rig.audio()};
  rig.sys.create_pending_streams();
  callstat_replacestats(rig.sys.stats, 51, "alice");
  struct row {
    int id;
    size_t size;
    size_t length;
    const char* text;
  };
  // The size includes the terminating null, so 4 leaves room for "ali", while the length still
  // tells the full 5. An unknown id gives length 0 and an empty string.
  const row rows[] = {{51, 8, 5, "alice"}, {51, 4, 5, "ali"}, {51, 0, 5, ""}, {7, 8, 0, ""}};
  for (const auto& r : rows) {
    ev::api::get_call_stats e;
    char buffer[9] = "xxxxxxxx";
    // Starts at a value no row expects, so a length that was never written is noticed.
    size_t length = 99;
    e.stat_id = r.id;
    e.buffer = buffer;
    e.size = r.size;
    e.length = &length;
    ss::base_shared::on_get_call_stats(rig.sys, e);
    // The request must be completed in all cases, the unknown id and the zero size included, or a
    // caller waiting on it would hang.
    EXPECT_TRUE(e.completion->completed());
    EXPECT_EQ(length, r.length);
    if (r.size == 0)
      EXPECT_EQ(buffer[0], 'x') << "a buffer of size 0 is not written";
    else
      EXPECT_STREQ(buffer, r.text);
  }
  // Statistic 104 is written only for a call with video.
  rig.sys.add_frame_rate_sample(10);
  rig.sys.stop();
  kcl::string text;
  callstat_getstat(rig.sys.stats, 104, text);
  EXPECT_TRUE(text.empty());
  rig.sys.media = {rig.video()};
  rig.sys.create_pending_streams();
  rig.sys.add_frame_rate_sample(20);
  rig.sys.stop();
  callstat_getstat(rig.sys.stats, 104, text);
  // The average of both samples, (10 + 20) / 2: stopping the audio call wrote nothing and did not
  // discard its sample.
  EXPECT_EQ(text, "15");
}

}  // namespace

namespace media_watch_rows {

// One look a second at a call with one audio line: what came since the last
// look ('p' a packet, '.' nothing), and whether the call ends, at which look.
struct WatchCase {
  const char* name;
  const char* seconds;
  int line_mode;  // 2 sendrecv, 1 recvonly, 0 sendonly
  bool held_locally, held_by_peer;
  int ends_at;  // 1-based look that hangs up; 0 never
  uint16_t peer_port = 4000;  // the peer's entry for the line (0: rejected)
};

class MediaWatch : public ::testing::TestWithParam<WatchCase> {};

// With a limit of 3000 ms and a look each second, the third quiet look in a row hangs up: at look
// 3 without packets, at look 5 after two looks with them.
TEST_P(MediaWatch, EndsAQuietUnheldCallAfterTheTimeOut) {
  const WatchCase& c = GetParam();
  fnd::ManualClock clock;
  SystemRig rig;
  rig.info->values.media_timeout_ms = 3000;
  auto line = rig.stream(1);
  line->mode = c.line_mode;
  line->negotiated.port = c.peer_port;
  // The test and the session share this line object, so packets counted through it below are seen
  // by the watch.
  rig.sys.streams.push_back(line);
  rig.sys.held_locally = c.held_locally;
  rig.sys.held_by_peer = c.held_by_peer;
  ss::media_watch watch(rig.sys);
  int ended_at = 0;
  for (int look = 1; c.seconds[look - 1] != '\0'; ++look) {
    // The packet is counted before the clock moves, so it belongs to the second that the coming
    // look judges.
    if (c.seconds[look - 1] == 'p') line->packets_heard.fetch_add(1);
    clock.advance(fnd::Ms(1000));
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    // The ids are taken as a snapshot. A hangup posted by on_look during this loop is not in it,
    // hence the second read below; without it the end would be noted one look late.
    for (int id : rig.posted_ids()) {
      if (id == ev::media_watch::id) watch.on_look(rig.sys);
      if (id == ev::api::hangup::id && ended_at == 0) ended_at = look;
    }
    // What the look posted is taken at the same look.
    for (int id : rig.posted_ids())
      if (id == ev::api::hangup::id && ended_at == 0) ended_at = look;
  }
  EXPECT_EQ(ended_at, c.ends_at);
  EXPECT_EQ(rig.sys.own_end_reason, c.ends_at ? kmsdk::kEndReasonPeerSilent : 0);
}

// The rows that must not end run for eight or more looks, well past the limit of three. In the
// alternating row a packet breaks each silence after one look.
INSTANTIATE_TEST_SUITE_P(
    Rows, MediaWatch,
    ::testing::Values(WatchCase{"PacketsEverySecond", "pppppppp", 2, false, false, 0},
                      WatchCase{"SilentFromTheStart", "........", 2, false, false, 3},
                      WatchCase{"SilentAfterTalk", "pp......", 2, false, false, 5},
                      WatchCase{"AnRtcpReportEveryTwoSeconds", ".p.p.p.p.p", 2, false, false, 0},
                      WatchCase{"ReceiveOnlyLine", "........", 1, false, false, 3},
                      WatchCase{"HeldHere", "..........", 2, true, false, 0},
                      WatchCase{"HeldByThePeer", "..........", 2, false, true, 0},
                      WatchCase{"SendOnlyLineExpectsNothing", "..........", 0, false, false, 0},
                      WatchCase{"LineThePeerRejected", "..........", 2, false, false, 0, 0}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace media_watch_rows
