// The SDK logs in through kamailio on loopback over its real signalling and
// registration services: challenged first, accepted once the answer carries
// the cookies and the client description, unregistered on stop; a refused
// answer is asked for once more, then the SDK logs in again.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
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

using sttest::KamailioPeer;
using sysmrig::Report;
using sysmrig::status;
namespace ev = kmsdk::fsm::event;

using kamrig::kam_registers;
using kamrig::KamApp;

class SystemKamailio : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!KamailioPeer::installed()) GTEST_SKIP() << "kamailio is not installed";
    proxy.defines = {"SDK_LOGIN"};
    ASSERT_TRUE(proxy.start());
    for (const char* key : {"LoginKeepAlive", "CurrentUserLocalIP", "UseMainRunLoop"}) kcl::preferences::remove(key);
    const std::string port = std::to_string(proxy.port());
    prefs.emplace(std::initializer_list<std::pair<std::string, fnd::Value>>{
        {"CsUserSipDomain", fnd::Value(std::string("127.0.0.1"))},
        {"CsServerPortStr", fnd::Value(port)},
        {"CsServerPrefPort", fnd::Value(static_cast<int>(proxy.port()))},
        {"LoginPinholeDuration", fnd::Value(240)},
        {"CsPinholeServer", fnd::Value(std::string("127.0.0.1"))},
        {"CsStunServer", fnd::Value(std::string("127.0.0.1"))},
        {"CsReloginTimeCap", fnd::Value(0)}});
    clock.emplace();
    kmsdk::create_info_ex info;
    info.user = "alice";
    info.identity[0] = "alice/r1";
    info.identity[1] = "alice";
    info.version_tag = "Messenger 1.0 (7)";
    info.client_number = 3;  // LAN
    info.thread_mode = 1;
    svc.emplace(info);
    ev::api::register_callback reg(&KamApp::on_report, &app);
    svc->get_queue().post(reg, true);
    ASSERT_TRUE(svc->await(*reg.completion));
  }
  void TearDown() override {
    if (svc) stop();
    svc.reset();
    clock.reset();
    prefs.reset();
    for (const char* key : {"LoginKeepAlive", "CurrentUserLocalIP"}) kcl::preferences::remove(key);
  }

  // Moves the clock in 10 ms steps (the connection engine's connect timer)
  // until `done` holds; gives up after 60 s of the manual clock.
  bool until(const std::function<bool()>& done) {
    for (int i = 0; i < 6000 && !done(); ++i) {
      clock->advance(10);
      fnd::RunLoop::main().runFor(fnd::Ms(2));
    }
    return done();
  }
  bool reports_reach(size_t n) {
    return until([&] { return app.seen().size() >= n; });
  }
  void answer(int kind) {
    ev::api::challenge_reply r;
    r.cookie_k = "v=1&n=alice";
    r.cookie_t = "z=t0";
    r.crumb = "c9f";
    r.cookie_header = "K=v=1&n=alice; T=z=t0";
    r.kind = kind;
    svc->get_queue().post(r);
  }
  // The stop waits for the registration's clean-up, whose timers run on this
  // thread's manual clock: another thread stops while this one turns it.
  void stop() {
    std::atomic<bool> done{false};
    std::thread stopper([&] {
      svc->stop();
      done = true;
    });
    until([&] { return done.load(); });
    stopper.join();
  }

  KamailioPeer proxy;
  kcltest::LogCapture log;
  std::optional<kcltest::ScopedPrefs> prefs;
  std::optional<fakes::NetClock> clock;
  std::optional<kmsdk::service> svc;
  KamApp app;
};

