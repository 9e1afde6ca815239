// Two SDK services in one process, alice and bob, log in through kamailio on
// loopback over their real signalling and registration services, each with
// its own application callback; every server key points at loopback.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "fnd/run_loop.h"
#include "kamailio_login_rig.h"
#include "kamailio_peer.h"
#include "kcl/settings.h"
#include "kmsdk/sdk_service.h"
#include "log_capture.h"
#include "net_clock.h"
#include "system_rig.h"

namespace {

// One party: its SDK service and the reports its application received.
struct E2eParty {
  std::string user;
  kamrig::KamApp app;
  std::optional<kmsdk::service> svc;
};

class SystemTwoParties : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!sttest::KamailioPeer::installed()) GTEST_SKIP() << "kamailio is not installed";
    proxy.defines = {"SDK_LOGIN"};
    ASSERT_TRUE(proxy.start());
    for (const char* key : {"LoginKeepAlive", "CurrentUserLocalIP", "UseMainRunLoop"}) kcl::preferences::remove(key);
    const std::string port = std::to_string(proxy.port());
    const fnd::Value loopback(std::string("127.0.0.1"));
    prefs.emplace(std::initializer_list<std::pair<std::string, fnd::Value>>{
        {"CsUserSipDomain", loopback},
        {"CsServerPortStr", fnd::Value(port)},
        {"CsServerPrefPort", fnd::Value(static_cast<int>(proxy.port()))},
        {"LoginPinholeDuration", fnd::Value(240)},
        {"CsPinholeServer", loopback},
        {"CsStunServer", loopback},
        {"CsBwServer", loopback},
        {"CsReloginTimeCap", fnd::Value(0)}});
    clock.emplace();
    for (E2eParty* p : {&alice, &bob}) build(*p);
  }
  void TearDown() override {
    for (E2eParty* p : {&alice, &bob})
      if (p->svc) stop(*p);
    alice.svc.reset();
    bob.svc.reset();
    clock.reset();
    prefs.reset();
    for (const char* key : {"LoginKeepAlive", "CurrentUserLocalIP"}) kcl::preferences::remove(key);
  }

  void build(E2eParty& p) {
    kmsdk::create_info_ex info;
    info.user = p.user;
    info.identity[0] = p.user + "/r1";
    info.identity[1] = p.user;
    info.version_tag = "Messenger 1.0 (7)";
    info.client_number = 3;  // LAN
    info.thread_mode = 1;
    p.svc.emplace(info);
    kmsdk::fsm::event::api::register_callback reg(&kamrig::KamApp::on_report, &p.app);
    p.svc->get_queue().post(reg, true);
    ASSERT_TRUE(p.svc->await(*reg.completion));
  }

  // Moves the clock in 10 ms steps until `done` holds; gives up after 60 s of
  // the manual clock.
  bool until(const std::function<bool()>& done) {
    for (int i = 0; i < 6000 && !done(); ++i) {
      clock->advance(10);
      fnd::RunLoop::main().runFor(fnd::Ms(2));
    }
    return done();
  }
  bool reports_reach(E2eParty& p, size_t n) {
    return until([&] { return p.app.seen().size() >= n; });
  }
  void answer(E2eParty& p) {
    kmsdk::fsm::event::api::challenge_reply r;
    r.cookie_k = "v=1&n=" + p.user;
    r.cookie_t = "z=t0";
    r.crumb = "c9f";
    r.cookie_header = "K=v=1&n=" + p.user + "; T=z=t0";
    r.kind = 2;
    p.svc->get_queue().post(r);
  }
  // Challenged, answered with the account's cookies, logged in.
  void log_in(E2eParty& p) {
    p.svc->start();
    ASSERT_TRUE(reports_reach(p, 2)) << proxy.log();
    answer(p);
    ASSERT_TRUE(reports_reach(p, 4)) << proxy.log();
  }
  // The stop waits for the registration's clean-up, whose timers run on this
  // thread's manual clock: another thread stops while this one turns it.
  void stop(E2eParty& p) {
    std::atomic<bool> done{false};
    std::thread stopper([&] {
      p.svc->stop();
      done = true;
    });
    until([&] { return done.load(); });
    stopper.join();
  }
  // kamailio's REGISTERs of one user, told by the cookie its answer carries
  // or, unanswered, by the Call-ID of its answered ones.
  std::vector<kamrig::KamRegister> registers_of(const E2eParty& p) {
    const auto all = kamrig::kam_registers(proxy);
    std::string callid;
    for (const auto& r : all)
      if (r.cookie.find("n=" + p.user + ";") != std::string::npos) callid = r.callid;
    std::vector<kamrig::KamRegister> out;
    for (const auto& r : all)
      if (!callid.empty() && r.callid == callid) out.push_back(r);
    return out;
  }

  sttest::KamailioPeer proxy;
  kcltest::LogCapture log;
  std::optional<kcltest::ScopedPrefs> prefs;
  std::optional<fakes::NetClock> clock;
  E2eParty alice{"alice", {}, {}};
  E2eParty bob{"bob", {}, {}};
};

TEST_F(SystemTwoParties, BothLogInChallengedThenAcceptedWithTheirOwnCookies) {
  log_in(alice);
  log_in(bob);
  for (E2eParty* p : {&alice, &bob}) {
    SCOPED_TRACE(p->user);
    const auto seen = p->app.seen();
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
  stop(alice);
  const auto after = alice.app.seen();
  int finals = 0;
  for (const auto& r : after) finals += r.code == 10;
  EXPECT_EQ(finals, 1);
  EXPECT_EQ(after.back().code, 10);
  bool alice_gone = false;
  for (const auto& r : registers_of(alice)) alice_gone |= r.expires == "0";
  EXPECT_TRUE(alice_gone) << proxy.log();
  for (const auto& r : registers_of(bob)) EXPECT_NE(r.expires, "0");
  EXPECT_EQ(bob.app.seen().size(), 4u);
  EXPECT_EQ(bob.svc->get_system()->state.load(), kmsdk::system_state::idle);
}

}  // namespace
