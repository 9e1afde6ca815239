// The SDK over its real signalling and registration services, logged in at a
// stand-in server on loopback that answers every REGISTER 200. The server
// then sends one message whose framing is lost over the registered
// connection: the registration service closes it and reports a network
// error, and the SDK on its own logs out, waits its first relogin delay and
// logs in again over a new connection. The test only turns the manual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "fnd/run_loop.h"
#include "kcl/settings.h"
#include "kmsdk/sdk_service.h"
#include "log_capture.h"
#include "lost_framing.h"
#include "net_clock.h"
#include "stand_in_server.h"
#include "system_rig.h"

namespace {

using sysmrig::Report;
using sysmrig::status;
namespace ev = kmsdk::fsm::event;

// The application: records every report on the SDK's thread.
struct ReportsApp {
  std::mutex mutex;
  std::vector<Report> reports;
  static void on_report(void* session, int code, void* data, void* context) {
    auto* self = static_cast<ReportsApp*>(context);
    std::lock_guard lock(self->mutex);
    self->reports.push_back(sysmrig::parse_report(session, code, data));
  }
  std::vector<Report> seen() {
    std::lock_guard lock(mutex);
    return reports;
  }
};

class SystemLostFraming : public ::testing::TestWithParam<sttest::LostFraming> {
 protected:
  void SetUp() override {
    for (const char* key : {"LoginKeepAlive", "CurrentUserLocalIP", "UseMainRunLoop"}) kcl::preferences::remove(key);
    const std::string port = std::to_string(server.port());
    prefs.emplace(std::initializer_list<std::pair<std::string, fnd::Value>>{
        {"CsUserSipDomain", fnd::Value(std::string("127.0.0.1"))},
        {"CsServerPortStr", fnd::Value(port)},
        {"CsServerPrefPort", fnd::Value(static_cast<int>(server.port()))},
        {"LoginPinholeDuration", fnd::Value(240)},
        {"CsPinholeServer", fnd::Value(std::string("127.0.0.1"))},
        {"CsStunServer", fnd::Value(std::string("127.0.0.1"))},
        {"CsReloginTimeCap", fnd::Value(0)}});
    clock.emplace();
    kmsdk::create_info_ex info;
    info.user = "alice";
    info.identity[0] = "alice/r1";
    info.identity[1] = "alice";
    info.thread_mode = 1;
    svc.emplace(info);
    ev::api::register_callback reg(&ReportsApp::on_report, &app);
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
  // until `done` holds; gives up after 30 s of the manual clock.
  bool until(const std::function<bool()>& done) {
    for (int i = 0; i < 3000 && !done(); ++i) {
      clock->advance(10);
      fnd::RunLoop::main().runFor(fnd::Ms(2));
    }
    return done();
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

  // The REGISTER requests the server received over connection `n`.
  size_t registers_on(int n) {
    size_t count = 0;
    for (const auto& r : server.received()) count += r.connection == n && r.text.rfind("REGISTER ", 0) == 0;
    return count;
  }

  sttest::StandInServer server;
  kcltest::LogCapture log;
  std::optional<kcltest::ScopedPrefs> prefs;
  std::optional<fakes::NetClock> clock;
  std::optional<kmsdk::service> svc;
  ReportsApp app;
};

TEST_P(SystemLostFraming, TheSdkLogsInAgainOverANewConnectionByItself) {
  svc->start();
  // Logged in without a challenge: authenticated, then logged in.
  const std::vector<Report> login{status(1, 1), status(3, 0), status(1, 2)};
  ASSERT_TRUE(until([&] { return app.seen().size() >= login.size(); })) << ::testing::PrintToString(app.seen());
  ASSERT_EQ(app.seen(), login);
  ASSERT_EQ(server.connections(), 1);
  ASSERT_GE(registers_on(1), 1u);

  server.send(GetParam().text);
  // Only the clock turns from here: the SDK takes the loss, logs out and in
  // again on its own.
  ASSERT_TRUE(until([&] { return app.seen().size() >= login.size() + 2; }))
      << "reports " << ::testing::PrintToString(app.seen()) << ", connections " << server.connections();

  // The registration service reported the loss and the SDK took it as one.
  EXPECT_EQ(log.count("[event::st_reg::network_error] -> [state::relogin]"), 1);
  // The first relogin waits 10 ms.
  EXPECT_EQ(log.count("*** the relogin timeout=[10]"), 1);
  // The lost connection was closed and a new one opened, over which alice
  // registered again; the application heard only of the new login (its
  // authentication and login, no "logging in" and no failure).
  EXPECT_EQ(server.connections(), 2);
  EXPECT_TRUE(server.open());
  EXPECT_GE(registers_on(2), 1u);
  EXPECT_EQ(app.seen(), (std::vector<Report>{status(1, 1), status(3, 0), status(1, 2), status(3, 0), status(1, 2)}));
  EXPECT_EQ(svc->get_system()->state.load(), kmsdk::system_state::idle);
}

INSTANTIATE_TEST_SUITE_P(Messages, SystemLostFraming, ::testing::ValuesIn(sttest::lost_framing_messages()),
                         [](const ::testing::TestParamInfo<sttest::LostFraming>& row) { return row.param.name; });

}  // namespace
