// End to end through kamailio on 127.0.0.1: alice registers with digest,
// refreshes and unregisters; subscribes to "billing" at a sipp notifier
// behind the proxy; calls bob (a registered sipp callee) and is called by a
// sipp caller; and cancels a ringing call.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "source_tree.h"
#include "support/call_fixture.h"
#include "support/kamailio_peer.h"
#include "support/sipp_peer.h"
#include "support/scenario.h"

namespace {

using sttest::CallFixture;
using sttest::KamailioPeer;
using sttest::Login;
using sttest::Report;
using sttest::Reports;
using sttest::SippPeer;
using Codes = std::vector<int>;

// Of each request line of `method` in a proxy log, what the first group of
// `rest` (the line after the method) matched.
std::vector<std::string> logged_requests(const std::string& log, const std::string& method, const std::string& rest) {
  std::vector<std::string> out;
  std::istringstream in(log);
  std::string line;
  const std::regex pattern("request " + method + " " + rest);
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, pattern)) out.push_back(m[1]);
  }
  return out;
}

// Registers alice with digest at the proxy on `port`: code 2, the answer, code 0.
std::vector<Report> register_alice_at(CallFixture& f, uint16_t port) {
  std::vector<Report> out;
  Login l;
  l.address = "127.0.0.1";
  l.port = port;
  if (!f.reg(l)) return out;
  out = f.wait_reports(1);
  if (out.size() != 1 || out[0].code != st_protocol_register_auhenticating) return out;
  st_auth_response auth;
  st_protocol_register_auth_response(f.handle, &auth);
  auto more = f.wait_reports(1);
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

// Registers bob at the proxy on `proxy_port` for a callee that will listen
// on `port`.
bool register_bob_at(uint16_t proxy_port, uint16_t port) {
  SippPeer reg;
  SippPeer::Options o;
  o.remote = "127.0.0.1:" + std::to_string(proxy_port);
  o.extra = {"-key", "contact_port", std::to_string(port)};
  return reg.start(scenario("callee_registers.xml"), o) && reg.exit_status() == 0;
}

class Proxy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!KamailioPeer::installed() || !SippPeer::installed()) return;
    // Held from the proxy's start until the suite ends; the notifier listens beside it.
    notifier_port_ = new testfakes::HeldPort(testfakes::PortKind::Tcp);
    proxy_ = new KamailioPeer();
    if (!proxy_->start("sip:127.0.0.1:" + std::to_string(notifier_port_->port()) + ";transport=tcp")) {
      delete proxy_;
      proxy_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    delete proxy_;
    proxy_ = nullptr;
    delete notifier_port_;
    notifier_port_ = nullptr;
  }
  void SetUp() override {
    if (!KamailioPeer::installed() || !SippPeer::installed()) GTEST_SKIP() << "kamailio or sipp is not installed";
    ASSERT_NE(proxy_, nullptr) << "kamailio did not start";
  }

  static std::string proxy_address() { return "127.0.0.1:" + std::to_string(proxy_->port()); }

  static std::vector<Report> register_alice(CallFixture& f) { return register_alice_at(f, proxy_->port()); }
  // Registers bob at the proxy for a callee that will listen on `port`.
  static bool register_bob(uint16_t port) { return register_bob_at(proxy_->port(), port); }

  // Request lines the proxy logged for `method`: "cseq=N callid=X".
  static std::vector<std::string> logged(const std::string& method) {
    return logged_requests(proxy_->log(), method, "\\S+ (cseq=\\d+ callid=\\S+)");
  }

  static KamailioPeer* proxy_;
  static testfakes::HeldPort* notifier_port_;
};

KamailioPeer* Proxy::proxy_ = nullptr;
testfakes::HeldPort* Proxy::notifier_port_ = nullptr;

TEST_F(Proxy, RegistrationRefreshAndUnregister) {
  CallFixture f(false, false);
  auto reports = register_alice(f);
  ASSERT_EQ(Reports::codes(reports), (Codes{st_protocol_register_auhenticating, st_protocol_register_ok}))
      << proxy_->log();
  EXPECT_EQ(reports[1].headers["K-Ping-Expires"], "1800");
  EXPECT_EQ(reports[1].headers["K-Keepalive"], "min=90;max=900");
  EXPECT_EQ(reports[1].headers["K-Keepalive-Expires"], "270");
  const size_t infos_before = logged("INFO").size();
  ASSERT_TRUE(st_protocol_register_refresh(f.handle));
  ASSERT_TRUE(st_protocol_register_refresh(f.handle));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(f.reports.take().empty());
  auto infos = logged("INFO");
  ASSERT_EQ(infos.size(), infos_before + 2) << proxy_->log();
  const std::string id_1 = infos[infos_before].substr(infos[infos_before].find("callid="));
  EXPECT_EQ(infos[infos_before].rfind("cseq=1 ", 0), 0u);
  EXPECT_EQ(infos[infos_before + 1], "cseq=2 " + id_1);
  // The proxy challenges the unregistering REGISTER as well.
  ASSERT_TRUE(st_protocol_unregister(f.handle));
  ASSERT_EQ(Reports::codes(f.wait_reports(1)), (Codes{st_protocol_register_auhenticating}));
  st_auth_response auth;
  ASSERT_TRUE(st_protocol_register_auth_response(f.handle, &auth));
  EXPECT_EQ(Reports::codes(f.wait_reports(1)), (Codes{st_protocol_unregister_ok})) << proxy_->log();
}

