// The session registry: new calls and their creation records, requests that
// name a call, connect acknowledgements with the deactivation of the other
// calls, destroy, and the statistics text.
#include <gtest/gtest.h>

#include <cstring>

#include "kcl/kcl_callstat.h"
#include "kcl/log.h"
#include "log_capture.h"
#include "registry_rig.h"

namespace {

using kmsdk::system_state;
using regrig::FakeCall;
using regrig::RegistryRig;
namespace ev = kmsdk::fsm::event;

// The caller id matters only for kind 0: "anonymous" is matched in any letter case, displayed in
// lower case and leaves the presented id empty, while "5551234" becomes both display name and
// presented id. For kind 1 the same number is ignored and the identity doubles as the display
// name. An empty local name falls back to the system's own identity, alice/r1.
TEST(SystemRegistry, OutgoingCallRecordsFollowTheCallerIdRules) {
  struct Case {
    int32_t kind;
    std::string caller_id, local;
    int32_t party_kind;
    std::string identity, display, presented;
  };
  const Case cases[] = {
      {0, "AnOnYmOuS", "alice", 0, "alice", "anonymous", ""},
      {0, "anonymous", "", 0, "alice/r1", "anonymous", ""},
      {0, "5551234", "alice", 0, "alice", "5551234", "5551234"},
      {1, "5551234", "", 1, "alice/r1", "alice/r1", ""},
      {1, "", "carol", 1, "carol", "carol", ""},
  };
  RegistryRig r;
  r.to_idle();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caller_id + "/" + c.local);
    auto call = r.create_out(c.kind, c.caller_id, c.local);
    const auto& info = *r.out_infos.back();
    EXPECT_EQ(info.party.kind, c.party_kind);
    EXPECT_EQ(info.party.identity, c.identity);
    EXPECT_EQ(info.party.display, c.display);
    EXPECT_EQ(info.party.caller_id, c.presented);
    EXPECT_EQ(info.called_id, "bob");
    EXPECT_EQ(info.called_display, "Bob");
    // No NAT detection has been posted to this rig, so the record carries the starting value 6; a
    // detected type takes its place in later records.
    EXPECT_EQ(info.nat_type, 6);
    EXPECT_EQ(info.local_ip, "127.0.0.1");
    // The parent handed to a new call is the service's own queue, the one on which requests such
    // as stop are posted.
    EXPECT_EQ(r.parents.back(), &r.rig.svc->get_queue());
  }
}

TEST(SystemRegistry, NewOutgoingCallStartsWithDefaultsAndTheLoggedInFlagOnlyInIdle) {
  RegistryRig r;
  r.rig.start();  // logging in
  auto early = std::make_shared<FakeCall>(1);
  ev::api::create_outgoing_session c;
  c.session = early;
  r.rig.post(c);
  // The login has not finished, so the record says logged out, yet the call is created and started
  // all the same.
  EXPECT_FALSE(r.out_infos.back()->logged_in);
  EXPECT_EQ(early->starts, 1);
  // The device defaults (1013) come twice and ahead of the media (1018), the later one being for
  // media type 2. Calls made with create_out show none of these in later drains, which is why the
  // event is posted by hand here.
  EXPECT_EQ(early->drain(), (std::vector<int>{1013, 1013, 1018, 1019}));
  EXPECT_EQ(early->last_as<ev::api::set_default_devices>(1013).media_type, 2);
  r.rig.logged_in();
  r.create_out();
  EXPECT_TRUE(r.out_infos.back()->logged_in);
  // Each call runs on a thread of its own.
  EXPECT_TRUE(r.out_infos.front()->own_thread);
  EXPECT_TRUE(r.out_infos.back()->own_thread);
  EXPECT_EQ(r.rig.sys().sessions->count(), 2u);
}

// Whatever local identity the request names is replaced by the system's own in both the user and
// the display field; only the remote side and the fixed text are taken from the request.
TEST(SystemRegistry, ConferenceSpeaksAsTheSystemsOwnIdentityWithoutDevices) {
  RegistryRig r;
  r.to_idle();
  auto conf = std::make_shared<FakeCall>(2);
  ev::api::create_conf_session c;
  c.session = conf;
  c.local_identity = "ignored";
  c.remote_identity = "bob";
  c.fixed = "fixed";
  r.rig.post(c);
  const auto& info = *r.conf_infos.back();
  EXPECT_EQ(info.local_user, "alice/r1");
  EXPECT_EQ(info.local_display, "alice/r1");
  EXPECT_EQ(info.remote_user, "bob");
  EXPECT_EQ(info.local_third, "fixed");
  EXPECT_TRUE(info.logged_in);
  // An outgoing call gets two 1013 messages before these; a conference must get none.
  EXPECT_EQ(conf->drain(), (std::vector<int>{1018, 1019}));
}

