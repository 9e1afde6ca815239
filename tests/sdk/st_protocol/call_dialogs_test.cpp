// The dialogs of a call through the recording wire: every fork that
// answers an outgoing call (one kept, each other acknowledged and ended
// through its own route set), every copy of a 2xx acknowledged again, the
// early dialogs a ringing call takes requests from, and the final answer
// each request inside a call gets.
#include <gtest/gtest.h>

#include "call_addresses.h"
#include "support/call_fixture.h"

namespace {

using sttest::CallFixture;
using sttest::connected_out;
using sttest::OutCall;
using sttest::Reports;
using Codes = std::vector<int>;

// An answer of a fork (tag) to the INVITE, with that fork's own path: a
// proxy that record-routes it (none: empty) and the phone's own Contact.
sip::Message fork_answer(const sip::Message& invite, int status, const std::string& tag, const std::string& proxy,
                         const std::string& contact, const std::string& sdp = sttest::sdp_body()) {
  sip::Message response = sip::make_response(invite, status, {}, tag);
  if (!proxy.empty()) response.add_header("Record-Route", "<sip:" + proxy + ";lr>");
  response.add_header("Contact", "<" + contact + ">");
  if (!sdp.empty()) response.set_body("application/sdp", sdp);
  return response;
}

bool is_ack_of(const sip::Message& m, const std::string& tag, uint32_t cseq) {
  return m.method() == "ACK" && m.to_tag() == tag && m.cseq() == cseq;
}

bool call_terminated(CallFixture& f, const std::string& call_id) {
  bool terminated = true;
  f.on_machine([&] {
    st_protocol_rsip_sess_utl::tag_call_info info;
    if (f.utl()->get_call_info(call_id, info)) terminated = info.terminated;
  });
  return terminated;
}

// Both phones of the callee answer; the first 200 is kept, and whether the
// second comes before or after the owner's ACK of it, the second phone's
// dialog gets its ACK and a BYE at once, each through that phone's route set
// to its Contact (without a route set, straight to the Contact).
TEST(ForkedCall, SecondAnswerIsAcknowledgedAndEndedThroughItsOwnDialog) {
  struct Case {
    bool acked_first;
    const char* second_proxy;
  };
  for (const Case& c : {Case{true, "10.0.0.17"}, Case{false, "10.0.0.17"}, Case{true, ""}}) {
    const bool acked_first = c.acked_first;
    const std::string route = *c.second_proxy ? std::string("Route: <sip:") + c.second_proxy + ";lr>" : "Route:";
    CallFixture f;
    void* s = f.call();
    const sip::Message inv = f.last_of("INVITE");
    const sip::Message first = fork_answer(inv, 200, "phone-a", "10.0.0.7", "sip:bob@10.0.0.8:5080;transport=tcp");
    const sip::Message second =
        fork_answer(inv, 200, "phone-b", c.second_proxy, "sip:bob@10.0.0.18:5090;transport=tcp");
    f.receive(fork_answer(inv, 180, "phone-a", "10.0.0.7", "sip:bob@10.0.0.8:5080;transport=tcp", "").to_string());
    f.receive(fork_answer(inv, 180, "phone-b", c.second_proxy, "sip:bob@10.0.0.18:5090;transport=tcp", "").to_string());
    f.receive(first.to_string());
    ASSERT_EQ(Reports::codes(f.reports.take()),
              (Codes{st_protocol_session_ringing, st_protocol_session_ringing, st_protocol_session_connected}));
    // The owner's ACK of the kept answer goes to the first phone.
    auto acknowledge_first = [&] {
      st_protocol_acknowledge_outgoing_session(f.handle, s);
      f.settle();
      const sip::Message ack = f.last_of("ACK");
      EXPECT_TRUE(is_ack_of(ack, "phone-a", 1));
      EXPECT_EQ(ack.request_uri(), "sip:bob@10.0.0.8:5080;transport=tcp");
    };
    if (acked_first) acknowledge_first();
    size_t before = f.sent_count();
    f.receive(second.to_string());
    auto sent = f.sent_since(before);
    ASSERT_EQ(sent.size(), 2u) << acked_first;
    EXPECT_TRUE(is_ack_of(sent[0], "phone-b", 1)) << sent[0].to_string();
    EXPECT_EQ(sent[1].method(), "BYE");
    for (const sip::Message& m : sent) {
      EXPECT_EQ(m.to_tag(), "phone-b");
      EXPECT_EQ(m.from_tag(), inv.from_tag());
      EXPECT_EQ(m.call_id(), inv.call_id());
      EXPECT_EQ(m.request_uri(), "sip:bob@10.0.0.18:5090;transport=tcp");
      const std::string text = m.to_string();
      EXPECT_EQ(text.find(route) != std::string::npos, *c.second_proxy != 0) << text;
      EXPECT_EQ(text.find("10.0.0.7;lr"), std::string::npos) << text;
    }
    EXPECT_EQ(sent[1].cseq(), 2u);
    EXPECT_NE(sent[1].branch(), inv.branch());
    EXPECT_TRUE(f.reports.take().empty());

    // The kept call goes on with the first phone.
    if (!acked_first) acknowledge_first();
    EXPECT_FALSE(call_terminated(f, inv.call_id()));

    // A copy of the second phone's 200 gets its ACK again, and no second BYE.
    before = f.sent_count();
    f.receive(second.to_string());
    sent = f.sent_since(before);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(is_ack_of(sent[0], "phone-b", 1));
    EXPECT_EQ(sent[0].request_uri(), "sip:bob@10.0.0.18:5090;transport=tcp");
    // The ended phone's requests are no longer the call's.
    sip::Message stray = CallFixture::peer_request("INFO", inv.call_id(), 2, inv.from_tag());
    st_protocol::calls::set_from(stray, "<sip:bob@10.0.0.5:443;transport=tcp>;tag=phone-b");
    f.receive(stray.to_string());
    EXPECT_EQ(f.last_sent().status(), 481);
    EXPECT_TRUE(f.reports.take().empty());
  }
}

// Each copy of a 2xx the owner acknowledged (the call's first, or a
// re-INVITE's) gets the same ACK again; a copy that comes before the ACK
// leaves it to the owner.
TEST(ForkedCall, EveryCopyOfAnAcknowledgedAnswerIsAcknowledgedAgain) {
  CallFixture f;
  void* s = f.call();
  const sip::Message inv = f.last_of("INVITE");
  f.respond(inv, 200, {}, sttest::sdp_body());
  f.reports.take();
  size_t before = f.sent_count();
  f.respond(inv, 200, {}, sttest::sdp_body());
  EXPECT_EQ(f.sent_count(), before);
  st_protocol_acknowledge_outgoing_session(f.handle, s);
  f.settle();
  const std::string ack = f.last_of("ACK").to_string();
  before = f.sent_count();
  for (int copy = 0; copy < 3; ++copy) f.respond(inv, 200, {}, sttest::sdp_body());
  auto sent = f.sent_since(before);
  ASSERT_EQ(sent.size(), 3u);
  for (const sip::Message& m : sent) EXPECT_EQ(m.to_string(), ack);
  EXPECT_TRUE(f.reports.take().empty());

  f.op([&](st_protocol_rsip_sess_utl& u) { u.update_session(f.handle, s, sttest::call_params()); });
  const sip::Message reinvite = f.last_of("INVITE");
  f.respond(reinvite, 200, {}, sttest::sdp_body());
  EXPECT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_update_ok}));
  st_protocol_acknowledge_session_update(f.handle, s);
  f.settle();
  const sip::Message reack = f.last_of("ACK");
  EXPECT_EQ(reack.cseq(), 2u);
  before = f.sent_count();
  f.respond(reinvite, 200, {}, sttest::sdp_body());
  f.respond(reinvite, 200, {}, sttest::sdp_body());
  sent = f.sent_since(before);
  ASSERT_EQ(sent.size(), 2u);
  for (const sip::Message& m : sent) EXPECT_EQ(m.to_string(), reack.to_string());
  EXPECT_TRUE(f.reports.take().empty());
  EXPECT_FALSE(call_terminated(f, inv.call_id()));
}

