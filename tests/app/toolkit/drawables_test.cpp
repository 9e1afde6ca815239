/*
 * Draws toolkit drawables into small bitmaps and reads single pixels back to check where each
 * style paints and in what colour. Most tests build a drawable, pass it through one shared
 * rendering helper and probe points chosen just inside or outside an expected edge. Text is
 * checked by counting light and dark pixels, since exact glyph edges are not a stable thing to
 * probe. The last tests need no bitmap: they compare the HTML dump of a drawable tree as text and
 * the measured size of a back button.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "toolkit/back_button.h"
#include "toolkit/drawables.h"
#include "ui/text_measurer.h"

using namespace toolkit;

namespace {

ui::Color pixelAt(const ui::Image& image, int x, int y) { return image.pixel(x, y); }

// Compares all four channels, alpha included, so a transparent pixel does not pass for an opaque
// one of the same colour. The default tolerance of 0.03 is about 7 steps of 255, enough for
// rounding in the bitmap.
bool near(ui::Color a, ui::Color b, double tol = 0.03) {
  return std::fabs(a.r - b.r) <= tol && std::fabs(a.g - b.g) <= tol && std::fabs(a.b - b.b) <= tol &&
         std::fabs(a.a - b.a) <= tol;
}

// The drawable keeps its own x and y, so a box at (10, 10) lands there in the bitmap. Passing a
// size larger than the drawable leaves a margin in which stray paint can be seen.
ui::Image render(Drawable& drawable, ui::Size size, uint8_t flags = 0) {
  ui::ImageContext ic(size);
  drawable.draw(ui::Rect(0, 0, size.width, size.height), ic.context(), 0, 0, 0, flags);
  return ic.makeImage();
}

// The colours are appended in the order given, and their number matters as much as their values:
// one, two to four, and five are drawn differently.
std::shared_ptr<DivDrawable> box(double x, double y, double w, double h, std::vector<ui::Color> colours) {
  auto div = std::make_shared<DivDrawable>();
  div->setX(x);
  div->setY(y);
  div->setWidth(w);
  div->setHeight(h);
  for (auto c : colours) div->gradientColors.push_back(makeColor(c));
  return div;
}

const ui::Color kRed = ui::Color::red(), kBlue = ui::Color::blue(), kGreen = ui::Color::green();

}  // namespace

TEST(DivDrawing, GradientColourCounts) {
  auto one = render(*box(0, 0, 40, 100, {kRed}), {40, 100});
  EXPECT_TRUE(near(pixelAt(one, 20, 2), kRed));
  EXPECT_TRUE(near(pixelAt(one, 20, 97), kRed));

  auto two = render(*box(0, 0, 40, 100, {kRed, kBlue}), {40, 100});
  EXPECT_GT(pixelAt(two, 20, 2).r, 0.9);
  EXPECT_GT(pixelAt(two, 20, 97).b, 0.9);
  // Three or four colours: only the first two count.
  auto four = render(*box(0, 0, 40, 100, {kRed, kBlue, kGreen, kGreen}), {40, 100});
  // The middle and bottom rows would turn green if the third or fourth colour took part, so
  // agreeing with the two-colour picture at all three heights rules that out.
  for (int y : {2, 50, 97}) EXPECT_TRUE(near(pixelAt(four, 20, y), pixelAt(two, 20, y))) << y;

  // Five: a four-stop gloss (0, 0.4, 0.41, 1) over the fifth colour.
  auto gloss = render(*box(0, 0, 40, 100, {ui::Color::whiteColor(), ui::Color::white(0.8), kBlue, kGreen, kRed}),
                      {40, 100});
  EXPECT_GT(pixelAt(gloss, 20, 1).r, 0.95);          // white at the top
  // Row 38 lies just before the stop at 0.4, so the blend from 1.0 down to 0.8 is nearly done: 1 -
  // 0.2 * 0.38 / 0.4 = 0.81.
  EXPECT_TRUE(near(pixelAt(gloss, 20, 38), ui::Color::white(0.81), 0.05));
  // The third colour begins at row 41. Row 43 is only 2 of the remaining 59 rows further on, about
  // 3% of the way to green, so blue still dominates.
  EXPECT_GT(pixelAt(gloss, 20, 43).b, 0.85);         // just past the hard stop
  EXPECT_GT(pixelAt(gloss, 20, 98).g, 0.9);
}

TEST(DivDrawing, NonRoundedGradientStaysInItsBox) {
  // The box covers 10 to 30 on both axes. The probes at 5 and 35 lie to its left, right and below,
  // where a gradient not clipped to the box would leave colour.
  auto image = render(*box(10, 10, 20, 20, {kRed, kBlue}), {50, 50});
  EXPECT_EQ(pixelAt(image, 5, 20).a, 0);
  EXPECT_EQ(pixelAt(image, 35, 20).a, 0);
  EXPECT_EQ(pixelAt(image, 20, 35).a, 0);
  EXPECT_GT(pixelAt(image, 20, 20).a, 0.9);
}

TEST(DivDrawing, TransparentDivDrawsChildrenAndBorderOnly) {
  // One colour with alpha 0 makes the div transparent while its gradient list is still not empty.
  auto outer = box(0, 0, 60, 60, {ui::Color::white(1, 0)});
  outer->style = kBorderBottom;
  auto inner = box(10, 10, 20, 20, {kRed});
  // The parent is handed over as a bare pointer, so the outer div has to stay alive for as long as
  // the child may use it.
  inner->parentDiv = outer.get();
  outer->drawables.push_back(inner);
  // The bitmap is one row taller than the div, so a bottom border drawn at y 60 still falls inside
  // it. The check below accepts the border at row 60 or row 59.
  auto image = render(*outer, {60, 61});
  EXPECT_EQ(pixelAt(image, 45, 30).a, 0);           // no background
  EXPECT_TRUE(near(pixelAt(image, 15, 15), kRed));  // the child
  EXPECT_TRUE(near(pixelAt(image, 30, 60), ui::Color::white(0.69), 0.05) ||
              near(pixelAt(image, 30, 59), ui::Color::white(0.69), 0.05));  // the border
}

TEST(DivDrawing, PressedDivShowsBlueWithWhiteText) {
  auto div = box(0, 0, 120, 30, {ui::Color::whiteColor()});
  auto text = std::make_shared<StringDrawable>();
  text->string = "MMMM";
  text->font = ui::Font::named("Helvetica-Bold", 20);
  // The text's own colour is black, so finding no dark pixel later proves that the pressed state
  // overrides it.
  text->color = makeColor(ui::Color::black());
  text->setX(5);
  text->setWidth(100);
  div->drawables.push_back(text);
  div->setState(1);
  auto image = render(*div, {120, 30});
  // The text ends at x 5 + 100 = 105, so x 110 shows the background alone.
  EXPECT_GT(pixelAt(image, 110, 2).b, 0.9);  // the pressed gradient
  int white = 0, dark = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 100; ++x) {
      auto p = pixelAt(image, x, y);
      if (p.r > 0.9 && p.g > 0.9 && p.b > 0.9) ++white;
      if (p.r < 0.1 && p.g < 0.1 && p.b < 0.1 && p.a > 0.9) ++dark;
    }
  EXPECT_GT(white, 20);
  EXPECT_EQ(dark, 0);
  EXPECT_TRUE(near(Drawable::submenuArrow(kDrawHighlighted).pixel(5, 7),
                   ui::Image::named("vexaFrame/arrow-white.png").pixel(5, 7)));
}

TEST(BubbleDrawing, TailSitsBetween25And35PointsFromItsEdge) {
  // Tick style 1 puts the tail near the right edge and 0 near the left.
  for (int tick : {1, 0}) {
    DivBubbleDrawable bubble;
    bubble.setWidth(200);
    bubble.setHeight(100);
    bubble.style = kRoundCorners;
    bubble.gradientColors = {makeColor(ui::Color::black())};
    bubble.bubbleTickStyle = tick;
    // Two points more than the bubble on each side: the probe below the tail reads row 85 + 16 =
    // 101, which a bitmap 100 high would not have.
    auto image = render(bubble, {202, 102});
    const int bottom = 85;  // the body ends 15 points above the box's bottom
    // Mirrors the probe so that one set of distances serves both sides: 27 from the edge is x 173
    // for style 1 and x 27 for style 0.
    auto at = [&](int fromEdge, int y) { return pixelAt(image, tick ? 200 - fromEdge : fromEdge, y).a; };
    EXPECT_GT(at(27, bottom + 5), 0.5) << tick;   // inside the tail
    EXPECT_LT(at(15, bottom + 5), 0.1) << tick;   // beside it, towards the edge
    EXPECT_LT(at(45, bottom + 5), 0.1) << tick;   // beside it, towards the middle
    EXPECT_LT(at(27, bottom + 16), 0.1) << tick;  // 15 points high
    EXPECT_GT(at(100, 50), 0.9) << tick;          // the body
  }
}

TEST(TextDrawing, NoColourDrawsInTheDefaultColourNotTheLinks) {
  auto div = box(0, 0, 200, 30, {ui::Color::whiteColor()});
  auto link = std::make_shared<LinkStringDrawable>();
  link->string = "link";
  link->font = ui::Font::named("Helvetica-Bold", 20);
  link->color = makeColor(kBlue);
  link->setWidth(60);
  auto plain = std::make_shared<StringDrawable>();
  plain->string = "MMM";
  plain->font = ui::Font::named("Helvetica-Bold", 20);
  plain->setX(100);
  plain->setWidth(80);
  // The link comes first on purpose: if its blue stayed set in the context, the text after it,
  // which has no colour, would pick it up.
  div->drawables = {link, plain};
  auto image = render(*div, {200, 30});
  int blue = 0, black = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 100; x < 200; ++x) {
      auto p = pixelAt(image, x, y);
      if (p.b > 0.6 && p.r < 0.3) ++blue;
      if (p.r < 0.1 && p.g < 0.1 && p.b < 0.1) ++black;
    }
  EXPECT_EQ(blue, 0);
  EXPECT_GT(black, 20);
}

TEST(ImageDrawing, PlaceholdersByAreaSize) {
  ImageDrawable large;
  large.setWidth(100);
  large.setHeight(100);
  auto image = render(large, {100, 100});
  ui::Image photo = ui::Image::named("vexaFrame/photo-large.png");
  ASSERT_TRUE(photo);
  // The large placeholder is centred at its natural size, so its pixel (10, 10) appears that far
  // from the computed corner.
  int px = int((100 - photo.size().width) / 2), py = int((100 - photo.size().height) / 2);
  EXPECT_TRUE(near(pixelAt(image, px + 10, py + 10), photo.pixel(10, 10)));

  ImageDrawable small;
  small.setWidth(20);
  small.setHeight(20);
  auto faint = render(small, {20, 20});
  // In a small area the placeholder is faint near the edge and leaves the middle empty.
  EXPECT_NEAR(pixelAt(faint, 1, 10).a, 0.1, 0.05);
  EXPECT_EQ(pixelAt(faint, 10, 10).a, 0);
  // Fast drawing shows the placeholder even when there is an image.
  ImageDrawable stored;
  stored.storedImage = ui::Image::named("vexaFrame/missing-large.png");
  stored.setWidth(20);
  stored.setHeight(20);
  EXPECT_NEAR(pixelAt(render(stored, {20, 20}, kDrawFast), 1, 10).a, 0.1, 0.05);
  EXPECT_EQ(pixelAt(render(stored, {20, 20}, kDrawSkipContent), 5, 5).a, 0);
}

TEST(DrawableDump, WritesTheTreeAsHTML) {
  // A grey is dumped as two hex digits, a colour as six. Here 0.5 * 255 = 127.5 is cut to 127,
  // which is 7F.
  auto div = box(1, 2, 30, 40, {ui::Color::white(0.5)});
  auto text = std::make_shared<StringDrawable>();
  text->string = "hi";
  text->setX(3);
  auto image = std::make_shared<ImageDrawable>();
  image->setWidth(5);
  image->setHeight(6);
  // The list is empty, yet the dump says "(trigger)": having a list is what counts, not what it
  // holds.
  image->actions = std::make_shared<std::vector<std::shared_ptr<Action>>>();
  div->drawables = {text, image};
  std::string out;
  div->logInto(out);
  EXPECT_EQ(out,
            "<div><span class='coord'>??? (1, 2, 30, 40) #7F</span>\n"
            "<div class='string'><span class='coord'>(3, 0, 0)</span> hi</div>"
            "<div><span class='coord'>(0, 0, 5, 6)</span> [IMAGE] (trigger)</div>"
            "</div>\n");
  auto coloured = box(0, 0, 1, 1, {ui::Color::rgb(1, 0, 0)});
  coloured->tag = "block";
  coloured->actions = image->actions;
  out.clear();
  coloured->logInto(out);
  EXPECT_EQ(out, "<div><span class='coord'>block (0, 0, 1, 1) #FF0000</span>\n(trigger) </div>\n");
  out.clear();
  // The base class has no content of its own to dump, so it writes an error line instead of
  // failing.
  Drawable().logInto(out);
  EXPECT_EQ(out, "<div>ERROR: abstract drawable</div>\n");
}

TEST(BackButtonTest, SizedByItsTitle) {
  auto shortOne = BackButton::buttonWithTitle("Go");
  ui::Font font = ui::Font::boldSystem(ui::Font::smallSystemFontSize());
  // The width follows the measured title plus 20 points, so the expectation holds whatever the
  // font's metrics are.
  EXPECT_DOUBLE_EQ(shortOne->frame().width(), ui::TextMeasurer::shared().width("Go", font) + 20);
  EXPECT_EQ(shortOne->frame().height(), 30);
  EXPECT_EQ(shortOne->titleEdgeInsets(), (ui::EdgeInsets{0, 2, 0, -5}));
  auto longOne = BackButton::buttonWithTitle("Conversations");
  EXPECT_GT(longOne->frame().width(), 60);
}
