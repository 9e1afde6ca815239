// Whole calls through kamailio on loopback over the real signalling service,
// with alice registered through the registration service; the test plays the
// session layer that owns the call-session services. Callees and callers are
// sipp scenarios registered at (or calling through) the proxy. Timers run on
// the manual clock, moved only while no transaction waits on sipp, unless a
// test means that transaction to time out.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include "kamailio_peer.h"
#include "kcl/callstat.h"
#include "kcl/settings.h"
#include "log_capture.h"
#include "net_clock.h"
#include "st_protocol/records.h"
#include "session_rig.h"
#include "signed_in_client.h"
#include "sipp_peer.h"
#include "st_reg/st_reg.h"

namespace {

using sesstest::Offer;
using sesstest::Owner;
using sesstest::pod;
using sesstest::Report;
using sttest::KamailioPeer;
using sttest::SippPeer;

std::string scenario(const char* name) {
  std::ifstream in(testsupport::sourcePath(std::string("tests/integration/sip/") + name));
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class SessionEndToEnd : public sesstest::SignedInClient {
 protected:
  void SetUp() override {
    if (!KamailioPeer::installed() || !SippPeer::installed()) GTEST_SKIP() << "kamailio or sipp is not installed";
    ASSERT_TRUE(proxy.start());
    start_client(proxy.port());
  }

  std::string server_log() override { return proxy.log(); }

  bool calls(size_t n) {
    return pump([&] { return owner.call.size() >= n; });
  }

  std::string proxy_address() const { return "127.0.0.1:" + std::to_string(proxy.port()); }

  bool register_bob(uint16_t port) {
    SippPeer bob_reg;
    SippPeer::Options o;
    o.remote = proxy_address();
    o.extra = {"-key", "contact_port", std::to_string(port)};
    return bob_reg.start(scenario("callee_registers.xml"), o) && bob_reg.exit_status() == 0;
  }

  // Registers bob at a port of his own, starts his sipp scenario there and
  // has alice call him with an audio offer on `media_port`.
  void call_bob(SippPeer& callee, const char* scenario_file, uint16_t media_port,
                std::vector<std::string> extra = {}) {
    // Held from bob's registration until his sipp listens on it.
    testfakes::HeldPort held_bob_port(testfakes::PortKind::Tcp);
    const uint16_t bob_port = held_bob_port.port();
    ASSERT_TRUE(register_bob(bob_port)) << proxy.log();
    SippPeer::Options o;
    o.port = bob_port;
    o.extra = std::move(extra);
    ASSERT_TRUE(callee.start(scenario(scenario_file), o));
    session = create_call(1);
    ASSERT_NE(session, nullptr);
    st_session_start(session);
    outgoing_offer.emplace(media_port);
    ASSERT_TRUE(st_session_make_outgoing(session, &outgoing_offer->record));
  }

  // Starts the sipp `caller` through the proxy and rings and answers its
  // call with an audio answer on `media_port`.
  void answer_caller(SippPeer& caller, const char* scenario_file, uint16_t media_port) {
    SippPeer::Options o;
    o.remote = proxy_address();
    ASSERT_TRUE(caller.start(scenario(scenario_file), o));
    ASSERT_TRUE(pump([&] { return !owner.incoming.empty(); })) << proxy.log();
    session = answer_incoming();
    ASSERT_NE(session, nullptr);
    st_session_start(session);
    Offer offer(media_port);
    ASSERT_TRUE(st_session_ring_incoming(session, &offer.record));
    ASSERT_TRUE(st_session_accept_incoming(session, &offer.record));
  }

  kcltest::LogCapture log;
  KamailioPeer proxy;
  std::optional<Offer> outgoing_offer;
};

TEST_F(SessionEndToEnd, AliceCallsBobUpdatesRefreshesAndHangsUp) {
  SippPeer callee;
  ASSERT_NO_FATAL_FAILURE(call_bob(callee, "callee_updates_and_refreshes.xml", 7000, {"-key", "proxy_port", std::to_string(proxy.port())}));
  ASSERT_TRUE(calls(3)) << proxy.log() << callee.log();
  ASSERT_EQ(owner.call_codes(), (std::vector<int>{2, 3, 6})) << callee.errors();
  EXPECT_EQ(owner.call[2].media_count, 1u);
  EXPECT_TRUE(log.contains("start_session_timer expire=[45]"));
  EXPECT_TRUE(log.contains("st_protocol_session_connected"));

  // A local media update: re-INVITE, its answer acknowledged, code 18.
  Offer update(7002);
  st_session_local_update(session, &update.record);
  ASSERT_TRUE(calls(4)) << callee.errors();
  EXPECT_EQ(owner.call.back().code, 18);

  // 45 s on, this side refreshes with an UPDATE; bob then sends his own re-INVITE.
  clock.advance(45'000);
  ASSERT_TRUE(calls(5)) << callee.errors() << proxy.log();
  EXPECT_TRUE(log.contains("st_protocol_session_timer_ok"));
  EXPECT_EQ(owner.call.back().code, 20);
  Offer answer(7004);
  st_session_accept_remote_update(session, &answer.record);
  ASSERT_TRUE(calls(6)) << callee.errors();
  EXPECT_EQ(owner.call.back().code, 21);

  // A custom message inside the call.
  static int cookie = 0;
  sesstest::CustomParams message(sesstest::Headers{{"K-Msg-Id", "7"}});
  st_session_send_custom_msg(session, &message.record, &cookie);
  ASSERT_TRUE(calls(7)) << callee.errors();
  EXPECT_EQ(owner.call.back().code, 23);
  EXPECT_EQ(owner.call.back().cookie, &cookie);

  st_session_local_release(session);
  ASSERT_TRUE(calls(8)) << callee.errors();
  EXPECT_EQ(owner.call.back().code, 8);
  EXPECT_EQ(owner.call.back().reason, 2);
  st_session_stop(session);
  EXPECT_TRUE(st_session_destroy(session));
  session = nullptr;
  EXPECT_EQ(callee.exit_status(), 0) << callee.errors() << proxy.log();
}

TEST_F(SessionEndToEnd, ACallerRingsIsAnsweredAndHangsUp) {
  SippPeer caller;
  ASSERT_NO_FATAL_FAILURE(answer_caller(caller, "caller_hangs_up_with_headers.xml", 7010));
  ASSERT_TRUE(calls(2)) << caller.errors() << proxy.log();
  ASSERT_EQ(owner.call_codes(), (std::vector<int>{7, 8}));
  EXPECT_EQ(owner.call[1].reason, 1);
  bool found = false;
  for (const auto& [name, value] : owner.call[1].headers) found |= name == "X-Reason" && value == "caller-done";
  EXPECT_TRUE(found);
  st_session_stop(session);
  EXPECT_TRUE(st_session_destroy(session));
  session = nullptr;
  EXPECT_EQ(caller.exit_status(), 0) << caller.errors() << proxy.log();
}

// Through a proxy that record-routes: the caller (sipp) checks the Contact of
// the ringing and the answer; alice's BYE names the proxy in Route, which the
// proxy logs as it passes the BYE on by it.
class SessionThroughRecordRoute : public SessionEndToEnd {
 protected:
  void SetUp() override {
    proxy.record_route = true;
    SessionEndToEnd::SetUp();
  }
};

TEST_F(SessionThroughRecordRoute, CalleesByeGoesThroughTheProxyByItsRoute) {
  SippPeer caller;
  ASSERT_NO_FATAL_FAILURE(answer_caller(caller, "caller_answered_through_record_route.xml", 7014));
  ASSERT_TRUE(calls(1)) << caller.errors() << proxy.log();
  // The ACK reaches alice before she hangs up.
  ASSERT_TRUE(pump([&] { return proxy.log().find("in-dialog ACK") != std::string::npos; })) << proxy.log();
  st_session_local_release(session);
  ASSERT_TRUE(calls(2)) << caller.errors() << proxy.log();
  EXPECT_EQ(owner.call.back().code, 8);
  const std::regex routed("in-dialog BYE route=<sip:127\\.0\\.0\\.1:" + std::to_string(proxy.port()) + "[^>]*;lr[^>]*>");
  EXPECT_TRUE(std::regex_search(proxy.log(), routed)) << proxy.log();
  st_session_stop(session);
  EXPECT_TRUE(st_session_destroy(session));
  session = nullptr;
  EXPECT_EQ(caller.exit_status(), 0) << caller.errors() << proxy.log();
}

// Through the call server: the relay tokens asked for come back on a 401
// with the token and the peer's user agent; the call to "bob*42" reaches bob
// as a conference call, the INVITE carrying both headers (sipp checks them).
class SessionThroughCallServer : public SessionEndToEnd {
 protected:
  void SetUp() override {
    proxy.call_server = true;
    SessionEndToEnd::SetUp();
  }
};

TEST_F(SessionThroughCallServer, AllocationThenConferenceCall) {
  bob = "bob*42";
  SippPeer callee;
  testfakes::HeldPort held_bob_port(testfakes::PortKind::Tcp);
  const uint16_t bob_port = held_bob_port.port();
  ASSERT_TRUE(register_bob(bob_port)) << proxy.log();
  SippPeer::Options o;
  o.port = bob_port;
  ASSERT_TRUE(callee.start(scenario("callee_joins_conference.xml"), o));
  session = create_call(1);
  ASSERT_NE(session, nullptr);
  st_session_start(session);

  sesstest::CustomParams ask(sesstest::Headers{{"K-Need-Token", "Yes"}, {"K-Token-Num", "1"}});
  ASSERT_TRUE(st_session_allocate(session, &ask.record));
  ASSERT_TRUE(calls(1)) << proxy.log();
  ASSERT_EQ(owner.call[0].code, st_session_allocation_ok) << proxy.log();
  std::map<std::string, std::string> got(owner.call[0].headers.begin(), owner.call[0].headers.end());
  EXPECT_TRUE(std::regex_match(got["K-Token"], std::regex("tok-[0-9a-f]{32}"))) << got["K-Token"];
  EXPECT_EQ(got["K-Peer-User-Agent"], "Korvi Voice,2.0");
  // The 401 is acknowledged on its own call id.
  std::smatch alloc;
  const std::string log_text = proxy.log();
  ASSERT_TRUE(std::regex_search(log_text, alloc, std::regex("allocation (\\S+) tokens=1"))) << log_text;
  ASSERT_TRUE(pump([&] { return proxy.log().find("request ACK sip:bob*42@127.0.0.1:" + std::to_string(proxy.port()) +
                                                  ";transport=tcp cseq=1 callid=" + alloc[1].str()) !=
                                std::string::npos; }))
      << proxy.log();

  outgoing_offer.emplace(7030);
  ASSERT_TRUE(st_session_make_outgoing(session, &outgoing_offer->record));
  ASSERT_TRUE(pump([&] { return owner.call.back().code == 6; })) << callee.errors() << proxy.log();
  EXPECT_TRUE(proxy.log().find("to bob conf-id=42") != std::string::npos) << proxy.log();
  EXPECT_TRUE(std::regex_search(proxy.log(), std::regex("reply 180 INVITE[^]*reply 200 INVITE"))) << proxy.log();
  st_session_local_release(session);
  ASSERT_TRUE(pump([&] { return owner.call.back().code == 8; })) << callee.errors();
  st_session_stop(session);
  EXPECT_TRUE(st_session_destroy(session));
  session = nullptr;
  EXPECT_EQ(callee.exit_status(), 0) << callee.errors() << proxy.log();
}

TEST_F(SessionEndToEnd, ARingingCallReleasedIsCancelled) {
  SippPeer callee;
  ASSERT_NO_FATAL_FAILURE(call_bob(callee, "callee_rings_without_answer.xml", 7020));
  ASSERT_TRUE(pump([&] { return !owner.call.empty() && owner.call.back().code == 3; })) << callee.errors();
  st_session_local_release(session);
  ASSERT_TRUE(pump([&] { return owner.call.back().code == 8; })) << callee.errors();
  EXPECT_EQ(owner.call.back().reason, 2);
  EXPECT_EQ(callee.exit_status(), 0) << callee.errors() << proxy.log();
}

// The INVITE, answered 180, waits on the connect timer alone: the stack's own
// time-out of a ringing INVITE lies well beyond it.
TEST_F(SessionEndToEnd, ACalleeThatNeverAnswersIsCancelledAfterSixtySeconds) {
  SippPeer callee;
  ASSERT_NO_FATAL_FAILURE(call_bob(callee, "callee_rings_without_answer.xml", 7025));
  ASSERT_TRUE(pump([&] { return !owner.call.empty() && owner.call.back().code == 3; })) << callee.errors();
  clock.advance(59'000);
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_NE(owner.call.back().code, 8);
  clock.advance(1'000);
  ASSERT_TRUE(pump([&] { return owner.call.back().code == 8; })) << callee.errors();
  EXPECT_EQ(owner.call.back().reason, 5);
  EXPECT_EQ(callee.exit_status(), 0) << callee.errors() << proxy.log();
}

TEST_F(SessionEndToEnd, ACalleeThatNeverRefreshesIsHungUpAtTheDeadline) {
  SippPeer callee;
  ASSERT_NO_FATAL_FAILURE(call_bob(callee, "callee_answers_never_refreshes.xml", 7030));
  ASSERT_TRUE(pump([&] { return !owner.call.empty() && owner.call.back().code == 6; })) << callee.errors();
  // The callee refreshes (interval 45): the call is kept until 90 - 30 s.
  EXPECT_TRUE(log.contains("start_session_timer expire=[60]"));
  clock.advance(59'000);
  EXPECT_NE(owner.call.back().code, 8);
  clock.advance(1'000);
  ASSERT_TRUE(pump([&] { return owner.call.back().code == 8; })) << callee.errors();
  EXPECT_EQ(owner.call.back().reason, 6);
  EXPECT_EQ(callee.exit_status(), 0) << callee.errors() << proxy.log();
}

// Logged out in the middle of a call: the registration drops its signalling
// connection, which carried the call's dialog. The call ends at once as one
// whose signalling was lost instead of staying up with no way to hear the
// peer's BYE.
TEST_F(SessionEndToEnd, ACallEndsWhenItsRegistrationDropsTheConnection) {
  SippPeer callee;
  ASSERT_NO_FATAL_FAILURE(call_bob(callee, "callee_answers_never_refreshes.xml", 7040));
  ASSERT_TRUE(pump([&] { return !owner.call.empty() && owner.call.back().code == 6; })) << callee.errors();
  const size_t reg_reports = owner.reg_codes.size();
  st_reg_logout(reg);
  // The registrar challenges the unregister as it did the login.
  ASSERT_TRUE(pump([&] { return owner.reg_codes.size() > reg_reports; })) << proxy.log();
  if (owner.reg_codes.back() == st_reg_authenticating) {
    st_auth_response auth;
    st_reg_auth_response(reg, &auth);
    ASSERT_TRUE(pump([&] { return owner.reg_codes.size() > reg_reports + 1; })) << proxy.log();
  }
  EXPECT_EQ(owner.reg_codes.back(), st_reg_logged_out);
  ASSERT_TRUE(pump([&] { return owner.call.back().code == 8; })) << proxy.log();
  EXPECT_EQ(owner.call.back().reason, st_released_stopped);
}

// A request inside a call that its peer never answers (the peer's network
// gone; the proxy passes the request on and has nothing to say): the stack's
// own time-out ends that request alone. Alice's registration stays, and so
// does her other call, with carol calling through the proxy, until alice
// hangs it up and carol gets the BYE.
enum class SilentPeerGets { bye, message };

class SessionPeerGoesSilent : public SessionEndToEnd, public ::testing::WithParamInterface<SilentPeerGets> {};

TEST_P(SessionPeerGoesSilent, ItsRequestTimesOutAloneAndTheOtherCallStays) {
  const bool bye = GetParam() == SilentPeerGets::bye;
  // Carol's call, answered.
  SippPeer carol;
  ASSERT_NO_FATAL_FAILURE(answer_caller(carol, "caller_waits_for_the_bye.xml", 7060));
  ASSERT_TRUE(calls(1)) << carol.errors() << proxy.log();
  ASSERT_EQ(owner.call_codes(), (std::vector<int>{st_session_acknowledged}));

  // Alice's call to bob, answered; then bob goes silent.
  Owner bobs;
  SippPeer callee;
  testfakes::HeldPort held_bob_port(testfakes::PortKind::Tcp);
  const uint16_t bob_port = held_bob_port.port();
  ASSERT_TRUE(register_bob(bob_port)) << proxy.log();
  SippPeer::Options o;
  o.port = bob_port;
  ASSERT_TRUE(callee.start(scenario("callee_answers_then_goes_silent.xml"), o));
  tag_service_handle* to_bob = create_call(1, nullptr, 0, 0, &bobs);
  ASSERT_NE(to_bob, nullptr);
  st_session_start(to_bob);
  Offer offer(7062);
  ASSERT_TRUE(st_session_make_outgoing(to_bob, &offer.record));
  ASSERT_TRUE(pump([&] { return !bobs.call.empty() && bobs.call.back().code == st_session_connected; }))
      << callee.errors() << proxy.log();
  const size_t reg_reports = owner.reg_codes.size();
  const size_t bob_reports = bobs.call.size();

  // The request bob never answers, on its way through the proxy.
  static int cookie = 0;
  sesstest::CustomParams message(sesstest::Headers{{"K-Msg-Id", "9"}});
  if (bye) {
    st_session_local_release(to_bob);
  } else {
    st_session_send_custom_msg(to_bob, &message.record, &cookie);
  }
  const std::string relayed = std::string("request ") + (bye ? "BYE" : "MESSAGE") + " ";
  ASSERT_TRUE(pump([&] { return proxy.log().find(relayed) != std::string::npos; })) << proxy.log();

  // Past the stack's 16 s time-out: the run loop logs it, either way. The
  // stack arms the time-out once the request is on its way, which may come
  // just after the proxy has it, so the clock moves on until it is logged.
  const auto timed_out = [&] {
    return log.contains("timed out inside its dialog") || log.contains("Message timed out; reporting connection failed");
  };
  for (int i = 0; i < 3 && !timed_out(); ++i) {
    clock.advance(16'500);
    pump(timed_out, false, 300);
  }
  ASSERT_TRUE(timed_out());
  ASSERT_TRUE(pump([&] { return bobs.call.size() > bob_reports; }));
  if (bye) {
    EXPECT_EQ(bobs.call.back().code, st_session_released);
    EXPECT_EQ(bobs.call.back().reason, st_released_local);
  } else {
    EXPECT_EQ(bobs.call.back().code, st_session_custom_msg_fail);
    EXPECT_EQ(bobs.call.back().cookie, &cookie);
  }
  // What the time-out brings reaches the owners within these turns.
  pump([] { return false; }, false, 50);
  EXPECT_EQ(owner.reg_codes.size(), reg_reports) << "the registration reported nothing";
  EXPECT_EQ(owner.call_codes(), (std::vector<int>{st_session_acknowledged})) << "carol's call is still up";
  if (!bye) {
    for (const auto& r : bobs.call) EXPECT_NE(r.code, st_session_released) << "bob's call is still up too";
  }

  // Alice hangs up on carol, who gets the BYE.
  st_session_local_release(session);
  ASSERT_TRUE(calls(2)) << carol.errors() << proxy.log();
  EXPECT_EQ(owner.call.back().code, st_session_released);
  EXPECT_EQ(owner.call.back().reason, st_released_local);
  EXPECT_EQ(carol.exit_status(), 0) << carol.errors() << proxy.log();
  st_session_stop(to_bob);
  EXPECT_TRUE(st_session_destroy(to_bob));
}

INSTANTIATE_TEST_SUITE_P(Requests, SessionPeerGoesSilent,
                         ::testing::Values(SilentPeerGets::bye, SilentPeerGets::message),
                         [](const auto& row) { return row.param == SilentPeerGets::bye ? "Bye" : "Message"; });

TEST_F(SessionEndToEnd, ACallerThatCancelsAfterRinging) {
  SippPeer caller;
  SippPeer::Options o;
  o.remote = proxy_address();
  ASSERT_TRUE(caller.start(scenario("caller_cancels_after_ringing.xml"), o));
  ASSERT_TRUE(pump([&] { return !owner.incoming.empty(); })) << proxy.log();
  session = create_call(0, owner.incoming.back().session);
  ASSERT_NE(session, nullptr);
  st_session_start(session);
  Offer offer(7040);
  ASSERT_TRUE(st_session_ring_incoming(session, &offer.record));
  ASSERT_TRUE(calls(1)) << caller.errors() << proxy.log();
  EXPECT_EQ(owner.call_codes(), (std::vector<int>{8}));
  EXPECT_EQ(owner.call[0].reason, 3);
  EXPECT_EQ(caller.exit_status(), 0) << caller.errors() << proxy.log();
}

TEST_F(SessionEndToEnd, ARefusedCallerGetsBusy) {
  SippPeer caller;
  SippPeer::Options o;
  o.remote = proxy_address();
  ASSERT_TRUE(caller.start(scenario("caller_expects_busy.xml"), o));
  ASSERT_TRUE(pump([&] { return !owner.incoming.empty(); })) << proxy.log();
  session = create_call(0, owner.incoming.back().session);
  ASSERT_NE(session, nullptr);
  st_session_start(session);
  ASSERT_TRUE(st_session_reject_incoming(session, st_reject_busy));
  ASSERT_TRUE(calls(1)) << caller.errors() << proxy.log();
  EXPECT_EQ(owner.call[0].code, 8);
  EXPECT_EQ(owner.call[0].reason, 2);
  EXPECT_EQ(owner.call[0].status, 486);
  EXPECT_EQ(caller.exit_status(), 0) << caller.errors() << proxy.log();
}

}  // namespace
