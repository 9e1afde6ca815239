// Status messages: splitting off a trailing link, the display, unedited and
// full texts, reparsing the full text, hash and description.
#include "model/vl_status_message.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "fnd/clock.h"
#include "model/vl_urls_parser.h"

namespace model {
namespace {

// Checks how a status message splits typed text into a link and the words before it, and how it
// puts them together again. Each table row is parsed, its three text forms are compared, and its
// full text is parsed a second time to show that the round trip is stable. Further tests cover
// empty text, text and link given apart, dates, hash and description. The last one changes the
// store and the storing flag of the shared parser, which outlives the test, and so sets both back
// at the end.
constexpr const char* kMark = " \xE2\x9E\xB2";  // a blank and U+27B2
// Lets a failed comparison tell an absent text from an empty one.
constexpr const char* kNone = "(none)";

std::string orNone(const std::optional<std::string>& s) { return s ? *s : kNone; }

// As long as the longest text shown whole, so adding a single character is enough to force a cut.
const std::string kThirtyTwo = "abcdefghijklmnopqrstuvwxyz012345";
const std::string kEmoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
const std::string kUmlaut = "\xC3\xA4";         // one UTF-16 unit

TEST(VLStatusMessage, ParsesTheTrailingLinkAndShowsThreeForms) {
  // The literal is split before the "e" because a hexadecimal escape takes in every hex digit that
  // follows; unsplit, "\x9F" would swallow the "e".
  const std::string munich =
      "Gr\xC3\xBC\xC3\x9F"
      "e aus M\xC3\xBCnchen " +
      kEmoji;
  // Forty characters are 40 UTF-16 units but 80 bytes, so a limit counted in bytes would cut at
  // the wrong place.
  const std::string longUmlauts = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += kUmlaut;
    return s;
  }();
  // 32 units of two bytes each make 64 bytes.
  const std::string first32Umlauts = longUmlauts.substr(0, 64);
  // The emoji fills units 32 and 33. A cut after 32 units would halve it, so the display text
  // stops at 31 letters.
  const std::string cutBeforeEmoji = kThirtyTwo.substr(0, 31) + kEmoji;
  struct Row {
    std::string what, input, link, text /* uneditedText */, display, full;
  };
  // Three forms are expected. The text loses only a trailing link, and is the link itself if
  // nothing else remains. The display form is cut to 32 units and gets the mark if there is a
  // link. The full form joins text and link with a blank, so a link in the middle appears twice.
  // Of two line breaks before a link, one stays. Empty input cannot be a row, since the loop
  // dereferences fullText().
  const Row rows[] = {
      {"no colon: never a link", "Out to lunch www.example.org", "", "Out to lunch www.example.org",
       "Out to lunch www.example.org", "Out to lunch www.example.org"},
      {"a colon but no address", "Back at 10:30", "", "Back at 10:30", "Back at 10:30", "Back at 10:30"},
      {"words and a trailing link", "Reading http://example.org/a", "http://example.org/a", "Reading",
       std::string("Reading") + kMark, "Reading http://example.org/a"},
      {"only a link", "http://example.org/", "http://example.org/", "http://example.org/",
       std::string("http://example.org/") + kMark, "http://example.org/"},
      {"a link in the middle stays in the text", "See http://a.org/ now", "http://a.org/",
       "See http://a.org/ now", std::string("See http://a.org/ now") + kMark,
       "See http://a.org/ now http://a.org/"},
      {"the last of two links", "http://a.org/ and http://b.org/", "http://b.org/", "http://a.org/ and",
       std::string("http://a.org/ and") + kMark, "http://a.org/ and http://b.org/"},
      {"blanks and tabs trimmed", "Lunch \t  http://x.org/", "http://x.org/", "Lunch",
       std::string("Lunch") + kMark, "Lunch http://x.org/"},
      {"line breaks kept", "Lunch\n\nhttp://x.org/", "http://x.org/", "Lunch\n",
       std::string("Lunch\n") + kMark, "Lunch\n http://x.org/"},
      {"link after one blank", " http://x.org/", "http://x.org/", "http://x.org/",
       std::string("http://x.org/") + kMark, "http://x.org/"},
      {"non-ASCII text before the link", munich + " https://example.de/", "https://example.de/", munich,
       munich + kMark, munich + " https://example.de/"},
      {"exactly 32 units shown whole", kThirtyTwo, "", kThirtyTwo, kThirtyTwo, kThirtyTwo},
      {"33 units cut to 32", kThirtyTwo + "6", "", kThirtyTwo + "6", kThirtyTwo + "...", kThirtyTwo + "6"},
      {"non-ASCII cut to 32 units", longUmlauts, "", longUmlauts, first32Umlauts + "...", longUmlauts},
      {"never cut inside a character", cutBeforeEmoji + "x", "", cutBeforeEmoji + "x",
       kThirtyTwo.substr(0, 31) + "...", cutBeforeEmoji + "x"},
      {"a long text with a link", kThirtyTwo + "6 ftp://f.org/", "ftp://f.org/", kThirtyTwo + "6",
       kThirtyTwo + "..." + kMark, kThirtyTwo + "6 ftp://f.org/"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    auto message = VLStatusMessage::initWithText(row.input);
    // An absent link is compared as "", the value in the rows without one.
    EXPECT_EQ(message->url() ? message->url()->absoluteString() : "", row.link);
    EXPECT_EQ(orNone(message->uneditedText()), row.text);
    EXPECT_EQ(message->text(), row.display);
    EXPECT_EQ(orNone(message->fullText()), row.full);
    EXPECT_EQ(message->contactTextHeight(), 0.0f);

    // The full text parses back into the same link and text.
    auto reparsed = VLStatusMessage::initWithText(*message->fullText());
    EXPECT_EQ(reparsed->url() ? reparsed->url()->absoluteString() : "", row.link);
    // Parsing must reach a fixed point after one pass; otherwise a text would change each time it
    // was passed on in full.
    EXPECT_EQ(reparsed->fullText(), message->fullText());
  }
}

// Empty input is the one case where the optional forms are absent, while the display text is still
// "". The hash is then 0.
TEST(VLStatusMessage, EmptyTextHasNoFullText) {
  auto empty = VLStatusMessage::initWithText("");
  EXPECT_EQ(empty->text(), "");
  EXPECT_FALSE(empty->uneditedText());
  EXPECT_FALSE(empty->fullText());
  EXPECT_EQ(empty->hash(), 0u);
}

TEST(VLStatusMessage, TextAndLinkGivenApartAreNotParsed) {
  // The address inside the text is neither removed nor taken as the link, as initWithText() would
  // do; the given link alone counts.
  auto typed =
      VLStatusMessage::initWithTextAndURL("see http://a.org/", VLURLsParser::identifyURL("www.b.org"));
  EXPECT_EQ(typed->uneditedText(), "see http://a.org/");
  EXPECT_EQ(typed->fullText(), "see http://a.org/ http://www.b.org");
  auto plain = VLStatusMessage::initWithTextAndURL("see http://a.org/", std::nullopt);
  EXPECT_FALSE(plain->url());
  EXPECT_EQ(plain->fullText(), "see http://a.org/");
}

TEST(VLStatusMessage, DatesComeFromTheCallerOrTheClock) {
  // Holds the time still, so the message's date and the later reading of the clock agree.
  fnd::ManualClock clock;
  auto now = VLStatusMessage::initWithText("hi");
  EXPECT_DOUBLE_EQ(now->date().secondsSince2001, fnd::Clock::secondsSince2001());
  auto dated = VLStatusMessage::initWithTextAndDate("hi http://a.org/", fnd::Date{1234.5});
  EXPECT_DOUBLE_EQ(dated->date().secondsSince2001, 1234.5);
  // Giving a date does not switch off parsing: the link is still split from the text.
  EXPECT_EQ(dated->uneditedText(), "hi");
}

TEST(VLStatusMessage, SameFullTextHashesAlikeButIsNotEqual) {
  auto a = VLStatusMessage::initWithText("Reading http://example.org/");
  auto b = VLStatusMessage::initWithTextAndURL("Reading", VLURLsParser::identifyURL("http://example.org/"));
  EXPECT_EQ(a->hash(), b->hash());
  // A shared hash does not make messages equal: each equals itself here, but not a separate object
  // with the same content.
  EXPECT_FALSE(a->isEqual(*b));
  EXPECT_TRUE(a->isEqual(*a));
}

TEST(VLStatusMessage, DescriptionShowsLinkAndRawText) {
  // The description quotes the text without its link and without the display mark.
  auto linked = VLStatusMessage::initWithText("Reading http://example.org/");
  EXPECT_TRUE(
      std::regex_match(linked->description(),
                       std::regex("<VLStatusMessage: 0x[0-9a-f]+ URL:http://example.org/> \"Reading\"")))
      << linked->description();
  // 33 units would be cut for display but appear whole here. Without a link the "URL:" part is
  // left out.
  auto plain = VLStatusMessage::initWithText(kThirtyTwo + "6");
  EXPECT_TRUE(std::regex_match(plain->description(),
                               std::regex("<VLStatusMessage: 0x[0-9a-f]+> \"" + kThirtyTwo + "6\"")))
      << plain->description();
}

// Buddies' status messages are parsed on the contact threads: that must not
// feed the user's recent links, whatever the shared parser is set to do.
class RecordingURLStore : public VLURLStore {
 public:
  // Reports that nothing is stored, so the parser gets no earlier links from here.
  std::optional<std::vector<std::string>> storedURLs() override { return std::nullopt; }
  // The list itself is dropped: the test only needs to know whether a write took place.
  void setStoredURLs(std::vector<std::string>) override { ++writes; }
  int writes = 0;
};

TEST(VLStatusMessage, ParsingNeverStoresRecentLinks) {
  auto parser = VLURLsParser::sharedParser();
  auto store = std::make_shared<RecordingURLStore>();
  parser->setStore(store);
  // Storing is switched on deliberately. With it off, a count of zero writes would prove nothing.
  parser->setAutomaticallyStoresURLs(true);

  std::shared_ptr<VLStatusMessage> fromWorker;
  std::thread worker([&] { fromWorker = VLStatusMessage::initWithText("away http://a.org/"); });
  // The join must come before fromWorker is read, since the worker assigns it through a reference.
  worker.join();
  auto fromMain = VLStatusMessage::initWithText("back http://b.org/");
  EXPECT_EQ(fromWorker->url()->absoluteString(), "http://a.org/");
  EXPECT_EQ(fromMain->url()->absoluteString(), "http://b.org/");
  EXPECT_EQ(store->writes, 0);

  // The parser is shared, so later tests would otherwise inherit the storing flag and this store.
  parser->setAutomaticallyStoresURLs(false);
  parser->setStore(nullptr);
}

}  // namespace
}  // namespace model
