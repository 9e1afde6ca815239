#include "sip/builders.h"

#include <gtest/gtest.h>

#include "support/sip_samples.h"

namespace {

sip::RequestSpec register_spec() {
  sip::RequestSpec s;
  s.method = "REGISTER";
  s.request_uri = "sip:srv.example:5060;transport=tcp";
  s.from = "<sip:alice@srv.example:5060>";
  s.to = "<sip:alice@srv.example:5060;transport=tcp>";
  s.contact = "<sip:alice@127.0.0.1:5061;transport=tcp>";
  return s;
}

TEST(Builders, RequestHasEveryMandatoryHeader) {
  sip::Message req = sip::make_request(register_spec());
  ASSERT_TRUE(req);
  auto parsed = sip::Message::parse(req.to_string());
  ASSERT_TRUE(parsed) << req.to_string();
  EXPECT_EQ(parsed->method(), "REGISTER");
  EXPECT_EQ(parsed->request_uri(), "sip:srv.example:5060;transport=tcp");
  EXPECT_EQ(parsed->cseq(), 1u);
  EXPECT_EQ(parsed->cseq_method(), "REGISTER");
  EXPECT_EQ(parsed->call_id().size(), 36u);
  EXPECT_EQ(parsed->from_tag().size(), 36u);
  EXPECT_TRUE(parsed->to_tag().empty());
  EXPECT_EQ(parsed->max_forwards(), 70);
  EXPECT_EQ(parsed->branch().rfind("z9hG4bK-", 0), 0u);
  std::string text = req.to_string();
  EXPECT_NE(text.find("Via: SIP/2.0/TCP 127.0.0.1:5061;rport;branch=z9hG4bK-"), std::string::npos) << text;
  EXPECT_NE(text.find("Contact: <sip:alice@127.0.0.1:5061;transport=tcp>"), std::string::npos) << text;
}

// The Via, Call-ID and CSeq lines read the same whether their parts are
// filled in directly (plain parts) or go through the parser (an IPv6 host, a
// transport or branch that is no token): the same text, field by field.
TEST(Builders, ViaCallIdAndCSeqLines) {
  struct Case { const char* host; int port; const char* transport; const char* branch; bool rport;
                const char* call_id; const char* via; const char* call_id_line; };
  for (auto c : {
           Case{"10.0.0.2", 5062, "UDP", "z9hG4bK-1", true, "abc-1", "Via: SIP/2.0/UDP 10.0.0.2:5062;rport;branch=z9hG4bK-1",
                "Call-ID: abc-1"},
           Case{"host.example", 5061, "TCP", "z9hG4bK.x", false, "abc@host.example",
                "Via: SIP/2.0/TCP host.example:5061;branch=z9hG4bK.x", "Call-ID: abc@host.example"},
           Case{"[::1]", 5061, "TCP", "z9hG4bK-2", true, "a/b", "Via: SIP/2.0/TCP [::1]:5061;rport;branch=z9hG4bK-2",
                "Call-ID: a/b"},
       }) {
    auto spec = register_spec();
    spec.via_host = c.host;
    spec.via_port = c.port;
    spec.transport = c.transport;
    spec.branch = c.branch;
    spec.rport = c.rport;
    spec.call_id = c.call_id;
    spec.cseq = 4294967295u;
    sip::Message req = sip::make_request(spec);
    ASSERT_TRUE(req) << c.host;
    const std::string text = req.to_string();
    EXPECT_NE(text.find(std::string(c.via) + "\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string(c.call_id_line) + "\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("CSeq: 4294967295 REGISTER\r\n"), std::string::npos) << text;
    auto parsed = sip::Message::parse(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->call_id(), c.call_id);
    EXPECT_EQ(parsed->branch(), c.branch);
  }
}

TEST(Builders, BadUriGivesNoMessage) {
  auto spec = register_spec();
  spec.request_uri = "not a uri";
  EXPECT_FALSE(sip::make_request(spec));
}

TEST(Builders, ResponseCopiesTheDialogHeadersAndAddsAToTag) {
  auto req = sip::Message::parse(siptest::info_request());
  ASSERT_TRUE(req);
  struct Case { int status; const char* reason; const char* expected_reason; bool tagged; };
  for (auto c : {Case{100, "", "Trying", false}, Case{200, "", "OK", true}, Case{481, "", nullptr, true},
                 Case{603, "Stack Null", "Stack Null", true}}) {
    sip::Message resp = sip::make_response(*req, c.status, c.reason);
    auto parsed = sip::Message::parse(resp.to_string());
    ASSERT_TRUE(parsed) << resp.to_string();
    EXPECT_EQ(parsed->status(), c.status);
    if (c.expected_reason) {
      EXPECT_EQ(parsed->reason(), c.expected_reason);
    }
    EXPECT_EQ(parsed->call_id(), "in-1");
    EXPECT_EQ(parsed->cseq(), 7u);
    EXPECT_EQ(parsed->branch(), "z9hG4bK-srv1");
    EXPECT_EQ(parsed->from_tag(), "s");
    EXPECT_EQ(!parsed->to_tag().empty(), c.tagged) << c.status;
  }
  EXPECT_EQ(sip::make_response(*req, 200, {}, "fixed").to_tag(), "fixed");
}

TEST(Builders, CancelAndAckOfAnInvite) {
  auto spec = register_spec();
  spec.method = "INVITE";
  spec.cseq = 5;
  sip::Message invite = sip::make_request(spec);
  sip::Message cancel = sip::make_cancel(invite);
  EXPECT_EQ(cancel.method(), "CANCEL");
  EXPECT_EQ(cancel.cseq(), 5u);
  EXPECT_EQ(cancel.cseq_method(), "CANCEL");
  EXPECT_EQ(cancel.branch(), invite.branch());
  EXPECT_EQ(cancel.request_uri(), invite.request_uri());

  sip::Message ok = sip::make_response(invite, 200, {}, "callee");
  osip_message_set_contact(ok.get(), "<sip:bob@10.0.0.7:5070;transport=tcp>");
  osip_message_set_record_route(ok.get(), "<sip:p1;lr>");
  osip_message_set_record_route(ok.get(), "<sip:p2;lr>");
  sip::Message ack = sip::make_ack(invite, ok);
  auto parsed = sip::Message::parse(ack.to_string());
  ASSERT_TRUE(parsed) << ack.to_string();
  EXPECT_EQ(parsed->method(), "ACK");
  EXPECT_EQ(parsed->cseq(), 5u);
  EXPECT_EQ(parsed->to_tag(), "callee");
  EXPECT_EQ(parsed->request_uri(), "sip:bob@10.0.0.7:5070;transport=tcp");
  std::string text = ack.to_string();
  EXPECT_LT(text.find("sip:p2;lr"), text.find("sip:p1;lr")) << text;
}

}  // namespace
