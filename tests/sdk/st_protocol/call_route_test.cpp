// Dialog addressing through the recording wire: the Contact of the answers
// that open a dialog, and in-dialog requests through the route set that
// Record-Route made (each side, loose and strict routers, and none).
#include <gtest/gtest.h>

#include "call_addresses.h"
#include "support/call_fixture.h"

namespace {

using sttest::CallFixture;

// The Contact the client writes in its own INVITE (login alice, port 443).
constexpr const char* kOwnContact = "<sip:alice@127.0.0.1:443;transport=tcp>";
constexpr const char* kPeerContact = "sip:bob@10.0.0.9:5070;transport=tcp";

// Puts the angle brackets back around the bare URI so the result compares with kOwnContact. A
// message without a Contact gives an empty string, not "<>".
std::string contact_of(const sip::Message& msg) {
  std::string uri = st_protocol::calls::contact_uri_of(msg);
  return uri.empty() ? std::string() : "<" + uri + ">";
}

// Collects the Route headers in message order, which the tests compare exactly. osip allocates a
// new string for each route, so each is copied and then released with osip_free. A route that
// can't be written out still adds an empty entry, so the count stays true.
std::vector<std::string> routes_of(const sip::Message& msg) {
  std::vector<std::string> out;
  for (int i = 0; i < osip_list_size(&msg.get()->routes); ++i) {
    char* raw = nullptr;
    osip_route_to_str(static_cast<osip_route_t*>(osip_list_get(&msg.get()->routes, i)), &raw);
    out.emplace_back(raw ? raw : "");
    osip_free(raw);
  }
  return out;
}

// An incoming INVITE with these Record-Route values, rung, answered and acknowledged.
void* answered_in(CallFixture& f, const std::string& call_id, const std::vector<std::string>& record_routes) {
  // The empty fourth argument is the To tag: the dialog does not exist yet, so the INVITE can't
  // carry one.
  sip::Message inv = CallFixture::peer_request("INVITE", call_id, 1, {}, sttest::sdp_body());
  for (const auto& rr : record_routes) inv.add_header("Record-Route", rr);
  // Parsed again so the Record-Route values land where a received one's do.
  f.receive(inv.to_string());
  auto reports = f.reports.take();
  // Null tells the caller that the INVITE was not reported; the test asserts on it before using
  // the session.
  if (reports.empty()) return nullptr;
  void* s = reports[0].session;
  f.op([&](st_protocol_rsip_sess_utl& u) { u.alert_invite(f.handle, s, sttest::call_params(), false); });
  f.op([&](st_protocol_rsip_sess_utl& u) { u.accept_invite(f.handle, s, sttest::call_params()); });
  // The ACK repeats the INVITE's sequence number 1 and takes the To tag from this end's answer, so
  // it has to be built while that answer is still the last message sent.
  f.receive(CallFixture::peer_request("ACK", call_id, 1, f.last_sent().to_tag()).to_string());
  f.reports.take();
  return s;
}

TEST(DialogAddressing, RingingAndAnswerNameThisEndAsTheClientsInviteDoes) {
  CallFixture f;
  void* placed = f.call();
  ASSERT_NE(placed, nullptr);
  const std::string invite_contact = contact_of(f.last_of("INVITE"));
  EXPECT_EQ(invite_contact, kOwnContact);

  sip::Message inv = CallFixture::peer_request("INVITE", "rt-contact", 1, {}, sttest::sdp_body());
  f.receive(inv.to_string());
  auto reports = f.reports.take();
  ASSERT_EQ(reports.size(), 1u);
  void* s = reports[0].session;
  EXPECT_EQ(contact_of(f.last_sent()), "");  // 100 Trying makes no dialog
  f.op([&](st_protocol_rsip_sess_utl& u) { u.alert_invite(f.handle, s, sttest::call_params(), false); });
  // Copied before the call is accepted, because last_sent() moves on to the 200 afterwards.
  sip::Message ringing = f.last_sent();
  f.op([&](st_protocol_rsip_sess_utl& u) { u.accept_invite(f.handle, s, sttest::call_params()); });
  sip::Message ok = f.last_sent();
  ASSERT_EQ(ringing.status(), 180);
  ASSERT_EQ(ok.status(), 200);
  EXPECT_EQ(contact_of(ringing), invite_contact);
  EXPECT_EQ(contact_of(ok), invite_contact);
  // The 2xx carries the INVITE's Record-Route back (none here).
  EXPECT_TRUE(st_protocol::calls::record_routes_of(ok).empty());
}

TEST(DialogAddressing, CalleesByeFollowsTheInvitesRecordRoute) {
  struct Case {
    const char* name;
    std::vector<std::string> record_routes;
    std::string request_uri;  // empty: as without a route set
    std::vector<std::string> routes;
  };
  const std::vector<Case> cases = {
      {"none", {}, "", {}},
      {"loose",
       {"<sip:10.0.0.1:5060;transport=tcp;lr>", "<sip:10.0.0.2;lr>"},
       kPeerContact,
       {"<sip:10.0.0.1:5060;transport=tcp;lr>", "<sip:10.0.0.2;lr>"}},
      {"strict",
       {"<sip:10.0.0.1:5060;transport=tcp>", "<sip:10.0.0.2;lr>"},
       "sip:10.0.0.1:5060;transport=tcp",
       {"<sip:10.0.0.2;lr>", std::string("<") + kPeerContact + ">"}},
  };
  for (const Case& c : cases) {
    CallFixture f;
    void* s = answered_in(f, std::string("rt-in-") + c.name, c.record_routes);
    ASSERT_NE(s, nullptr) << c.name;
    // This end sends no INVITE here, so the message examined is its answer to one; the answer must
    // return the Record-Route values unchanged and in order.
    EXPECT_EQ(st_protocol::calls::record_routes_of(f.last_of("INVITE", true)), c.record_routes) << c.name;
    st_protocol_terminate_session(f.handle, s, false);
    f.settle();
    sip::Message bye = f.last_of("BYE");
    ASSERT_TRUE(bye) << c.name;
    if (!c.request_uri.empty()) EXPECT_EQ(bye.request_uri(), c.request_uri) << c.name;
    else EXPECT_EQ(bye.request_uri(), "sip:bob@10.0.0.5:443;transport=tcp") << c.name;
    EXPECT_EQ(routes_of(bye), c.routes) << c.name;
  }
}

// The calling side reads Record-Route from the answer and turns it round, since the router nearest
// to the caller is listed last. The same route set must then serve the ACK, the re-INVITE and the
// BYE.
TEST(DialogAddressing, CallersAckAndByeFollowTheAnswersRecordRouteReversed) {
  CallFixture f;
  void* s = f.call();
  sip::Message inv = f.last_of("INVITE");
  f.respond(inv, 200, {{"Record-Route", "<sip:10.0.0.2;lr>"}, {"Record-Route", "<sip:10.0.0.1;lr>"}});
  ASSERT_TRUE(st_protocol_acknowledge_outgoing_session(f.handle, s));
  f.settle();
  const std::vector<std::string> reversed = {"<sip:10.0.0.1;lr>", "<sip:10.0.0.2;lr>"};
  sip::Message ack = f.last_of("ACK");
  EXPECT_EQ(ack.request_uri(), kPeerContact);
  EXPECT_EQ(routes_of(ack), reversed);
  // Updating an established session sends a second INVITE inside the dialog, which makes it a
  // check of the stored route set.
  f.op([&](st_protocol_rsip_sess_utl& u) { u.update_session(f.handle, s, sttest::call_params()); });
  sip::Message reinvite = f.last_of("INVITE");
  EXPECT_EQ(reinvite.request_uri(), kPeerContact);
  EXPECT_EQ(routes_of(reinvite), reversed);
  f.respond(reinvite, 200, {{"Record-Route", "<sip:10.9.9.9;lr>"}});  // a target refresh keeps the route set
  st_protocol_terminate_session(f.handle, s, false);
  f.settle();
  sip::Message bye = f.last_of("BYE");
  EXPECT_EQ(bye.request_uri(), kPeerContact);
  EXPECT_EQ(routes_of(bye), reversed);
}

}  // namespace
