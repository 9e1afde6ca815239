// The voice web replies as read: result, crumb, forwarding and voicemail
// parts, later parts replacing earlier ones, and the unusable replies.
#include "calls/kmedia_documents.h"

#include <gtest/gtest.h>

namespace {

using calls::readVoiceWebReply;

TEST(VoiceWebReplyTest, ReadsResultCrumbForwardingAndAddresses) {
  // Besides the two addresses that count, the reply holds an email element without text and an
  // element of another name. Neither becomes an entry. The selected flag matches "true" exactly,
  // so "TRUE" reads as false.
  auto reply = readVoiceWebReply(
      "<response result=\"0\"><crumb>C1</crumb><cfwd status=\"1\"><destination>+1408</destination>"
      "<destination>+1650</destination></cfwd><vmdest><email selected=\"true\">a@x.com</email><email/>"
      "<email selected=\"TRUE\">b@x.com</email><other>c@x.com</other></vmdest></response>");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->result, 0);
  EXPECT_EQ(reply->crumb, "C1");
  EXPECT_TRUE(reply->hasForwarding);
  EXPECT_EQ(reply->forwardingStatus, 1);
  EXPECT_EQ(reply->destination, "+1650");  // the last one counts
  EXPECT_EQ(reply->emails,
            (std::vector<calls::KMediaVoicemailAddress>{{"a@x.com", true}, {"b@x.com", false}}));
}

TEST(VoiceWebReplyTest, MissingPartsAndOddNumbers) {
  struct Case {
    const char* text;
    long result;
    long status;
  };
  // A missing or empty attribute gives -1. Otherwise leading spaces are skipped and digits are
  // read up to the first other character, so " -6x" gives -6 and "on", having no digits, gives 0.
  // Values beyond 32 bits stop at the nearest limit instead of wrapping.
  const Case cases[] = {{"<response/>", -1, -1},
                        {"<response result=\"\"><cfwd/></response>", -1, -1},
                        {"<response result=\" -6x\"><cfwd status=\"on\"/></response>", -6, 0},
                        {"<response result=\"99999999999\"/>", 2147483647, -1},
                        {"<response result=\"-99999999999\"/>", -2147483648L, -1}};
  for (const Case& c : cases) {
    auto reply = readVoiceWebReply(c.text);
    ASSERT_TRUE(reply) << c.text;
    EXPECT_EQ(reply->result, c.result) << c.text;
    EXPECT_EQ(reply->forwardingStatus, c.status) << c.text;
    EXPECT_FALSE(reply->crumb) << c.text;
  }
}

TEST(VoiceWebReplyTest, UnusableRepliesSayWhy) {
  struct Case {
    std::string text;
    const char* reason;
  };
  // The reasons follow the stages of reading. An unclosed document fails to parse, while a
  // well-formed one with another root gets its own message. The last text is one character over
  // the limit and is only spaces, so its reason shows that length is checked before parsing.
  const Case cases[] = {{"", "cannot parse XML document"},
                        {"<html><body>", "cannot parse XML document"},
                        {"<reply result=\"0\"/>", "response node not present"},
                        {"<response>\xff</response>", "failed to convert content data to NSString"},
                        {std::string(calls::kKMediaDocumentLimit + 1, ' '), "reply too long"}};
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_FALSE(readVoiceWebReply(c.text, &reason));
    EXPECT_EQ(reason, c.reason);
  }
}

TEST(AccountInformationTest, NumbersAreTrimmedAndElementsWithoutTextSkipped) {
  auto info = calls::readAccountInformation(
      "<b><ringvane><list><n> (650) 555-0000- </n><n/><n>--</n></list></ringvane></b>");
  ASSERT_TRUE(info);
  ASSERT_TRUE(info->phoneNumbers);
  // Spaces, brackets and hyphens are trimmed from the ends only, which leaves the inner bracket of
  // the first number. The element holding "--" has text, so it stays as an empty entry, while the
  // one without text adds none.
  EXPECT_EQ(*info->phoneNumbers, (std::vector<std::string>{"650) 555-0000", ""}));
  EXPECT_FALSE(info->accountStatus);
  EXPECT_FALSE(info->balance);
}

}  // namespace
