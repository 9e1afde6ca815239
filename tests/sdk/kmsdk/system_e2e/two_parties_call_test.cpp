// Alice calls bob through the SDK systems' own requests: the call is created
// and placed on alice's service, bob's application acknowledges and accepts
// the call its callback announced, each side acknowledges state 5; alice
// hangs up and both handles are destroyed.
#include <algorithm>
#include <memory>

#include "two_parties_call_rig.h"

namespace {

namespace evc = kmsdk::fsm::event;
using e2erig::SystemTwoPartiesCall;

TEST_F(SystemTwoPartiesCall, AliceCallsBobAndHangsUp) {
  std::shared_ptr<kmsdk::outgoing_session> call;
  void* b = nullptr;
  ASSERT_NO_FATAL_FAILURE(connect_call(call, b));
  void* const a = call.get();

  ASSERT_TRUE(hang_up(alice, call, bob, b)) << proxy.log();

  // Alice: the placed call's states in order, the talk indications on and
  // off, its statistics (code 8) before the last state.
  const std::vector<std::string> alice_codes = alice.app.of(a);
  const std::vector<std::string> bob_codes = bob.app.of(b);
  auto without_info = [](std::vector<std::string> v) {
    std::erase_if(v, [](const std::string& c) { return c.rfind("6(", 0) == 0 && c != "6(44)"; });
    return v;
  };
  EXPECT_EQ(without_info(alice_codes),
            (std::vector<std::string>{"6(44)", "5(1)", "5(2)", "5(4)", "5(5)", "5(6)", "14(1)", "13(1)", "14(0)",
                                      "13(0)", "5(10)", "8(0)", "5(11)"}));
  // Bob: the new call announced first (its handle comes with it), then the
  // call's own reports through the SDK queue.
  EXPECT_EQ(without_info(bob_codes),
            (std::vector<std::string>{"7(1)", "6(44)", "5(3)", "5(5)", "5(6)", "14(1)", "13(1)", "14(0)", "13(0)",
                                      "5(10)", "8(0)", "5(11)"}));
  for (auto* p : {&alice, &bob}) {
    evc::api::destroy_session d;
    d.session = static_cast<kmsdk::session_base*>(p == &alice ? a : b);
    p->svc->get_queue().post(d);
  }
  ASSERT_TRUE(until([&] { return alice.svc->get_system()->sessions->count() == 0 &&
                                 bob.svc->get_system()->sessions->count() == 0; }));
}

// Keys alice sends during the call travel as telephone events in her RTP
// and reach bob's application as code 4 kind 4, in order; the voice engines
// tick as the rig turns the manual clock, so the media really flows.
TEST_F(SystemTwoPartiesCall, KeysTheCallerSendsReachTheCalleeAsDigits) {
  std::shared_ptr<kmsdk::outgoing_session> call;
  void* b = nullptr;
  ASSERT_NO_FATAL_FAILURE(connect_call(call, b));
  auto send = [&](int digit) {
    alice.svc->get_queue().post(evc::session_api_call_t<evc::api::send_dtmf>(
        static_cast<kmsdk::session_base*>(call.get()), evc::api::send_dtmf(digit)));
  };
  // Keys sent before the media path has settled may be lost on the way: a
  // first key is repeated until bob has one.
  ASSERT_TRUE(until([&] { return alice.app.has_info(call.get(), 50) && bob.app.has_info(b, 50); }));
  for (int i = 0; i < 10 && bob.app.digits(b).empty(); ++i) {
    send(5);
    for (int t = 0; t < 50 && bob.app.digits(b).empty(); ++t) turn();
  }
  ASSERT_FALSE(bob.app.digits(b).empty()) << ::testing::PrintToString(bob.app.of(b));
  for (int t = 0; t < 100; ++t) turn();
  const size_t before = bob.app.digits(b).size();
  for (int digit : {9, 0, 10}) send(digit);
  EXPECT_TRUE(until([&] { return bob.app.digits(b).size() >= before + 3; })) << ::testing::PrintToString(bob.app.of(b));
  const std::vector<int> all = bob.app.digits(b);
  EXPECT_EQ(std::vector<int>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()), (std::vector<int>{9, 0, 10}));
  ASSERT_TRUE(hang_up(alice, call, bob, b)) << proxy.log();
}

