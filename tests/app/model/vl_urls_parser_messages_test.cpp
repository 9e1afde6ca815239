// The URL parser's message entry points: ranges of a message, the HTML form
// and opening the address of a range.
#include "model/vl_urls_parser.h"

#include <gtest/gtest.h>

#include "model/vl_identity_im_networks.h"
#include "ui/application.h"

namespace model {
namespace {

// Checks the parser where it meets messages: finding link ranges, writing links as HTML and
// opening the link at a requested range. This helper wraps raw text in a message, since the range
// calls take a whole message. Ranges count UTF-16 units, not bytes.
VLInstantMessagePtr message(const char* text) {
  return VLInstantMessage::initWithTextFromSenderToRecipientIsLocal(text, VLIdentityKIM::identityWithIdentifier("bob"),
                                                                    VLIdentityKIM::identityWithIdentifier("ann"), false);
}

TEST(VLURLsParserMessages, RangesAndActionsAreTheSameList) {
  VLURLsParser parser;
  std::vector<fnd::Dict> ranges, actions;
  parser.interrogateReplaceRangesAndProvideActionsForRanges(*message("\xF0\x9F\x98\x80 go www.example.com now"),
                                                            &ranges, &actions);
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges, actions);
  // Two units for the emoji, a blank, "go" and another blank put the address at 6.
  EXPECT_EQ(ranges[0].get(VLIMAttributeSourceLocation).toInteger(), 6);  // the emoji takes two units
  EXPECT_EQ(ranges[0].get(VLIMAttributeSourceLength).toInteger(), 15);
  EXPECT_EQ(ranges[0].get(VLIMAttributeURL).toString(), "http://www.example.com");
  // The vector still holds the earlier range, so this shows that it is emptied first. The actions
  // list may be null.
  parser.interrogateReplaceRangesAndProvideActionsForRanges(*message(""), &ranges, nullptr);
  EXPECT_TRUE(ranges.empty());
  // Malformed UTF-8 around an address must not hide it.
  parser.interrogateReplaceRangesAndProvideActionsForRanges(*message("\xFF\xFE www.a.b \xC3"), &ranges, nullptr);
  EXPECT_EQ(ranges.size(), 1u);
}

TEST(VLURLsParserMessages, HtmlFormAndOpeningARange) {
  VLURLsParser parser;
  // The final full stop stays part of the link.
  EXPECT_EQ(parser.parseAsHTMLString("see www.example.com and ftp.b.org."),
            "see <a href=\"http://www.example.com\">www.example.com</a> and <a href=\"ftp://ftp.b.org.\">ftp.b.org.</a>");
  EXPECT_EQ(parser.parseAsHTMLString("no links"), "no links");
  auto& app = ui::Application::shared();
  app.resetForTesting();
  parser.performActionForRequestedRangeOfMessage(3, 15, *message("go www.example.com"));
  // Covers only "go", so nothing is opened and the list below has one entry.
  parser.performActionForRequestedRangeOfMessage(0, 2, *message("go www.example.com"));
  EXPECT_EQ(app.openedURLs(), std::vector<std::string>{"http://www.example.com"});
  app.resetForTesting();
}

}  // namespace
}  // namespace model
