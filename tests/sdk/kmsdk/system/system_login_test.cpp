// Login, challenge, relogin and shut-down of the SDK machine over a scripted
// registration service, on the manual clock: what the application is told
// and what the registration service is asked, in order.
#include <gtest/gtest.h>

#include "log_capture.h"
#include "system_rig.h"

namespace {

using kmsdk::system_state;
using sysmrig::Report;
using sysmrig::Rig;
using sysmrig::status;
using sysmrig::text;
namespace ev = kmsdk::fsm::event;

// The largest value a draw may take, 2^31 - 1. In the delay tests a draw of 0 gives the shortest
// wait and this one the longest.
constexpr uint32_t kDrawMax = 2147483647u;

TEST(SystemLogin, ChallengeAnsweredThenLoggedIn) {
  Rig r;
  r.start();
  r.challenge("\"abc\"");
  EXPECT_EQ(r.state(), system_state::challenge_reply);
  r.answer("k1", "t1");
  EXPECT_EQ(r.state(), system_state::authenticate);
  r.logged_in("127.0.0.1", 15060);
  EXPECT_EQ(r.state(), system_state::idle);
  EXPECT_EQ(r.reports, (std::vector<Report>{status(1, 1), text(2, "\"abc\""), status(3, 0), status(1, 2)}));
  // The two arguments of the answer come back as K and T. AT=2 and CRUMB=hash are not passed by
  // this test, yet they belong to the expected string, so a change to their order or separators
  // shows up here.
  EXPECT_EQ(r.reg, (std::vector<std::string>{"start", "login alice/r1 alice",
                                             "answer K=k1; T=t1; AT=2; CRUMB=hash"}));
  EXPECT_EQ(r.sys().login_address, "127.0.0.1");
  EXPECT_EQ(r.sys().relogin_attempts, 0u);
}

TEST(SystemLogin, AnEmptyChallengeIsReportedAsNullText) {
  Rig r;
  r.start();
  r.challenge("");
  ASSERT_EQ(r.reports.size(), 2u);
  EXPECT_EQ(r.reports[1].code, 2);
  // The text compares equal to "" as well, so only this flag tells a null pointer from an empty
  // string.
  EXPECT_TRUE(r.reports[1].null_text);
  EXPECT_EQ(r.reports[1].text, "");
}

TEST(SystemLogin, LoggedInForwardsTheLoginToEverySession) {
  Rig r;
  auto table = std::make_unique<sysmrig::CountingSessions>(2);
  // The machine takes ownership of the table on the next line. The raw pointer is kept to read
  // what was recorded, and is good only while the machine holds the table.
  auto* sessions = table.get();
  r.sys().sessions = std::move(table);
  r.start();
  r.logged_in("10.1.2.3");
  EXPECT_EQ(sessions->forwarded, (std::vector<std::string>{"10.1.2.3"}));
}

// Attempt 0 waits a fixed 10 ms. From attempt 1 the wait is a floor of 500 ms plus a random share
// of a spread that starts at 60000 and grows by half each time, up to 600000. Attempt 3 can add
// 60000 * 1.5 * 1.5 = 135000, so its upper bound is 135500; attempt 7 would reach 683437 and is
// held at 600000, giving 600500.
TEST(SystemLogin, ReloginDelayBoundsForAttemptsZeroToSeven) {
  kmsdk::settings s;
  struct Case {
    uint32_t attempt;
    uint32_t low, high;
  };
  const Case cases[] = {{0, 10, 10},        {1, 500, 60500},  {2, 500, 90500},  {3, 500, 135500},
                        {4, 500, 203000},   {5, 500, 304250}, {6, 500, 456125}, {7, 500, 600500}};
  for (const auto& c : cases) {
    EXPECT_EQ(kmsdk::relogin_delay(s, static_cast<int>(c.attempt), 0u), c.low) << c.attempt;
    EXPECT_EQ(kmsdk::relogin_delay(s, static_cast<int>(c.attempt), kDrawMax), c.high) << c.attempt;
  }
  // A cap of 0 leaves no spread, so even the largest draw gives the bare floor. Tests that need an
  // exact wait rely on this.
  s.relogin_cap = 0;
  for (uint32_t n = 1; n <= 7; ++n) EXPECT_EQ(kmsdk::relogin_delay(s, static_cast<int>(n), kDrawMax), 500u);
  EXPECT_EQ(kmsdk::relogin_delay(s, 0, kDrawMax), 10u);
  s.relogin_cap = -5;  // never below the floor
  EXPECT_EQ(kmsdk::relogin_delay(s, 3, kDrawMax), 500u);
}

TEST(SystemLogin, TheProcessGeneratorDrawsInRangeAndIsNotFixed) {
  auto random = kmsdk::process_random();
  std::set<uint32_t> seen;
  for (int i = 0; i < 16; ++i) {
    uint32_t v = random();
    EXPECT_LE(v, kDrawMax);
    seen.insert(v);
  }
  // A generator stuck on one value would leave a single entry in the set after sixteen draws.
  EXPECT_GT(seen.size(), 1u);
}

TEST(SystemLogin, FailuresReportFromTheSecondAttemptAndWaitTheRandomDelay) {
  Rig r;
  // With no spread each wait after a failed login is exactly 500 ms whatever is drawn, which lets
  // the test check both 499 and 500.
  r.sys().config.relogin_cap = 0;
  r.start();
  r.failed(2);  // first attempt: nothing reported
  EXPECT_EQ(r.state(), system_state::relogin_timeout);
  EXPECT_EQ(r.reports, (std::vector<Report>{status(1, 1)}));
  r.advance(499);
  EXPECT_EQ(r.state(), system_state::relogin_timeout);
  r.advance(1);
  EXPECT_EQ(r.state(), system_state::login);
  r.failed(2);
  EXPECT_EQ(r.reports, (std::vector<Report>{status(1, 1), status(3, 1)}));
  r.advance(500);
  r.logged_in();
  // A relogin's success: no second "logging in".
  EXPECT_EQ(r.reports, (std::vector<Report>{status(1, 1), status(3, 1), status(3, 0), status(1, 2)}));
  // Each failure logs out before the next login is requested, while "start" appears once: the
  // service is kept across relogins.
  EXPECT_EQ(r.reg, (std::vector<std::string>{"start", "login alice/r1 alice", "logout", "login alice/r1 alice",
                                             "logout", "login alice/r1 alice"}));
}

// Reason 2 stays silent on the first attempt, but reason 4 is reported on it, and with a second
// value of 2 instead of 1.
TEST(SystemLogin, ReasonFourIsReportedAtOnce) {
  Rig r;
  r.start();
  r.failed(4);
  EXPECT_EQ(r.reports, (std::vector<Report>{status(1, 1), status(3, 2)}));
}

TEST(SystemLogin, ALostConnectionInIdleLogsInAgainAfterTenMs) {
  Rig r;
  // With this draw a wait counted as attempt 1 would last 60500 ms. Logging in after 10 ms
  // therefore proves that a loss in idle starts from attempt 0.
  r.draw = kDrawMax;
  r.start();
  r.logged_in();
  r.reports.clear();
  r.lost();
  EXPECT_EQ(r.state(), system_state::relogin_timeout);
  EXPECT_TRUE(r.reports.empty());
  r.advance(9);
  EXPECT_EQ(r.state(), system_state::relogin_timeout);
  r.advance(1);
  EXPECT_EQ(r.state(), system_state::login);
  EXPECT_TRUE(r.reports.empty());
}

TEST(SystemLogin, WithAProxyNoReloginTimerIsArmed) {
  kcltest::LogCapture log;
  Rig::Options o;
  o.proxy_type = 1;
  Rig r(o);
  r.start();
  r.failed(2);
  EXPECT_EQ(r.state(), system_state::relogin_timeout);
  EXPECT_TRUE(log.contains("*** the relogin attempt=[1]"));
  EXPECT_TRUE(log.contains("*** the relogin timeout=[-1]"));
  // Far longer than the 600500 ms upper bound of the delay table, so a timer armed by mistake
  // would have fired by now.
  r.advance(10'000'000);
  EXPECT_EQ(r.state(), system_state::relogin_timeout);
}

TEST(SystemLogin, ARefusedAnswerIsAskedAgainOnceThenTheLoginFails) {
  Rig r;
  r.start();
  r.challenge("c1");
  r.answer();
  r.challenge("c2");  // the answer was refused: ask once more
  EXPECT_EQ(r.state(), system_state::challenge_reply);
  r.answer();
  r.challenge("c3");  // refused again: give up on this login
  EXPECT_EQ(r.state(), system_state::relogin_timeout);
  // The third challenge never reaches the application; the failure is reported in its place, even
  // though this is the first login attempt.
  EXPECT_EQ(r.reports, (std::vector<Report>{status(1, 1), text(2, "c1"), text(2, "c2"), status(3, 1)}));
  EXPECT_EQ(r.reg.back(), "logout");
  // The next login starts counting afresh.
  r.advance(600500);
  // The wait just passed is the longest the delay table allows, so the machine is logging in again
  // whatever was drawn. Had the refusals still been counted, c4 would end this login too instead
  // of being asked.
  r.challenge("c4");
  EXPECT_EQ(r.state(), system_state::challenge_reply);
  EXPECT_EQ(r.reports.back(), text(2, "c4"));
}

TEST(SystemLogin, ACallPlacedWhileWaitingToLogInAgainCutsTheWaitShort) {
  Rig r;
  r.start();
  r.failed(2);
  ASSERT_EQ(r.state(), system_state::relogin_timeout);
  r.handlers->served.clear();
  // The clock is not moved after this event: it is both served by the base handlers and enough by
  // itself to leave the wait.
  r.post(kmsdk::fsm::event::basic<1008>());
  EXPECT_EQ(r.handlers->served,
            (std::vector<std::pair<kmsdk::handler_group, int>>{{kmsdk::handler_group::base, 1008}}));
  EXPECT_EQ(r.state(), system_state::login);
  EXPECT_EQ(r.reg.back(), "login alice/r1 alice");
}

TEST(SystemLogin, AnUnansweredChallengeEndsAfterTwentySeconds) {
  Rig r;
  r.start();
  r.challenge();
  r.advance(19999);
  EXPECT_EQ(r.state(), system_state::challenge_reply);
  r.advance(1);
  EXPECT_EQ(r.state(), system_state::relogin_timeout);
  EXPECT_EQ(r.reports.back(), status(3, 1));
  EXPECT_EQ(r.reg.back(), "logout");
}

TEST(SystemLogin, AnAnsweredChallengeCancelsItsTimer) {
  Rig r;
  r.start();
  r.challenge();
  r.answer();
  // Three times the twenty seconds allowed for an answer, so a challenge timer left running would
  // have ended the login.
  r.advance(60000);
  EXPECT_EQ(r.state(), system_state::authenticate);
}

TEST(SystemLogin, ServicesThatCannotBeMadeEndTheLoginInFatalError) {
  // The capture has to exist before the rig, because the messages checked below are logged while
  // the rig is being built, before any start is posted.
  kcltest::LogCapture log;
  Rig::Options o;
  o.fail_start = true;
  Rig r(o);
  EXPECT_EQ(r.state(), system_state::start);
  EXPECT_TRUE(log.contains("transition failed, system=["));
  EXPECT_TRUE(log.contains("unable to create the service"));
  r.start();
  EXPECT_EQ(r.state(), system_state::fatal_error);
  EXPECT_EQ(r.reg, (std::vector<std::string>{"start"}));  // no login was tried
  // The fatal state still has to take a stop and complete, or a caller waiting for the shut-down
  // would never return.
  r.post(ev::api::stop(), true);
  EXPECT_EQ(r.state(), system_state::final_state);
  EXPECT_TRUE(r.sys().completion()->completed());
}

TEST(SystemLogin, ALoginRequestThatFailsEndsInFatalError) {
  Rig::Options o;
  o.fail_login = true;
  Rig r(o);
  r.start();
  EXPECT_EQ(r.state(), system_state::fatal_error);
  // "Logging in" is reported before the request is made, so it stays the only report when the
  // request fails.
  EXPECT_EQ(r.reports, (std::vector<Report>{status(1, 1)}));
}

TEST(SystemShutdown, WithoutSessionsFinalFollowsAtOnceAndReportsOnce) {
  Rig r;
  r.start();
  r.logged_in();
  r.reports.clear();
  r.post(ev::api::stop(), true);
  EXPECT_EQ(r.state(), system_state::final_state);
  EXPECT_EQ(r.reports, (std::vector<Report>{text(10, "")}));
  EXPECT_EQ(r.reg.back(), "stop");
  EXPECT_TRUE(r.sys().completion()->completed());
  r.advance(5000);  // the cancelled timer posts nothing
  EXPECT_EQ(r.reports.size(), 1u);
}

TEST(SystemShutdown, SessionsThatNeverReportAreBoundedByTheShutdownWait) {
  Rig r;
  auto table = std::make_unique<sysmrig::CountingSessions>(2);
  auto* sessions = table.get();
  r.sys().sessions = std::move(table);
  r.start();
  r.post(ev::api::stop(), true);
  EXPECT_EQ(r.state(), system_state::shutdown);
  EXPECT_EQ(sessions->end_waits, (std::vector<int>{1000}));  // each session waited for at most this
  r.advance(999);
  EXPECT_EQ(r.state(), system_state::shutdown);
  r.advance(1);
  EXPECT_EQ(r.state(), system_state::final_state);
  // The machine still owns the table in its final state, so the pointer can be read here. The
  // sessions are released once, even though none of them reported.
  EXPECT_EQ(sessions->releases, 1);
}

TEST(SystemShutdown, TheLastStoppedSessionEndsTheWait) {
  Rig r;
  r.sys().sessions = std::make_unique<sysmrig::CountingSessions>(2);
  // No start is posted first: a stop is taken before any login and still waits for both sessions.
  r.post(ev::api::stop(), true);
  r.post(ev::session_stopped());
  EXPECT_EQ(r.state(), system_state::shutdown);
  r.post(ev::session_stopped());
  EXPECT_EQ(r.state(), system_state::final_state);
}

TEST(SystemShutdown, SynchronousRequestsAreAnsweredWhileShuttingDown) {
  Rig r;
  // One session that never reports keeps the machine in shutdown for the requests below; without
  // it the stop would go straight to the final state.
  r.sys().sessions = std::make_unique<sysmrig::CountingSessions>(1);
  r.post(ev::api::stop(), true);
  ASSERT_EQ(r.state(), system_state::shutdown);
  ev::api::register_callback reg(&Rig::on_report, &r);
  r.post(reg);
  // A request dropped during shutdown would leave its completion open and block whoever waits on
  // it.
  EXPECT_TRUE(reg.completion->completed());
  EXPECT_NE(reg.result->item.load(), nullptr);
  ev::api::unregister_callback unreg(&Rig::on_report, &r);
  r.post(unreg);
  EXPECT_TRUE(unreg.completion->completed());
  r.handlers->served.clear();
  r.post(kmsdk::fsm::event::basic<1037>());
  r.post(kmsdk::fsm::event::basic<1048>());
  EXPECT_EQ(r.handlers->served.size(), 2u);
  // Other requests stay dropped.
  r.post(ev::api::hangup());
  // The list was not cleared after the two served events, so a hangup that got through would make
  // it three.
  EXPECT_EQ(r.handlers->served.size(), 2u);
}

}  // namespace