// Requests name a call by raw pointer, which has to be found in the table before anything is
// posted. Five different requests for a call that was never added must log five misses and leave
// its queue empty.
TEST(SystemRegistry, RequestsNamingAnUnknownSessionReachNoCall) {
  kcltest::LogCapture log;
  RegistryRig r;
  r.to_idle();
  auto known = r.create_out();
  FakeCall stranger(1);  // never in the table
  ev::api::hangup h;
  h.session = &stranger;
  r.rig.post(h);
  ev::api::initiate_outgoing_session i;
  i.session = &stranger;
  r.rig.post(i);
  ev::api::update_media u(2, &stranger);
  r.rig.post(u);
  r.rig.post(ev::session_api_call_t<ev::api::hold>(&stranger, ev::api::hold()));
  r.ack(stranger);
  EXPECT_EQ(log.count("session not found"), 5);
  EXPECT_TRUE(stranger.drain().empty());
  // The known one is reached.
  h.session = known.get();
  // The hangup arrives as 1025 and the hold as 1023, the ids that the acknowledgement tests below
  // look for.
  r.rig.post(h);
  r.rig.post(ev::session_api_call_t<ev::api::hold>(known.get(), ev::api::hold()));
  EXPECT_EQ(known->drain(), (std::vector<int>{1025, 1023}));
}

TEST(SystemRegistry, PlacingACallChecksAudioDevicesAndCutsTheReloginWaitShort) {
  RegistryRig r;
  r.to_idle();
  auto call = r.create_out();
  // Raised only after the call exists, so the code 6 report below must come from placing the call
  // and not from creating it.
  r.no_audio = true;
  r.rig.lost();  // relogin, then the wait
  ASSERT_EQ(r.rig.state(), system_state::relogin_timeout);
  ev::api::initiate_outgoing_session i;
  i.session = call.get();
  r.rig.post(i);
  EXPECT_EQ(call->drain(), (std::vector<int>{1008}));
  // The request itself moved the system from relogin_timeout to login; the test never lets the
  // wait run out.
  EXPECT_EQ(r.rig.state(), system_state::login);
  ASSERT_FALSE(r.got.empty());
  EXPECT_EQ(r.got.back().code, 6);
  EXPECT_EQ(r.got.back().v, (std::vector<int>{4, 0, 0}));
  EXPECT_EQ(r.got.back().session, call.get());
}

// The test's own shared pointer keeps the call alive after the table drops it, so its stop count
// can still be read and its pointer still serves as a handle. The first destroy tells the
// application nothing; the second finds no entry, must not stop the call again, and is answered
// with code 6 carrying 43.
TEST(SystemRegistry, DestroyStopsOnceAndAnUnknownHandleGetsCode43) {
  kcltest::LogCapture log;
  RegistryRig r;
  r.to_idle();
  auto call = r.create_out();
  ev::api::destroy_session d;
  d.session = call.get();
  r.rig.post(d);
  EXPECT_EQ(call->stops, 1);
  EXPECT_EQ(r.rig.sys().sessions->count(), 0u);
  EXPECT_EQ(log.count("session stopped: session="), 1);
  r.rig.post(d);  // gone now
  EXPECT_EQ(call->stops, 1);
  ASSERT_EQ(r.got.size(), 1u);
  EXPECT_EQ(r.got[0].code, 6);
  EXPECT_EQ(r.got[0].v, (std::vector<int>{43, 0, 0}));
  EXPECT_EQ(r.got[0].session, call.get());
  EXPECT_EQ(log.count("**invalid call: session=[0x"), 1);
}

// After the loss the system is no longer idle. Destroy must still stop the call and take it out of
// the table at once, without waiting for a new login.
TEST(SystemRegistry, DestroyIsServedWhileLoggingInAgain) {
  RegistryRig r;
  r.to_idle();
  auto call = r.create_out();
  r.rig.lost();
  ev::api::destroy_session d;
  d.session = call.get();
  r.rig.post(d);
  EXPECT_EQ(call->stops, 1);
  EXPECT_EQ(r.rig.sys().sessions->count(), 0u);
}

