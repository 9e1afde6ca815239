// Whole calls against scripted sipp peers on 127.0.0.1, over the real
// transport and connection engine: a callee that answers, one that only
// rings, one that stays silent, and a caller that calls and hangs up.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "source_tree.h"
#include "support/call_fixture.h"
#include "support/sipp_peer.h"
#include "support/scenario.h"

namespace {

using sttest::CallFixture;
using sttest::Login;
using sttest::Report;
using sttest::Reports;
using sttest::SippPeer;
using Codes = std::vector<int>;

Login login_at(const SippPeer& peer) {
  Login l;
  l.address = "127.0.0.1";
  l.port = peer.port();
  return l;
}

// The codes of the calls: sipp closes the connection when its scenario
// ends, which the run loop reports as a lost connection (code 3).
Codes call_codes(const std::vector<Report>& reports) {
  Codes out;
  for (int code : Reports::codes(reports)) {
    if (code != st_protocol_register_connection_fail) out.push_back(code);
  }
  return out;
}

class CallPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SippPeer::installed()) GTEST_SKIP() << "sipp is not installed";
  }
};

TEST_F(CallPeer, OutgoingCallToAnAnsweringCallee) {
  SippPeer peer;
  ASSERT_TRUE(peer.start(scenario("callee_answers.xml")));
  CallFixture f(true, false);
  f.start_stack(login_at(peer));
  void* s = f.call();
  auto reports = f.wait_reports(3);
  ASSERT_EQ(Reports::codes(reports),
            (Codes{st_protocol_session_trying, st_protocol_session_ringing, st_protocol_session_connected}));
  EXPECT_EQ(reports[2].session_timer, 900);
  EXPECT_EQ(reports[2].medias, 1u);
  ASSERT_TRUE(st_protocol_acknowledge_outgoing_session(f.handle, s));
  ASSERT_TRUE(st_protocol_send_session_timer(f.handle, s));
  EXPECT_EQ(Reports::codes(f.wait_reports(1)), (Codes{st_protocol_session_timer_ok}));
  int context = 0;
  rmp::custom_params custom;
  custom.contents.set_param(std::string("hello"), "k-chat", "");
  f.op([&](st_protocol_rsip_sess_utl& u) { u.send_custom_message(f.handle, s, custom, &context); });
  reports = f.wait_reports(1);
  ASSERT_EQ(Reports::codes(reports), (Codes{st_protocol_session_custom_msg_ok}));
  EXPECT_EQ(reports[0].context, &context);
  st_protocol_set_callstat_handle(f.handle, s, f.callstat);
  ASSERT_TRUE(st_protocol_terminate_session(f.handle, s, false));
  EXPECT_EQ(call_codes(f.wait_reports(1)), (Codes{st_protocol_session_terminate_ok}));
  EXPECT_EQ(peer.exit_status(), 0) << peer.errors();
  st_protocol_destroy_session_handle(f.handle, s);
}

TEST_F(CallPeer, RingingCallIsCancelled) {
  SippPeer peer;
  ASSERT_TRUE(peer.start(scenario("callee_rings_without_answer.xml")));
  CallFixture f(true, false);
  f.start_stack(login_at(peer));
  void* s = f.call();
  EXPECT_EQ(Reports::codes(f.wait_reports(1)), (Codes{st_protocol_session_ringing}));
  ASSERT_TRUE(st_protocol_terminate_session(f.handle, s, false));
  EXPECT_EQ(call_codes(f.wait_reports(1)), (Codes{st_protocol_session_terminate_ok}));
  // The 487 reports nothing more; the stack acknowledges it.
  EXPECT_EQ(peer.exit_status(), 0) << peer.errors();
  EXPECT_TRUE(call_codes(f.reports.take()).empty());
}

