#include "sip/digest.h"

#include "sip/builders.h"

#include <gtest/gtest.h>

#include "support/sip_samples.h"

namespace {

TEST(Digest, Rfc2617Vector) {
  EXPECT_EQ(sip::digest_response("Mufasa", "testrealm@host.com", "Circle Of Life", "GET", "/dir/index.html",
                                 "dcd98b7102dd2f0e8b11d0f600bfb0c093", "auth", "00000001", "0a4f113b"),
            "6629fae49393a05397450978507c4ef1");
  // RFC 2069 form (no qop): MD5(HA1:nonce:HA2).
  EXPECT_EQ(sip::digest_response("Mufasa", "testrealm@host.com", "Circle Of Life", "GET", "/dir/index.html",
                                 "dcd98b7102dd2f0e8b11d0f600bfb0c093"),
            "670fd8c2df070c60b045671b8b24ff02");
}

std::string challenge_401(const std::string& header) {
  return siptest::with_body("SIP/2.0 401 Unauthorized\r\n"
                            "Via: SIP/2.0/TCP 127.0.0.1:5061;branch=z9hG4bK-1\r\n"
                            "From: <sip:alice@srv>;tag=a\r\nTo: <sip:alice@srv>;tag=b\r\n"
                            "Call-ID: c\r\nCSeq: 1 REGISTER\r\n" + header + "\r\n",
                            "");
}

TEST(Digest, AnswersAChallengeWithAndWithoutQop) {
  struct Case { std::string header; bool qop; bool proxy; };
  for (const auto& c : {Case{"WWW-Authenticate: Digest realm=\"r\", nonce=\"n1\", qop=\"auth,auth-int\", opaque=\"o\"", true, false},
                        Case{"WWW-Authenticate: Digest realm=\"r\", nonce=\"n1\"", false, false},
                        Case{"Proxy-Authenticate: Digest realm=\"r\", nonce=\"n1\", qop=\"auth\"", true, true}}) {
    auto resp = sip::Message::parse(challenge_401(c.header));
    ASSERT_TRUE(resp) << c.header;
    auto ch = sip::digest_challenge(*resp);
    ASSERT_TRUE(ch);
    EXPECT_EQ(ch->realm, "r");
    EXPECT_EQ(ch->nonce, "n1");
    EXPECT_EQ(ch->qop_auth, c.qop);
    EXPECT_EQ(ch->proxy, c.proxy);

    sip::RequestSpec spec;
    spec.method = "REGISTER";
    spec.request_uri = "sip:srv:5060;transport=tcp";
    spec.from = spec.to = "<sip:alice@srv>";
    sip::Message req = sip::make_request(spec);
    ASSERT_TRUE(sip::add_authorization(req, *ch, "alice", "secret", 1, "cn0"));
    std::string text = req.to_string();
    std::string expected = c.qop ? sip::digest_response("alice", "r", "secret", "REGISTER",
                                                        "sip:srv:5060;transport=tcp", "n1", "auth", "00000001", "cn0")
                                 : sip::digest_response("alice", "r", "secret", "REGISTER",
                                                        "sip:srv:5060;transport=tcp", "n1");
    EXPECT_NE(text.find(c.proxy ? "Proxy-Authorization: Digest" : "Authorization: Digest"), std::string::npos);
    EXPECT_NE(text.find("response=\"" + expected + "\""), std::string::npos) << text;
    EXPECT_NE(text.find("uri=\"sip:srv:5060;transport=tcp\""), std::string::npos) << text;
    EXPECT_EQ(text.find("nc=00000001") != std::string::npos, c.qop) << text;
  }
}

TEST(Digest, NoChallengeInAPlainResponse) {
  auto resp = sip::Message::parse(siptest::register_200());
  ASSERT_TRUE(resp);
  EXPECT_FALSE(sip::digest_challenge(*resp));
}

}  // namespace
