// Set-up, connected, update and release states: entry actions, in-place
// handlers, the release record of every way a call ends, and stop in every
// state.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "session_rig.h"
#include "states.h"

namespace {

namespace ev = st_session::fsm::event;
using sesstest::Headers;
using sesstest::Rig;

// Given to the reports that carry a message from the peer, then compared with the headers of the
// code 8 record. Cases that pass no headers expect an empty list.
const Headers kHeaders = {{"X-Reason", "bye"}};

// ---- the release record of each way of ending ----

struct EndCase {
  // Shown through SCOPED_TRACE when a check fails. The eight rejections share one text, so there
  // the expected status tells them apart.
  const char* what;
  // Goes into Rig::Options before the rig is built: 0 for a call that comes in, 1 for one that
  // goes out.
  int32_t direction;
  // Must leave the call with its release begun but not yet confirmed, because the common tail of
  // the test first checks that no code 8 has been reported.
  std::function<void(Rig&)> drive;
  // Expected reason of the code 8 record. Several ways of ending share one: hanging up and
  // rejecting both give 2, and both kinds of connection loss give 9.
  int32_t reason;
  // Expected status of the record, not the report's own code. It is 0 unless the call failed with
  // a status or was rejected.
  int32_t code;
  Headers headers;
};

// Each case gets its own rig, is driven to an unconfirmed release and is then confirmed by the
// same tail, so the table holds just what differs: how the call ends and what the record says.
TEST(SessionRelease, EveryWayOfEndingReportsItsRecord) {
  std::vector<EndCase> cases = {
      {"local hang-up", 1,
       [](Rig& r) {
         r.connected_out();
         // The request is only queued here; the machine acts on it in the run that follows.
         st_session_local_release(r.handle);
         r.run();
       },
       2, 0, {}},
      {"peer's release", 0,
       [](Rig& r) {
         r.connected_in();
         r.report_custom(st_protocol_session_terminate, kHeaders);
       },
       1, 0, kHeaders},
      // The caller's BYE in the early dialog of a call that rings.
      {"peer's release while ringing", 0,
       [](Rig& r) {
         r.start();
         r.report_custom(st_protocol_session_terminate, kHeaders);
       },
       1, 0, kHeaders},
      {"peer's cancel", 0,
       [](Rig& r) {
         r.start();
         r.report_plain(st_protocol_session_cancel);
       },
       3, 0, {}},
      {"no ACK after answering", 0,
       [](Rig& r) {
         r.start();
         st_session_accept_incoming(r.handle, nullptr);
         r.run();
         // The answer has to be handled first, since the wait for the ACK starts with it. Sixty
         // seconds without an ACK give reason 7, whereas an outgoing call left unanswered for the
         // same time gives 5.
         r.advance_s(60);
       },
       7, 0, {}},
      {"protocol failure of an established call", 1,
       [](Rig& r) {
         r.connected_out();
         // A failure reported with 4 and a status ends the call with reason 4 and that status,
         // established or not: 500 here, 486 in the next case. With 3 and 0, an answered call ends
         // with reason 6 instead, as FailuresOfAnAnsweredCallAreProtocolFailures checks.
         r.report_failure(st_protocol_session_connect_fail, 4, 500, nullptr, kHeaders);
       },
       4, 500, kHeaders},
      {"connect failure", 1,
       [](Rig& r) {
         r.invite();
         r.report_failure(st_protocol_session_connect_fail, 4, 486, nullptr, kHeaders);
       },
       4, 486, kHeaders},
      {"connect timer", 1,
       [](Rig& r) {
         r.invite();
         r.advance_s(60);
       },
       5, 0, {}},
      // The signalling service's connection fails (code 3 to every callback,
      // with no session): a call whose requests it carried ends.
      {"connection lost, established outgoing call", 1,
       [](Rig& r) {
         r.connected_out();
         int32_t zero = 0;
         // Reported on the signalling double itself, as there is no session to name. Unlike the
         // rig's own report helpers, this leaves the event waiting until run().
         r.signalling.report(st_protocol_register_connection_fail, &zero);
         r.run();
       },
       9, 0, {}},
      {"connection lost, established incoming call", 0,
       [](Rig& r) {
         r.connected_in();
         int32_t zero = 0;
         r.signalling.report(st_protocol_register_connection_fail, &zero);
         r.run();
       },
       9, 0, {}},
      {"connection lost while inviting", 1,
       [](Rig& r) {
         r.invite();
         int32_t zero = 0;
         r.signalling.report(st_protocol_register_connection_fail, &zero);
         r.run();
       },
       9, 0, {}},
      // The service closes a connection that had not failed (code 34, no
      // record): replaced to sign in again, or dropped with the registration.
      {"connection closed, established incoming call", 0,
       [](Rig& r) {
         r.connected_in();
         r.signalling.report(st_protocol_connection_closed, nullptr);
         r.run();
       },
       9, 0, {}},
      {"connection closed while inviting", 1,
       [](Rig& r) {
         r.invite();
         r.signalling.report(st_protocol_connection_closed, nullptr);
         r.run();
       },
       9, 0, {}},
      {"local release before set-up", 1,
       [](Rig& r) {
         r.start();
         // Nothing has been sent to the peer yet, but the release still takes the ordinary path:
         // it waits for the confirmation and reports reason 2.
         st_session_local_release(r.handle);
         r.run();
       },
       2, 0, {}},
  };
  // Indexed by reject cause, so cause 0 expects 486 and cause 6 expects 491. Written out here so
  // that the final record is checked against fixed numbers and not only against status_of.
  const short statuses[] = {486, 480, 415, 488, 600, 603, 491, 480};
  for (int cause = 0; cause <= 7; ++cause) {
    // The cause is captured by value because the drive runs after this loop has ended, when a
    // reference to the counter would no longer be valid.
    cases.push_back({"reject", 0,
                     [cause](Rig& r) {
                       r.start();
                       EXPECT_TRUE(st_session_reject_incoming(r.handle, static_cast<st_session_reject_cause>(cause)));
                       r.run();
                       // The status is checked on its way to the signalling service here, and
                       // again in the code 8 record by the common tail.
                       EXPECT_EQ(r.signalling.last("reject_incoming_session").status, st_session::status_of(cause));
                       EXPECT_TRUE(r.log.contains("state_release_cleanup, with Reject Status =[" +
                                                  std::to_string(st_session::status_of(cause)) + "]"));
                     },
                     2, statuses[cause], {}});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig::Options o;
    o.direction = c.direction;
    Rig rig(o);
    c.drive(rig);
    EXPECT_EQ(rig.last(8), nullptr);  // not before the release is confirmed
    // This timer bounds the wait for the confirmation. It must be running now and stopped once the
    // confirmation has arrived.
    EXPECT_TRUE(rig.sys().disconnect_timer_running());
    rig.report_plain(st_protocol_session_terminate_ok);
    // An assertion, not an expectation, because the following lines dereference the record.
    ASSERT_NE(rig.last(8), nullptr);
    EXPECT_EQ(rig.last(8)->reason, c.reason);
    EXPECT_EQ(rig.last(8)->status, c.code);
    EXPECT_EQ(rig.last(8)->headers, c.headers);
    EXPECT_EQ(rig.state(), "state_final");
    EXPECT_FALSE(rig.sys().disconnect_timer_running());
    // Matters most for the cases that end while inviting: a connect timer left behind could fire
    // into a finished call.
    EXPECT_FALSE(rig.sys().connect_timer_running());
  }
}

// Without a confirmation the disconnect timer finishes the release, and the application still gets
// its code 8 with the reason of the original hang-up.
TEST(SessionRelease, AnUnconfirmedReleaseEndsAfterFiveSeconds) {
  Rig rig;
  rig.connected_out();
  st_session_local_release(rig.handle);
  rig.run();
  // One millisecond short of the limit; the single millisecond added below reaches exactly 5000
  // and ends the call.
  rig.advance_ms(4999);
  EXPECT_EQ(rig.state(), "state_release_cleanup");
  rig.advance_ms(1);
  EXPECT_EQ(rig.state(), "state_final");
  ASSERT_NE(rig.last(8), nullptr);
  EXPECT_EQ(rig.last(8)->reason, 2);
  EXPECT_TRUE(rig.log.contains(">> transition [event::ev_local_release_timeout] -> [state::state_release_timeout_cleanup]"));
  // A confirmation that comes late is only logged.
  rig.report_plain(st_protocol_session_terminate_ok);
  EXPECT_TRUE(rig.log.contains("state_final: UNHANDLED-EVENT"));
  // 6 is the connection and 8 the release. The late confirmation must not add a second 8.
  EXPECT_EQ(rig.codes(), (std::vector<int>{6, 8}));
}

TEST(SessionRelease, ARefusedRejectStillCompletes) {
  Rig rig(sesstest::incoming());
  // Set before the rejection is handled, so that the service's refusal is what the machine sees.
  rig.signalling.answer("reject_incoming_session", false);
  rig.start();
  st_session_reject_incoming(rig.handle, st_reject_busy);
  rig.run();
  EXPECT_TRUE(rig.log.contains("****reject_incoming Failed"));
  // Reached in the same run, with no confirmation reported and no time advanced: a refused request
  // has no answer to wait for.
  EXPECT_EQ(rig.state(), "state_final");
  ASSERT_NE(rig.last(8), nullptr);
  EXPECT_EQ(rig.last(8)->reason, 2);
  EXPECT_EQ(rig.last(8)->status, 486);
  st_session_stop(rig.handle);  // returns
}

// ---- set-up states ----

TEST(SessionSetUp, IncomingRingingAnswerAndAcknowledgement) {
  Rig rig(sesstest::incoming());
  rig.start();
  sesstest::MediaParams m(Headers{{"X-Ring", "1"}});
  EXPECT_TRUE(st_session_ring_incoming(rig.handle, &m.record));
  // Ringing twice is allowed, and each request sends its own alert, hence the count of two below.
  EXPECT_TRUE(st_session_ring_incoming(rig.handle, &m.record));
  rig.run();
  ASSERT_EQ(rig.signalling.count("alert_incoming_session"), 2);
  EXPECT_FALSE(rig.signalling.last("alert_incoming_session").flag);
  EXPECT_EQ(rig.signalling.last("alert_incoming_session").session, &rig.incoming_session);
  // A hang-up before the answer is not how an incoming call is refused.
  st_session_local_release(rig.handle);
  rig.run();
  EXPECT_TRUE(rig.log.contains("state_in_presenting: UNHANDLED-EVENT"));
  EXPECT_EQ(rig.state(), "state_in_presenting");
  EXPECT_TRUE(st_session_accept_incoming(rig.handle, &m.record));
  rig.run();
  EXPECT_EQ(rig.signalling.count("accept_incoming_session"), 1);
  // Runs from the answer until the ACK, and its expiry is what ends an unacknowledged call with
  // reason 7.
  EXPECT_TRUE(rig.sys().in_acknowledge_timer_running());
  rig.report_plain(st_protocol_session_acknowledge);
  EXPECT_EQ(rig.state(), "state_connected");
  EXPECT_FALSE(rig.sys().in_acknowledge_timer_running());
  // The first report of this call. Ringing, the ignored hang-up and the answer produced none; code
  // 7 comes with the ACK.
  EXPECT_EQ(rig.codes(), (std::vector<int>{7}));
  // Later ACKs are reported again.
  rig.report_plain(st_protocol_session_acknowledge);
  EXPECT_EQ(rig.codes(), (std::vector<int>{7, 7}));
}

// Once the call is answered, a hang-up may not reach the peer before its ACK. The machine
// remembers the release in a state of its own and sends the terminate request when the ACK
// arrives.
TEST(SessionSetUp, ALocalReleaseBeforeTheAckWaitsForIt) {
  Rig rig(sesstest::incoming());
  rig.start();
  st_session_accept_incoming(rig.handle, nullptr);
  // Both requests are queued before the machine runs, so the answer is handled first and the
  // release finds the call already waiting for its ACK.
  st_session_local_release(rig.handle);
  rig.run();
  EXPECT_EQ(rig.state(), "state_in_connecting_release");
  EXPECT_EQ(rig.signalling.count("terminate_session"), 0);
  rig.report_plain(st_protocol_session_acknowledge);
  // The hang-up enters the state once and the ACK enters it again, after which the machine goes
  // straight on to the release.
  EXPECT_EQ(rig.log.count("-> [state::state_in_connecting_release]"), 2);
  EXPECT_EQ(rig.state(), "state_release_cleanup");
  EXPECT_EQ(rig.signalling.count("terminate_session"), 1);
  rig.report_plain(st_protocol_session_terminate_ok);
  // The application has already hung up, so the ACK is not announced to it as a connection.
  EXPECT_EQ(rig.codes(), (std::vector<int>{8}));  // no code 7
  EXPECT_EQ(rig.last(8)->reason, 2);
}

TEST(SessionSetUp, ALocalReleaseBeforeAnAckThatNeverComes) {
  Rig rig(sesstest::incoming());
  rig.start();
  st_session_accept_incoming(rig.handle, nullptr);
  st_session_local_release(rig.handle);
  rig.run();
  rig.advance_s(60);
  rig.report_plain(st_protocol_session_terminate_ok);
  ASSERT_NE(rig.last(8), nullptr);
  // The expired wait decides the reason, so the record says 7 although the application had asked
  // for a release, which alone would give 2.
  EXPECT_EQ(rig.last(8)->reason, 7);
}

TEST(SessionSetUp, ProvisionalAnswersReenterInvitingWithoutANewInvite) {
  Rig rig;
  rig.invite();
  rig.report_media(st_protocol_session_progress);
  rig.report_media(st_protocol_session_progress);
  rig.report_media(st_protocol_session_ringing);
  rig.report_plain(st_protocol_session_trying);
  // Four entries against three exits: the first entry comes from the invite, so three of the four
  // provisional reports re-enter the state and one is handled without leaving it.
  EXPECT_EQ(rig.log.count("-> [state::state_out_inviting]"), 4);
  EXPECT_EQ(rig.log.count("exited [state::state_out_inviting]"), 3);
  // Re-entry runs the state's entry action again, which must not send the invite a second time.
  EXPECT_EQ(rig.signalling.count("create_outgoing_session"), 1);
  // Each provisional report still reaches the application, in the order of arrival: progress twice
  // as 4, ringing as 3, trying as 2.
  EXPECT_EQ(rig.codes(), (std::vector<int>{4, 4, 3, 2}));
  // A second set-up after the first is dropped.
  sesstest::MediaParams m;
  st_session_make_outgoing(rig.handle, &m.record);
  rig.run();
  EXPECT_EQ(rig.signalling.count("create_outgoing_session"), 1);
  EXPECT_TRUE(rig.log.contains("unexpected event: 3"));
}

TEST(SessionSetUp, AChallengedInviteFailsAtOnceWithTheChallengeStatus) {
  Rig rig;
  rig.invite();
  rig.report_custom(st_protocol_session_authenticating, {{"WWW-Authenticate", "Digest realm=\"x\""}});
  EXPECT_EQ(rig.state(), "state_release_cleanup");
  rig.report_plain(st_protocol_session_terminate_ok);
  // The challenge is passed on as code 5 before the release, so the application sees its header
  // even though the call is ending.
  ASSERT_EQ(rig.codes(), (std::vector<int>{5, 8}));
  EXPECT_EQ(rig.reports[0].headers.size(), 1u);
  EXPECT_EQ(rig.last(8)->reason, 4);
  // The report itself carried no status; 401 is supplied by the machine, and the call statistics
  // checked below hold it as well.
  EXPECT_EQ(rig.last(8)->status, 401);
  std::string stat;
  callstat_getstat(rig.callstat, 57, stat);
  EXPECT_EQ(stat, "401 ");
}

// Runs both directions to an answered call, incoming still without its ACK and outgoing connected,
// and expects the same failure path and reason from each.
TEST(SessionSetUp, FailuresOfAnAnsweredCallAreProtocolFailures) {
  for (const int32_t direction : {0, 1}) {
    SCOPED_TRACE(direction);
    Rig::Options o;
    o.direction = direction;
    Rig rig(o);
    rig.start();
    if (direction == 0) {
      st_session_accept_incoming(rig.handle, nullptr);
      rig.run();
      rig.report_failure(st_protocol_session_connect_fail, 3, 0);
    } else {
      sesstest::MediaParams m;
      st_session_make_outgoing(rig.handle, &m.record);
      rig.run();
      // Answered, and the failure is queued before the state's own ACK event.
      rig.post(ev::ev_out_connected());
      ASSERT_EQ(rig.state(), "state_connected");
      rig.report_failure(st_protocol_session_connect_fail, 3, 0);
    }
    // The failure is not acted on directly: the system raises it again as ev_protocol_fail, and
    // that event starts the release.
    EXPECT_TRUE(rig.log.contains("system::report_protocol_fail_self"));
    EXPECT_TRUE(rig.log.contains(">> transition [event::ev_protocol_fail] -> [state::state_release_cleanup]"));
    rig.report_plain(st_protocol_session_terminate_ok);
    ASSERT_NE(rig.last(8), nullptr);
    EXPECT_EQ(rig.last(8)->reason, 6);
  }
}

// The caller's message in the early dialog, while the call rings and once
// it is answered but not yet acknowledged, is reported as in a connected
// call.
TEST(SessionSetUp, TheCallersMessageBeforeTheAckIsReported) {
  for (const bool accepted : {false, true}) {
    SCOPED_TRACE(accepted);
    Rig::Options o;
    o.direction = 0;
    Rig rig(o);
    rig.start();
    if (accepted) {
      st_session_accept_incoming(rig.handle, nullptr);
      rig.run();
    }
    rig.report_custom(st_protocol_session_custom_msg, {{"X-Note", "hello"}});
    ASSERT_NE(rig.last(st_session_remote_custom_msg), nullptr);
    // The message is handled in place, so the call goes on ringing or waiting for its ACK.
    EXPECT_EQ(rig.state(), accepted ? "state_in_connecting" : "state_in_presenting");
  }
}

// ---- connected and updates ----

TEST(SessionUpdates, ARemoteUpdateWithoutAckFailsAfterTwentySeconds) {
  Rig rig;
  rig.connected_out();
  rig.report_media(st_protocol_session_update);
  st_session_accept_remote_update(rig.handle, nullptr);
  rig.run();
  // Half of the wait. Had the second acceptance not restarted it, the timer would run out ten
  // seconds later, well inside the 19999 ms advanced below.
  rig.advance_s(10);
  // A second acceptance restarts the wait.
  st_session_accept_remote_update(rig.handle, nullptr);
  rig.run();
  EXPECT_EQ(rig.signalling.count("accept_session_update"), 2);
  rig.advance_ms(19999);
  EXPECT_EQ(rig.state(), "state_remote_updating");
  rig.advance_ms(1);
  EXPECT_EQ(rig.state(), "state_connected");
  // 20 announces the peer's update and 22 its failure, here with reason 5. The call itself
  // survives and there is no code 8.
  EXPECT_EQ(rig.codes(), (std::vector<int>{6, 20, 22}));
  EXPECT_EQ(rig.reports[2].reason, 5);
  // The firing line of the timer's event is written when it is made.
  EXPECT_EQ(rig.log.count("firing event: ev_remote_update_ack_timeout"), 2);
}

// The peer's next re-INVITE right behind the ACK of its last one (both
// queued before the machine runs) is the call's next update, not lost
// between the two.
TEST(SessionUpdates, AnUpdateRightBehindTheLastOnesAckIsTaken) {
  Rig rig;
  rig.connected_out();
  rig.report_media(st_protocol_session_update);
  st_session_accept_remote_update(rig.handle, nullptr);
  rig.run();
  // Sent through the signalling double, not the rig's helpers, so that the ACK and the next update
  // are both waiting when run() starts.
  rig.signalling.report_plain(st_protocol_session_update_acknowledge, rig.session());
  rig.signalling.report_media(st_protocol_session_update, rig.session(), false, 0, {});
  rig.run();
  EXPECT_EQ(rig.state(), "state_remote_updating");
  st_session_accept_remote_update(rig.handle, nullptr);
  rig.run();
  // One acceptance for each update, which shows that the second was taken as a new one.
  EXPECT_EQ(rig.signalling.count("accept_session_update"), 2);
}

// The peer's next update while its last one is under way, before this
// side answers it or while its ACK is awaited, gets its final answer at
// once: refused 491, the last one going on to its end.
TEST(SessionUpdates, ASecondPeerUpdateWhileOneIsUnderWayIsRefused) {
  for (const bool answered : {false, true}) {
    SCOPED_TRACE(answered);
    Rig rig;
    rig.connected_out();
    rig.report_media(st_protocol_session_update);
    if (answered) {
      st_session_accept_remote_update(rig.handle, nullptr);
      rig.run();
    }
    // Posts the event itself, so this case depends on the updating state's handler alone.
    // CrossingUpdates sends the same thing as a full report.
    rig.post(ev::ev_remote_update());
    ASSERT_EQ(rig.signalling.count("reject_session_update"), 1);
    EXPECT_EQ(rig.signalling.last("reject_session_update").status, 491);
    EXPECT_EQ(rig.state(), "state_remote_updating");
    EXPECT_EQ(rig.codes(), (std::vector<int>{6, 20})) << "the application hears of the first update only";
    if (answered) {
      rig.report_plain(st_protocol_session_update_acknowledge);
    } else {
      st_session_accept_remote_update(rig.handle, nullptr);
      rig.run();
      // The acceptance belongs to the first update; refusing the second one has not used it up or
      // ended it.
      EXPECT_EQ(rig.signalling.count("accept_session_update"), 1);
      rig.report_plain(st_protocol_session_update_acknowledge);
    }
    EXPECT_EQ(rig.state(), "state_connected");
  }
}

TEST(SessionUpdates, CrossingUpdates) {
  Rig rig;
  rig.connected_out();
  rig.report_media(st_protocol_session_update);
  // A local update while the peer's is under way fails at once with code 19 and reason 8, and no
  // request goes to the signalling service. The peer's update stays open.
  st_session_local_update(rig.handle, nullptr);
  rig.run();
  ASSERT_EQ(rig.codes(), (std::vector<int>{6, 20, 19}));
  EXPECT_EQ(rig.reports[2].reason, 8);
  EXPECT_EQ(rig.reports[2].status, 0);
  EXPECT_EQ(rig.state(), "state_remote_updating");
  EXPECT_EQ(rig.signalling.count("update_session_media"), 0);
  // The peer's next update while its last one is under way is refused 491,
  // and the last one goes on to its own answer.
  rig.report_media(st_protocol_session_update);
  EXPECT_FALSE(rig.log.contains("unexpected event: 43"));
  EXPECT_EQ(rig.signalling.count("reject_session_update"), 1);
  EXPECT_EQ(rig.signalling.last("reject_session_update").status, 491);
  EXPECT_EQ(rig.state(), "state_remote_updating");
  st_session_reject_remote_update(rig.handle, st_reject_unavailable);
  rig.run();
  // A refused update has no ACK to wait for, so the rejection alone brings the call back to
  // connected.
  EXPECT_EQ(rig.state(), "state_connected");

  st_session_local_update(rig.handle, nullptr);
  rig.run();
  rig.report_media(st_protocol_session_update);
  EXPECT_EQ(rig.signalling.last("reject_session_update").status, 491) << "the offers crossed";
  // Refusing the peer's offer leaves this side's own update under way.
  EXPECT_EQ(rig.state(), "state_local_updating");
  st_session_local_update(rig.handle, nullptr);
  rig.run();
  EXPECT_TRUE(rig.log.contains("unexpected event: 29"));
  // Of the three local updates in this test only the second was sent: the first failed against the
  // peer's update and the last was dropped as unexpected.
  EXPECT_EQ(rig.signalling.count("update_session_media"), 1);
}

TEST(SessionUpdates, CustomMessagesAndReleaseDuringUpdates) {
  for (const bool remote : {false, true}) {
    SCOPED_TRACE(remote);
    Rig rig;
    rig.connected_out();
    if (remote) {
      rig.report_media(st_protocol_session_update);
      st_session_accept_remote_update(rig.handle, nullptr);
    } else {
      st_session_local_update(rig.handle, nullptr);
    }
    rig.run();
    int cookie = 0;
    // The cookie's address identifies the message, and the same address comes back with the
    // confirmation that leads to code 23.
    st_session_send_custom_msg(rig.handle, nullptr, &cookie);
    rig.run();
    EXPECT_EQ(rig.signalling.count("send_session_custom_msg"), 1);
    rig.signalling.report_cookie(st_protocol_session_custom_msg_ok, rig.session(), &cookie);
    rig.run();
    ASSERT_NE(rig.last(23), nullptr);
    st_session_local_release(rig.handle);
    rig.run();
    EXPECT_EQ(rig.state(), "state_release_cleanup");
    // The acknowledgement timer went with the update state.
    rig.advance_s(20);
    EXPECT_EQ(rig.log.count("firing event: ev_remote_update_fail"), 0);
  }
}

TEST(SessionUpdates, ChallengedLocalUpdateFails) {
  Rig rig;
  rig.connected_out();
  st_session_local_update(rig.handle, nullptr);
  rig.run();
  rig.report_custom(st_protocol_session_authenticating);
  // As with an invite, the challenge is passed on as 5 first. Here only the update fails, as 19
  // with status 401, and the call stays connected.
  EXPECT_EQ(rig.codes(), (std::vector<int>{6, 5, 19}));
  EXPECT_EQ(rig.reports[2].reason, 4);
  EXPECT_EQ(rig.reports[2].status, 401);
  EXPECT_EQ(rig.state(), "state_connected");
}

// ---- stop ----

struct Reach {
  // Must match the state the rig reports after reach has run; the stop test asserts this before it
  // stops anything and also uses the name as its trace.
  const char* state;
  int32_t direction;
  // Brings a fresh rig to the named state and leaves it resting there, with no release confirmed
  // except on the way to state_final.
  std::function<void(Rig&)> reach;
  bool reports_released;  // a release already under way ends with code 8
};

// One entry for each state in which a call can rest. State_release_complete is only passed
// through, so it has no entry and its stop is tested separately below.
std::vector<Reach> every_state() {
  auto accept = [](Rig& r) {
    r.start();
    st_session_accept_incoming(r.handle, nullptr);
    r.run();
  };
  return {
      {"state_idle", 1, [](Rig&) {}, false},
      {"state_init", 1, [](Rig& r) { r.start(); }, false},
      {"state_in_presenting", 0, [](Rig& r) { r.start(); }, false},
      {"state_in_connecting", 0, accept, false},
      {"state_in_connecting_release", 0,
       [accept](Rig& r) {
         // The helper is captured by value, since the returned table outlives the function that
         // defines it.
         accept(r);
         st_session_local_release(r.handle);
         r.run();
       },
       false},
      {"state_out_inviting", 1, [](Rig& r) { r.invite(); }, false},
      {"state_connected", 1, [](Rig& r) { r.connected_out(); }, false},
      {"state_local_updating", 1,
       [](Rig& r) {
         r.connected_out();
         st_session_local_update(r.handle, nullptr);
         r.run();
       },
       false},
      {"state_remote_updating", 1,
       [](Rig& r) {
         r.connected_out();
         r.report_media(st_protocol_session_update);
       },
       false},
      {"state_release_cleanup", 1,
       [](Rig& r) {
         r.connected_out();
         st_session_local_release(r.handle);
         r.run();
       },
       false},
      {"state_final", 1,
       [](Rig& r) {
         r.connected_out();
         st_session_local_release(r.handle);
         r.run();
         r.report_plain(st_protocol_session_terminate_ok);
       },
       true},
  };
}

TEST(SessionStop, StopReturnsFromEveryStateWithoutACode8OfItsOwn) {
  for (const auto& s : every_state()) {
    SCOPED_TRACE(s.state);
    Rig::Options o;
    o.direction = s.direction;
    Rig rig(o);
    s.reach(rig);
    ASSERT_EQ(rig.state(), s.state);
    // Set only after the state has been reached, so that the release begun for
    // state_release_cleanup is still unconfirmed when the stop arrives.
    rig.signalling.confirm_terminate = true;
    // Reports made on the way to the state are left out of the check below; reaching state_final,
    // for one, already produces a code 8.
    const size_t before = rig.reports.size();
    // Atomic because the stopping thread writes it while the main thread polls it.
    std::atomic<bool> stopped{false};
    // Stop blocks its caller until the machine has finished, and the machine needs the main run
    // loop. It is therefore called from a second thread while this one keeps the loop turning.
    std::thread stopper([&] {
      st_session_stop(rig.handle);
      stopped = true;
    });
    // A release already under way finishes when the signalling service confirms it.
    fnd::RunLoop::main().runUntil(
        [&] { return stopped.load() || rig.log.contains("state_release_cleanup: stop"); }, fnd::Ms(10000));
    // Needed where the stop is held behind a release. Where it has already returned, there is
    // nothing left to confirm.
    if (!stopped) rig.report_plain(st_protocol_session_terminate_ok);
    EXPECT_TRUE(fnd::RunLoop::main().runUntil([&] { return stopped.load(); }, fnd::Ms(10000)));
    // The thread uses the rig and the flag by reference, so it has to end before they go out of
    // scope.
    stopper.join();
    EXPECT_EQ(rig.state(), "state_final");
    for (size_t i = before; i < rig.reports.size(); ++i) EXPECT_NE(rig.reports[i].code, 8);
    // A second stop re-enters the final state and returns again.
    st_session_stop(rig.handle);
    EXPECT_TRUE(rig.log.contains(">> transition [event::stop] -> [state::state_final]"));
  }
}

TEST(SessionStop, StopDuringACallWaitsForTheDisconnectTimer) {
  Rig rig;
  rig.connected_out();
  rig.post(ev::stop(), true);
  EXPECT_EQ(rig.state(), "state_release_cleanup");
  EXPECT_FALSE(rig.completed());
  // No confirmation is reported here, so the five seconds of the disconnect timer are what let the
  // stop complete.
  rig.advance_s(5);
  EXPECT_EQ(rig.state(), "state_final");
  EXPECT_TRUE(rig.completed());
  // Only the connection was reported: a release caused by stop ends without a code 8.
  EXPECT_EQ(rig.codes(), (std::vector<int>{6}));
}

TEST(SessionStop, StopWhileTheReleaseCompletesIsCompletedAfterTheReport) {
  Rig rig;
  rig.connected_out();
  st_session_local_release(rig.handle);
  rig.run();
  // The confirmation enters state_release_complete, which queues the event of
  // the release cause behind the stop already waiting.
  auto& q = kcl::sf::service::from_handle(rig.handle)->get_queue();
  // Written directly to the queue so that both events are there before the machine runs. The order
  // matters: the stop has to find the machine already in state_release_complete.
  q.post(ev::ev_local_release_ok());
  q.post(ev::stop());
  rig.run();
  EXPECT_TRUE(rig.log.contains("state_release_complete: stop"));
  EXPECT_EQ(rig.state(), "state_final");
  // The stop is held, not lost: the hang-up's code 8 still goes out with reason 2, and the stop
  // completes too.
  EXPECT_TRUE(rig.completed());
  ASSERT_NE(rig.last(8), nullptr);
  EXPECT_EQ(rig.last(8)->reason, 2);
}

}  // namespace
