// The warning button, the attention label and the keyboard listener.
#include <gtest/gtest.h>

#include "pixels.h"
#include "ui_fixture.h"
#include "widgets/keyboard_listener.h"
#include "widgets/label_highlight.h"
#include "widgets/panic_button.h"
#include "ui/keyboard.h"
#include "ui/renderer.h"
#include "ui/text_measurer.h"

namespace widgets {
namespace {

using ui::testing::near;

TEST(PanicButton, RedFacesByStateAndABoldShadowedTitle) {
  auto b = PanicButton::create(ui::Rect(0, 0, 200, 44));
  b->setTitle("Report");
  EXPECT_EQ(b->titleFont(), ui::Font::boldSystem(18));
  EXPECT_EQ(b->titleShadowColorForState(ui::kStateNormal), ui::Color::white(0, 0.25));
  const ui::Image n = b->backgroundImageForState(ui::kStateNormal), p = b->backgroundImageForState(ui::kStateHighlighted);
  EXPECT_EQ(n.data(), ui::Image::named(kWarningButtonImageName).data());
  EXPECT_EQ(p.data(), ui::Image::named(kWarningButtonPressedImageName).data());
  EXPECT_EQ(n.leftCapWidth(), 12);
  EXPECT_EQ(p.leftCapWidth(), 12);
  // Stretched, the face keeps its rounded caps and is red across.
  ui::Image normal = ui::Renderer::render(*b);
  EXPECT_EQ(normal.pixel(0, 0).a, 0);
  ui::Color mid = normal.pixel(30, 40);
  EXPECT_GT(mid.r, 0.5);
  EXPECT_LT(mid.g, 0.2);
  b->setHighlighted(true);
  EXPECT_LT(ui::Renderer::render(*b).pixel(30, 40).r, mid.r);
}

TEST(LabelHighlight, BadgeGeometry) {
  const ui::Rect b(0, 0, 100, 30);
  EXPECT_EQ(LabelHighlight::badgeRect(b, 40), ui::Rect(52.5, 3, 45, 25));
  // Text wider than the label: the badge stops at the label's left edge.
  EXPECT_EQ(LabelHighlight::badgeRect(b, 300), ui::Rect(0, 3, 97.5, 25));
  // A label lower than 5 points gets an empty badge, not a negative one.
  EXPECT_EQ(LabelHighlight::badgeRect(ui::Rect(0, 0, 50, 4), 10).height(), 0);
}

TEST(LabelHighlight, DrawsPlainlyUntilItAsksForAttention) {
  auto label = LabelHighlight::create(ui::Rect(0, 0, 100, 30));
  label->setText("12");
  label->setTextColor(ui::Color::red());
  label->setFont(ui::Font::boldSystem(14));
  EXPECT_FALSE(label->currentBadgeRect());
  ui::Image plain = ui::Renderer::render(*label);
  EXPECT_EQ(plain.pixel(97, 26).a, 0);  // no badge at the bottom right

  label->setGetsAttention(true);
  auto badge = label->currentBadgeRect();
  ASSERT_TRUE(badge);
  double textWidth = ui::TextMeasurer::shared().width("12", label->font());
  EXPECT_EQ(*badge, LabelHighlight::badgeRect(label->bounds(), textWidth));
  ui::Image img = ui::Renderer::render(*label);
  // The badge is the text colour; the text on it is white.
  EXPECT_TRUE(near(img.pixel(static_cast<int>(badge->maxX()) - 2, static_cast<int>(badge->midY())), ui::Color::red()));
  int white = 0;
  for (int y = static_cast<int>(badge->y()); y < static_cast<int>(badge->maxY()); ++y)
    for (int x = static_cast<int>(badge->x()); x < static_cast<int>(badge->maxX()); ++x)
      if (near(img.pixel(x, y), ui::Color::whiteColor(), 0.1)) ++white;
  EXPECT_GT(white, 10);
  EXPECT_EQ(img.pixel(5, 15).a, 0);  // the plain text's place stays empty
}

class KeyboardListening : public ui::testing::UiFixture {};

TEST_F(KeyboardListening, VisibilityFollowsTheDidNotifications) {
  KeyboardListener& listener = KeyboardListener::sharedInstance();
  EXPECT_EQ(&listener, &KeyboardListener::sharedInstance());
  EXPECT_FALSE(listener.keyboardVisible());
  driver->showKeyboard();
  EXPECT_FALSE(listener.keyboardVisible());  // only will-show so far
  driver->advance(ui::Keyboard::kAnimationDuration);
  EXPECT_TRUE(listener.keyboardVisible());
  driver->hideKeyboard();
  EXPECT_TRUE(listener.keyboardVisible());
  driver->advance(ui::Keyboard::kAnimationDuration);
  EXPECT_FALSE(listener.keyboardVisible());
}

}  // namespace
}  // namespace widgets
