#include "sip/body.h"

#include <gtest/gtest.h>
#include <osipparser2/osip_port.h>

#include <cstring>
#include <memory>

#include "support/sip_samples.h"

namespace {

TEST(Body, MultipartWrittenThenReadGivesThePartsBack) {
  auto msg = sip::Message::parse(siptest::info_request());
  ASSERT_TRUE(msg);
  std::vector<sip::BodyPart> parts = {{"application/k-custom-data", "first"},
                                      {"application/billing+xml", std::string(5000, 'q')},
                                      {"application/sdp", "v=0\r\n"}};
  sip::set_multipart_body(*msg, parts, "b0undary");
  auto reparsed = sip::Message::parse(msg->to_string());
  ASSERT_TRUE(reparsed) << msg->to_string();
  EXPECT_EQ(reparsed->content_type(), "multipart/mixed");
  EXPECT_EQ(sip::body_parts(*reparsed), parts);
}

// The multipart Content-Type and each part's type read as the parser makes of
// their text, on the first body and on later ones with the same types; a
// boundary that is no token goes through the parser as text.
TEST(Body, MultipartTypesAreTheParsersFormOfTheirText) {
  auto written = [](const std::string& value) {
    osip_content_type_t* type = nullptr;
    osip_content_type_init(&type);
    std::string out;
    char* text = nullptr;
    if (osip_content_type_parse(type, value.c_str()) == OSIP_SUCCESS &&
        osip_content_type_to_str(type, &text) == OSIP_SUCCESS)
      out = text;
    osip_free(text);
    osip_content_type_free(type);
    return out;
  };
  for (const char* boundary : {"b0undary", "\"quoted b\"", "x.y-z"}) {
    for (const char* part_type : {"application/sdp", "application/k-custom-data;charset=utf-8", "text/plain ; a=b"}) {
      auto msg = sip::Message::parse(siptest::info_request());
      ASSERT_TRUE(msg);
      sip::set_multipart_body(*msg, {{part_type, "one"}, {"application/sdp", "v=0\r\n"}}, boundary);
      const std::string text = msg->to_string();
      const std::string expected = "Content-Type: " + written(std::string("multipart/mixed;boundary=") + boundary);
      EXPECT_NE(text.find(expected + "\r\n"), std::string::npos) << expected << "\n" << text;
      EXPECT_NE(text.find("content-type: " + written(part_type) + "\r\n"), std::string::npos) << text;
      auto reparsed = sip::Message::parse(text);
      ASSERT_TRUE(reparsed) << text;
      EXPECT_EQ(sip::body_parts(*reparsed).size(), 2u) << text;
    }
  }
}

// A body written as a BodyText, piece by piece, and handed over gives the
// very bytes the same text gives as a string: as a multipart body's last
// part and as a message's one body (an empty one included).
TEST(Body, TextHandedOverIsSentLikeTheSameString) {
  const std::vector<std::string> texts = {"", "v=0\r\n", std::string(5000, 'q') + "\r\n"};
  for (const auto& text : texts) {
    SCOPED_TRACE(text.size());
    sip::BodyText body;
    body.reserve(3);  // grows on the way, as a text longer than its reservation does
    for (size_t at = 0; at < text.size(); at += 7) body.append(std::string_view(text).substr(at, 7));
    sip::BodyText single_body;
    for (char c : text) single_body.push_back(c);
    EXPECT_EQ(body.view(), text);
    EXPECT_EQ(single_body.view(), text);

    auto as_string = sip::Message::parse(siptest::info_request());
    auto handed_over = sip::Message::parse(siptest::info_request());
    ASSERT_TRUE(as_string && handed_over);
    sip::set_multipart_body(*as_string, {{"application/k-custom-data", "x"}, {"application/sdp", text}}, "b0undary");
    sip::set_multipart_body(*handed_over, {{"application/k-custom-data", "x"}}, "b0undary");
    sip::add_body_part(*handed_over, "application/sdp", std::move(body));
    EXPECT_EQ(handed_over->to_string(), as_string->to_string());

    as_string->set_body("application/sdp", text);
    sip::set_body(*handed_over, "application/sdp", std::move(single_body));
    EXPECT_EQ(handed_over->to_string(), as_string->to_string());
    EXPECT_EQ(handed_over->body_count(), text.empty() ? 0u : 1u);
  }
}

TEST(Body, SingleBodyIsOnePart) {
  auto msg = sip::Message::parse(siptest::info_request({}, "hello"));
  ASSERT_TRUE(msg);
  EXPECT_EQ(sip::body_parts(*msg), (std::vector<sip::BodyPart>{{"application/x-test", "hello"}}));
  auto empty = sip::Message::parse(siptest::info_request());
  EXPECT_TRUE(sip::body_parts(*empty).empty());
}

TEST(Body, StaticPayloadTypes) {
  struct Case { int pt; const char* name; int rate; };
  for (auto c : {Case{0, "PCMU", 8000}, Case{8, "PCMA", 8000}, Case{9, "G722", 8000}, Case{18, "G729", 8000},
                 Case{3, "GSM", 8000}, Case{34, "H263", 90000}}) {
    auto* p = sip::static_payload(c.pt);
    ASSERT_NE(p, nullptr) << c.pt;
    EXPECT_STREQ(p->name, c.name);
    EXPECT_EQ(p->clock_rate, c.rate);
  }
  for (int none : {1, 2, 19, 35, 96, 127, -1}) EXPECT_EQ(sip::static_payload(none), nullptr) << none;
}

TEST(Body, SdpParsesAndWrites) {
  std::string text =
      "v=0\r\no=- 1 1 IN IP4 10.0.0.1\r\ns=x\r\nc=IN IP4 10.0.0.1\r\nt=0 0\r\n"
      "m=audio 4000 RTP/AVP 0 8\r\na=sendrecv\r\n";
  auto sdp = sip::SdpMessage::parse(text);
  ASSERT_TRUE(sdp);
  EXPECT_STREQ(sdp_message_m_media_get(sdp->get(), 0), "audio");
  EXPECT_STREQ(sdp_message_m_payload_get(sdp->get(), 0, 1), "8");
  EXPECT_NE(sdp->to_string().find("m=audio 4000 RTP/AVP 0 8"), std::string::npos);
  EXPECT_FALSE(sip::SdpMessage::parse("garbage"));
}

// Media lines the underlying parser would read past the end of its text on
// are refused before it sees them; well-formed neighbours still parse. Each
// body is handed over in a buffer of its own exact size.
TEST(Body, SdpMediaLinesThatWouldBeReadPastTheEndAreRefused) {
  const std::string head = "v=0\r\no=- 1 1 IN IP4 10.0.0.9\r\ns=-\r\nt=0 0\r\n";
  const struct {
    std::string body;
    bool parses;
  } cases[] = {
      {"v=0\no=- 1 1 IN IP4 10.0.0.9\ns=-\nt=0 0\nm=audio 0 RTP/AVP\n", false},
      {head + "m=audio 0 RTP/AVP\r\n", false},
      {head + "m=audio 0 RTP/AVP\r", false},
      {head + "m=audio 0 RTP/AVP", false},
      {head + "m=audio 0/2 RTP/AVP\r\n", false},
      {head + "m=audio 0 RTP/AVP \r\n", false},
      {head + "m=audio 0 RTP/AVP\r\nm=video 0 RTP/AVP 31\r\n", false},
      {head + "m=audio 0 RTP/AVP 0\r\nm=video 0 RTP/AVP\r\n", false},
      {head + "m=audio 0  0\r\n", false},
      {head + "m=audio 0 RTP/AVP\t0\r\n", false},
      {head + "m=audio 0 RTP/AVP\t\r\n", false},
      {head + "m=audio 0 RTP/AVP 0\r\n" + std::string(1, '\0') + "m=audio 0 RTP/AVP\r\n", false},
      {head + "m=audio 0 RTP/AVP 0\r\n", true},
      {head + "m=audio 0 RTP/AVP 0 8 \r\n", true},
      {head + "m=audio 0 RTP/AVP 0\r\nm=video 0 RTP/AVP 31\r\n", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.body));
    const std::unique_ptr<char[]> exact(new char[c.body.size()]);
    std::memcpy(exact.get(), c.body.data(), c.body.size());
    auto sdp = sip::SdpMessage::parse(std::string_view(exact.get(), c.body.size()));
    EXPECT_EQ(sdp.has_value(), c.parses);
    if (c.parses) {
      EXPECT_STREQ(sdp_message_m_media_get(sdp->get(), 0), "audio");
    }
  }
}

}  // namespace