TEST_F(Proxy, BillingSubscriptionIsNotified) {
  SippPeer notifier;
  SippPeer::Options o;
  o.port = notifier_port_->port();
  ASSERT_TRUE(notifier.start(scenario("notifier_sends_billing.xml"), o));
  CallFixture f(false, false);
  ASSERT_EQ(register_alice(f).size(), 2u);
  st_subscribe_params params;
  const std::string event = "billing";
  params.event = kcl::to_pod(event);
  params.expires = 3600;
  void* subscription = st_protocol_create_subscription(f.handle, &params);
  ASSERT_NE(subscription, nullptr);
  ASSERT_TRUE(st_protocol_subscribe(f.handle, subscription));
  auto reports = f.wait_reports(2);
  ASSERT_EQ(Reports::codes(reports), (Codes{st_protocol_subscribe_ok, st_protocol_subscribe_notification}))
      << proxy_->log();
  EXPECT_EQ(reports[1].subscription, subscription);
  EXPECT_EQ(reports[1].headers["K-Billing-Id"], "42");
  EXPECT_EQ(notifier.exit_status(), 0) << notifier.errors();
  st_protocol_destroy_subscription(f.handle, subscription);
}

TEST_F(Proxy, AliceCallsBob) {
  testfakes::HeldPort held_bob_port(testfakes::PortKind::Tcp);  // until bob's sipp listens
  const uint16_t bob_port = held_bob_port.port();
  ASSERT_TRUE(register_bob(bob_port)) << proxy_->log();
  SippPeer bob;
  SippPeer::Options o;
  o.port = bob_port;
  ASSERT_TRUE(bob.start(scenario("callee_answers.xml"), o));
  CallFixture f(false, false);
  ASSERT_EQ(register_alice(f).size(), 2u);
  void* s = f.new_session();
  const auto p = sttest::call_params();
  f.op([&](st_protocol_rsip_sess_utl& u) { u.send_invite(f.handle, s, p); });
  auto reports = f.wait_reports(3);
  ASSERT_EQ(Reports::codes(reports),
            (Codes{st_protocol_session_trying, st_protocol_session_ringing, st_protocol_session_connected}))
      << proxy_->log();
  ASSERT_TRUE(st_protocol_acknowledge_outgoing_session(f.handle, s));
  ASSERT_TRUE(st_protocol_send_session_timer(f.handle, s));
  EXPECT_EQ(Reports::codes(f.wait_reports(1)), (Codes{st_protocol_session_timer_ok}));
  int context = 0;
  rmp::custom_params custom;
  custom.contents.set_param(std::string("hello"), "k-chat", "");
  f.op([&](st_protocol_rsip_sess_utl& u) { u.send_custom_message(f.handle, s, custom, &context); });
  EXPECT_EQ(Reports::codes(f.wait_reports(1)), (Codes{st_protocol_session_custom_msg_ok}));
  st_protocol_set_callstat_handle(f.handle, s, f.callstat);
  ASSERT_TRUE(st_protocol_terminate_session(f.handle, s, false));
  EXPECT_EQ(Reports::codes(f.wait_reports(1)), (Codes{st_protocol_session_terminate_ok}));
  EXPECT_EQ(bob.exit_status(), 0) << bob.errors() << proxy_->log();
  st_protocol_destroy_session_handle(f.handle, s);
}

TEST_F(Proxy, CarolCallsAlice) {
  CallFixture f(true, false);
  ASSERT_EQ(register_alice(f).size(), 2u);
  SippPeer carol;
  SippPeer::Options o;
  o.remote = proxy_address();
  ASSERT_TRUE(carol.start(scenario("caller_calls_through_proxy.xml"), o));
  auto reports = f.wait_reports(1);
  ASSERT_EQ(Reports::codes(reports), (Codes{st_protocol_register_incoming_session})) << proxy_->log();
  void* s = reports[0].session;
  EXPECT_EQ(reports[0].users[2], "carol");
  st_protocol_set_callstat_handle(f.handle, s, f.callstat);
  f.op([&](st_protocol_rsip_sess_utl& u) {
    u.alert_invite(f.handle, s, sttest::call_params(), false);
    u.accept_invite(f.handle, s, sttest::call_params());
  });
  reports = f.wait_reports(2);
  ASSERT_EQ(Reports::codes(reports), (Codes{st_protocol_session_acknowledge, st_protocol_session_terminate}))
      << proxy_->log();
  EXPECT_EQ(carol.exit_status(), 0) << carol.errors() << proxy_->log();
}