TEST(SystemRegistry, SessionStatisticsAreCutToTheBufferAndAlwaysTerminated) {
  RegistryRig r;
  r.to_idle();
  callstat_replacestats(r.handlers->stats(), 52, "123456789012345678901");  // "52=" + 21 + "&" = 25 bytes
  ASSERT_EQ(r.handlers->stats_text().size(), 25u);
  char buffer[10];
  // The filler makes a missing terminator visible: without the zero byte the string built from the
  // buffer would not end after the expected nine characters.
  std::memset(buffer, 'x', sizeof buffer);
  int32_t length = 0;
  ev::api::get_session_stat q;
  q.buffer = buffer;
  q.size = sizeof buffer;
  q.length = &length;
  r.rig.post(q);
  EXPECT_TRUE(q.completion->completed());
  // The full length is reported, not the copied one, so a caller can tell that 25 bytes did not
  // fit: a buffer of 10 holds 9 characters and the terminator, "52=123456".
  EXPECT_EQ(length, 25);
  EXPECT_EQ(std::string(buffer), "52=123456");
  // In shutdown the caller is released too.
  r.rig.sys().config.shutdown_delay = 0;
  ev::api::get_session_stat late;
  late.length = &length;
  // Stop and the query are both queued before the pump runs. The query has no buffer at all, yet
  // its completion must still be signalled, or a thread waiting on it would hang.
  r.rig.svc->get_queue().post(ev::api::stop(), true);
  r.rig.svc->get_queue().post(late);
  r.rig.pump();
  EXPECT_TRUE(late.completion->completed());
}

// The other call's last state decides what a connect acknowledgement asks of it.
TEST(SystemRegistry, ConnectAckDeactivatesTheOtherCallsByTheirState) {
  struct Case {
    int32_t other_kind, other_state;
    std::vector<int> posted_to_other;
    bool waits;
  };
  // For kind 1, states 0, 1, 2, 4 and 5 are answered with a hangup (1025) and states 6, 8, 9 and
  // 12 with a hold (1023), and the acknowledged call waits for either. States 7, 10 and 11 need
  // nothing. State 3 only has its ringer silenced (1035), without a wait. State 0 shows why the
  // kind counts: kind 1 is hung up, kind 0 is left alone.
  const Case cases[] = {
      {1, 0, {1025}, true}, {0, 0, {}, false},    {1, 1, {1025}, true}, {1, 2, {1025}, true},  {0, 3, {1035}, false},
      {1, 4, {1025}, true}, {1, 5, {1025}, true}, {1, 6, {1023}, true}, {1, 7, {}, false},     {1, 8, {1023}, true},
      {1, 9, {1023}, true}, {1, 10, {}, false},   {1, 11, {}, false},   {1, 12, {1023}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.other_kind) + " in state " + std::to_string(c.other_state));
    RegistryRig r;
    r.to_idle();
    auto other = r.create_out();
    auto acked = r.create_out();
    other->last_state = c.other_state;
    // The table holds other's key; its kind is what the rule reads.
    auto typed = std::make_shared<FakeCall>(c.other_kind);
    if (c.other_kind == 0) {
      // The created call is taken out first, so that the table holds only the kind 0 replacement
      // and the acknowledged call. The state has to be set again because the replacement is a new
      // object.
      ev::api::destroy_session d;
      d.session = other.get();
      r.rig.post(d);
      typed->last_state = c.other_state;
      static_cast<kmsdk::session_table&>(*r.rig.sys().sessions).add(typed);
      other = typed;
    }
    acked->last_state = 5;
    r.ack(*acked);
    EXPECT_EQ(other->drain(), c.posted_to_other);
    // The acknowledgement is either passed on at once as 1009 or held back with flags[0] set,
    // never both: with the other call in state 6 the queue stays empty, in state 7 it holds 1009.
    EXPECT_EQ(acked->drain(), c.waits ? std::vector<int>{} : std::vector<int>{1009});
    EXPECT_EQ(acked->flags[0], c.waits);
  }
}

