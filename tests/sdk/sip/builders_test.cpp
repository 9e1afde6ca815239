#include "sip/builders.h"

#include <gtest/gtest.h>
#include <osipparser2/osip_port.h>

#include <cctype>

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

// From, To and Contact read as the parser makes of their text with the tag
// appended, on the first request and on later ones from the same texts;
// addresses where a tag appended to the text would not simply be added last
// (a bare URI with parameters) keep the parser's form, and one the parser
// refuses (a trailing separator) makes no request.
TEST(Builders, AddressLinesAreTheParsersFormOfTheirText) {
  auto line_of = [](const std::string& text, const char* name) {
    const size_t at = text.find(std::string("\r\n") + name + ": ");
    return at == std::string::npos ? std::string() : text.substr(at + 2, text.find("\r\n", at + 2) - at - 2);
  };
  auto parsed_line = [](const std::string& value, const char* name) {
    osip_from_t* header = nullptr;
    osip_from_init(&header);
    std::string out;
    char* text = nullptr;
    if (osip_from_parse(header, value.c_str()) == OSIP_SUCCESS && osip_from_to_str(header, &text) == OSIP_SUCCESS)
      out = std::string(name) + ": " + text;
    osip_free(text);
    osip_from_free(header);
    return out;
  };
  for (const char* address : {"<sip:alice@srv.example:5060>", "\"Alice A.\" <sip:alice@srv.example;transport=tcp>;x=1",
                              "sip:alice@srv.example;transport=tcp", "<sip:alice@srv.example>;", "<sip:%61lice@h>",
                              "Bob <sip:bob@[::1]:5062;lr>;expires=60"}) {
    for (int round = 0; round < 2; ++round) {
      auto spec = register_spec();
      spec.from = address;
      spec.from_tag = "ft-1";
      spec.to = address;
      spec.to_tag = round == 0 ? "" : "tt.2";
      spec.contact = address;
      const std::string from = parsed_line(std::string(address) + ";tag=ft-1", "From");
      const std::string to = parsed_line(std::string(address) + (round == 0 ? "" : ";tag=tt.2"), "To");
      const std::string contact = parsed_line(address, "Contact");
      sip::Message req = sip::make_request(spec);
      // An address the parser refuses in any of its forms makes no request.
      ASSERT_EQ(static_cast<bool>(req), !from.empty() && !to.empty() && !contact.empty()) << address;
      if (!req) continue;
      const std::string text = req.to_string();
      EXPECT_EQ(line_of(text, "From"), from) << text;
      EXPECT_EQ(line_of(text, "To"), to) << text;
      EXPECT_EQ(line_of(text, "Contact"), contact) << text;
    }
  }
}

// The generated identifiers (tags, Call-ID, branch) are random version 4
// UUIDs in lower-case 8-4-4-4-12 form.
TEST(Builders, GeneratedIdentifiersAreVersion4Uuids) {
  sip::Message req = sip::make_request(register_spec());
  ASSERT_TRUE(req);
  for (const std::string& id : {req.call_id(), req.from_tag()}) {
    ASSERT_EQ(id.size(), 36u) << id;
    for (size_t i = 0; i < id.size(); ++i) {
      if (i == 8 || i == 13 || i == 18 || i == 23) {
        EXPECT_EQ(id[i], '-') << id;
      } else {
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[i])) && !std::isupper(static_cast<unsigned char>(id[i])))
            << id;
      }
    }
    EXPECT_EQ(id[14], '4') << id;
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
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