TEST_F(Proxy, RingingCallIsCancelled) {
  testfakes::HeldPort held_bob_port(testfakes::PortKind::Tcp);  // until bob's sipp listens
  const uint16_t bob_port = held_bob_port.port();
  ASSERT_TRUE(register_bob(bob_port));
  SippPeer bob;
  SippPeer::Options o;
  o.port = bob_port;
  ASSERT_TRUE(bob.start(scenario("callee_rings_without_answer.xml"), o));
  CallFixture f(false, false);
  ASSERT_EQ(register_alice(f).size(), 2u);
  void* s = f.new_session();
  const auto p = sttest::call_params();
  f.op([&](st_protocol_rsip_sess_utl& u) { u.send_invite(f.handle, s, p); });
  auto reports = f.wait_reports(2);
  ASSERT_EQ(Reports::codes(reports), (Codes{st_protocol_session_trying, st_protocol_session_ringing}))
      << proxy_->log();
  ASSERT_TRUE(st_protocol_terminate_session(f.handle, s, false));
  EXPECT_EQ(Reports::codes(f.wait_reports(1)), (Codes{st_protocol_session_terminate_ok}));
  EXPECT_EQ(bob.exit_status(), 0) << bob.errors() << proxy_->log();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(f.reports.take().empty());
}

// The Request-URIs of the requests of `method` in a proxy log.
std::vector<std::string> request_uris(const std::string& log, const std::string& method) {
  return logged_requests(log, method, "(\\S+) cseq=");
}

// bob is registered on two phones; the proxy rings both and both answer at
// once. Both answers are acknowledged, the phone whose answer came second
// gets a BYE at once (while the call goes on), each through the route set
// to that phone; the call with the first ends with its own BYE.
TEST(ProxyFork, BothPhonesAnswerAndTheSecondIsEndedAtOnce) {
  if (!KamailioPeer::installed() || !SippPeer::installed()) GTEST_SKIP() << "kamailio or sipp is not installed";
  KamailioPeer proxy;
  proxy.record_route = true;
  proxy.defines = {"FORKING"};
  ASSERT_TRUE(proxy.start()) << proxy.log();
  testfakes::HeldPort held_a(testfakes::PortKind::Tcp), held_b(testfakes::PortKind::Tcp);
  const uint16_t port_a = held_a.port(), port_b = held_b.port();
  ASSERT_TRUE(register_bob_at(proxy.port(), port_a)) << proxy.log();
  ASSERT_TRUE(register_bob_at(proxy.port(), port_b)) << proxy.log();
  SippPeer phone_a, phone_b;
  SippPeer::Options o;
  o.port = port_a;
  ASSERT_TRUE(phone_a.start(scenario("callee_answers_at_once.xml"), o));
  o.port = port_b;
  ASSERT_TRUE(phone_b.start(scenario("callee_answers_at_once.xml"), o));
  CallFixture f(false, false);
  ASSERT_EQ(register_alice_at(f, proxy.port()).size(), 2u) << proxy.log();

  void* s = f.new_session();
  const auto p = sttest::call_params();
  f.op([&](st_protocol_rsip_sess_utl& u) { u.send_invite(f.handle, s, p); });
  // The proxy's Trying, then the one answer reported.
  Codes codes;
  auto answered = [&] { return std::count(codes.begin(), codes.end(), st_protocol_session_connected); };
  for (int i = 0; i < 8 && !answered(); ++i) {
    for (int code : Reports::codes(f.wait_reports(1))) codes.push_back(code);
  }
  ASSERT_EQ(answered(), 1) << proxy.log();
  ASSERT_TRUE(st_protocol_acknowledge_outgoing_session(f.handle, s));

  // The second phone's BYE goes out while the call is up: wait for it.
  auto byes = [&] { return request_uris(proxy.log(), "BYE"); };
  for (int i = 0; i < 1000 && byes().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(byes().size(), 1u) << proxy.log();
  const std::string second = byes()[0];
  const bool second_is_b = second.find(":" + std::to_string(port_b)) != std::string::npos;
  EXPECT_TRUE(second_is_b || second.find(":" + std::to_string(port_a)) != std::string::npos) << second;
  EXPECT_EQ(second_is_b ? phone_b.exit_status() : phone_a.exit_status(), 0) << proxy.log();
  f.settle();
  EXPECT_TRUE(f.reports.take().empty());

  // The call with the first phone goes on until this side ends it.
  ASSERT_TRUE(st_protocol_terminate_session(f.handle, s, false));
  EXPECT_EQ(Reports::codes(f.wait_reports(1)), (Codes{st_protocol_session_terminate_ok}));
  EXPECT_EQ(second_is_b ? phone_a.exit_status() : phone_b.exit_status(), 0) << proxy.log();
  ASSERT_EQ(byes().size(), 2u);
  EXPECT_NE(byes()[1], second);
  // Each phone's answer was acknowledged at that phone.
  const auto acks = request_uris(proxy.log(), "ACK");
  for (uint16_t port : {port_a, port_b}) {
    EXPECT_EQ(std::count_if(acks.begin(), acks.end(),
                            [&](const std::string& uri) { return uri.find(":" + std::to_string(port)) != std::string::npos; }),
              1)
        << port << "\n" << proxy.log();
  }
  st_protocol_destroy_session_handle(f.handle, s);
}

}  // namespace