TEST(SystemRegistry, RefusingAckIsPostedAtOnceEvenWhileAnotherWaits) {
  RegistryRig r;
  r.to_idle();
  auto connected = r.create_out();
  auto waiting = r.create_out();
  auto refused = r.create_out();
  r.report_state(*connected, 6);
  r.ack(*waiting);
  ASSERT_TRUE(waiting->flags[0]);
  // Empties whatever the acknowledgement of the waiting call asked of this one, so that the next
  // drain shows only the refusal.
  refused->drain();
  // A refusal takes no audio from another call, so it neither waits for the hold nor sets
  // flags[0]; the 0 travels on in the message.
  r.ack(*refused, 0);
  EXPECT_EQ(refused->drain(), (std::vector<int>{1009}));
  EXPECT_EQ(refused->last_as<ev::api::connect_ack>(1009).flag, 0);
  EXPECT_FALSE(refused->flags[0]);
}

// Two calls accepted while a third is connected: each waits its turn, none is
// dropped or hung up.
TEST(SystemRegistry, ASecondAcknowledgedCallWaitsAndIsReleasedInTurn) {
  RegistryRig r;
  r.to_idle();
  auto first = r.create_out();
  auto second = r.create_out();
  auto third = r.create_out();
  r.report_state(*first, 6);
  r.report_state(*second, 5);
  r.report_state(*third, 3);
  first->drain();
  r.ack(*second);
  EXPECT_EQ(first->drain(), (std::vector<int>{1023}));  // held
  EXPECT_EQ(third->drain(), (std::vector<int>{1035}));  // its ringer silenced
  EXPECT_TRUE(second->flags[0]);
  // Applying the full rule again here would hang the third call up, since state 5 means 1025.
  // Later reports may only re-check whether the wait is over.
  r.report_state(*third, 5);  // answered later: the waiting call leaves it alone
  EXPECT_TRUE(third->drain().empty());
  EXPECT_TRUE(second->flags[0]);
  first->drain();
  // The second call is still in state 5, which would normally earn it a hangup; being itself
  // accepted and waiting, it is spared.
  r.ack(*third);
  EXPECT_TRUE(third->flags[0]);
  EXPECT_TRUE(third->drain().empty());
  EXPECT_TRUE(second->drain().empty());  // not hung up by the third's acknowledgement
  // The hold completes: the earlier of the two waiting goes on.
  r.report_state(*first, 7);
  const auto a = second->drain();
  const auto b = third->drain();
  // Which waiting call goes first depends on the order of their pointers, not on who was
  // acknowledged first. Allocation decides that order, so the test works it out and names the two
  // calls by role.
  const bool second_first = second.get() < third.get();
  auto& released = second_first ? second : third;
  auto& queued = second_first ? third : second;
  EXPECT_EQ(second_first ? a : b, (std::vector<int>{1009}));
  EXPECT_TRUE((second_first ? b : a).empty());
  EXPECT_FALSE(released->flags[0]);
  EXPECT_TRUE(queued->flags[0]);
  // It connects; the other waiting call holds it, then goes on.
  r.report_state(*released, 6);
  // The released call is now the connected one, so the remaining waiter needs a hold from it: 1023
  // goes out, and state 7 in answer lets the last 1009 go.
  EXPECT_EQ(released->drain(), (std::vector<int>{1023}));
  EXPECT_TRUE(queued->flags[0]);
  r.report_state(*released, 7);
  EXPECT_EQ(queued->drain(), (std::vector<int>{1009}));
  EXPECT_FALSE(queued->flags[0]);
}

// The connected call is asked for its hold once. While the hold is under way
// other reports do not ask again; a refused hold (info 36, then connected
// again) leaves that call connected and lets the waiting call go on, once.
TEST(SystemRegistry, ARefusedHoldReleasesTheWaitingCallWithoutAskingAgain) {
  RegistryRig r;
  r.to_idle();
  auto talking = r.create_out();
  auto accepted = r.create_out();
  auto ringing = r.create_out();
  r.report_state(*talking, 6);
  r.report_state(*accepted, 5);
  r.report_state(*ringing, 3);
  talking->drain();
  ringing->drain();
  r.ack(*accepted);
  EXPECT_EQ(talking->drain(), (std::vector<int>{1023}));
  ASSERT_TRUE(accepted->flags[0]);
  r.report_state(*ringing, 5);  // another call's report while the hold is under way
  EXPECT_TRUE(talking->drain().empty());
  EXPECT_TRUE(accepted->drain().empty());
  // Info 36 alone does not free the waiter in this sequence; the report of state 6 follows, and
  // only then is the result checked.
  ev::notify_session_info refused;
  refused.session = talking.get();
  refused.code = 36;
  r.rig.post(refused);
  r.report_state(*talking, 6);
  EXPECT_EQ(accepted->drain(), (std::vector<int>{1009}));
  EXPECT_FALSE(accepted->flags[0]);
  r.report_state(*accepted, 6);
  // Two calls are now connected and nobody is waiting, so repeated reports of state 6 must cause
  // neither another hold nor a second 1009.
  for (int i = 0; i < 3; ++i) r.report_state(*talking, 6);
  EXPECT_TRUE(talking->drain().empty());
  EXPECT_TRUE(accepted->drain().empty());
  // A later acknowledgement asks the refusing call afresh.
  r.ack(*ringing);
  // The earlier refusal is not remembered against the call: a new acknowledgement asks both
  // connected calls for a hold, and the new call waits.
  EXPECT_EQ(talking->drain(), (std::vector<int>{1023}));
  EXPECT_EQ(accepted->drain(), (std::vector<int>{1023}));
  EXPECT_TRUE(ringing->flags[0]);
}

