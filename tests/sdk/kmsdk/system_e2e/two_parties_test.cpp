// Two SDK services in one process, alice and bob, log in through kamailio and
// are taken down one at a time.
#include "two_parties_rig.h"

namespace {

using e2erig::E2eParty;
using e2erig::SystemTwoParties;

TEST_F(SystemTwoParties, BothLogInChallengedThenAcceptedWithTheirOwnCookies) {
  log_in(alice);
  log_in(bob);
  for (E2eParty* p : {&alice, &bob}) {
    SCOPED_TRACE(p->user);
    const auto seen = p->app.system_reports();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], sysmrig::status(1, 1));
    EXPECT_EQ(seen[1].code, 2);
    EXPECT_FALSE(seen[1].text.empty());
    EXPECT_EQ(seen[2], sysmrig::status(3, 0));
    EXPECT_EQ(seen[3], sysmrig::status(1, 2));
    EXPECT_EQ(p->svc->get_system()->state.load(), kmsdk::system_state::idle);

    const auto regs = registers_of(*p);
    ASSERT_EQ(regs.size(), 2u) << proxy.log();
    EXPECT_EQ(regs[0].cseq, 1);
    EXPECT_EQ(regs[1].cseq, 2);
    EXPECT_EQ(regs[0].auth, 0);
    EXPECT_GT(regs[1].auth, 0);
    EXPECT_EQ(regs[1].cookie, "K=v=1&n=" + p->user + "; T=z=t0; AT=2; CRUMB=c9f");
    EXPECT_NE(proxy.log().find("sdk register saved " + p->user), std::string::npos);
  }
  EXPECT_NE(registers_of(alice)[0].callid, registers_of(bob)[0].callid);
}

TEST_F(SystemTwoParties, StoppingOneUnregistersItAloneAndReportsOnce) {
  log_in(alice);
  log_in(bob);
  ASSERT_EQ(proxy.contacts("alice").value_or(std::vector<std::string>{}).size(), 1u) << proxy.log();
  // The registrar's answers end the stop, not the unregister's time-out.
  EXPECT_TRUE(stop_on_a_standing_clock(alice));
  const auto after = alice.app.system_reports();
  int finals = 0;
  for (const auto& r : after) finals += r.code == 10;
  EXPECT_EQ(finals, 1);
  EXPECT_EQ(after.back().code, 10);
  // The client's own statistics open the final report.
  const std::string stats = "&" + after.back().text;
  for (const char* item : {"&501=alice/r1&", "&1=Messenger 1.0 (7)&", "&10=lan&", "&6=466&", "&11=0&"})
    EXPECT_NE(stats.find(item), std::string::npos) << item << " in " << stats;
  bool alice_gone = false;
  for (const auto& r : registers_of(alice)) alice_gone |= r.expires == "0";
  EXPECT_TRUE(alice_gone) << proxy.log();
  for (const auto& r : registers_of(bob)) EXPECT_NE(r.expires, "0");
  // The registrar took the unregister (challenged like the login, answered
  // with the login's cookies): alice is no longer reachable, bob still is.
  EXPECT_EQ(proxy.contacts("alice"), std::vector<std::string>{}) << proxy.log();
  EXPECT_EQ(proxy.contacts("bob").value_or(std::vector<std::string>{}).size(), 1u);
  EXPECT_EQ(bob.app.system_reports().size(), 4u);
  EXPECT_EQ(bob.svc->get_system()->state.load(), kmsdk::system_state::idle);
}

}  // namespace