TEST_F(SystemKamailio, ChallengedLoginAnsweredWithTheCookies) {
  svc->start();
  ASSERT_TRUE(reports_reach(2)) << proxy.log();
  ASSERT_EQ(app.codes(), (std::vector<int>{1, 2}));
  EXPECT_FALSE(app.seen()[1].text.empty());
  answer(2);
  ASSERT_TRUE(reports_reach(4)) << proxy.log();
  const auto seen = app.seen();
  EXPECT_EQ(seen[0], status(1, 1));
  EXPECT_EQ(seen[2], status(3, 0));
  EXPECT_EQ(seen[3], status(1, 2));
  EXPECT_EQ(svc->get_system()->state.load(), kmsdk::system_state::idle);

  const auto regs = kam_registers(proxy);
  ASSERT_GE(regs.size(), 2u) << proxy.log();
  EXPECT_EQ(regs[0].cseq, 1);
  EXPECT_EQ(regs[1].cseq, 2);
  EXPECT_EQ(regs[0].callid, regs[1].callid);
  EXPECT_EQ(regs[0].auth, 0);
  EXPECT_GT(regs[1].auth, 0);
  EXPECT_EQ(regs[1].cookie, "K=v=1&n=alice; T=z=t0; AT=2; CRUMB=c9f");
  EXPECT_NE(regs[1].agent.find("internet-connection=lan; cpu-speed=466"), std::string::npos);
  EXPECT_NE(regs[0].agent.find("appid=Messenger 1.0 (7)"), std::string::npos);
  EXPECT_NE(proxy.log().find("sdk register saved alice"), std::string::npos);

  stop();
  const auto after = app.seen();
  EXPECT_EQ(after.back().code, 10);
  int finals = 0;
  for (const auto& r : after) finals += r.code == 10;
  EXPECT_EQ(finals, 1);
  // The registration was taken down.
  bool unregistered = false;
  for (const auto& r : kam_registers(proxy)) unregistered |= r.expires == "0";
  EXPECT_TRUE(unregistered) << proxy.log();
}

TEST_F(SystemKamailio, ARefusedAnswerIsAskedOnceMoreThenTheSdkLogsInAgain) {
  svc->start();
  ASSERT_TRUE(reports_reach(2)) << proxy.log();
  answer(3);  // the server takes only AT=2
  ASSERT_TRUE(reports_reach(3)) << proxy.log();
  EXPECT_EQ(app.codes(), (std::vector<int>{1, 2, 2}));
  answer(3);
  ASSERT_TRUE(reports_reach(4)) << proxy.log();
  EXPECT_EQ(app.seen()[3], status(3, 1));
  // Logged out, then in again after 500 ms: challenged afresh.
  ASSERT_TRUE(reports_reach(5)) << proxy.log();
  EXPECT_EQ(app.seen()[4].code, 2);
  answer(2);
  ASSERT_TRUE(reports_reach(7)) << proxy.log();
  EXPECT_EQ(app.seen()[5], status(3, 0));
  EXPECT_EQ(app.seen()[6], status(1, 2));
}

TEST_F(SystemKamailio, AnUnansweredChallengeIsGivenUpAndTheRegistrationTakenDown) {
  svc->start();
  ASSERT_TRUE(reports_reach(2)) << proxy.log();
  // Twenty seconds without an answer: an authentication failure, and the
  // registration service, still waiting on its challenge, unregisters.
  ASSERT_TRUE(reports_reach(3)) << proxy.log();
  EXPECT_EQ(app.seen()[2], status(3, 1));
  ASSERT_TRUE(until([&] {
    for (const auto& r : kam_registers(proxy))
      if (r.expires == "0") return true;
    return false;
  })) << proxy.log();
  // The next login is challenged afresh.
  ASSERT_TRUE(reports_reach(4)) << proxy.log();
  EXPECT_EQ(app.seen()[3].code, 2);
}

TEST_F(SystemKamailio, ALostRegistrarIsLoggedInAgainOnceItIsBack) {
  svc->start();
  ASSERT_TRUE(reports_reach(2)) << proxy.log();
  answer(2);
  ASSERT_TRUE(reports_reach(4)) << proxy.log();
  ASSERT_EQ(svc->get_system()->state.load(), kmsdk::system_state::idle);

  proxy.stop();
  // The connection is lost: logged out and in again at once (10 ms), no
  // report; the failures that follow are 500 ms apart, reported from the second.
  ASSERT_TRUE(reports_reach(5)) << log.text().substr(log.text().size() > 20000 ? log.text().size() - 20000 : 0);
  EXPECT_EQ(app.seen()[4], status(3, 1));
  EXPECT_EQ(log.count("*** the relogin timeout=[10]"), 1);
  EXPECT_GE(log.count("*** the relogin timeout=[500]"), 1);

  ASSERT_TRUE(proxy.restart());
  ASSERT_TRUE(until([&] { return app.seen().back().code == 2; })) << proxy.log();
  answer(2);
  ASSERT_TRUE(until([&] { return app.seen().back() == status(1, 2); })) << proxy.log();
  // Nothing between the loss and the new login but authentication failures.
  const auto seen = app.seen();
  for (size_t i = 4; i + 3 < seen.size(); ++i) EXPECT_EQ(seen[i], status(3, 1)) << i;
  EXPECT_EQ(seen[seen.size() - 3].code, 2);
  EXPECT_EQ(seen[seen.size() - 2], status(3, 0));
}

}  // namespace