// A ringing call takes requests only from its early dialogs (the tags of the
// provisional answers): anyone else's get 481 and change nothing; of the
// callee's, a BYE ends the call (200, the INVITE cancelled, reported), a
// MESSAGE is taken and reported, an offer crossing the call's own is refused
// 491; and the call is then answered as usual.
TEST(RingingCall, TakesRequestsOnlyFromItsEarlyDialogs) {
  struct Case {
    const char* method;
    bool sdp;
    const char* from_tag;  // empty: none
    int status;
    Codes codes;
    bool ends;
  };
  const Case cases[] = {
      {"BYE", false, "eve", 481, {}, false},
      {"BYE", false, "", 481, {}, false},
      {"UPDATE", true, "eve", 481, {}, false},
      {"UPDATE", true, "", 481, {}, false},
      {"MESSAGE", false, "eve", 481, {}, false},
      {"MESSAGE", false, "", 481, {}, false},
      {"INVITE", true, "eve", 481, {}, false},
      {"INVITE", true, "", 481, {}, false},
      {"UPDATE", true, CallFixture::kPeerTag, 491, {}, false},
      {"UPDATE", false, CallFixture::kPeerTag, 200, {}, false},
      {"INVITE", true, CallFixture::kPeerTag, 491, {}, false},
      {"MESSAGE", false, CallFixture::kPeerTag, 200, {st_protocol_session_custom_msg}, false},
      {"BYE", false, CallFixture::kPeerTag, 200, {st_protocol_session_terminate}, true},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.method) + " from [" + c.from_tag + "]";
    CallFixture f;
    void* s = f.call();
    const sip::Message inv = f.last_of("INVITE");
    f.respond(inv, 183, {}, sttest::sdp_body());
    f.reports.take();
    sip::Message request = CallFixture::peer_request(c.method, inv.call_id(), 1, inv.from_tag(),
                                                     c.sdp ? sttest::sdp_body(7000) : "");
    st_protocol::calls::set_from(request, std::string("<sip:bob@10.0.0.5:443;transport=tcp>") +
                                              (*c.from_tag ? std::string(";tag=") + c.from_tag : ""));
    const size_t before = f.sent_count();
    f.receive(request.to_string());
    auto sent = f.sent_since(before);
    ASSERT_FALSE(sent.empty()) << label;
    const auto answer = std::find_if(sent.begin(), sent.end(), [](const sip::Message& m) { return m.is_response(); });
    ASSERT_NE(answer, sent.end()) << label;
    EXPECT_EQ(answer->status(), c.status) << label;
    EXPECT_EQ(answer->cseq_method(), c.method) << label;
    EXPECT_EQ(Reports::codes(f.reports.take()), c.codes) << label;
    EXPECT_EQ(call_terminated(f, inv.call_id()), c.ends) << label;
    if (c.ends) {
      // The INVITE still waiting for its answer is cancelled.
      const auto cancel = std::find_if(sent.begin(), sent.end(), [](const sip::Message& m) {
        return m.is_request() && m.method() == "CANCEL";
      });
      ASSERT_NE(cancel, sent.end()) << label;
      EXPECT_EQ(cancel->branch(), inv.branch());
      continue;
    }
    for (const sip::Message& m : sent) EXPECT_TRUE(m.is_response()) << label << m.to_string();
    f.respond(inv, 200, {}, sttest::sdp_body());
    EXPECT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_connected})) << label;
    st_protocol_acknowledge_outgoing_session(f.handle, s);
    f.settle();
    EXPECT_TRUE(is_ack_of(f.last_of("ACK"), CallFixture::kPeerTag, 1)) << label;
    EXPECT_FALSE(call_terminated(f, inv.call_id())) << label;
  }
}

