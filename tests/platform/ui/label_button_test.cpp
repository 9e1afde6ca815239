// Labels and buttons: drawing by state, per-state fallbacks, measuring and
// touch-up-inside.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "support/pixels.h"
#include "support/ui_fixture.h"
#include "ui/button.h"
#include "ui/label.h"
#include "ui/renderer.h"
#include "ui/text_measurer.h"

namespace ui {
namespace {

using testing::countNear;
using testing::solid;

// Checks labels and buttons mainly by rendering them to images and examining pixels, and by
// comparing sizes with the text measurer. Pure red, green and blue stand for the text, shadow and
// state being tested, so counting near matches or boxing them shows what was drawn and where. An
// image is a snapshot: after a state or layout change the view must be rendered again. Touch tests
// need the fixture's window and driver, while the others work on views that belong to no window.
TEST(Label, DrawsInTheCurrentColourWithItsShadowBelow) {
  auto label = Label::create(Rect(0, 0, 120, 30));
  label->setText("Hello");
  label->setTextColor(Color::red());
  label->setHighlightedTextColor(Color::blue());
  label->setShadowColor(Color::green());
  label->setShadowOffset({0, 3});
  Image img = Renderer::render(*label);
  EXPECT_GT(countNear(img, Color::red()), 20);
  EXPECT_EQ(countNear(img, Color::blue()), 0);
  // The shadow shows below the text, not above it.
  int top = 0, bottom = 0;
  // The label is 30 high, so row 15 splits it. With a downward offset of 3, more of the green left
  // uncovered by the text should lie in the lower half.
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 120; ++x)
      if (testing::near(img.pixel(x, y), Color::green(), 0.1)) (y < 15 ? top : bottom) += 1;
  EXPECT_GT(bottom, top);
  label->setHighlighted(true);
  img = Renderer::render(*label);
  EXPECT_GT(countNear(img, Color::blue()), 20);
  EXPECT_EQ(countNear(img, Color::red()), 0);
  EXPECT_EQ(label->describeContents(), "Hello");
}

TEST(Label, SizeThatFitsMeasuresOneLineOrWraps) {
  auto label = Label::create();
  label->setText("one two three four five six");
  // An empty size sets no width limit, so the result is the full measured width of the text.
  Size line = label->sizeThatFits({});
  EXPECT_DOUBLE_EQ(line.width, TextMeasurer::shared().width(label->text(), label->font()));
  label->setNumberOfLines(0);
  // Zero lines means as many as needed; at 60 wide the text must take more than twice the height
  // of one line.
  Size wrapped = label->sizeThatFits({60, 0});
  EXPECT_LE(wrapped.width, 60);
  EXPECT_GT(wrapped.height, line.height * 2);
}

// A one-line label that adjusts its font shrinks it just enough to fit its
// width, never below the minimum, never above its own size.
TEST(Label, ShrinksToFitItsWidthDownToTheMinimumFontSize) {
  TextMeasurer& m = TextMeasurer::shared();
  const Font font = Font::system(15);
  const std::string text = "Available on the road";
  const double natural = m.width(text, font);
  // Widths are given relative to the text's natural width at 15 points, so the cases hold whatever
  // the font's real metrics are.
  struct Case {
    const char* name;
    double width;
    bool adjusts;
    double minimum;
    int lines;
  };
  for (const Case c : {Case{"fits", natural + 2, true, 13, 1}, Case{"shrinks", natural * 0.9, true, 10, 1},
                       Case{"stops at the minimum", natural * 0.5, true, 13, 1},
                       Case{"not asked to", natural * 0.5, false, 13, 1},
                       Case{"wrapping labels keep their font", natural * 0.5, true, 13, 0},
                       Case{"a minimum above the font", natural * 0.5, true, 20, 1},
                       Case{"no minimum", 4, true, 0, 1}}) {
    SCOPED_TRACE(c.name);
    auto label = Label::create(Rect(0, 0, c.width, 20));
    label->setFont(font);
    label->setText(text);
    label->setNumberOfLines(c.lines);
    label->setAdjustsFontSizeToFitWidth(c.adjusts);
    label->setMinimumFontSize(c.minimum);
    const double size = label->fontForWidth(c.width).pointSize();
    // The cases that must keep 15 points: not asked to adjust, not a single line, a minimum at or
    // above the font's size (20 against 15), or text that already fits.
    if (!c.adjusts || c.lines != 1 || c.minimum >= 15 || natural <= c.width) {
      EXPECT_EQ(size, 15);
      continue;
    }
    // A minimum of 0 still stops at 1 point, which matters for the case that is just 4 wide.
    const double floor = std::max(c.minimum, 1.0);
    EXPECT_GE(size, floor);
    EXPECT_LT(size, 15);
    // At the floor the text may still be too wide, so fitting is required just above it. There,
    // half a point more must overflow, which pins the result to within 0.5 of the largest size
    // that fits.
    if (size > floor) {
      EXPECT_LE(m.width(text, font.withSize(size)), c.width) << "fits";
      EXPECT_GT(m.width(text, font.withSize(size + 0.5)), c.width) << "as large as fits";
    }
  }
  // Drawn in the shrunk font: as a plain label of that font draws it.
  const Rect frame(0, 0, std::floor(natural * 0.9), 20);
  auto shrinking = Label::create(frame);
  shrinking->setFont(font);
  shrinking->setText(text);
  shrinking->setAdjustsFontSizeToFitWidth(true);
  shrinking->setMinimumFontSize(10);
  const Font fitted = shrinking->fontForWidth(frame.width());
  // Without a real shrink, the three labels below would draw alike and the comparison would prove
  // nothing.
  ASSERT_LT(fitted.pointSize(), 15);
  auto plain = Label::create(frame);
  plain->setFont(fitted);
  plain->setText(text);
  // The control: same frame and text at the full 15 points, without adjusting.
  auto cut = Label::create(frame);
  cut->setFont(font);
  cut->setText(text);
  const Image shrunk = Renderer::render(*shrinking), same = Renderer::render(*plain), other = Renderer::render(*cut);
  int differsFromSame = 0, differsFromCut = 0;
  for (int y = 0; y < shrunk.pixelHeight(); ++y)
    for (int x = 0; x < shrunk.pixelWidth(); ++x) {
      // Each comparison adds 0 or 1, so these count differing pixels.
      differsFromSame += shrunk.pixel(x, y) != same.pixel(x, y);
      differsFromCut += shrunk.pixel(x, y) != other.pixel(x, y);
    }
  EXPECT_EQ(differsFromSame, 0);
  // Shows that the pixel comparison can tell the two font sizes apart, which gives the zero above
  // its meaning.
  EXPECT_GT(differsFromCut, 0);
}

TEST(Button, PerStateValuesFallBackToNormal) {
  auto b = Button::create(Rect(0, 0, 80, 30));
  Image n = solid(2, 2, 0xffff0000u), p = solid(2, 2, 0xff0000ffu);
  b->setTitle("Go");
  b->setBackgroundImage(n);
  b->setBackgroundImage(p, kStateHighlighted);
  b->setTitle("Stop", kStateDisabled);
  struct Row {
    unsigned state;
    const char* title;
    bool pressedImage;
  } rows[] = {{kStateNormal, "Go", false},
              {kStateHighlighted, "Go", true},
              {kStateDisabled, "Stop", false},
              {kStateSelected, "Go", false},
              // Combined states without values of their own take the
              // highlighted ones first, then the other single states.
              {kStateSelected | kStateHighlighted, "Go", true},
              {kStateDisabled | kStateSelected, "Stop", false}};
  // For disabled with selected, no value exists for the pair and the highlighted bit is off, so
  // the title comes from disabled, "Stop". Neither state has a background, so that one falls back
  // to the normal image.
  for (const Row& r : rows) {
    EXPECT_EQ(b->titleForState(r.state), r.title) << r.state;
    EXPECT_EQ(b->backgroundImageForState(r.state).data(), (r.pressedImage ? p : n).data()) << r.state;
  }
  // No image was set for any state, so the fallback ends with an empty one.
  EXPECT_FALSE(b->imageForState(kStateHighlighted));
  // No title colour was set either; white is the default of this button type.
  EXPECT_EQ(b->titleColorForState(kStateSelected), Color::whiteColor());

  // A selected rounded-rect button that is also highlighted draws its white
  // highlighted title on the highlighted fill, not the normal dark title.
  auto rounded = Button::buttonWithType(ButtonType::RoundedRect);
  EXPECT_EQ(rounded->titleColorForState(kStateSelected | kStateHighlighted), Color::whiteColor());
  EXPECT_EQ(rounded->titleColorForState(kStateSelected), rounded->titleColorForState(kStateNormal));
}

class ButtonTouch : public testing::UiFixture {};

TEST_F(ButtonTouch, HighlightShowsThePressedBackgroundAndTouchUpInsideActsOnce) {
  auto b = Button::create(Rect(20, 20, 60, 30));
  b->setBackgroundImage(solid(2, 2, 0xffff0000u));
  b->setBackgroundImage(solid(2, 2, 0xff0000ffu), kStateHighlighted);
  window->addSubview(b);
  // The shared integer serves as both the action's target and its counter.
  auto target = std::make_shared<int>(0);
  b->addTarget(target, [target](Control&, const Event*) { ++*target; }, kTouchUpInside);

  // Window point (50, 35) is (30, 15) inside the button at (20, 20): its centre, and the pixel
  // sampled below.
  int id = window->beginTouch({50, 35});
  EXPECT_TRUE(b->isHighlighted());
  EXPECT_TRUE(testing::near(Renderer::render(*b).pixel(30, 15), Color::blue()));
  window->endTouch(id);
  EXPECT_FALSE(b->isHighlighted());
  EXPECT_TRUE(testing::near(Renderer::render(*b).pixel(30, 15), Color::red()));
  EXPECT_EQ(*target, 1);

  // Released outside: no action.
  id = window->beginTouch({50, 35});
  // The touch began inside but ends far from the button's frame, so the lift is not a
  // touch-up-inside.
  window->moveTouch(id, {200, 300});
  window->endTouch(id);
  EXPECT_EQ(*target, 1);
  EXPECT_TRUE(driver->tap(*b));
  EXPECT_EQ(*target, 2);
}

TEST(Button, TitleAndImageSizeTheButton) {
  auto b = Button::create();
  b->setImage(solid(10, 8, 0xff000000u));
  b->setTitle("Ok");
  Font f = b->titleFont();
  Size s = b->sizeThatFits({});
  // Image and title stand side by side, so their widths add up. The height is the title's line
  // height, as the image is just 8 high.
  EXPECT_DOUBLE_EQ(s.width, 10 + TextMeasurer::shared().width("Ok", f));
  EXPECT_DOUBLE_EQ(s.height, f.lineHeight());
  // A background larger than the content decides the size.
  b->setBackgroundImage(solid(200, 40, 0xff000000u));
  EXPECT_EQ(b->sizeThatFits({}), (Size{200, 40}));
}

// The box of the pixels near `c`: left, top, right, bottom (inclusive).
std::array<int, 4> boxOf(const Image& img, Color c) {
  // The box starts inverted, so the first match sets all four edges. With no match, right stays at
  // -1, less than left, which callers can test for.
  std::array<int, 4> box{img.pixelWidth(), img.pixelHeight(), -1, -1};
  for (int y = 0; y < img.pixelHeight(); ++y)
    for (int x = 0; x < img.pixelWidth(); ++x)
      if (testing::near(img.pixel(x, y), c, 0.2)) box = {std::min(box[0], x), std::min(box[1], y),
                                                         std::max(box[2], x), std::max(box[3], y)};
  return box;
}

TEST(Button, TitleInsetsMoveTheTitleByHalfTheirDifference) {
  // Insets run top, left, bottom, right. The shift is (left - right) / 2 across and (top - bottom)
  // / 2 down: {0, 2, 0, -5} gives 3.5, listed as 4, and {0, 0, 4, 20} gives -10 and -2.
  struct Case {
    EdgeInsets insets;
    int dx, dy;
  } cases[] = {
      {{0, 0, 0, 0}, 0, 0}, {{0, 10, 0, 0}, 5, 0}, {{0, 2, 0, -5}, 4, 0},
      {{6, 0, 0, 0}, 0, 3}, {{0, 0, 4, 20}, -10, -2},
  };
  auto b = Button::create(Rect(0, 0, 120, 40));
  b->setTitle("Title");
  b->setTitleColor(Color::red());
  const std::array<int, 4> plain = boxOf(Renderer::render(*b), Color::red());
  // Fails if no red was found, since an empty box would make the differences below meaningless.
  ASSERT_GE(plain[2], plain[0]);
  for (const Case& c : cases) {
    // New insets replace the previous ones, so every case is measured against the plain box; the
    // tolerance of 1 absorbs rounding.
    b->setTitleEdgeInsets(c.insets);
    EXPECT_EQ(b->titleEdgeInsets(), c.insets);
    const std::array<int, 4> moved = boxOf(Renderer::render(*b), Color::red());
    EXPECT_NEAR(moved[0] - plain[0], c.dx, 1) << c.dx;
    EXPECT_NEAR(moved[1] - plain[1], c.dy, 1) << c.dy;
  }
}

// Content insets and alignment place the title within the inset area; a
// reversed shadow moves to the other side while highlighted.
TEST(Button, ContentInsetsAlignmentAndReversedShadows) {
  auto b = Button::create(Rect(0, 0, 120, 40));
  b->setTitle("Title");
  b->setTitleColor(Color::red());
  const std::array<int, 4> centred = boxOf(Renderer::render(*b), Color::red());
  b->setContentEdgeInsets({0, 20, 0, 0});
  EXPECT_EQ(b->contentEdgeInsets(), (EdgeInsets{0, 20, 0, 0}));
  // A left inset of 20 moves the centre of the remaining area by half of that, 10.
  EXPECT_NEAR(boxOf(Renderer::render(*b), Color::red())[0] - centred[0], 10, 1);
  b->setContentEdgeInsets({0, 10, 0, 10});
  b->setContentHorizontalAlignment(ContentHorizontalAlignment::Left);
  EXPECT_NEAR(boxOf(Renderer::render(*b), Color::red())[0], 10, 1);
  b->setContentHorizontalAlignment(ContentHorizontalAlignment::Right);
  // The right inset leaves columns up to 120 - 10 - 1 = 109, as the box's edges are inclusive.
  EXPECT_NEAR(boxOf(Renderer::render(*b), Color::red())[2], 109, 1);

  b->setContentHorizontalAlignment(ContentHorizontalAlignment::Center);
  b->setTitleShadowColor(Color::blue());
  b->setTitleShadowOffset({0, 3});
  b->setReversesTitleShadowWhenHighlighted(true);
  const std::array<int, 4> below = boxOf(Renderer::render(*b), Color::blue());
  // Highlighting turns the offset of 3 down into 3 up, so the top of the visible blue must rise.
  b->setHighlighted(true);
  const std::array<int, 4> above = boxOf(Renderer::render(*b), Color::blue());
  EXPECT_LT(above[1], below[1]);
}

TEST(Button, RoundedRectButtonsDrawTheirBox) {
  auto b = Button::buttonWithType(ButtonType::RoundedRect);
  EXPECT_EQ(b->buttonType(), ButtonType::RoundedRect);
  EXPECT_EQ(Button::create()->buttonType(), ButtonType::Custom);
  b->setFrame(Rect(0, 0, 60, 30));
  const Image img = Renderer::render(*b);
  // The button has no title, so the centre pixel shows the fill itself.
  EXPECT_TRUE(testing::near(img.pixel(30, 15), Color::whiteColor()));
  EXPECT_LT(img.pixel(0, 15).r, 0.9) << "the grey border";
  EXPECT_LT(img.pixel(0, 0).a, 0.5) << "the corner is round";
}

}  // namespace
}  // namespace ui