TEST(SystemRegistry, ConnectAckIsServedWhileLoggingInAgain) {
  RegistryRig r;
  r.to_idle();
  auto call = r.create_out();
  r.rig.lost();
  ASSERT_EQ(r.rig.state(), system_state::relogin_timeout);
  // No other call is in the table, so there is nothing to wait for and 1009 goes out even though
  // the system is not logged in.
  r.ack(*call);
  EXPECT_EQ(call->drain(), (std::vector<int>{1009}));
}

TEST(SystemRegistry, DefaultDevicesReachEverySessionWhateverTheirType) {
  RegistryRig r;
  r.to_idle();
  auto a = r.create_out();
  auto b = r.create_out();
  ev::api::set_default_devices d;
  // Type 3 is passed to both calls but kept in neither the audio nor the video list of the
  // handlers; the later post with type 1 is stored as audio.
  d.media_type = 3;
  d.capture.resize(1);
  r.rig.post(d);
  EXPECT_EQ(a->drain(), (std::vector<int>{1013}));
  EXPECT_EQ(b->drain(), (std::vector<int>{1013}));
  EXPECT_TRUE(r.handlers->audio_capture.empty());
  EXPECT_TRUE(r.handlers->video_capture.empty());
  d.media_type = 1;
  r.rig.post(d);
  EXPECT_EQ(r.handlers->audio_capture.size(), 1u);
}

TEST(SystemRegistry, StopEndsEveryCallOnceAndReportsTheFinalStatistics) {
  RegistryRig r;
  r.to_idle();
  auto a = r.create_out();
  auto b = r.create_out();
  r.rig.post(ev::api::stop(), true);
  EXPECT_EQ(r.rig.state(), system_state::final_state);
  EXPECT_EQ(a->stops, 1);
  EXPECT_EQ(b->stops, 1);
  EXPECT_EQ(r.rig.sys().sessions->count(), 0u);
  // Ending the calls through stop produces no state reports of its own: the application hears only
  // code 10.
  EXPECT_EQ(r.codes(), (std::vector<int>{10}));
}

TEST(SystemRegistry, TheProgramsOwnSystemHasTheseHandlersOverItsTable) {
  kmsdk::create_info_ex info;
  info.identity[0] = "alice";
  info.thread_mode = 0;
  // The service is built directly, without the rig and its fakes, so the hooks and makers checked
  // here are the ones the program itself installs.
  kmsdk::service svc(info);
  kmsdk::system& s = *svc.get_system();
  EXPECT_NE(dynamic_cast<kmsdk::sdk_handlers*>(s.handlers.get()), nullptr);
  EXPECT_NE(dynamic_cast<kmsdk::session_table*>(s.sessions.get()), nullptr);
  EXPECT_TRUE(s.final_stats && s.on_logged_in && s.on_logged_out && s.protocol_handle);
  EXPECT_EQ(s.protocol_handle(), nullptr);  // nothing before start
  const auto makers = kmsdk::program_call_makers();
  EXPECT_TRUE(makers.outgoing && makers.conference && makers.incoming && makers.to_conference && makers.conference_id &&
              makers.reject);
}

TEST(SystemRegistry, LogLevelSetsTheSdkLogThreshold) {
  kcltest::LogCapture log;
  RegistryRig r;
  // The threshold belongs to the whole process, so it is put back at the end. The check in between
  // is an EXPECT, which lets the restore run even when it fails.
  const int before = kcl_log_get_level();
  ev::api::log_level l;
  l.level = 5;
  r.rig.post(l);
  EXPECT_EQ(kcl_log_get_level(), 5);
  kcl_log_set_level(before);
}

}  // namespace