// Alice's service is stopped in the middle of the call: one final report,
// the call ended, and kamailio takes alice's unregistration.
TEST_F(SystemTwoPartiesCall, StoppingDuringACallReportsOnceAndUnregisters) {
  std::shared_ptr<kmsdk::outgoing_session> call;
  void* b = nullptr;
  ASSERT_NO_FATAL_FAILURE(connect_call(call, b));
  stop(alice);
  int finals = 0;
  for (const auto& r : alice.app.system_reports()) finals += r.code == 10;
  EXPECT_EQ(finals, 1);
  EXPECT_EQ(alice.app.system_reports().back().code, 10);
  bool unregistered = false;
  for (const auto& r : registers_of(alice)) unregistered |= r.expires == "0";
  EXPECT_TRUE(unregistered) << proxy.log();
  // Bob's side of the call is released.
  EXPECT_TRUE(until([&] { return bob.app.has_state(b, 11); })) << ::testing::PrintToString(bob.app.of(b));
}

// Carol calls bob while he talks with alice: bob acknowledges and accepts
// carol's call; his acknowledgement of it holds alice's call first, and the
// held state (7) lets carol's call connect. Bob's hold is a re-INVITE from
// the callee, addressed to alice's "alice/r1" through kamailio.
TEST_F(SystemTwoPartiesCall, ASecondCallHoldsTheFirstBeforeItConnects) {
  std::shared_ptr<kmsdk::outgoing_session> call;
  void* b = nullptr;
  ASSERT_NO_FATAL_FAILURE(connect_call(call, b));
  ASSERT_NO_FATAL_FAILURE(build(carol));
  ASSERT_NO_FATAL_FAILURE(log_in(carol));
  auto second = place(carol, "bob");
  void* const c = second.get();
  void* b2 = nullptr;
  ASSERT_TRUE(until([&] { return (b2 = announced_call(bob, b)) != nullptr; })) << proxy.log();
  post_to_call<evc::api::incoming_ack>(bob, b2);
  ASSERT_TRUE(until([&] { return bob.app.has_state(b2, 3); })) << proxy.log();
  post_to_call<evc::api::accept_incoming>(bob, b2);
  ASSERT_TRUE(until([&] { return carol.app.has_state(c, 5) && bob.app.has_state(b2, 5); })) << proxy.log();
  post_connect_ack(carol, c);
  post_connect_ack(bob, b2);
  ASSERT_TRUE(until([&] { return bob.app.has_state(b2, 6) && carol.app.has_state(c, 6); }))
      << ::testing::PrintToString(bob.app.of(b)) << ::testing::PrintToString(bob.app.of(b2));
  // Alice's call was held before carol's connected, and not ended.
  const auto first = bob.app.of(b);
  const auto second_at_bob = bob.app.of(b2);
  EXPECT_NE(std::find(first.begin(), first.end(), "5(7)"), first.end()) << ::testing::PrintToString(first);
  EXPECT_EQ(std::find(first.begin(), first.end(), "5(10)"), first.end()) << ::testing::PrintToString(first);
  size_t held_at = 0, connected_at = 0;
  const auto all = bob.app.seen();
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i].session == b && all[i].code == 5 && all[i].value == 7 && !held_at) held_at = i + 1;
    if (all[i].session == b2 && all[i].code == 5 && all[i].value == 6 && !connected_at) connected_at = i + 1;
  }
  EXPECT_LT(held_at, connected_at);
  // Alice learnt of the hold from bob's re-INVITE: remote hold (info 1).
  void* const a = call.get();
  EXPECT_TRUE(until([&] {
    const auto at_alice = alice.app.of(a);
    return std::find(at_alice.begin(), at_alice.end(), "6(1)") != at_alice.end();
  })) << ::testing::PrintToString(alice.app.of(a));
}

}  // namespace
