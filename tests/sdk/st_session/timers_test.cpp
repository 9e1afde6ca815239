// The call's timers on the manual clock: connect, in-acknowledge, disconnect
// and the session refresh in both roles.
#include <gtest/gtest.h>

#include "session_rig.h"
#include "states.h"

namespace {

namespace ev = st_session::fsm::event;
using sesstest::Rig;

// Each pass builds a fresh call and stops one millisecond short of its limit, so 59,999 ms still
// leaves a plain invite waiting and the next millisecond ends it.
TEST(SessionTimers, ConnectTimerSixtyOrHundredTwentySecondsForTheTelephoneNetwork) {
  for (const bool pstn : {false, true}) {
    SCOPED_TRACE(pstn);
    Rig rig;
    if (pstn) {
      rig.invite({{"K-PSTN-Info", "pstn=yes"}});
    } else {
      rig.invite();
    }
    const int64_t limit = pstn ? 120 : 60;
    EXPECT_TRUE(rig.log.contains("start_connect_timer expire=[" + std::to_string(limit) + "]"));
    rig.advance_ms(limit * 1000 - 1);
    EXPECT_EQ(rig.state(), "state_out_inviting");
    rig.advance_ms(1);
    EXPECT_EQ(rig.state(), "state_release_cleanup");
    EXPECT_TRUE(rig.log.contains("g_st_ConnectCallback, ctxt="));
    EXPECT_EQ(rig.signalling.count("terminate_session"), 1);
    // Expiry only sends the terminate and waits in state_release_cleanup; the reason is checked
    // after that terminate has been answered.
    rig.report_plain(st_protocol_session_terminate_ok);
    EXPECT_EQ(rig.last(8)->reason, 5);
  }
}

// The waits are chosen against the 120 s limit: 100 s after ringing is 150 s after the invite, so
// the call survives only if ringing restarted the timer. Progress then buys another full 120 s,
// alive at 119 and over at 120.
TEST(SessionTimers, RingingAndProgressRestartTheConnectTimerInFull) {
  Rig rig;
  rig.invite({{"K-PSTN-Info", "pstn-handling=yes"}});
  rig.advance_s(50);
  rig.report_media(st_protocol_session_ringing);
  rig.advance_s(100);
  rig.report_media(st_protocol_session_progress);
  rig.advance_s(119);
  EXPECT_EQ(rig.state(), "state_out_inviting");
  rig.advance_s(1);
  EXPECT_EQ(rig.state(), "state_release_cleanup");
}

TEST(SessionTimers, AnswerStopsTheConnectTimer) {
  Rig rig;
  rig.connected_out();
  EXPECT_FALSE(rig.sys().connect_timer_running());
  // 200 s is past both connect limits, so a timer left running would have ended the call.
  rig.advance_s(200);
  EXPECT_EQ(rig.state(), "state_connected");
}

TEST(SessionTimers, DisconnectTimerOnlyForAnAcceptedTerminate) {
  for (const bool accepted : {true, false}) {
    SCOPED_TRACE(accepted);
    Rig rig;
    // The answer is set before the release that uses it. A refused terminate reaches state_final
    // with no clock movement, while an accepted one, never confirmed here, needs the 5 s to pass.
    rig.signalling.answer("terminate_session", accepted);
    rig.connected_out();
    st_session_local_release(rig.handle);
    rig.run();
    EXPECT_EQ(rig.log.contains("start_disconnect_timer expire=[5]"), accepted);
    if (accepted) rig.advance_s(5);
    EXPECT_EQ(rig.state(), "state_final");
  }
}

// What an interval should lead to: `timer` for a running session timer, `short_line` for the log
// line about a short interval. An interval of 0 gives neither.
struct IntervalCase {
  int32_t interval;
  bool timer;
  bool short_line;
};

TEST(SessionTimers, TheSessionTimerStartsForIntervalsOfThirtyOneSecondsOrMore) {
  // 30 and 31 sit on either side of the boundary: 30 is still refused and logged, 31 is the first
  // to run.
  const std::vector<IntervalCase> cases = {{0, false, false}, {30, false, true}, {31, true, false}, {45, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.interval);
    Rig rig;
    rig.connected_out(true, c.interval);
    EXPECT_EQ(rig.sys().session_timer_running(), c.timer);
    EXPECT_EQ(rig.log.contains("session timer less than 30 seconds"), c.short_line);
    EXPECT_EQ(rig.sys().session_timer_seconds(), c.timer ? static_cast<unsigned>(c.interval) : 0u);
  }
}

TEST(SessionTimers, TheRefresherSendsARefreshAtEveryExpiry) {
  Rig rig;
  rig.connected_out(true, 45);
  rig.advance_s(44);
  EXPECT_EQ(rig.signalling.count("send_session_timer"), 0);
  rig.advance_s(1);
  EXPECT_EQ(rig.signalling.count("send_session_timer"), 1);
  // The peer confirms the first refresh, and a second full 45 s must bring another, which shows
  // that the timer carries on after an expiry.
  rig.report_plain(st_protocol_session_timer_ok);
  rig.advance_s(45);
  EXPECT_EQ(rig.signalling.count("send_session_timer"), 2);
  EXPECT_EQ(rig.state(), "state_connected");
}

TEST(SessionTimers, ARefusedRefreshEndsTheCallWithReasonSix) {
  Rig rig;
  // Here the send itself fails, so the call ends at the expiry without waiting for any report from
  // the peer.
  rig.signalling.answer("send_session_timer", false);
  rig.connected_out(true, 45);
  rig.advance_s(45);
  EXPECT_TRUE(rig.log.contains("****handle_session_timer_expired - Send Session Timer Failed"));
  EXPECT_EQ(rig.state(), "state_release_cleanup");
  EXPECT_FALSE(rig.sys().session_timer_running());
  rig.report_plain(st_protocol_session_terminate_ok);
  EXPECT_EQ(rig.last(8)->reason, 6);
  EXPECT_EQ(rig.last(8)->status, 0);
}

TEST(SessionTimers, AFailedRefreshReportEndsTheCallWithReasonSix) {
  Rig rig;
  rig.connected_out(true, 45);
  rig.advance_s(45);
  // The failure's 408 does not become the final status, which stays 0, but its one header is still
  // delivered with reason 6.
  rig.report_failure(st_protocol_session_timer_fail, 4, 408, nullptr, {{"X-T", "1"}});
  rig.report_plain(st_protocol_session_terminate_ok);
  ASSERT_NE(rig.last(8), nullptr);
  EXPECT_EQ(rig.last(8)->reason, 6);
  EXPECT_EQ(rig.last(8)->status, 0);
  EXPECT_EQ(rig.last(8)->headers.size(), 1u);
}

// When the peer refreshes, the call is kept until Session-Expires (twice the
// interval) less min(32 s, a third of it), leaving room for a late refresh.
TEST(SessionTimers, ThePeerRefreshesWithinTheSessionExpiry) {
  struct Case {
    int32_t interval;
    unsigned deadline;
  };
  // Worked through: 45 gives 90 - min(32, 30) = 60; 900 gives 1800 - 32 = 1768; 31 gives 62 - 20 =
  // 42, the third being rounded down.
  for (const Case c : {Case{45, 60}, Case{900, 1768}, Case{31, 42}}) {
    SCOPED_TRACE(c.interval);
    Rig rig;
    rig.connected_out(false, c.interval);
    EXPECT_EQ(rig.sys().session_timer_seconds(), c.deadline);
  }
  Rig rig;
  rig.connected_out(false, 45);
  // Each round spans one 60 s period: the refresh comes at 50 s and the period ends at 60 s, where
  // the call stays up because a refresh was seen. Each period needs its own refresh, so the silent
  // one after the loop ends the call.
  for (int round = 0; round < 3; ++round) {
    rig.advance_s(50);  // a refresh a little late against the interval
    rig.report_plain(st_protocol_session_timer);
    rig.advance_s(10);
    EXPECT_EQ(rig.state(), "state_connected");
  }
  // No refresh this time.
  rig.advance_s(60);
  EXPECT_TRUE(rig.log.contains("****handle_session_timer_expired - Session Timer was not received Failed"));
  rig.report_plain(st_protocol_session_terminate_ok);
  EXPECT_EQ(rig.last(8)->reason, 6);
}

// A peer's Session-Expires is unbounded: a huge interval runs the timer for at
// most one day in either role, never wraps into a tiny delay (a refresh storm,
// or the call ended at once when the peer refreshes).
TEST(SessionTimers, AHugeIntervalFromThePeerIsClampedToOneDay) {
  struct Case {
    bool refresher;
    int32_t interval;
    unsigned seconds;
  };
  // The interval is cut to 86400 before the peer's deadline is worked out, hence 2 * 86400 - 32 =
  // 172,768. In milliseconds 2,200,000 s no longer fits a signed 32-bit integer, and INT32_MAX
  // would already overflow when doubled. 86400 itself passes unchanged.
  for (const Case c : {Case{true, 2'200'000, 86400}, Case{false, 2'200'000, 172'768}, Case{true, INT32_MAX, 86400},
                       Case{false, INT32_MAX, 172'768}, Case{true, 86400, 86400}}) {
    SCOPED_TRACE(testing::Message() << c.refresher << " " << c.interval);
    Rig rig;
    rig.connected_out(c.refresher, c.interval);
    EXPECT_EQ(rig.sys().session_timer_seconds(), c.seconds);
    // The loop turns while the clock stands still, so a delay that had wrapped to nothing would
    // fire here.
    for (int turn = 0; turn < 50; ++turn) rig.run();
    rig.advance_ms(int64_t{c.seconds} * 1000 - 1);
    EXPECT_EQ(rig.signalling.count("send_session_timer"), 0);
    EXPECT_EQ(rig.state(), "state_connected");
    rig.advance_ms(1);
    if (c.refresher) {
      EXPECT_EQ(rig.signalling.count("send_session_timer"), 1);
      EXPECT_EQ(rig.state(), "state_connected");
    } else {
      EXPECT_EQ(rig.state(), "state_release_cleanup");
    }
  }
}

TEST(SessionTimers, SessionTimerEventsDuringAnUpdateAreNotLost) {
  Rig rig;
  rig.connected_out(true, 45);
  st_session_local_update(rig.handle, nullptr);
  rig.run();
  // The timer expires while the local update is still unanswered; the refresh must go out and the
  // timer keep running.
  rig.advance_s(45);
  EXPECT_EQ(rig.signalling.count("send_session_timer"), 1);
  EXPECT_TRUE(rig.sys().session_timer_running());
  rig.report_plain(st_protocol_session_timer_ok);
  EXPECT_FALSE(rig.log.contains("unexpected event: 33"));

  // The peer's refresh during its own update counts too.
  rig.report_media(st_protocol_session_update_ok);
  // With the local update answered, the role is switched by hand so that the peer is the one
  // expected to refresh.
  rig.sys().set_refresh(false, 45);
  rig.report_media(st_protocol_session_update);
  rig.report_plain(st_protocol_session_timer);
  EXPECT_TRUE(rig.sys().refresh_received());
}

TEST(SessionTimers, ATimerFiringAsItsServiceGoesAwayTouchesNothing) {
  Rig rig;
  rig.invite();
  // Without a running timer at this point, the silence after destroy would prove nothing.
  ASSERT_TRUE(rig.sys().connect_timer_running());
  rig.destroy();
  rig.advance_s(120);
  EXPECT_FALSE(rig.log.contains("g_st_ConnectCallback"));
  // A timer callback given something that is not a service touches nothing.
  int not_a_service[8] = {};
  // Called directly, not through the clock, because the callback has to check its argument before
  // using it as a service.
  st_session::g_st_SessionTimerCallback(not_a_service);
  EXPECT_TRUE(rig.log.contains("the service is corrupted"));
}

TEST(SessionTimers, AnIncomingCallKeepsItsRefreshValuesWithoutSupervision) {
  Rig::Options o = sesstest::incoming();
  // The options are filled in before the rig is built from them. The same 45 s starts the timer on
  // an outgoing call, but here the values are only stored.
  o.refresher = 1;
  o.refresh_interval = 45;
  Rig rig(o);
  rig.connected_in();
  EXPECT_TRUE(rig.sys().refresher());
  EXPECT_EQ(rig.sys().refresh_interval(), 45u);
  EXPECT_FALSE(rig.sys().session_timer_running());
}

}  // namespace
