/*
 * Exercises text that carries attributes over ranges, both as a fixed value and in a mutable form
 * that is edited in place. Positions and lengths count UTF-16 units, while the text itself goes in
 * and comes out as UTF-8. Queries give the attributes at an index and, through a pointer, the
 * range over which they hold. Edits and substrings with a range outside the text are refused
 * through their return value and leave the text as it was.
 */
#include "toolkit/attributed_string.h"

#include <gtest/gtest.h>

using namespace toolkit;

namespace {

TextAttributes bold() { return {{"font", fnd::Value("bold")}}; }
// Shares the font value with bold() but adds a link, so neighbouring runs differ as a whole and
// still agree on "font".
TextAttributes link() { return {{"font", fnd::Value("bold")}, {"link", fnd::Value("http://x")}}; }

}  // namespace

TEST(AttributedStringTest, AttachmentIsOneBlankCarryingIt) {
  auto attachment = std::make_shared<AttributedStringAttachment>(nullptr);
  auto text = AttributedString::withAttachment(attachment);
  EXPECT_EQ(text.length(), 1u);
  EXPECT_EQ(text.string(), " ");
  auto value = text.attribute(kAttributedStringAttachmentAttribute, 0);
  ASSERT_TRUE(value);
  // This compares pointers: the very same attachment object comes back, not an equal one.
  EXPECT_EQ(value->asObject(), attachment);
}

TEST(AttributedStringTest, EqualityCopiesAndDescription) {
  AttributedString a("hi", bold());
  EXPECT_EQ(a, AttributedString("hi", bold()));
  EXPECT_FALSE(a == AttributedString("hi"));
  EXPECT_FALSE(a == AttributedString("ho", bold()));
  // The mutable copy is independent, so appending to it leaves the original at "hi".
  auto changed = a.mutableCopy();
  changed.appendAttributedString(AttributedString("!"));
  EXPECT_EQ(a.string(), "hi");
  EXPECT_EQ(changed.string(), "hi!");
  changed.appendAttributedString(AttributedString(""));
  EXPECT_EQ(changed.string(), "hi!");
  EXPECT_EQ(a.copy(), a);
  // The address differs from run to run, so only the fixed parts around it are looked for.
  EXPECT_NE(a.description().find("AttributedString: 0x"), std::string::npos);
  EXPECT_NE(a.description().find(" \"hi\">"), std::string::npos);
}

TEST(AttributedStringTest, RangesCountUtf16Units) {
  // "a😀b": the emoji takes two units.
  AttributedStringMutable text("a\xF0\x9F\x98\x80" "b");
  EXPECT_EQ(text.length(), 4u);
  // The units are "a" at 0, the emoji at 1 and 2, and "b" at 3, so this makes three runs.
  ASSERT_TRUE(text.setAttributes(bold(), {1, 2}));
  TextRange range;
  // Index 2 is the second half of the emoji, and the reported range still starts at 1.
  EXPECT_EQ(text.attributesAtIndex(2, &range), bold());
  EXPECT_EQ(range, (TextRange{1, 2}));
  EXPECT_EQ(text.attributesAtIndex(3, &range), TextAttributes{});
  EXPECT_EQ(range, (TextRange{3, 1}));
  EXPECT_EQ(text.attributedSubstringFromRange({1, 2})->string(), "\xF0\x9F\x98\x80");
  // Half of a surrogate pair has no UTF-8 form, so it comes out as the replacement character
  // U+FFFD.
  EXPECT_EQ(text.attributedSubstringFromRange({0, 2})->string(), "a\xEF\xBF\xBD");  // a cut pair
  // Units 3 and 4 are asked for, but the text ends after unit 3.
  EXPECT_FALSE(text.attributedSubstringFromRange({3, 2}));
  EXPECT_EQ(text.attributesAtIndex(9, &range), TextAttributes{});
}

TEST(AttributedStringTest, AttributeLongestRangeSpansRunsWithTheSameValue) {
  AttributedStringMutable text("abcdef");
  text.setAttributes(bold(), {0, 3});
  text.setAttributes(link(), {3, 2});
  TextRange range;
  EXPECT_EQ(text.attribute("font", 1, &range), fnd::Value("bold"));
  // Runs 0 to 2 and 3 to 4 have different attributes but the same font, so the range for "font"
  // covers both.
  EXPECT_EQ(range, (TextRange{0, 5}));
  // The last argument limits the search to units 2 to 5. Cut with the font's 0 to 4, that leaves
  // three units from 2.
  text.attribute("font", 1, &range, {2, 4});
  EXPECT_EQ(range, (TextRange{2, 3}));
  // A missing attribute has a range too: the stretch over which it is missing.
  EXPECT_EQ(text.attribute("link", 0, &range), std::nullopt);
  EXPECT_EQ(range, (TextRange{0, 3}));
  EXPECT_EQ(text.attribute("font", 5, &range), std::nullopt);
  EXPECT_EQ(range, (TextRange{5, 1}));
  text.attributesAtIndex(4, &range, {4, 2});
  EXPECT_EQ(range, (TextRange{4, 1}));
}

TEST(AttributedStringTest, EditsKeepAttributeRuns) {
  AttributedStringMutable text("hello world");
  text.setAttributes(bold(), {6, 5});
  // Replaced text takes the attributes at the replaced range's start.
  ASSERT_TRUE(text.replaceCharactersInRange({6, 5}, "there"));
  EXPECT_EQ(text.attributesAtIndex(8), bold());
  // An insertion takes those of the character before it.
  text.replaceCharactersInRange({11, 0}, "!");
  EXPECT_EQ(text.attributesAtIndex(11), bold());
  text.replaceCharactersInRange({0, 0}, ">");
  EXPECT_EQ(text.attributesAtIndex(0), TextAttributes{});
  EXPECT_EQ(text.string(), ">hello there!");
  ASSERT_TRUE(text.deleteCharactersInRange({0, 1}));
  // The insertion splits the text at unit 6, so "big " covers 6 to 9 and the bold run moves to
  // start at 10.
  ASSERT_TRUE(text.insertAttributedString(AttributedString("big ", link()), 6));
  EXPECT_EQ(text.string(), "hello big there!");
  EXPECT_EQ(text.attributesAtIndex(7), link());
  EXPECT_EQ(text.attributesAtIndex(10), bold());
  EXPECT_EQ(text.attributesAtIndex(5), TextAttributes{});
  // Out of range: refused, nothing changes.
  EXPECT_FALSE(text.replaceCharactersInRange({10, 40}, "x"));
  // The text has 16 units, so a start of 17 is refused even with length 0.
  EXPECT_FALSE(text.setAttributes(bold(), {17, 0}));
  EXPECT_FALSE(text.insertAttributedString(AttributedString("x"), 99));
  EXPECT_EQ(text.string(), "hello big there!");
  // Source and target are the same object, so the replacement must be taken before the old text is
  // removed.
  text.replaceCharactersInRange({0, text.length()}, text);  // itself
  EXPECT_EQ(text.string(), "hello big there!");
  text.setAttributedString(AttributedString("new"));
  EXPECT_EQ(text, AttributedString("new"));
  std::string copy = text.mutableString();
  copy += "x";
  EXPECT_EQ(text.string(), "new");
  text.beginEditing();
  text.endEditing();
  EXPECT_EQ(text.editingDepth(), 0);
}