// Every request of the peer inside a connected call gets a final answer
// (those the call does not take too, with what it takes in Allow), and the
// call goes on: only a BYE in order ends it.
TEST(InCallRequests, EachGetsItsFinalAnswerAndTheCallGoesOn) {
  struct Case {
    const char* method;
    uint32_t cseq;
    int status;
    bool allow;
    Codes codes;
  };
  const Case cases[] = {
      {"OPTIONS", 10, 200, true, {}},
      {"INFO", 11, 200, false, {}},
      {"REFER", 12, 405, true, {}},
      {"PRACK", 13, 405, true, {}},
      {"SUBSCRIBE", 14, 489, false, {}},
      {"NOTIFY", 15, 489, false, {}},
      {"PUBLISH", 16, 405, true, {}},
      {"FOO", 17, 501, true, {}},
      {"UPDATE", 18, 200, true, {st_protocol_session_timer}},
      // Below the peer's last number: out of order, the call kept.
      {"BYE", 3, 500, true, {}},
      {"MESSAGE", 17, 500, true, {}},
  };
  CallFixture f;
  OutCall c = connected_out(f);
  const std::string call_id = c.invite.call_id();
  const std::string own_tag = c.invite.from_tag();
  for (const Case& k : cases) {
    const size_t before = f.sent_count();
    f.receive(CallFixture::peer_request(k.method, call_id, k.cseq, own_tag).to_string());
    auto sent = f.sent_since(before);
    ASSERT_EQ(sent.size(), 1u) << k.method;
    EXPECT_EQ(sent[0].status(), k.status) << k.method;
    EXPECT_EQ(sent[0].cseq_method(), k.method);
    EXPECT_EQ(sent[0].allow().size(), k.allow ? 8u : 0u) << k.method;
    EXPECT_EQ(Reports::codes(f.reports.take()), k.codes) << k.method;
    EXPECT_FALSE(call_terminated(f, call_id)) << k.method;
  }
  // An INVITE outside any dialog under the call's Call-ID (another From
  // tag, no To tag: merged from another path) is refused as a loop.
  sip::Message merged = CallFixture::peer_request("INVITE", call_id, 1, {}, sttest::sdp_body());
  st_protocol::calls::set_from(merged, "<sip:bob@10.0.0.5:443;transport=tcp>;tag=other-path");
  f.receive(merged.to_string());
  EXPECT_EQ(f.last_sent().status(), 482);
  EXPECT_FALSE(f.last_sent().to_tag().empty());
  EXPECT_TRUE(f.reports.take().empty());
  EXPECT_FALSE(call_terminated(f, call_id));

  // The call is still there to refresh and end.
  f.op([&](st_protocol_rsip_sess_utl& u) { u.refresh_session(f.handle, c.session); });
  EXPECT_EQ(f.last_of("UPDATE").cseq(), 2u);
  f.receive(CallFixture::peer_request("BYE", call_id, 19, own_tag).to_string());
  EXPECT_EQ(f.last_sent().status(), 200);
  EXPECT_EQ(Reports::codes(f.reports.take()), (Codes{st_protocol_session_terminate}));
}

}  // namespace
