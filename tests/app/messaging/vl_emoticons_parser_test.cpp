// The emoticon parser over the shipped set and over small broken sets.
#include "messaging/vl_emoticons_parser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fnd/paths.h"
#include "model/log.h"
#include "support/emoticon_art.h"
#include "ui/image.h"

namespace messaging {
namespace {

using Span = std::pair<int64_t, int64_t>;

// Reduces each range to its location and length. The fallback of -1 occurs in no expected span, so
// an absent entry shows up as a mismatch.
std::vector<Span> spans(const std::vector<fnd::Dict>& ranges) {
  std::vector<Span> out;
  for (const fnd::Dict& r : ranges) {
    out.emplace_back(r.get(model::VLIMAttributeSourceLocation).toInteger(-1),
                     r.get(model::VLIMAttributeSourceLength).toInteger(-1));
  }
  return out;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Each test gets its own parser over the shipped resources, so the element cache starts empty and
// cachedElementCount can be checked exactly.
class EmoticonsParserTest : public ::testing::Test {
 protected:
  VLEmoticonsParser parser{fnd::Paths::resources()};
};

TEST(EmoticonResources, EachFileIsOurDrawingAndHasTheIndexedSize) {
  const auto dir = fnd::Paths::resources() / "Emoticons";
  // Setting MESSENGER_WRITE_IMAGES to any value, even an empty one, rewrites the files from the
  // drawings before they are compared. Without it the test only reads.
  const bool write = std::getenv("MESSENGER_WRITE_IMAGES") != nullptr;
  for (const auto& art : testing::emoticonArt()) {
    if (write) {
      // The stream is a temporary that closes at the end of this statement, so the bytes are on
      // disk before the load below.
      std::ofstream(dir / art.name, std::ios::binary)
          .write(reinterpret_cast<const char*>(art.bytes.data()), static_cast<std::streamsize>(art.bytes.size()));
    }
    ui::Image file = ui::Image::load(dir / art.name);
    // Stops the test here, since the size and pixel checks need a decoded image.
    ASSERT_TRUE(file) << art.name;
    EXPECT_EQ(file.pixelWidth(), art.width) << art.name;
    EXPECT_EQ(file.pixelHeight(), art.height) << art.name;
    ui::Image drawn = ui::Image::decode(art.bytes);
    ASSERT_TRUE(drawn) << art.name;
    // Decoded pixels are compared, not file bytes. Counting the differences gives one failure per
    // image instead of one per pixel.
    int differing = 0;
    for (int y = 0; y < art.height; ++y)
      for (int x = 0; x < art.width; ++x)
        if (!(file.pixel(x, y) == drawn.pixel(x, y))) ++differing;
    EXPECT_EQ(differing, 0) << art.name;
  }
}

TEST_F(EmoticonsParserTest, EveryIndexedStillAndAnimatedImageHasItsSize) {
  for (const std::string& shortcut : parser.shortcuts()) {
    const auto* element = parser.loadEmoticonElementForShortcut(shortcut);
    ASSERT_NE(element, nullptr) << shortcut;
    // Either image may be absent. An absent one becomes a null pointer and is skipped, so only
    // sizes the index really gives are checked against the files.
    for (const auto* image : {element->still ? &*element->still : nullptr,
                              element->animated ? &*element->animated : nullptr}) {
      if (!image) continue;
      ui::Image file = ui::Image::load(image->path);
      ASSERT_TRUE(file) << image->path;
      EXPECT_EQ(file.pixelWidth(), image->width) << image->path;
      EXPECT_EQ(file.pixelHeight(), image->height) << image->path;
    }
  }
  // ":ghost:" has only an animated image, which is why the tests below expect no range for it and
  // no tag in the still form.
  EXPECT_EQ(parser.loadEmoticonElementForShortcut(":ghost:")->still, std::nullopt);
  EXPECT_NE(parser.loadEmoticonElementForShortcut(":ghost:")->animated, std::nullopt);
}

TEST_F(EmoticonsParserTest, RangesInUtf16UnitsOfTheOriginalText) {
  struct Case {
    const char* text;
    std::vector<Span> want;
  };
  // Locations and lengths count UTF-16 units, not bytes. The emoji takes four bytes in UTF-8 but
  // two units, so the ":)" after it starts at 2; the Latin-1 capital takes two bytes but one unit,
  // so ";)" starts at 1. In ":ghost: :(" the first shortcut yields no range, yet its seven units
  // and the space still put ":(" at 8.
  const Case cases[] = {
      {":)", {{0, 2}}},
      {"a:)b", {{1, 2}}},                   // inside a word
      {":))", {{0, 3}}},                    // the longer shortcut wins
      {">:) :-)", {{0, 3}, {4, 3}}},        // the ":)" inside ">:)" is covered
      {"B-) b-)", {{0, 3}, {4, 3}}},        // capitals whose lower case is a shortcut
      {":D :d", {}},                        // ":d" is no shortcut, so ":D" never matches
      {"say :\"> now", {{4, 3}}},           // double quote
      {":'\"(", {{0, 4}}},                  // both quotes
      {":ghost: :(", {{8, 2}}},             // no still image
      {"(heart) (*)", {}},                  // large emoticons have no still image
      {"\xF0\x9F\x98\x80:)", {{2, 2}}},     // an emoji before takes two units
      {"\xC3\x80;)", {{1, 2}}},             // a Latin-1 capital folds to one unit
      {"\xFF\xFE:)", {{2, 2}}},             // bytes that are not UTF-8 count one each
      {"", {}},
      {":", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(spans(parser.rangesForText(c.text)), c.want) << c.text;
}

TEST_F(EmoticonsParserTest, ARangeCarriesTheStillImageSizeAndTitle) {
  auto ranges = parser.rangesForText("hi :)");
  // An assertion that ends the test, because the lines below index the first range.
  ASSERT_EQ(ranges.size(), 1u);
  const std::string url = ranges[0].get(model::VLIMAttributeImageURL).toString();
  EXPECT_EQ(url, "file://" + (fnd::Paths::resources() / "Emoticons" / "0smile.gif").string());
  EXPECT_EQ(ranges[0].get(model::VLIMAttributeImageSize), fnd::Value(fnd::Array{18.0, 18.0}));
  EXPECT_EQ(ranges[0].get(model::VLIMAttributeReplacementTitle).toString(), "Happy");
  auto laugh = parser.rangesForText(":))");
  // The size belongs to the matched shortcut: ":))" reports 20 and 18, where ":)" reports 18 and
  // 18.
  EXPECT_EQ(laugh[0].get(model::VLIMAttributeImageSize), fnd::Value(fnd::Array{20.0, 18.0}));
}

TEST_F(EmoticonsParserTest, TwentySmileysGiveFifteenRangesAndFifteenTags) {
  std::string text;
  // The space after each smiley keeps them apart, since "):" or "))" at a join could form other
  // shortcuts.
  for (int i = 0; i < 20; ++i) text += ":) ";
  EXPECT_EQ(parser.rangesForText(text).size(), kVLEmoticonsMaxPerText);
  const std::string html = parser.parseAsHTMLString(text);
  EXPECT_EQ(count(html, "<img "), 15u);
  // The limit applies to the HTML form as well. Of 20 smileys 15 become tags, and the last 5 stay
  // in the text as typed.
  EXPECT_EQ(count(html, ":)"), 5u);
}

TEST_F(EmoticonsParserTest, HtmlFormFollowsTheBoundaryStrength) {
  struct Case {
    const char* text;
    int strength;
    size_t tags;
  };
  // Strength 0 wants a boundary on both sides, 1 on at least one side, 2 on neither, and 3 matches
  // nothing. So "a :)b" fails at 0 but passes at 1 thanks to the space before it, and "x:)" passes
  // at 1 thanks to the end of the text. Case counts here: ":D" matches as written, though
  // rangesForText never finds it.
  const Case cases[] = {
      {"a:)b", 0, 0}, {"a:)b", 1, 0}, {"a:)b", 2, 1}, {"a :)b", 0, 0}, {"a :)b", 1, 1},
      {":)", 0, 1},   {"x:)", 1, 1},  {":)", 3, 0},   {":):)", 2, 2},  {":D", 1, 1},  // case-sensitive here
      {":d", 1, 0},   {":ghost:", 2, 0},
  };
  for (const Case& c : cases) {
    // The last argument asks for still images, so ":ghost:" gives no tag even at strength 2.
    EXPECT_EQ(count(parser.parseAsHTMLStringMatchStrengthAnimatedImages(c.text, c.strength, false), "<img "), c.tags)
        << c.text << " strength " << c.strength;
  }
  // The short form uses the still image and replaces only the shortcut; the text before it is
  // kept.
  const std::string still = parser.parseAsHTMLString("x :)");
  EXPECT_EQ(still, "x <img src=\"file://" + (fnd::Paths::resources() / "Emoticons" / "0smile.gif").string() +
                       "\" width=\"18\" height=\"18\" />");
  // With animated images requested, the same ":ghost:" does get a tag.
  EXPECT_NE(parser.parseAsHTMLStringMatchStrengthAnimatedImages(":ghost:", 2, true).find("ghost.gif"),
            std::string::npos);
  // Text without a shortcut comes back byte for byte, including characters outside ASCII.
  EXPECT_EQ(parser.parseAsHTMLString("\xF0\x9F\x98\x80 ok"), "\xF0\x9F\x98\x80 ok");
}

TEST_F(EmoticonsParserTest, ListingsOfTheIndex) {
  const auto& all = parser.shortcuts();
  EXPECT_EQ(all.size(), 20u);
  EXPECT_EQ(all.front(), ":ghost:");
  // The list runs from longest to shortest, the order in which ":))" is met before the ":)" it
  // contains.
  for (size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i - 1].size(), all[i].size());
  const auto korvi = parser.shortcutsOnKorvi();
  // One of the 20 shortcuts, "%-|", is not offered on Korvi, while "8-|" is.
  EXPECT_EQ(korvi.size(), 19u);
  EXPECT_EQ(std::count(korvi.begin(), korvi.end(), "%-|"), 0);
  EXPECT_EQ(std::count(korvi.begin(), korvi.end(), "8-|"), 1);
  const auto dir = (fnd::Paths::resources() / "Emoticons").string();
  // The position in this list is the index that shortcutsForLargeEmoticonAtIndex takes: 0 is the
  // heart and 1 the star. An index past the end gives an empty list.
  EXPECT_EQ(parser.largeEmoticonImagePaths(), (std::vector<std::string>{dir + "/heart.png", dir + "/star.png"}));
  EXPECT_EQ(parser.shortcutsForLargeEmoticonAtIndex(1), (std::vector<std::string>{"(star)", "(*)"}));
  EXPECT_TRUE(parser.shortcutsForLargeEmoticonAtIndex(2).empty());
}

// What xmllint answers for an XPath over the shipped index, one line per node.
std::optional<std::vector<std::string>> xmllint(const std::string& expression) {
  const auto index = fnd::Paths::resources() / "Emoticons" / "index.xml";
  // The expression goes to the shell in single quotes, so it must not contain one itself. The
  // queries below write string("png") with double quotes for this reason.
  const std::string command = "xmllint --xpath '" + expression + "' '" + index.string() + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  // A non-zero exit gives nullopt, which equals no expected list, so a failed query cannot pass as
  // an empty answer.
  if (pclose(pipe) != 0) return std::nullopt;
  std::vector<std::string> lines;
  std::istringstream stream(out);
  for (std::string line; std::getline(stream, line);) {
    // Empty lines are dropped, so that only lines with node text are compared.
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

TEST_F(EmoticonsParserTest, TheIndexQueriesAnswerAsXmllintDoes) {
  // The tool is optional on a build machine; without it the test is skipped, not failed.
  if (std::system("xmllint --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "xmllint is not installed";
  EXPECT_EQ(xmllint("count(/emoticons[1]/emoticon/shortcuts[1]/shortcut)"),
            std::vector<std::string>{std::to_string(parser.shortcuts().size())});
  // A shortcut without a network attribute counts for every network, and one with network 1 counts
  // for Korvi. Both kinds together must equal the parser's Korvi list.
  EXPECT_EQ(xmllint("count(/emoticons[1]/emoticon/shortcuts[1]/shortcut[not(@network) or @network=1])"),
            std::vector<std::string>{std::to_string(parser.shortcutsOnKorvi().size())});
  std::vector<std::string> names;
  for (const auto& path : parser.largeEmoticonImagePaths()) {
    // Spelled the way xmllint prints an attribute node, with a leading space and the quotes, for
    // example " fname="heart"".
    names.push_back(" fname=\"" + std::filesystem::path(path).stem().string() + "\"");
  }
  EXPECT_EQ(xmllint("/emoticons[1]/emoticon/file/type[@extension=string(\"png\")]/../../@fname"), names);
  for (unsigned n = 0; n < 2; ++n) {
    // XPath positions start at 1 and the parser's index at 0, hence n + 1.
    EXPECT_EQ(xmllint("/emoticons[1]/emoticon[file/type/@extension=string(\"png\")][" + std::to_string(n + 1) +
                      "]/shortcuts/shortcut/text()"),
              parser.shortcutsForLargeEmoticonAtIndex(n));
  }
}

TEST_F(EmoticonsParserTest, LookupsAreCachedUntilCleared) {
  EXPECT_EQ(parser.loadEmoticonElementForShortcut(":)")->name, "smile");
  // The same pointer twice shows that the second lookup came from the cache.
  EXPECT_EQ(parser.loadEmoticonElementForShortcut(":-)"), parser.loadEmoticonElementForShortcut(":-)"));
  EXPECT_EQ(parser.loadEmoticonElementForShortcut("nothing"), nullptr);
  // Three different shortcuts were asked for, and the unknown "nothing" is cached as well, so a
  // failed lookup also takes up an entry.
  EXPECT_EQ(parser.cachedElementCount(), 3u);
  parser.clearEmoticonElementCache();
  EXPECT_EQ(parser.cachedElementCount(), 0u);
  // Clearing drops only the looked-up elements; the parser still finds shortcuts afterwards.
  EXPECT_EQ(parser.rangesForText(":)").size(), 1u);
}

// A set of our own in a temporary folder, for the broken indexes.
class BrokenSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The serial number gives each test in this process a folder of its own.
    dir_ = fnd::Paths::tmp() / ("emoticons-" + std::to_string(++serial_));
    std::filesystem::create_directories(dir_ / "Emoticons");
    // One real image is present, so a lack of emoticons in these tests comes from the index and
    // not from an empty folder.
    std::filesystem::copy_file(fnd::Paths::resources() / "Emoticons" / "0smile.gif", dir_ / "Emoticons" / "0smile.gif");
    // Log texts are collected in lines_, and the sink that was set before is kept for TearDown.
    previous_ = model::setLogSink([this](int, std::string_view, std::string_view text) { lines_.emplace_back(text); });
  }
  void TearDown() override {
    // The collecting sink captures this fixture, so it has to be replaced before the fixture is
    // destroyed.
    model::setLogSink(previous_);
    std::filesystem::remove_all(dir_);
  }
  // The temporary stream closes at the end of the statement, so a parser built next reads the
  // whole text.
  void writeIndex(const std::string& text) { std::ofstream(dir_ / "Emoticons" / "index.xml") << text; }

  std::filesystem::path dir_;
  std::vector<std::string> lines_;
  model::LogSink previous_;
  static inline int serial_ = 0;
};

TEST_F(BrokenSetTest, MissingOrMalformedIndexGivesNoEmoticonsAndALogLine) {
  // An empty text writes an empty file, while nullptr writes no file at all. The element type is
  // spelled out because a braced list mixing literals and nullptr has no deducible type.
  for (const char* index : std::vector<const char*>{"", "<emoticons><emoticon", "<other/>", nullptr}) {
    lines_.clear();
    if (index) writeIndex(index);
    // A new parser for each index, since a parser that has already read one would not show how the
    // next is handled.
    VLEmoticonsParser parser(dir_);
    EXPECT_TRUE(parser.shortcuts().empty());
    EXPECT_TRUE(parser.rangesForText(":) :(").empty());
    EXPECT_EQ(parser.parseAsHTMLString(":)"), ":)");
    EXPECT_TRUE(parser.largeEmoticonImagePaths().empty());
    // Four calls needed the index, yet there is one log line: the failure is reported once per
    // parser, not once per call.
    EXPECT_EQ(lines_.size(), 1u) << (index ? index : "no index");
    // Clears the way for the nullptr round, which must find no index. Removing a file that does
    // not exist is no error.
    std::filesystem::remove(dir_ / "Emoticons" / "index.xml");
  }
}

TEST_F(BrokenSetTest, NonNumericSizesGiveNoImageAndALogLine) {
  writeIndex(
      "<emoticons><emoticon fname=\"smile\" title=\"Happy\"><shortcuts><shortcut>:)</shortcut></shortcuts>"
      "<file><type extension=\"gif\" height=\"18\" width=\"wide\"/></file></emoticon>"
      "<emoticon fname=\"../smile\" title=\"Away\"><shortcuts><shortcut>:(</shortcut></shortcuts>"
      "<file><type extension=\"gif\" height=\"18\" width=\"18\"/></file></emoticon></emoticons>");
  VLEmoticonsParser parser(dir_);
  // Both shortcuts are still listed, because the listing does not depend on a usable image.
  // Neither the width "wide" nor the name "../smile" yields a range, and the two together leave a
  // single log line.
  EXPECT_EQ(parser.shortcuts().size(), 2u);
  EXPECT_TRUE(parser.rangesForText(":) :(").empty());
  EXPECT_EQ(lines_.size(), 1u);
}

}  // namespace
}  // namespace messaging