TEST_F(CallPeer, SilentCalleeEndsWithTimerB) {
  fnd::ManualClock clock;
  SippPeer peer;
  ASSERT_TRUE(peer.start(scenario("callee_stays_silent.xml")));
  CallFixture f(true, false);
  f.start_stack(login_at(peer));
  void* s = f.call();
  // Let the INVITE reach the peer, on the real network thread.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  clock.advance(fnd::Ms(16000));
  std::vector<Report> reports;
  for (int i = 0; i < 200 && reports.size() < 2; ++i) {
    fnd::RunLoop::main().runFor(fnd::Ms(0));
    f.settle();
    auto more = f.reports.take();
    reports.insert(reports.end(), more.begin(), more.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(Reports::codes(reports), (Codes{st_protocol_register_connection_fail, st_protocol_session_connect_fail}));
  EXPECT_EQ(reports[1].session, s);
  EXPECT_EQ(reports[1].status, 408);
}

TEST_F(CallPeer, IncomingCallAnsweredAndHungUpByTheCaller) {
  SippPeer peer;
  ASSERT_TRUE(peer.start(scenario("caller_calls_and_hangs_up.xml")));
  CallFixture f(true, false);
  ASSERT_TRUE(f.reg(login_at(peer)));
  auto reports = f.wait_reports(2);
  ASSERT_EQ(Reports::codes(reports), (Codes{st_protocol_register_ok, st_protocol_register_incoming_session}));
  void* s = reports[1].session;
  EXPECT_EQ(reports[1].users, (std::vector<std::string>{"alice", "", "carol", "Carol"}));
  EXPECT_EQ(reports[1].medias, 1u);
  st_protocol_set_callstat_handle(f.handle, s, f.callstat);
  f.op([&](st_protocol_rsip_sess_utl& u) {
    u.alert_invite(f.handle, s, sttest::call_params(), false);
    u.accept_invite(f.handle, s, sttest::call_params());
  });
  reports = f.wait_reports(2);
  ASSERT_EQ(call_codes(reports), (Codes{st_protocol_session_acknowledge, st_protocol_session_terminate}));
  EXPECT_EQ(reports[1].session, s);
  EXPECT_EQ(peer.exit_status(), 0) << peer.errors();
}

// The peers check what other software relies on: the Contact of the 180 and
// 200, and in-dialog requests through the route set (each side of the call).
TEST_F(CallPeer, AnswersNameTheCalleeAndItsByeFollowsTheRouteSet) {
  SippPeer peer;
  ASSERT_TRUE(peer.start(scenario("caller_checks_dialog_addressing.xml")));
  CallFixture f(true, false);
  ASSERT_TRUE(f.reg(login_at(peer)));
  auto reports = f.wait_reports(2);
  ASSERT_EQ(Reports::codes(reports), (Codes{st_protocol_register_ok, st_protocol_register_incoming_session}));
  void* s = reports[1].session;
  f.op([&](st_protocol_rsip_sess_utl& u) {
    u.alert_invite(f.handle, s, sttest::call_params(), false);
    u.accept_invite(f.handle, s, sttest::call_params());
  });
  ASSERT_EQ(call_codes(f.wait_reports(1)), (Codes{st_protocol_session_acknowledge}));
  ASSERT_TRUE(st_protocol_terminate_session(f.handle, s, false));
  EXPECT_EQ(call_codes(f.wait_reports(1)), (Codes{st_protocol_session_terminate_ok}));
  EXPECT_EQ(peer.exit_status(), 0) << peer.errors();
}

// The callee's two phones both answer; the scenario checks the wire: the
// strangers' requests refused before the answer, both answers acknowledged,
// the second phone's dialog ended at once, each copy of the first answer
// acknowledged again, and a final answer to every request inside the call.
TEST_F(CallPeer, ForkedAnswersCopiesAndRequestsInsideTheCall) {
  SippPeer peer;
  ASSERT_TRUE(peer.start(scenario("callee_forks_and_repeats.xml")));
  CallFixture f(true, false);
  f.start_stack(login_at(peer));
  void* s = f.call();
  auto reports = f.wait_reports(5);
  ASSERT_EQ(call_codes(reports), (Codes{st_protocol_session_trying, st_protocol_session_ringing,
                                        st_protocol_session_ringing, st_protocol_session_custom_msg,
                                        st_protocol_session_connected}))
      << peer.log();
  ASSERT_TRUE(st_protocol_acknowledge_outgoing_session(f.handle, s));
  // Only the first phone's BYE at the end is the call's.
  reports = f.wait_reports(1);
  EXPECT_EQ(call_codes(reports), (Codes{st_protocol_session_terminate}));
  EXPECT_EQ(peer.exit_status(), 0) << peer.errors() << peer.log();
  st_protocol_destroy_session_handle(f.handle, s);
}

TEST_F(CallPeer, CallersAckAndByeFollowTheAnswersRouteSet) {
  SippPeer peer;
  ASSERT_TRUE(peer.start(scenario("callee_answers_through_proxies.xml")));
  CallFixture f(true, false);
  f.start_stack(login_at(peer));
  void* s = f.call();
  ASSERT_EQ(call_codes(f.wait_reports(1)), (Codes{st_protocol_session_connected}));
  ASSERT_TRUE(st_protocol_acknowledge_outgoing_session(f.handle, s));
  ASSERT_TRUE(st_protocol_terminate_session(f.handle, s, false));
  EXPECT_EQ(call_codes(f.wait_reports(1)), (Codes{st_protocol_session_terminate_ok}));
  EXPECT_EQ(peer.exit_status(), 0) << peer.errors();
  st_protocol_destroy_session_handle(f.handle, s);
}

}  // namespace
