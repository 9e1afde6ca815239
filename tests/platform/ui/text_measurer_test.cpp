// Text measuring: cached widths, wrapping within a height, truncation and
// shrink to fit.
#include "ui/text_measurer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ui {
namespace {

const char* kLong = "The quick brown fox jumps over the lazy dog and keeps on running past the barn";

TEST(TextMeasurer, CachedWidthsEqualFreshLayouts) {
  TextMeasurer m;
  Font f = *Font::named("Helvetica", 14);
  for (const char* word : {"hi", "hello,", "conversation", "\u2605", "ok!", ""}) {
    double first = m.width(word, f);
    EXPECT_DOUBLE_EQ(first, m.widthUncached(word, f)) << word;
    EXPECT_DOUBLE_EQ(first, m.width(word, f)) << word;
  }
  EXPECT_EQ(m.cachedWidths(), 6u);
  // The same text in another font is another entry with another width.
  EXPECT_NE(m.width("hello,", f), m.width("hello,", *Font::named("Helvetica-Bold", 14)));
  m.clearCache();
  EXPECT_EQ(m.cachedWidths(), 0u);
}

TEST(TextMeasurer, WrapsAndKeepsWholeLinesThatFit) {
  TextMeasurer m;
  Font f = Font::system(14);
  const double lh = f.lineHeight();
  Size all = m.size(kLong, f, Size{120, 1000}, LineBreak::WordWrap);
  int lines = static_cast<int>(std::lround(all.height / lh));
  EXPECT_GE(lines, 4);
  EXPECT_NEAR(all.height, lines * lh, 0.01);
  EXPECT_LE(all.width, 120);
  // Only whole lines that fit in the height count, and at least one.
  EXPECT_NEAR(m.size(kLong, f, Size{120, 2.5 * lh}, LineBreak::WordWrap).height, 2 * lh, 0.01);
  EXPECT_NEAR(m.size(kLong, f, Size{120, 2.5 * lh}, LineBreak::TailTruncation).height, 2 * lh, 0.01);
  EXPECT_NEAR(m.size(kLong, f, Size{120, 3}, LineBreak::WordWrap).height, lh, 0.01);
  // A word longer than the width is broken by characters, not overflowed.
  EXPECT_LE(m.size("Supercalifragilisticexpialidocious", f, Size{60, 1000}, LineBreak::WordWrap).width, 60);
}

TEST(TextMeasurer, SingleLineModesStayWithinTheWidth) {
  TextMeasurer m;
  Font f = Font::system(14);
  const double natural = m.width(kLong, f);
  for (LineBreak mode : {LineBreak::Clip, LineBreak::HeadTruncation, LineBreak::MiddleTruncation,
                         LineBreak::TailTruncation, LineBreak::WordWrap}) {
    Size s = m.size(kLong, f, 150, mode);
    EXPECT_LE(s.width, 150) << int(mode);
    EXPECT_GT(s.width, 100) << int(mode);
    EXPECT_NEAR(s.height, f.lineHeight(), 0.01);
  }
  // Text that fits keeps its natural width in every mode.
  EXPECT_DOUBLE_EQ(m.size("short", f, 150, LineBreak::TailTruncation).width, m.width("short", f));
  EXPECT_DOUBLE_EQ(m.size(kLong, f, 0, LineBreak::TailTruncation).width, natural);
}

TEST(TextMeasurer, ShrinkToFit) {
  TextMeasurer m;
  Font f = Font::boldSystem(20);
  const char* title = "Conversation with Alexandra";
  double size = m.fitFontSize(title, f, 200, 10);
  EXPECT_LT(size, 20);
  EXPECT_LE(m.width(title, f.withSize(size)), 200);
  EXPECT_GT(m.width(title, f.withSize(size + 0.5)), 200);
  EXPECT_EQ(m.fitFontSize("Hi", f, 200, 10), 20);
  EXPECT_EQ(m.fitFontSize(title, f, 20, 10), 10);
}

}  // namespace
}  // namespace ui
