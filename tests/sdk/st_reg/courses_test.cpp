// Courses through the registration service over the scripted signalling
// service: login, challenge, refresh, logout, retries over the server ports,
// failures reported at once, network loss, domain failure, stop from every
// state, calls that cannot be reported, settings and timers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "main_thread_stop.h"
#include "reg_rig.h"
#include "st_protocol/st_protocol.h"

namespace {

using regtest::Rig;
namespace ev = st_reg::fsm::event;

// Refuses handles without a live service behind them: memory that never held one, and a service
// already released.
TEST(RegCourses, VersionAndBadHandles) {
  tag_service_version v;
  EXPECT_TRUE(st_reg_get_version(&v));
  EXPECT_EQ(v.major, 1);
  EXPECT_EQ(v.minor, 0);

  kcltest::LogCapture log;
  // All zero, so that a write through the bad handle shows up in the check of the array below.
  int garbage[16] = {};
  auto* bad = reinterpret_cast<tag_service_handle*>(garbage);
  st_reg_start(bad);
  st_reg_login(bad, nullptr);
  st_reg_logout(bad);
  st_reg_stop(bad);
  EXPECT_EQ(st_reg_register_callback(bad, nullptr, nullptr), nullptr);
  EXPECT_TRUE(st_reg_destroy(nullptr));
  EXPECT_TRUE(log.contains("the service is corrupted"));
  for (int g : garbage) EXPECT_EQ(g, 0);  // nothing written through it

  {
    Rig rig;
    rig.start();
    rig.login();
    tag_service_handle* h = rig.handle;
    st_reg_destroy(h);
    // The service is gone already, so the rig must not keep its handle; the calls below use the
    // copy in h.
    rig.handle = nullptr;
    st_reg_start(h);  // released: refused, nothing touched
    st_reg_logout(h);
    // 20 s is the login's time limit, so a login timer that outlived the service would fire within
    // this step and leave its line in the log.
    rig.advance(20'000);  // the login timer went with the service
    EXPECT_FALSE(log.contains("g_st_LoginCallback"));
  }
}

// A registration service lets go of its signalling service when destroyed: a
// new one attaches to the same signalling service, and the notification
// callback (incoming calls) is free again after the last one goes.
TEST(RegCourses, ASecondRegistrationServiceAttachesAfterTheFirstIsDestroyed) {
  tag_st_protocol_create_info pinfo;
  pinfo.thread = 1;
  tag_service_handle* protocol = st_protocol_create(&pinfo);
  ASSERT_NE(protocol, nullptr);
  st_protocol_start(protocol);
  tag_st_reg_create_info info;
  info.thread = 0;
  info.protocol = protocol;
  // From the second round on, the create succeeds only if the destroy of the round before has let
  // go of the signalling service.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    tag_service_handle* reg = st_reg_create(&info);
    ASSERT_NE(reg, nullptr);
    EXPECT_EQ(st_reg_create(&info), nullptr);  // one at a time
    EXPECT_TRUE(st_reg_destroy(reg));
  }
  int other = 0;
  // Returns true only when the slot is free, so this fails if the last registration service kept
  // its callback there.
  EXPECT_TRUE(st_protocol_set_notification_callback(protocol, [](int, void*, void*) {}, &other));
  st_protocol_stop(protocol);
  st_protocol_destroy(protocol);
}

// Logging out while offline: the application stops the service from the main
// thread, the machine runs on its own and the de-REGISTER is never answered.
// The unregister timer (on the main run loop) ends the stop.
TEST(RegCourses, StopOnTheMainThreadWithTheDeRegisterNeverAnswered) {
  kcltest::LogCapture log;
  Rig::Options o;
  // With its own thread the machine is not driven by the test, which therefore polls for each
  // effect before it takes the next step.
  o.own_thread = true;
  Rig rig(o);
  st_reg_start(rig.handle);
  rig.login();
  ASSERT_TRUE(testsupport::eventually([&] { return rig.signalling.count("send_register") == 1; }));
  rig.register_ok(443);
  // The stop has to find the machine registered, since only then is there something to unregister;
  // the log line is the sign that the acceptance was worked off.
  ASSERT_TRUE(testsupport::eventually([&] { return log.contains("[state::state_registered]"); }));
  EXPECT_TRUE(testsupport::stops_on_main_thread(*rig.clock, [&] { st_reg_stop(rig.handle); },
                                                [&] { rig.signalling.report(st_protocol_unregister_ok, nullptr); }));
  EXPECT_EQ(rig.signalling.count("unregister"), 1);
  st_reg_destroy(rig.handle);
  rig.handle = nullptr;
}

// Lets the create fail at one step after the other. Each part first repairs what stopped the one
// before, so that the next check in the sequence is reached: version, notification callback,
// registration callback.
TEST(RegCourses, CreateFailures) {
  kcltest::LogCapture log;
  fakes::FakeSignalling sig;
  st_reg::config cfg;
  cfg.protocol = &sig;
  tag_st_reg_create_info info;
  info.thread = 0;
  info.major = 2;
  EXPECT_EQ(st_reg::create(info, cfg), nullptr);
  EXPECT_TRUE(log.contains("the required service version is not supported"));
  EXPECT_TRUE(log.contains("service create failed"));

  // A supported version again, so that the create gets as far as attaching to the signalling
  // service.
  info.major = 1;
  sig.answer("set_notification_callback", false);
  EXPECT_EQ(st_reg::create(info, cfg), nullptr);
  EXPECT_TRUE(log.contains("*** system::attach_protocol Unable to Attach Register Service"));

  // The notification callback is granted now; what fails next is the step after it.
  sig.answer("set_notification_callback", true);
  sig.refuse_callback_registration = true;
  EXPECT_EQ(st_reg::create(info, cfg), nullptr);
  EXPECT_TRUE(log.contains("*** system::attach_protocol Unable to Register Callback"));
  EXPECT_EQ(st_reg_create(nullptr), nullptr);
}

// Follows one login from the lookup to the registration and checks at each stage which timers run
// and what the owner is told.
TEST(RegCourses, LoginChallengeAndRegistration) {
  Rig rig;
  rig.start();
  rig.login("alice");
  // The host name is looked up first; the REGISTER then carries both the address found and the
  // name.
  EXPECT_EQ(rig.lookups, std::vector<std::string>{"cs.example"});
  ASSERT_EQ(rig.signalling.registers().size(), 1u);
  auto first = rig.signalling.registers()[0];
  EXPECT_EQ(first.user, "alice");
  EXPECT_EQ(first.server_address, "10.0.0.1");
  EXPECT_EQ(first.server_name, "cs.example");
  // Without settings the first port tried is 443 and the expiry asked for is 3600 s.
  EXPECT_EQ(first.server_port, 443);
  EXPECT_EQ(first.expires, 3600u);
  EXPECT_EQ(first.local_address, "127.0.0.1");
  EXPECT_TRUE(rig.sys().has_timer(0));  // login timer

  rig.challenge("\"nonce\"");
  EXPECT_EQ(rig.codes(), std::vector<int>{3});
  EXPECT_EQ(rig.reports[0].text, "\"nonce\"");
  // The challenge ends the login timer, so it does not run while the owner works out the answer.
  EXPECT_FALSE(rig.sys().has_timer(0));

  st_auth_response auth;
  st_reg_auth_response(rig.handle, &auth);
  rig.run();
  EXPECT_EQ(rig.signalling.count("register_auth_response"), 1);

  rig.register_ok(443, {{"K-Ping-Expires", "1800"}, {"K-Keepalive", "min=90;max=900"}});
  ASSERT_EQ(rig.codes(), (std::vector<int>{3, 1}));
  EXPECT_EQ(rig.reports[1].port, 443);
  EXPECT_EQ(rig.reports[1].text, "192.168.1.20");
  // K-Ping-Expires sets the time between refreshes, in seconds.
  EXPECT_EQ(rig.sys().refresh_interval(), 1800);
  EXPECT_TRUE(rig.sys().has_timer(1));  // re-register
  EXPECT_TRUE(rig.sys().has_timer(3));  // pinhole
  EXPECT_FALSE(rig.sys().has_timer(0));

  // A second acceptance (a refresh's) changes nothing and reports nothing.
  rig.register_ok(5050, {{"K-Ping-Expires", "60"}});
  // Neither the port 5050 nor the 60 s of the second acceptance is taken over: the interval stays
  // at 1800 and the owner gets no second code 1.
  EXPECT_EQ(rig.codes(), (std::vector<int>{3, 1}));
  EXPECT_EQ(rig.sys().refresh_interval(), 1800);

  kcl::string text;
  // The statistics keep the address and port of the login that succeeded, each followed by a
  // blank; the port is still 443 although a later acceptance named 5050.
  callstat_getstat(rig.callstat, 651, text);
  EXPECT_EQ(text, "10.0.0.1 ");
  callstat_getstat(rig.callstat, 652, text);
  EXPECT_EQ(text, "443 ");
}

// Counts refreshes and keep-alives over an hour of the rig's clock, which moves only when the test
// advances it.
TEST(RegCourses, RefreshAndKeepAliveRunOnTheClock) {
  Rig rig;
  rig.start();
  rig.login();
  rig.register_ok(443, {{"K-Ping-Expires", "1800"}});
  // Drops the calls made by the login, so that the counts below start at the registration.
  rig.signalling.clear_calls();
  rig.advance(60'000);  // first pinhole interval: 60 s while the detection runs
  EXPECT_EQ(rig.signalling.count("register_keepalive"), 1);
  // With the first minute above this makes 30 minutes: 30 keep-alives at 60 s each, and one
  // refresh, because 30 x 60 s is just the 1800 s asked for.
  for (int minute = 2; minute <= 30; ++minute) rig.advance(60'000);
  EXPECT_EQ(rig.signalling.count("register_refresh"), 1);
  EXPECT_EQ(rig.signalling.count("register_keepalive"), 30);
  // No acceptance is reported for the first refresh, so the second one shows that the refresh
  // timer goes on without it.
  for (int minute = 31; minute <= 60; ++minute) rig.advance(60'000);
  EXPECT_EQ(rig.signalling.count("register_refresh"), 2);
}

// When the signalling service does not take a refresh or a keep-alive, the registration counts as
// lost, just as if the network had failed.
TEST(RegCourses, RefusedRefreshOrKeepAliveIsANetworkError) {
  const struct {
    const char* refused;
    // How far the clock must go until the refused call is due: an hour for the refresh, a minute
    // for the keep-alive.
    int64_t after_ms;
  } cases[] = {{"register_refresh", 3'600'000}, {"register_keepalive", 60'000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused);
    Rig rig;
    rig.registered();
    // Set only after the registration, so that the refusal meets the periodic call and not the
    // login.
    rig.signalling.answer(c.refused, false);
    rig.advance(c.after_ms);
    ASSERT_EQ(rig.codes(), (std::vector<int>{1, 4}));
    EXPECT_EQ(rig.reports[1].value, 5);
    // Both timers end, whichever of the two calls was refused; one left running would go on
    // calling for a registration that is gone.
    EXPECT_FALSE(rig.sys().has_timer(3));
    EXPECT_FALSE(rig.sys().has_timer(1));
  }
}

// Checks the value reported with code 4. The connection codes 0 and 3 are passed on as they are, 9
// comes out as 5, and a refused refresh is reported as 4.
TEST(RegCourses, NetworkFailureCodes) {
  const struct {
    const char* what;
    std::function<void(Rig&)> fail;
    int32_t code;
  } cases[] = {
      {"lost connection 0", [](Rig& r) { r.connection_fail(0); }, 0},
      {"lost connection 3", [](Rig& r) { r.connection_fail(3); }, 3},
      {"lost connection 9", [](Rig& r) { r.connection_fail(9); }, 5},
      {"refused refresh", [](Rig& r) { r.register_fail(2); }, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.registered();
    c.fail(rig);
    ASSERT_EQ(rig.codes(), (std::vector<int>{1, 4}));
    EXPECT_EQ(rig.reports[1].value, c.code);
    // The failed registration is released at once, before the owner logs out.
    EXPECT_EQ(rig.signalling.count("destroy_register"), 1);
    // Waits for a logout, which reports 5 and allows a new login.
    st_reg_logout(rig.handle);
    rig.run();
    EXPECT_EQ(rig.codes(), (std::vector<int>{1, 4, 5}));
    rig.login();
    // The count includes the first login, so 2 means that the new login sent a REGISTER of its
    // own.
    EXPECT_EQ(rig.signalling.registers().size(), 2u);
  }
}

TEST(RegCourses, LostConnectionWritesTheLifetimeAndForgetsThePinhole) {
  Rig rig;
  // Stored before the login, so that there is a learned duration for the lost connection to
  // remove.
  kcl::preferences::set("LoginPinholeDuration", fnd::Value(300));
  rig.registered();
  rig.advance(120'000);
  rig.connection_fail(0);
  kcl::string text;
  callstat_getstat(rig.callstat, 14, text);
  // The clock moved 120'000 ms between the registration and the failure, and the statistic holds
  // that time in seconds.
  EXPECT_EQ(text, "120 ");
  EXPECT_FALSE(kcl::preferences::object("LoginPinholeDuration").has_value());
}

// Logs out of a registration with every kind of answer. Only a confirmation gives code 5; a
// refusal, silence or a request that was never taken gives 6, and the registration is released
// once in each case.
TEST(RegCourses, Logout) {
  const struct {
    const char* what;
    // Whether the signalling service takes the unregister at all. If not, no answer can come and
    // the failure is reported without waiting for the timer.
    bool accepted;
    std::function<void(Rig&)> answer;
    int code;
  } cases[] = {
      {"confirmed", true, [](Rig& r) { r.signalling.report(st_protocol_unregister_ok, nullptr); }, 5},
      {"refused by the server", true, [](Rig& r) { r.signalling.report(st_protocol_unregister_fail, nullptr); }, 6},
      {"not answered in 500 ms", true, [](Rig& r) { r.advance(500); }, 6},
      {"not taken by the signalling service", false, [](Rig&) {}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.registered();
    rig.signalling.answer("unregister", c.accepted);
    st_reg_logout(rig.handle);
    rig.run();
    // Refresh and keep-alive end as soon as the logout begins, before any answer, so neither can
    // go out while the machine unregisters.
    EXPECT_FALSE(rig.sys().has_timer(1));
    EXPECT_FALSE(rig.sys().has_timer(3));
    c.answer(rig);
    rig.run();
    ASSERT_EQ(rig.codes(), (std::vector<int>{1, c.code}));
    EXPECT_EQ(rig.signalling.count("destroy_register"), 1);
    // A late answer after the time-out changes nothing.
    rig.signalling.report(st_protocol_unregister_ok, nullptr);
    rig.run();
    EXPECT_EQ(rig.reports.size(), c.code == 5 ? 2u : 2u);
  }
}

// A registrar that challenges the de-registering REGISTER: the challenge is
// reported (3), the owner's answer resends the unregister with credentials,
// and the whole course stays within the 500 ms started by the logout.
TEST(RegCourses, LogoutChallenged) {
  const struct {
    const char* what;
    std::function<void(Rig&)> course;
    // How many answers reach the signalling service: an answer it refuses counts, one given after
    // the time-out does not.
    int auth_responses;
    int code;
  } cases[] = {
      {"answered, then confirmed", [](Rig& r) {
         st_auth_response auth;
         st_reg_auth_response(r.handle, &auth);
         r.run();
         // The challenge came 100 ms after the logout, so this leads to 499 ms, the last moment at
         // which a confirmation still gives code 5.
         r.advance(399);  // 499 ms after the logout
         r.signalling.report(st_protocol_unregister_ok, nullptr);
       }, 1, 5},
      {"answered, then refused", [](Rig& r) {
         st_auth_response auth;
         st_reg_auth_response(r.handle, &auth);
         r.run();
         r.signalling.report(st_protocol_unregister_fail, nullptr);
       }, 1, 6},
      {"answered, then no answer from the registrar", [](Rig& r) {
         st_auth_response auth;
         st_reg_auth_response(r.handle, &auth);
         r.run();
         r.advance(500);
       }, 1, 6},
      {"not answered by the owner in 500 ms", [](Rig& r) { r.advance(500); }, 0, 6},
      {"answer not taken by the signalling service", [](Rig& r) {
         r.signalling.answer("register_auth_response", false);
         st_auth_response auth;
         st_reg_auth_response(r.handle, &auth);
         r.run();
       }, 1, 6},
      {"answered late, after the time-out", [](Rig& r) {
         // The logout is over by now and code 6 is reported, so the owner's answer finds no open
         // challenge and is dropped.
         r.advance(500);
         st_auth_response auth;
         st_reg_auth_response(r.handle, &auth);
         r.run();
       }, 0, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.registered();
    st_reg_logout(rig.handle);
    rig.run();
    // Uses up part of the 500 ms before the challenge, so that a time-out wrongly started afresh
    // would end 100 ms later than the logout's own.
    rig.advance(100);
    rig.challenge("\"unreg-nonce\"");
    ASSERT_EQ(rig.codes(), (std::vector<int>{1, 3}));
    EXPECT_EQ(rig.reports[1].text, "\"unreg-nonce\"");
    // The challenge neither restarts nor stops the logout's time-out.
    EXPECT_TRUE(rig.sys().has_timer(2));
    c.course(rig);
    // Runs well past the time-out, so that a timer still alive would add a second report to the
    // codes checked below.
    rig.advance(1000);
    EXPECT_EQ(rig.signalling.count("register_auth_response"), c.auth_responses);
    ASSERT_EQ(rig.codes(), (std::vector<int>{1, 3, c.code}));
    // The credentials go out through register_auth_response, so there is no second unregister call
    // even when the challenge is answered.
    EXPECT_EQ(rig.signalling.count("unregister"), 1);
    EXPECT_EQ(rig.signalling.count("destroy_register"), 1);
    EXPECT_FALSE(rig.sys().has_timer(2));
  }
}

// An answer is passed on only while a challenge is open, and each challenge is good for one
// answer.
TEST(RegCourses, LogoutAnswerWithoutChallengeIsDropped) {
  Rig rig;
  rig.registered();
  st_reg_logout(rig.handle);
  rig.run();
  st_auth_response auth;
  st_reg_auth_response(rig.handle, &auth);
  rig.run();
  // The logout runs, but nobody has asked for credentials yet.
  EXPECT_EQ(rig.signalling.count("register_auth_response"), 0);
  // A second answer after the one a challenge asked for is dropped too.
  rig.challenge("n");
  st_reg_auth_response(rig.handle, &auth);
  // The first answer has used up the challenge, so the count stays at 1.
  st_reg_auth_response(rig.handle, &auth);
  rig.run();
  EXPECT_EQ(rig.signalling.count("register_auth_response"), 1);
  rig.signalling.report(st_protocol_unregister_ok, nullptr);
  rig.run();
  EXPECT_EQ(rig.codes(), (std::vector<int>{1, 3, 5}));
}

// With nothing registered there is nothing to take back: the logout is confirmed with code 5 and
// no request goes out.
TEST(RegCourses, LogoutWhileNotRegistered) {
  Rig rig;
  rig.start();
  st_reg_logout(rig.handle);
  rig.run();
  EXPECT_EQ(rig.codes(), std::vector<int>{5});
  EXPECT_EQ(rig.signalling.count("unregister"), 0);
}

// A login tries each port once, in order, and reports the failure only after the last one. A
// preferred port from the list moves to the front and the others keep their order; 9999 is not in
// the list and is ignored, and the blank before 80 does no harm.
TEST(RegCourses, RetriesEveryPortInOrder) {
  const struct {
    const char* ports;
    int preferred;
    std::vector<uint16_t> order;
  } cases[] = {
      {"", 0, {443, 5050, 80}},
      {"", 5050, {5050, 443, 80}},
      {"443,5050, 80", 9999, {443, 5050, 80}},
  };
  for (const auto& c : cases) {
    Rig::Options o;
    o.ports = c.ports;
    // The service is created further down, after the preferred port has been stored, so that it
    // finds the setting.
    o.create = false;
    Rig rig(o);
    if (c.preferred) kcl::preferences::set("CsServerPrefPort", fnd::Value(c.preferred));
    rig.create();
    rig.start();
    rig.login();
    // Refuses one REGISTER per port; each refusal but the last makes the machine send the next
    // one.
    for (size_t i = 0; i < c.order.size(); ++i) rig.register_fail(2);
    std::vector<uint16_t> ports;
    for (const auto& r : rig.signalling.registers()) ports.push_back(r.server_port);
    EXPECT_EQ(ports, c.order);
    ASSERT_EQ(rig.codes(), std::vector<int>{2});
    EXPECT_EQ(rig.reports[0].value, 1);  // unavailable
    EXPECT_EQ(rig.reports[0].retry_after, 0);
    // One destroy per REGISTER, however many clean-up steps ask for it.
    EXPECT_EQ(rig.signalling.count("destroy_register"), static_cast<int>(c.order.size()));
  }
}

// Lists failures that end the login although further ports are left. A refusal with code 2 alone
// would lead to the next port; with a retry time, or after a challenge, it is final.
TEST(RegCourses, FailuresReportedAtOnce) {
  const struct {
    const char* what;
    std::function<void(Rig&)> fail;
    int32_t reason;
    int32_t retry_after;
  } cases[] = {
      {"retry-after", [](Rig& r) { r.register_fail(2, 30); }, 1, 30},
      {"no challenge", [](Rig& r) { r.register_fail(0); }, 2, 0},
      {"forbidden", [](Rig& r) { r.register_fail(3); }, 4, 0},
      {"after a challenge", [](Rig& r) {
         r.challenge("x");
         r.register_fail(2);
       }, 1, 0},
      {"refused auth answer", [](Rig& r) {
         r.challenge("x");
         r.signalling.answer("register_auth_response", false);
         st_auth_response auth;
         st_reg_auth_response(r.handle, &auth);
         r.run();
       }, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    rig.start();
    rig.login();
    c.fail(rig);
    // One REGISTER only: no other port was tried.
    EXPECT_EQ(rig.signalling.registers().size(), 1u);
    ASSERT_FALSE(rig.reports.empty());
    // Looks at the last report, because the cases with a challenge have a code 3 before the
    // failure.
    EXPECT_EQ(rig.reports.back().code, 2);
    EXPECT_EQ(rig.reports.back().value, c.reason);
    EXPECT_EQ(rig.reports.back().retry_after, c.retry_after);
  }
}

// Covers logins that end without a verdict from the registrar: no answer in 20 s, a lost
// connection, or a REGISTER the signalling service does not take. The reason reported tells them
// apart: 5, 0 and 7.
TEST(RegCourses, LoginTimerAndConnectionFailureWhileRegistering) {
  const struct {
    const char* what;
    std::function<void(Rig&)> fail;
    int32_t reason;
  } cases[] = {
      {"20 s without an answer", [](Rig& r) { r.advance(20'000); }, 5},
      {"connection lost", [](Rig& r) { r.connection_fail(0); }, 0},
      {"REGISTER not taken", [](Rig& r) {
         r.signalling.answer("send_register", false);
         r.login();
       }, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kcltest::LogCapture log;
    Rig::Options o;
    // A list of one port, so that a failure is not followed by a try on the next.
    o.ports = "5070";
    Rig rig(o);
    rig.start();
    // This case has to set the refusal before it logs in, so it does both itself.
    if (std::string(c.what) != "REGISTER not taken") rig.login();
    c.fail(rig);
    ASSERT_EQ(rig.codes(), std::vector<int>{2});
    EXPECT_EQ(rig.reports[0].value, c.reason);
    // The timer's callback leaves this line, so it may appear only in the case that ends by the 20
    // s.
    EXPECT_EQ(log.contains("g_st_LoginCallback ctxt="), c.reason == 5);
  }
}

// Every way to end up without a server address gives the same result: code 2 with value 6, and no
// REGISTER.
TEST(RegCourses, DomainFailures) {
  const struct {
    const char* what;
    Rig::Options options;
    std::function<void(Rig&)> answer;
  } cases[] = {
      {"empty SIP domain", {"", {}, true, true, {}}, [](Rig&) {}},
      {"only commas and blanks", {" , ", {}, true, true, {}}, [](Rig&) {}},
      {"every lookup failed", {"a.example, b.example", {}, false, true, {}}, [](Rig& r) {
         // The rig leaves these lookups open, so the case answers each of them with an error
         // before it lets the machine run.
         for (auto& [host, cb] : r.pending_lookups) {
           tag_knet_dns_error_info record{st_protocol::view_of(host), 0};
           cb(KNET_DNS_ERROR_INFO, &record);
         }
         r.run();
       }},
      {"no address", {"cs.example", {}, true, true, {}}, [](Rig&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kcltest::LogCapture log;
    Rig rig(c.options);
    rig.start();
    rig.login();
    c.answer(rig);
    ASSERT_EQ(rig.codes(), std::vector<int>{2});
    EXPECT_EQ(rig.reports[0].value, 6);
    EXPECT_TRUE(log.contains("*** Could not get Server IP"));
    EXPECT_EQ(rig.signalling.count("send_register"), 0);
    // Where lookups stay open a second login would wait for answers again instead of failing by
    // itself, so that case ends here.
    if (!c.options.answer_lookups) continue;
    rig.login();  // a new login may follow
    EXPECT_EQ(rig.codes(), (std::vector<int>{2, 2}));
  }
}

// All names of the domain setting have to be answered before the REGISTER goes out, and an address
// written as a name goes through the lookup like any other.
TEST(RegCourses, TwoHostNamesAreLookedUpBeforeTheRegister) {
  Rig::Options o;
  o.sip_domain = "localhost, 127.0.0.1";
  o.answer_lookups = false;
  Rig rig(o);
  rig.start();
  rig.login();
  EXPECT_EQ(rig.lookups, (std::vector<std::string>{"localhost", "127.0.0.1"}));
  // Answers the i-th open lookup with one address and lets the machine work it off.
  auto answer = [&](size_t i, const char* address) {
    knet::dns::host_info info;
    info.name = rig.pending_lookups[i].first;
    info.addresses = {address};
    auto view = info.c_view();
    rig.pending_lookups[i].second(KNET_DNS_HOST_INFO, &view);
    rig.run();
  };
  // One of two answers is in, so the REGISTER still has to wait.
  answer(0, "127.0.0.1");
  EXPECT_EQ(rig.signalling.count("send_register"), 0);
  answer(1, "127.0.0.1");
  EXPECT_EQ(rig.signalling.count("send_register"), 1);
}

// An answer belongs to the login that asked for it. One that arrives after that login has ended
// must not feed its address into the next login.
TEST(RegCourses, StaleLookupAnswersAreDropped) {
  Rig::Options o;
  o.answer_lookups = false;
  Rig rig(o);
  rig.start();
  rig.login();
  ASSERT_EQ(rig.pending_lookups.size(), 1u);
  // A copy, because the second login adds to the list of open lookups and could move its entries.
  auto stale = rig.pending_lookups[0].second;
  rig.post(ev::ev_domain_fail());  // the first login ends without an address
  rig.run();
  rig.login();  // a second login: a new list
  ASSERT_EQ(rig.pending_lookups.size(), 2u);
  knet::dns::host_info old_answer;
  old_answer.name = "cs.example";
  old_answer.addresses = {"10.9.9.9"};
  auto view = old_answer.c_view();
  // If this answer were taken, the second login would have its address and send a REGISTER to
  // 10.9.9.9.
  stale(KNET_DNS_HOST_INFO, &view);
  rig.run();
  EXPECT_EQ(rig.signalling.count("send_register"), 0);
  knet::dns::host_info fresh;
  fresh.name = "cs.example";
  fresh.addresses = {"10.0.0.7"};
  auto fresh_view = fresh.c_view();
  // The second login's own lookup is still open and completes it.
  rig.pending_lookups[1].second(KNET_DNS_HOST_INFO, &fresh_view);
  rig.run();
  ASSERT_EQ(rig.signalling.registers().size(), 1u);
  EXPECT_EQ(rig.signalling.registers()[0].server_address, "10.0.0.7");
}

// The port that worked is stored and comes first in the next login, within the same service and
// without creating it again.
TEST(RegCourses, PreferredPortIsWrittenAfterSuccess) {
  Rig rig;
  rig.start();
  rig.login();
  rig.register_fail(2);  // 443 refused; 5050 next
  rig.register_ok(5050);
  EXPECT_EQ(kcl::preferences::object("CsServerPrefPort")->toInteger(), 5050);
  st_reg_logout(rig.handle);
  rig.signalling.report(st_protocol_unregister_ok, nullptr);
  rig.run();
  rig.login();
  // Without the stored port this login would begin with 443 again.
  EXPECT_EQ(rig.signalling.registers().back().server_port, 5050);
}

// The setting counts from 1 up to and including 10000; what lies outside, here 10001, 0 and -5,
// gives the default of 3600.
TEST(RegCourses, LoginKeepAliveIsTheRegisterExpiry) {
  const struct {
    int setting;
    uint32_t expires;
  } cases[] = {{10001, 3600}, {10000, 10000}, {-5, 3600}, {0, 3600}, {600, 600}};
  for (const auto& c : cases) {
    Rig::Options o;
    o.create = false;
    Rig rig(o);
    kcl::preferences::set("LoginKeepAlive", fnd::Value(c.setting));
    rig.create();
    rig.start();
    rig.login();
    ASSERT_EQ(rig.signalling.registers().size(), 1u);
    EXPECT_EQ(rig.signalling.registers()[0].expires, c.expires) << c.setting;
  }
}

// A refresh interval too long for 32 bits of milliseconds must not turn into a short one.
TEST(RegCourses, HugePingIntervalIsClamped) {
  Rig rig;
  rig.start();
  rig.login();
  // 4294968 s are 4'294'968'000 ms, which is 704 more than 2^32: cut to 32 bits the refresh would
  // come after 704 ms, within the first second below.
  rig.register_ok(443, {{"K-Ping-Expires", "4294968"}});
  rig.signalling.clear_calls();
  rig.advance(1000);
  EXPECT_EQ(rig.signalling.count("register_refresh"), 0);  // no wrap to a few ms
  // A day later the refresh has come once, so the interval was cut down to about a day at most
  // instead of the 49 days asked for.
  rig.advance(86'400'000);
  EXPECT_EQ(rig.signalling.count("register_refresh"), 1);
}

// A registered service hands an incoming call to its owner; a service in one of the other states
// below refuses it and releases the session itself.
TEST(RegCourses, IncomingCalls) {
  int session = 0;
  {
    Rig rig;
    rig.registered();
    // Only the address of session matters: it has to come back unchanged in the report or in the
    // refusal.
    rig.signalling.report_incoming(&session);
    rig.run();
    ASSERT_EQ(rig.codes(), (std::vector<int>{1, 7}));
    EXPECT_EQ(rig.reports[1].session, &session);
    EXPECT_EQ(rig.reports[1].service, rig.handle);
    EXPECT_EQ(rig.reports[1].session_timer, 45);
    // The call leaves the registration alone, so the refresh timer still runs.
    EXPECT_TRUE(rig.sys().has_timer(1));
    EXPECT_TRUE(rig.signalling.rejected_sessions().empty());
  }
  // Outside the registered and unregistering states the call is refused.
  const std::function<void(Rig&)> courses[] = {
      [](Rig&) {},
      [](Rig& r) { r.start(); },
      [](Rig& r) {
        r.start();
        r.login();
      },
  };
  for (const auto& reach : courses) {
    Rig rig;
    reach(rig);
    rig.signalling.report_incoming(&session);
    rig.run();
    EXPECT_TRUE(rig.reports.empty());
    ASSERT_EQ(rig.signalling.rejected_sessions().size(), 1u);
    // 480 is SIP's "Temporarily Unavailable". As the owner never hears of this session, it must
    // also be destroyed here or it would be left over.
    EXPECT_EQ(rig.signalling.rejected_sessions()[0], (std::pair<void*, short>{&session, 480}));
    EXPECT_EQ(rig.signalling.destroyed_sessions(), std::vector<void*>{&session});
  }
}

// Brings the machine into each state and stops it there. The stop has to return, leave no timer,
// report nothing and allow a new start.
TEST(RegCourses, StopFromEveryState) {
  const struct {
    const char* what;
    std::function<void(Rig&)> reach;
  } cases[] = {
      {"idle", [](Rig&) {}},
      {"register required", [](Rig& r) { r.start(); }},
      {"registering", [](Rig& r) {
         r.start();
         r.login();
       }},
      {"authenticating", [](Rig& r) {
         r.start();
         r.login();
         r.challenge("x");
       }},
      {"registered", [](Rig& r) { r.registered(); }},
      {"network failed", [](Rig& r) {
         r.registered();
         r.connection_fail(0);
       }},
      {"register failed", [](Rig& r) {
         r.start();
         r.login();
         r.register_fail(0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    c.reach(rig);
    rig.signalling.answer("unregister", false);  // the stop need not wait for a timer
    // The courses leave different numbers of reports behind, so the stop is measured against the
    // count just before it.
    const size_t before = rig.reports.size();
    st_reg_stop(rig.handle);
    st_reg_stop(rig.handle);  // a second stop in idle completes too
    EXPECT_EQ(rig.reports.size(), before);  // no 5 or 6 for a stop
    // The four timers are login (0), re-register (1), unregister (2) and pinhole (3).
    for (int t = 0; t < 4; ++t) EXPECT_FALSE(rig.sys().has_timer(t)) << t;
    st_reg_start(rig.handle);  // and can start again
    rig.login();
  }
}

// A stop from the registered state blocks its caller until the unregister is answered or its 500
// ms are over.
TEST(RegCourses, StopWaitsForTheUnregisterTimer) {
  Rig rig;
  rig.registered();
  std::atomic<bool> stopped{false};
  // The stop needs a thread of its own: called here it would block the very thread that has to run
  // the machine.
  std::thread stopper([&] {
    st_reg_stop(rig.handle);
    stopped = true;
  });
  // The machine runs on this thread: serve it while the stop waits.
  fnd::RunLoop::main().runUntil([&] { return rig.signalling.count("unregister") == 1; }, fnd::Ms(5000));
  // The unregister is out but not answered, and the rig's clock has not moved, so the stop must
  // still be waiting.
  EXPECT_FALSE(stopped);
  rig.clock->advance(fnd::Ms(500));
  fnd::RunLoop::main().runUntil([&] { return stopped.load(); }, fnd::Ms(5000));
  stopper.join();
  EXPECT_TRUE(stopped);
  // The one report is the login's; the time-out of a stop gives no code 6.
  EXPECT_TRUE(rig.reports.size() == 1u);
}

// A registrar that challenges the stop's unregister, as it challenged the
// login: nobody is left to answer it, so the machine answers once itself with
// the owner's answer to the login's challenge; the stop then ends with the
// registrar's answer, or at the unregister's time-out, whichever comes first.
// The owner hears nothing of it; the log says how the unregister ended.
TEST(RegCourses, StopAnswersTheUnregistersChallengeOnce) {
  const struct {
    const char* what;
    bool sent;                               // the signalling service takes the answer
    std::function<void(Rig&)> after_answer;  // the registrar's side
    bool until_time_out;                     // the stop ends at the unregister's time-out
    const char* result;
  } cases[] = {
      {"confirmed", true, [](Rig& r) { r.signalling.report(st_protocol_unregister_ok, nullptr); }, false,
       "stop: the registrar confirmed the unregister"},
      {"refused", true, [](Rig& r) { r.signalling.report(st_protocol_unregister_fail, nullptr); }, false,
       "stop: the unregister failed"},
      {"challenged again", true, [](Rig& r) { r.challenge("\"stop-nonce-2\""); }, false,
       "stop: the registrar refused the unregister's credentials"},
      {"not answered", true, [](Rig&) {}, true, "stop: the unregister was not confirmed in time"},
      {"answer not taken", false, [](Rig&) {}, false, "stop: the unregister's answer was not sent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kcltest::LogCapture log;
    Rig rig;
    rig.start();
    rig.login();
    rig.challenge("\"login-nonce\"");
    // Named strings, because the pair below holds views of them; they are also what the stop's
    // answer is compared with.
    const std::string cookie_name = "K-Cookie", cookie = "K=v=1&n=alice; T=z=t0";
    tag_st_pair answer[1] = {{st_protocol::view_of(cookie_name), st_protocol::view_of(cookie)}};
    st_auth_response auth;
    // Number of pairs, size of one pair and where they start.
    auth.headers = {1, sizeof(tag_st_pair), answer};
    st_reg_auth_response(rig.handle, &auth);
    rig.run();
    rig.register_ok(443);
    ASSERT_EQ(rig.codes(), (std::vector<int>{3, 1}));
    // Set only now, so that the login's own answer above still went through.
    rig.signalling.answer("register_auth_response", c.sent);

    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
      st_reg_stop(rig.handle);
      stopped = true;
    });
    // The machine runs on this thread: serve it while the stop waits. The
    // clock stands still unless a case waits for the time-out.
    fnd::RunLoop::main().runUntil([&] { return rig.signalling.count("unregister") == 1; }, fnd::Ms(5000));
    rig.advance(100);
    rig.challenge("\"stop-nonce\"");
    // One answer for the login and one that the machine gave itself; the owner was not asked.
    EXPECT_EQ(rig.signalling.count("register_auth_response"), 2);
    EXPECT_EQ(rig.signalling.auth_response_headers().back(),
              (std::vector<std::pair<std::string, std::string>>{{cookie_name, cookie}}));
    c.after_answer(rig);
    if (c.until_time_out) {
      // The challenge did not restart the time-out the stop began with.
      rig.advance(399);
      EXPECT_FALSE(stopped);
      rig.advance(1);
    }
    // Remembers whether the stop ended by itself, since the lines after it may help it along and
    // stopped would then be true in any case.
    const bool ended = fnd::RunLoop::main().runUntil([&] { return stopped.load(); }, fnd::Ms(5000));
    if (!ended) rig.advance(500);  // only so that the stopping thread can be joined
    fnd::RunLoop::main().runUntil([&] { return stopped.load(); }, fnd::Ms(5000));
    stopper.join();
    EXPECT_TRUE(ended);
    // Still 2 in the case that is challenged again: the second challenge ends the stop instead of
    // getting the same answer once more.
    EXPECT_EQ(rig.signalling.count("register_auth_response"), 2);
    EXPECT_EQ(rig.signalling.count("unregister"), 1);
    EXPECT_EQ(rig.codes(), (std::vector<int>{3, 1}));  // nothing reported for the stop
    EXPECT_TRUE(log.contains(c.result)) << log.text();
    // No answer of the registrar may reach the clean-up state as an event it does not handle.
    EXPECT_FALSE(log.contains("state_register_stop_cleanup: UNHANDLED-EVENT"));
    for (int t = 0; t < 4; ++t) EXPECT_FALSE(rig.sys().has_timer(t)) << t;
  }
}

// A stop that arrives between the logout's time-out and its clean-up takes the clean-up over, so
// the owner gets no result for the logout.
TEST(RegCourses, StopDuringTheTimeoutCleanupEndsIdle) {
  Rig rig;
  rig.registered();
  st_reg_logout(rig.handle);
  rig.run();
  // The unregister timer fires; the clean-up is queued; a stop overtakes it.
  rig.post(ev::ev_unregister_timeout());
  rig.post(ev::stop(), true);
  rig.run();
  // No code 6: the clean-up became the stop's.
  EXPECT_EQ(rig.codes(), std::vector<int>{1});
  // The time-out was posted by hand and the clock never moved, so the real unregister timer was
  // still set; the clean-up has to end it.
  EXPECT_FALSE(rig.sys().has_timer(2));
}

// A destroy in the middle of a login, without a stop before it, must also end the timers.
TEST(RegCourses, DestroyStopsEveryTimer) {
  kcltest::LogCapture log;
  Rig rig;
  rig.start();
  rig.login();  // the login timer runs
  ASSERT_TRUE(rig.sys().has_timer(0));
  st_reg_destroy(rig.handle);
  rig.handle = nullptr;
  // Three times the login's 20 s, so the timer would surely have come due.
  rig.advance(60'000);  // a timer left behind would fire into the released service
  EXPECT_FALSE(log.contains("the service is corrupted"));
  EXPECT_FALSE(log.contains("g_st_LoginCallback"));
}

// The signalling service may report a code without the data it needs, or a code unknown here.
// Neither may change the state or reach the owner.
TEST(RegCourses, CodesWithoutDataAndUnknownCodesPostNothing) {
  kcltest::LogCapture log;
  Rig rig;
  rig.registered();
  rig.signalling.report(st_protocol_register_auhenticating, nullptr);
  rig.signalling.report(st_protocol_register_connection_fail, nullptr);
  rig.signalling.report(st_protocol_network_connected, nullptr);
  rig.signalling.report(99, nullptr);
  rig.run();
  EXPECT_TRUE(log.contains("***st_protocol_register_auhenticating Data Error"));
  EXPECT_TRUE(log.contains("*** st_protocol_register_connection_fail Data Error"));
  // Only the login's report is there: the connection failure without data was not taken for a lost
  // connection, which would have added a 4.
  EXPECT_EQ(rig.codes(), std::vector<int>{1});
}

}  // namespace
