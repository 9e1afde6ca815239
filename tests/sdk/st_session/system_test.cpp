// The system: signalling reports become events (and are dropped when they
// belong to no attached call), requests reach the signalling service with the
// call's parameters, refusals come back as self-reports, and every outcome
// reaches the owner as its code with its record.
#include <gtest/gtest.h>

#include <cstring>

#include "session_rig.h"

namespace {

// A zeroed record as large as any report record, with the session handle first.
struct AnyRecord {
  // The alignment lets the bytes be read as a record that begins with a pointer. The memcpy stores
  // the handle's value, so the record still carries it after the call is gone.
  alignas(8) unsigned char bytes[256] = {};
  explicit AnyRecord(void* session) { std::memcpy(bytes, &session, sizeof session); }
  void* data() { return bytes; }
};

using sesstest::Headers;
using sesstest::Rig;

// The event is matched after "firing event: " in the log, while name_logged is the signalling
// code's name as the callback logs it.
struct ReportCase {
  int code;
  const char* event;
  const char* name_logged;
};

// The codes are written as numbers, so a renumbered signalling enum shows up here. Two of them, 20
// and 25, lead to the same event, ev_in_acknowledge.
TEST(SessionSystem, EverySignallingReportBecomesItsEvent) {
  const std::vector<ReportCase> cases = {
      {12, "ev_allocation_ok", "st_protocol_allocation_ok"},
      {13, "ev_allocation_fail", "st_protocol_allocation_fail"},
      {14, "ev_out_trying", "st_protocol_session_trying"},
      {15, "ev_out_ringing", "st_protocol_session_ringing"},
      {16, "ev_out_progress", "st_protocol_session_progress"},
      {17, "ev_out_auth_challenge", "st_protocol_session_authenticating"},
      {18, "ev_out_connected", "st_protocol_session_connected"},
      {19, "ev_connect_fail", "st_protocol_session_connect_fail"},
      {20, "ev_in_acknowledge", "st_protocol_session_acknowledge"},
      {21, "ev_in_cancel", "st_protocol_session_cancel"},
      {22, "ev_remote_release", "st_protocol_session_terminate"},
      {23, "ev_local_release_ok", "st_protocol_session_terminate_ok"},
      {24, "ev_remote_update", "st_protocol_session_update"},
      {25, "ev_in_acknowledge", "st_protocol_session_acknowledge"},
      {26, "ev_local_update_ok", "st_protocol_session_update_ok"},
      {27, "ev_local_update_fail", "st_protocol_session_update_fail"},
      {28, "ev_session_timer", "st_protocol_session_timer"},
      {29, "ev_session_timer_ok", "st_protocol_session_timer_ok"},
      {30, "ev_session_timer_fail", "st_protocol_session_timer_fail"},
      {31, "ev_local_custom_msg_ok", "st_protocol_session_custom_msg_ok"},
      {32, "ev_local_custom_msg_fail", "st_protocol_session_custom_msg_fail"},
      {33, "ev_remote_custom_msg", "st_protocol_session_custom_msg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // A new rig for each code, so neither the state left by one event nor its log lines affect the
    // next case.
    Rig rig;
    AnyRecord record(rig.session());
    rig.signalling.report(c.code, record.data());
    rig.run();
    EXPECT_EQ(rig.log.count(std::string("firing event: ") + c.event), 1);
    EXPECT_TRUE(rig.log.contains(c.name_logged));

    // Another session handle, or a call that has detached: dropped.
    int other = 0;
    // Right context and code but a handle of no call here, so the handle check alone has to stop
    // it.
    AnyRecord foreign(&other);
    rig.signalling.report(c.code, foreign.data());
    // Taken before destroy() clears the handle. The callback is then called directly with this old
    // context, as a late report would do it. The record still holds the call's own handle, so only
    // the detached context can cause the drop.
    auto* old_context = kcl::sf::service::from_handle(rig.handle);
    rig.destroy();
    st_session::st_sess_protocol_callback_fn(c.code, record.data(), old_context);
    rig.run();
    // Still 1 after three reports: the first one fired the event, and neither the foreign one nor
    // the late one added to it.
    EXPECT_EQ(rig.log.count(std::string("firing event: ") + c.event), 1);
  }
}

// The record carries the rig's real session handle, so only the code can be the reason that these
// reports are ignored.
TEST(SessionSystem, CodesOutsideTheSessionRangeAndRecordlessReportsAreIgnored) {
  Rig rig;
  st_session_failure record;
  record.session = rig.session();
  for (int code : {-1, 0, 7, 11, 35, 1000}) rig.signalling.report(code, &record);
  // The reverse case: a valid code, but no record from which to read a session handle.
  rig.signalling.report(st_protocol_session_trying, nullptr);
  rig.run();
  EXPECT_EQ(rig.log.count("firing event: ev_"), 0);
  // An ignored report is still logged, by number for an unknown code and by name for a known one
  // without a record. Logging therefore must not depend on the report being accepted.
  EXPECT_EQ(rig.log.count("st_sess_protocol_callback_fn [code =1000"), 1);
  EXPECT_EQ(rig.log.count("st_protocol_session_trying"), 1);
}

TEST(SessionSystem, TwoCallsGetOnlyTheirOwnReports) {
  Rig a;
  // The first rig already has the manual clock, so this one must not create a second.
  Rig b(Rig::Options{.manual_clock = false});
  auto* context_a = kcl::sf::service::from_handle(a.handle);
  AnyRecord of_b(b.session());
  // The context names call a, but the record holds b's handle. The report must not be taken for
  // a's merely because it came through a's context.
  st_session::st_sess_protocol_callback_fn(st_protocol_session_trying, of_b.data(), context_a);
  a.run();
  EXPECT_EQ(a.log.count("firing event: ev_out_trying"), 0);
  AnyRecord of_a(a.session());
  // The same code and context with a's own handle gets through, which shows that the handle made
  // the difference above.
  st_session::st_sess_protocol_callback_fn(st_protocol_session_trying, of_a.data(), context_a);
  a.run();
  EXPECT_EQ(a.log.count("firing event: ev_out_trying"), 1);
}

TEST(SessionSystem, FailureReasonMapping) {
  // Each pair is a signalling failure kind and the release reason the owner sees. Kind 4 keeps its
  // number, 2 becomes 5 and 3 becomes 6, while the out-of-the-way values 5 and -3 give 9, as 1
  // does.
  const std::vector<std::pair<int32_t, int32_t>> cases = {{0, 0}, {1, 9}, {2, 5}, {3, 6}, {4, 4}, {5, 9}, {-3, 9}};
  for (auto [signalling, released] : cases) EXPECT_EQ(st_session::released_reason_of(signalling), released);
  // Each pair is a reject cause and the status sent to the peer. The values 7 and -1 give 480, the
  // same as cause 1, so an unexpected cause still yields a usable status.
  const std::vector<std::pair<int32_t, short>> statuses = {{0, 486}, {1, 480}, {2, 415}, {3, 488},
                                                           {4, 600}, {5, 603}, {6, 491}, {7, 480}, {-1, 480}};
  for (auto [cause, status] : statuses) EXPECT_EQ(st_session::status_of(cause), status);
}

TEST(SessionSystem, RequestsCarryThePartyTextsMediaAndHeaders) {
  Rig rig;
  // The first header is the one that makes is_pstn() true below; the second shows that an ordinary
  // header is passed on unchanged.
  rig.invite({{"K-PSTN-Info", "pstn=yes"}, {"X-Note", "n1"}});
  const auto call = rig.signalling.last("create_outgoing_session");
  EXPECT_EQ(call.session, rig.session());
  EXPECT_EQ(call.params.local_user, "alice");
  EXPECT_EQ(call.params.local_name, "Alice A");
  EXPECT_EQ(call.params.remote_user, "bob");
  EXPECT_EQ(call.params.remote_name, "Bob B");
  EXPECT_EQ(call.params.media.address, "198.51.100.1");
  EXPECT_EQ(call.params.media.medias.items.size(), 1u);
  std::string note;
  EXPECT_TRUE(call.params.custom.headers.get_param(note, "X-Note", ""));
  EXPECT_EQ(note, "n1");
  EXPECT_TRUE(rig.sys().is_pstn());
}

// Owner reports and their records, one case per code.
struct OwnerCase {
  // The numbers at the start of each title are the owner codes the case covers. Direction comes
  // last with a default, so only the cases for incoming calls end with a 0.
  const char* what;
  std::function<void(Rig&)> drive;
  std::function<void(Rig&)> check;
  int32_t direction = 1;
};

const Headers kSystemHeaders = {{"X-Info", "v=1"}};

TEST(SessionSystem, OwnerCodesWithTheirRecords) {
  // Only the address matters: the cookie is handed back as it was given, and nothing reads the
  // value.
  static int cookie_value = 0;
  void* cookie = &cookie_value;
  const std::vector<OwnerCase> cases = {
      {"0 allocation answered",
       [](Rig& r) {
         r.start();
         EXPECT_TRUE(st_session_allocate(r.handle, nullptr));
         r.run();
         r.report_custom(st_protocol_allocation_ok, kSystemHeaders);
       },
       [](Rig& r) {
         ASSERT_NE(r.last(0), nullptr);
         EXPECT_EQ(r.last(0)->headers, kSystemHeaders);
       }},
      {"1 allocation failed 504 / 408 / 403",
       [](Rig& r) {
         // 504 and 408 reach the owner as failure 0, while 403 gives failure 1. One rig takes all
         // three in a row, so a failed allocation does not stop the next one from being reported.
         for (int32_t status : {504, 408, 403}) {
           r.signalling.report_status(st_protocol_allocation_fail, r.session(), status);
           r.run();
         }
       },
       [](Rig& r) {
         ASSERT_EQ(r.codes(), (std::vector<int>{1, 1, 1}));
         EXPECT_EQ(r.reports[0].failure, 0);
         EXPECT_EQ(r.reports[0].status, 504);
         EXPECT_EQ(r.reports[1].failure, 0);
         EXPECT_EQ(r.reports[2].failure, 1);
         EXPECT_EQ(r.reports[2].status, 403);
       }},
      {"2 3 4 6 trying, ringing, progress, connected",
       [](Rig& r) {
         r.invite();
         r.report_plain(st_protocol_session_trying);
         r.report_media(st_protocol_session_ringing, false, 0, kSystemHeaders);
         r.report_media(st_protocol_session_progress);
         // The peer's answer names this side as refresher with an interval of 45, and the system
         // has to take both over from the report, since the rig was created with 0 for each.
         r.report_media(st_protocol_session_connected, true, 45);
       },
       [](Rig& r) {
         EXPECT_EQ(r.codes(), (std::vector<int>{2, 3, 4, 6}));
         EXPECT_TRUE(r.reports[0].null_data);
         EXPECT_EQ(r.reports[1].headers, kSystemHeaders);
         EXPECT_EQ(r.reports[1].media_address, "192.0.2.7");
         EXPECT_EQ(r.reports[3].media_count, 1u);
         // The test never asks for an acknowledgement; the system sends it on its own, exactly
         // once, when the call is answered.
         EXPECT_EQ(r.signalling.count("acknowledge_outgoing_session"), 1);
         EXPECT_TRUE(r.sys().refresher());
         EXPECT_EQ(r.sys().refresh_interval(), 45u);
       }},
      {"7 acknowledgement of an answered call",
       [](Rig& r) { r.connected_in(); },
       [](Rig& r) {
         EXPECT_EQ(r.codes(), (std::vector<int>{7}));
         EXPECT_TRUE(r.reports[0].null_data);
       },
       0},
      {"8 peer's release with its headers",
       [](Rig& r) {
         r.connected_in();
         // The headers come with this report. The plain one after it only confirms the release, so
         // the headers in code 8 must have been kept from here.
         r.report_custom(st_protocol_session_terminate, kSystemHeaders);
         r.report_plain(st_protocol_session_terminate_ok);
       },
       [](Rig& r) {
         ASSERT_NE(r.last(8), nullptr);
         EXPECT_EQ(r.last(8)->reason, 1);
         EXPECT_EQ(r.last(8)->status, 0);
         EXPECT_EQ(r.last(8)->headers, kSystemHeaders);
       },
       0},
      {"15 16 17 18 local update",
       [](Rig& r) {
         r.connected_out();
         st_session_local_update(r.handle, nullptr);
         r.run();
         // The same signalling reports as during call setup, but with an update in progress they
         // reach the owner as 15, 16 and 17 instead of 2, 3 and 4. Ringing, for example, is 3
         // before the answer and 16 here.
         r.report_plain(st_protocol_session_trying);
         r.report_media(st_protocol_session_ringing);
         r.report_media(st_protocol_session_progress);
         r.report_media(st_protocol_session_update_ok, false, 0, kSystemHeaders);
       },
       [](Rig& r) {
         EXPECT_EQ(r.codes(), (std::vector<int>{6, 15, 16, 17, 18}));
         EXPECT_EQ(r.reports[4].headers, kSystemHeaders);
         EXPECT_EQ(r.signalling.count("acknowledge_session_update"), 1);
         EXPECT_EQ(r.signalling.count("update_session_media"), 1);
       }},
      {"19 local update failed",
       [](Rig& r) {
         r.connected_out();
         st_session_local_update(r.handle, nullptr);
         r.run();
         // Kind 4 and status 488 pass through to the owner unchanged. A failed update costs only
         // the update: the call stays in state_connected.
         r.report_failure(st_protocol_session_update_fail, 4, 488, nullptr, kSystemHeaders);
       },
       [](Rig& r) {
         ASSERT_NE(r.last(19), nullptr);
         EXPECT_EQ(r.last(19)->reason, 4);
         EXPECT_EQ(r.last(19)->status, 488);
         EXPECT_EQ(r.last(19)->headers, kSystemHeaders);
         EXPECT_EQ(r.state(), "state_connected");
       }},
      {"20 21 remote update accepted and acknowledged",
       [](Rig& r) {
         r.connected_out();
         r.report_media(st_protocol_session_update, false, 0, kSystemHeaders);
         st_session_accept_remote_update(r.handle, nullptr);
         r.run();
         // Confirms the accepted update. It fires the same event as the acknowledgement of an
         // answered call, yet the owner gets 21 here instead of 7, because the state decides.
         r.report_plain(st_protocol_session_update_acknowledge);
       },
       [](Rig& r) {
         EXPECT_EQ(r.codes(), (std::vector<int>{6, 20, 21}));
         EXPECT_EQ(r.reports[1].headers, kSystemHeaders);
         EXPECT_TRUE(r.reports[2].null_data);
         EXPECT_EQ(r.signalling.count("accept_session_update"), 1);
       }},
      {"22 remote update rejected",
       [](Rig& r) {
         r.connected_out();
         r.report_media(st_protocol_session_update);
         // Declining needs no further report from signalling: the peer is sent 603, and the owner
         // gets code 22 with reason 5. Status is 0 and the headers are empty, since no answer from
         // the peer is involved.
         st_session_reject_remote_update(r.handle, st_reject_declined);
         r.run();
       },
       [](Rig& r) {
         EXPECT_EQ(r.codes(), (std::vector<int>{6, 20, 22}));
         EXPECT_EQ(r.reports[2].reason, 5);
         EXPECT_EQ(r.reports[2].status, 0);
         EXPECT_TRUE(r.reports[2].headers.empty());
         EXPECT_EQ(r.signalling.last("reject_session_update").status, 603);
       }},
      {"23 24 25 custom messages",
       [cookie](Rig& r) {
         r.connected_out();
         sesstest::CustomParams c(kSystemHeaders);
         st_session_send_custom_msg(r.handle, &c.record, cookie);
         r.run();
         // Success and failure are both reported for the one message sent, so that codes 23 and 24
         // are covered in one run. Each has to bring back the same cookie.
         r.signalling.report_cookie(st_protocol_session_custom_msg_ok, r.session(), cookie);
         r.report_failure(st_protocol_session_custom_msg_fail, 4, 404, cookie);
         r.report_custom(st_protocol_session_custom_msg, kSystemHeaders);
       },
       [cookie](Rig& r) {
         EXPECT_EQ(r.codes(), (std::vector<int>{6, 23, 24, 25}));
         EXPECT_EQ(r.reports[1].cookie, cookie);
         EXPECT_EQ(r.reports[2].cookie, cookie);
         EXPECT_EQ(r.reports[3].headers, kSystemHeaders);
         const auto sent = r.signalling.last("send_session_custom_msg");
         EXPECT_EQ(sent.cookie, cookie);
         EXPECT_EQ(sent.custom.headers.size(), 1u);
         EXPECT_TRUE(r.log.contains("send_custom_msg [Sent] - Call="));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig::Options o;
    o.direction = c.direction;
    Rig rig(o);
    c.drive(rig);
    c.check(rig);
  }
}

// Requests the signalling service refuses at once: each failure reaches the
// machine as its self-report and the owner as the Parts' report.
struct RefusalCase {
  // Names the request the fake refuses, spelled as the fake records it. The codes are the complete
  // list the owner must see, in order.
  const char* call;
  int32_t direction;
  std::function<void(Rig&)> drive;
  std::vector<int> codes;
  int32_t released_reason;  // of code 8, or -1
};

TEST(SessionSystem, ImmediateRefusalsBecomeSelfReports) {
  static int cookie_value = 0;
  const std::vector<RefusalCase> cases = {
      {"get_allocation_info", 1,
       [](Rig& r) {
         r.start();
         st_session_allocate(r.handle, nullptr);
         // A refused allocation gives only code 1 and no release, as no call has been placed yet.
         r.run();
       },
       {1}, -1},
      {"create_outgoing_session", 1, [](Rig& r) { r.invite(); }, {8}, 0},
      {"accept_incoming_session", 0,
       [](Rig& r) {
         r.start();
         st_session_accept_incoming(r.handle, nullptr);
         r.run();
       },
       {8}, 0},
      {"update_session_media", 1,
       [](Rig& r) {
         r.connected_out();
         st_session_local_update(r.handle, nullptr);
         // Only the update is lost, as with a failure reported by the peer, so there is no code 8.
         r.run();
       },
       {6, 19}, -1},
      {"accept_session_update", 1,
       [](Rig& r) {
         r.connected_out();
         r.report_media(st_protocol_session_update);
         st_session_accept_remote_update(r.handle, nullptr);
         // Here the peer is waiting for an answer that could not be sent, and the call is released
         // after code 20.
         r.run();
       },
       {6, 20, 8}, 0},
      {"reject_session_update", 1,
       [](Rig& r) {
         r.connected_out();
         r.report_media(st_protocol_session_update);
         st_session_reject_remote_update(r.handle, st_reject_busy);
         r.run();
       },
       // The refusal of the reject (protocol failure) is queued before the
       // update's own failure event, so the call ends.
       {6, 20, 8}, 0},
      {"acknowledge_session_update", 1,
       [](Rig& r) {
         r.connected_out();
         st_session_local_update(r.handle, nullptr);
         r.run();
         // The peer has accepted the update but cannot be sent the acknowledgement, so the owner
         // sees the release, 8, in place of the update's success, 18.
         r.report_media(st_protocol_session_update_ok);
       },
       {6, 8}, 0},
      {"send_session_custom_msg", 1,
       [](Rig& r) {
         r.connected_out();
         // The cookie is static, so this lambda can use it without a capture. A message that
         // cannot be sent ends in 24, and the call goes on.
         st_session_send_custom_msg(r.handle, nullptr, &cookie_value);
         r.run();
       },
       {6, 24}, -1},
      {"terminate_session", 1,
       [](Rig& r) {
         r.connected_out();
         st_session_local_release(r.handle);
         // The release itself is refused, so no confirmation will come. The system has to finish
         // alone, and reports reason 2 rather than 0.
         r.run();
       },
       {6, 8}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    Rig::Options o;
    o.direction = c.direction;
    Rig rig(o);
    // Set before the case runs, and only for the named request. The other requests still succeed,
    // which is why the cases for an established call begin with code 6.
    rig.signalling.answer(c.call, false);
    c.drive(rig);
    // The release itself is confirmed by the signalling service.
    if (std::string(c.call) != "terminate_session" && rig.signalling.count("terminate_session")) {
      // Confirms a release only if the system asked for one. A refused terminate_session is left
      // out, since that case must end without a confirmation.
      rig.report_plain(st_protocol_session_terminate_ok);
    }
    EXPECT_EQ(rig.codes(), c.codes);
    if (c.released_reason >= 0) {
      // Asserted before use, because last() returns null if the code never came.
      ASSERT_NE(rig.last(8), nullptr);
      EXPECT_EQ(rig.last(8)->reason, c.released_reason);
    }
    // Whichever way a case ends, no disconnect timer may be left running.
    EXPECT_FALSE(rig.sys().disconnect_timer_running());
  }
}

TEST(SessionSystem, ARefusedAllocationIsReportedTwice) {
  Rig rig;
  rig.signalling.answer("get_allocation_info", false);
  // Unlike the allocation case in the table above, a call has already been placed here. The
  // refusal therefore also counts as a connect failure, and the owner gets code 1 followed by 8.
  rig.invite();
  st_session_allocate(rig.handle, nullptr);
  rig.run();
  rig.report_plain(st_protocol_session_terminate_ok);
  ASSERT_EQ(rig.codes(), (std::vector<int>{1, 8}));
  EXPECT_EQ(rig.reports[0].failure, 1);
  EXPECT_EQ(rig.reports[0].status, 1);
  EXPECT_EQ(rig.reports[1].reason, 0);
  EXPECT_TRUE(rig.log.contains("system::report_connect_fail_self"));
}

TEST(SessionSystem, AConnectFailureWritesItsStatusAsStatistic57) {
  Rig rig;
  rig.invite();
  rig.report_failure(st_protocol_session_connect_fail, 4, 486, nullptr, kSystemHeaders);
  rig.report_plain(st_protocol_session_terminate_ok);
  std::string stat;
  callstat_getstat(rig.callstat, 57, stat);
  // The statistic is written with a space after the status, and the comparison includes it.
  EXPECT_EQ(stat, "486 ");
  ASSERT_NE(rig.last(8), nullptr);
  // The failure's kind, status and headers all have to survive until the release report, although
  // the confirmation in between carries none of them.
  EXPECT_EQ(rig.last(8)->reason, 4);
  EXPECT_EQ(rig.last(8)->status, 486);
  EXPECT_EQ(rig.last(8)->headers, kSystemHeaders);
}

TEST(SessionSystem, AnInvalidReleaseCauseIsLoggedAndPostsNothing) {
  Rig rig;
  rig.start();
  // Sets the cause directly, to reach a value the function does not accept. It must then log the
  // fact and post no completion event.
  rig.sys().set_release_cause(3);
  rig.sys().process_release_complete();
  rig.run();
  EXPECT_TRUE(rig.log.contains("system::process_release_complete INVALID ReleaseCause"));
  EXPECT_EQ(rig.log.count("_release_complete_self"), 0);
}

TEST(SessionSystem, ReportsForAFinishedCallChangeNothing) {
  Rig rig;
  rig.connected_out();
  st_session_local_release(rig.handle);
  rig.run();
  rig.report_plain(st_protocol_session_terminate_ok);
  // Makes sure the call has really ended; otherwise the reports below would be tested in the wrong
  // state.
  ASSERT_EQ(rig.state(), "state_final");
  const auto before = rig.codes();
  AnyRecord record(rig.session());
  // Codes 14 to 33 are all reported before the loop runs once, so the final state has to absorb
  // twenty reports in a row without a new owner code or a change of state.
  for (int code = 14; code <= 33; ++code) rig.signalling.report(code, record.data());
  rig.run();
  EXPECT_EQ(rig.codes(), before);
  EXPECT_EQ(rig.state(), "state_final");
}

}  // namespace
