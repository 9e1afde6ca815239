// Logging in again through kamailio with two services in one process: a
// refused cookie is challenged once more, then the SDK logs in anew; a lost
// registrar (kamailio stopped by its pid) sends both into relogin until it
// is back on its port, after which a new call connects.
#include "two_parties_call_rig.h"

namespace {

using e2erig::E2eParty;
using sysmrig::status;

class SystemTwoPartiesRelogin : public e2erig::SystemTwoPartiesCall {
 protected:
  // The manual clock's time of each system report of `p` with this code
  // and value.
  std::vector<int64_t> times_of(E2eParty& p, int code, int value) {
    std::vector<int64_t> out;
    for (const auto& r : p.app.seen())
      if (r.session == nullptr && r.code == code && r.value == value) out.push_back(r.at);
    return out;
  }
  int lines_with(const std::string& text) {
    int n = 0;
    for (size_t at = proxy.log().find(text); at != std::string::npos; at = proxy.log().find(text, at + 1)) ++n;
    return n;
  }
};

TEST_F(SystemTwoPartiesRelogin, AWrongCookieIsChallengedAgainThenTheSdkLogsInAnew) {
  ASSERT_NO_FATAL_FAILURE(log_in(bob));
  alice.svc->start();
  ASSERT_TRUE(reports_reach(alice, 2)) << proxy.log();
  answer(alice, false);
  ASSERT_TRUE(reports_reach(alice, 3)) << proxy.log();
  EXPECT_EQ(alice.app.system_reports()[2].code, 2);  // asked again
  answer(alice, false);
  ASSERT_TRUE(reports_reach(alice, 4)) << proxy.log();
  EXPECT_EQ(alice.app.system_reports()[3], status(3, 1));
  // Logged out, then in again: challenged afresh, and the right cookies pass.
  ASSERT_TRUE(reports_reach(alice, 5)) << proxy.log();
  EXPECT_EQ(alice.app.system_reports()[4].code, 2);
  answer(alice);
  ASSERT_TRUE(reports_reach(alice, 7)) << proxy.log();
  const auto seen = alice.app.system_reports();
  EXPECT_EQ(seen[0], status(1, 1));
  EXPECT_EQ(seen[5], status(3, 0));
  EXPECT_EQ(seen[6], status(1, 2));
  EXPECT_EQ(alice.svc->get_system()->state.load(), kmsdk::system_state::idle);
  // kamailio refused the two answers that lacked the T cookie.
  EXPECT_EQ(lines_with("sdk register refused"), 2) << proxy.log();
  EXPECT_EQ(lines_with("cookie=[K=v=1&n=alice; T=; AT=2; CRUMB=c9f]"), 2) << proxy.log();
  EXPECT_NE(proxy.log().find("sdk register saved alice"), std::string::npos);
  // Bob, logged in before, saw nothing of it.
  EXPECT_EQ(bob.app.system_reports().size(), 4u);
  EXPECT_EQ(bob.svc->get_system()->state.load(), kmsdk::system_state::idle);
}

TEST_F(SystemTwoPartiesRelogin, ALostRegistrarIsLoggedInAgainAndANewCallConnects) {
  ASSERT_NO_FATAL_FAILURE(log_in(alice));
  ASSERT_NO_FATAL_FAILURE(log_in(bob));
  proxy.stop();
  // The connection is lost: each logs out and in again after 10 ms without a
  // report; the failed logins that follow are 500 ms apart ("CsReloginTimeCap"
  // 0), reported from the second failure on.
  ASSERT_TRUE(until([&] { return times_of(alice, 3, 1).size() >= 3 && times_of(bob, 3, 1).size() >= 3; }))
      << ::testing::PrintToString(alice.app.system_reports().size());
  EXPECT_EQ(log.count("[event::st_reg::network_error] -> [state::relogin]"), 2);
  EXPECT_EQ(log.count("*** the relogin timeout=[10]"), 2);
  EXPECT_GE(log.count("*** the relogin timeout=[500]"), 4);
  for (E2eParty* p : {&alice, &bob}) {
    SCOPED_TRACE(p->user);
    const auto seen = p->app.system_reports();
    for (size_t i = 4; i < seen.size(); ++i) EXPECT_EQ(seen[i], status(3, 1)) << i;
    const auto failed = times_of(*p, 3, 1);
    for (size_t i = 1; i < failed.size(); ++i) {
      EXPECT_GE(failed[i] - failed[i - 1], 500);
      EXPECT_LE(failed[i] - failed[i - 1], 1000);
    }
  }

  // kamailio back on its port: each is challenged, answers, logs in.
  ASSERT_TRUE(proxy.restart());
  for (E2eParty* p : {&alice, &bob}) {
    SCOPED_TRACE(p->user);
    ASSERT_TRUE(until([&] { return p->app.system_reports().back().code == 2; })) << proxy.log();
    answer(*p);
  }
  for (E2eParty* p : {&alice, &bob}) {
    SCOPED_TRACE(p->user);
    ASSERT_TRUE(until([&] { return p->app.system_reports().back() == status(1, 2); })) << proxy.log();
    const auto seen = p->app.system_reports();
    EXPECT_EQ(seen[seen.size() - 3].code, 2);
    EXPECT_EQ(seen[seen.size() - 2], status(3, 0));
    EXPECT_EQ(p->svc->get_system()->state.load(), kmsdk::system_state::idle);
  }
  // Saved once before the loss and once after (kamailio's log goes on).
  EXPECT_EQ(lines_with("sdk register saved alice"), 2);
  EXPECT_EQ(lines_with("sdk register saved bob"), 2);

  // A new call from alice to bob connects and ends.
  call_ptr call;
  void* b = nullptr;
  ASSERT_NO_FATAL_FAILURE(call_and_connect(alice, bob, call, b));
  EXPECT_TRUE(hang_up(alice, call, bob, b)) << proxy.log();
}

}  // namespace
