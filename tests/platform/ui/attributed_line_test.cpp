// One line of text with a font per range: measured as its runs, truncated
// at the tail, any bytes accepted.
#include "ui/attributed_line.h"

#include <gtest/gtest.h>

#include "ui/graphics_context.h"
#include "ui/text_measurer.h"

namespace ui {
namespace {

const Font kBold = *Font::named("Helvetica-Bold", 14);
const Font kPlain = *Font::named("Helvetica Neue", 13.5);

TEST(AttributedLine, MeasuresEachRunInItsOwnFont) {
  AttributedLine line;
  line.append("Bob", kBold);
  line.append(" : ", kPlain);
  line.append("", kBold);  // adds nothing
  line.append("out to lunch", kPlain);
  EXPECT_EQ(line.runs().size(), 3u);
  EXPECT_EQ(line.string(), "Bob : out to lunch");
  TextMeasurer m;
  const double expected = m.width("Bob", kBold) + m.width(" : out to lunch", kPlain);
  EXPECT_NEAR(line.size(0).width, expected, 1.0);
  // The bold run is wider than the same letters in the plain font.
  AttributedLine plain;
  plain.append("Bob : out to lunch", kPlain);
  EXPECT_GT(line.size(0).width, plain.size(0).width);
  EXPECT_EQ(AttributedLine().size(100), Size());
}

TEST(AttributedLine, AnyBytesOfAnyLengthStayOnOneTruncatedLine) {
  std::string bytes;
  for (int i = 0; i < 4000; ++i) bytes.push_back(static_cast<char>(i * 37 % 256));
  for (const std::string& status : {bytes, std::string(5000, 'w'), std::string("a\nb\rc\0d", 7)}) {
    AttributedLine line;
    line.append(status, kBold);
    line.append(status, kPlain);
    const Size size = line.size(200);
    EXPECT_LE(size.width, 200);
    EXPECT_GT(size.width, 0);
    EXPECT_LT(size.height, 2 * kBold.lineHeight());
    ImageContext ic({200, 20});
    EXPECT_EQ(line.draw(ic.context(), {0, 0}, 200), size);
  }
}

TEST(AttributedLine, DrawingLeavesPlainTextOfTheContextAlone) {
  ImageContext ic({300, 40});
  TextMeasurer m;
  AttributedLine line;
  line.append("Bold name", kBold);
  line.draw(ic.context(), {0, 0}, 300);
  // The context's own text after it is drawn in the font it is given.
  EXPECT_NEAR(ic.context().drawText("Bold name", {0, 20}, kPlain).width, m.width("Bold name", kPlain), 0.01);
}

}  // namespace
}  // namespace ui
