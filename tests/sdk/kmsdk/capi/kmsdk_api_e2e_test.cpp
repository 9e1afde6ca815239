// Alice calls bob through kamailio with nothing but the SDK's C functions:
// both services made by kmsdk_create, their callbacks registered, started
// and the challenges answered; alice creates and places a session to bob,
// bob acknowledges and accepts it, both acknowledge state 5; alice hangs up,
// both destroy their sessions, stop, unregister and release the services.
#include <atomic>
#include <cstring>
#include <thread>

#include "../system_e2e/two_parties_rig.h"
#include "kmsdk/kmsdk.h"
#include "kmsdk_c_party.h"

namespace {

class KmsdkCInterfaceCall : public e2erig::SystemTwoParties {
 protected:
  void SetUp() override {
    SystemTwoParties::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The rig's own services stand down: the C functions make their own.
    alice.svc.reset();
    bob.svc.reset();
  }
  void TearDown() override {
    for (auto* h : {alice_h, bob_h}) kmsdk_destroy(h);
    SystemTwoParties::TearDown();
  }

  tag_service_handle* create(e2erig::E2eParty& p) {
    tag_service_handle* h = kmsdkc::create(p.user, p.user + "/r1");
    kmsdk_register_callback(h, &e2erig::CallApp::on_report, &p.app);
    return h;
  }
  // Started, challenged, answered with the account's cookies, logged in.
  void log_in(e2erig::E2eParty& p, tag_service_handle* h) {
    kmsdk_start(h);
    ASSERT_TRUE(reports_reach(p, 2)) << proxy.log();
    kmsdkc::answer_challenge(h, p.user);
    ASSERT_TRUE(reports_reach(p, 4)) << proxy.log();
  }
  void stop_c(tag_service_handle* h) {
    std::atomic<bool> done{false};
    std::thread stopper([&] {
      kmsdk_stop(h);
      done = true;
    });
    until([&] { return done.load(); });
    stopper.join();
  }

  tag_service_handle* alice_h = nullptr;
  tag_service_handle* bob_h = nullptr;
};

TEST_F(KmsdkCInterfaceCall, AliceCallsBobAndHangsUp) {
  alice_h = create(alice);
  bob_h = create(bob);
  ASSERT_NE(alice_h, nullptr);
  ASSERT_NE(bob_h, nullptr);
  ASSERT_NO_FATAL_FAILURE(log_in(alice, alice_h));
  ASSERT_NO_FATAL_FAILURE(log_in(bob, bob_h));

  const std::string remote = "bob";
  kmsdk_session_create_info info{};
  info.kind = 1;
  info.remote_identity = kmsdkc::text(remote);
  void* const a = kmsdk_create_session(alice_h, &info);
  ASSERT_NE(a, nullptr);
  kmsdk_initiate_outgoing_session(alice_h, a);

  void* b = nullptr;
  ASSERT_TRUE(until([&] {
    for (const auto& r : bob.app.seen())
      if (r.code == 7) b = r.session;
    return b != nullptr;
  })) << proxy.log();
  kmsdk_incoming_ack(bob_h, b);
  ASSERT_TRUE(until([&] { return alice.app.has_state(a, 4) && bob.app.has_state(b, 3); })) << proxy.log();
  kmsdk_accept_incoming(bob_h, b);
  ASSERT_TRUE(until([&] { return alice.app.has_state(a, 5) && bob.app.has_state(b, 5); })) << proxy.log();
  kmsdk_connect_ack(alice_h, a, 1);
  kmsdk_connect_ack(bob_h, b, 1);
  ASSERT_TRUE(until([&] { return alice.app.has_state(a, 6) && bob.app.has_state(b, 6); })) << proxy.log();

  kmsdk_hangup(alice_h, a);
  ASSERT_TRUE(until([&] { return alice.app.has_state(a, 11) && bob.app.has_state(b, 11); })) << proxy.log();
  kmsdk_destroy_session(alice_h, a);
  kmsdk_destroy_session(bob_h, b);
  for (tag_service_handle* h : {alice_h, bob_h}) {
    stop_c(h);
    kmsdk_unregister_callback(h, &e2erig::CallApp::on_report, h == alice_h ? &alice.app : &bob.app);
  }
  // Nothing reaches an application after its removal returned.
  const size_t alice_seen = alice.app.seen().size(), bob_seen = bob.app.seen().size();
  for (tag_service_handle** h : {&alice_h, &bob_h}) {
    kmsdk_destroy(*h);
    *h = nullptr;
  }
  EXPECT_EQ(alice.app.seen().size(), alice_seen);
  EXPECT_EQ(bob.app.seen().size(), bob_seen);

  // Alice: her login, the placed call's states in order, the talk
  // indications on and off, the end, the statistics and her final report.
  const auto codes = [](e2erig::CallApp& app, const void* s) {
    std::vector<std::string> v = app.of(s);
    std::erase_if(v, [](const std::string& c) { return c.rfind("6(", 0) == 0 && c != "6(44)"; });
    return v;
  };
  EXPECT_EQ(codes(alice.app, a), (std::vector<std::string>{"6(44)", "5(1)", "5(2)", "5(4)", "5(5)", "5(6)", "14(1)",
                                                           "13(1)", "14(0)", "13(0)", "5(10)", "8(0)", "5(11)"}));
  EXPECT_EQ(codes(bob.app, b), (std::vector<std::string>{"7(1)", "6(44)", "5(3)", "5(5)", "5(6)", "14(1)", "13(1)",
                                                         "14(0)", "13(0)", "5(10)", "8(0)", "5(11)"}));
  EXPECT_EQ(alice.app.system_reports().back().code, 10);
  EXPECT_EQ(bob.app.system_reports().back().code, 10);
}

}  // namespace
