// The picture well: geometry per style, the placeholders, proportional
// filling clipped to the rounded frame, and redrawing only on change.
#include "contacts/vl_display_image_well.h"

#include <gtest/gtest.h>

#include "pixels.h"
#include "support/contacts_fixture.h"

namespace contacts {
namespace {

using ui::testing::near;

// The colour in the middle of an image.
ui::Color middle(const ui::Image& image) { return image.pixel(image.pixelWidth() / 2, image.pixelHeight() / 2); }

// Each well is made 90 x 60, so only style 1 takes its canvas from the bounds; the other styles
// draw a square of fixed size whatever the bounds are.
TEST(DisplayImageWell, StylesDrawTheirCanvasAndPlaceholder) {
  const ui::Image defaultPicture = ui::Image::named("default_display_image.png");
  const ui::Image avatar = ui::Image::named("avatar_well_placeholder.png");
  ASSERT_TRUE(defaultPicture);
  ASSERT_TRUE(avatar);
  struct Case {
    int style;
    ui::Size canvas;
    ui::Image placeholder;
  };
  const Case cases[] = {
      {0, {72, 72}, defaultPicture},
      {1, {90, 60}, defaultPicture},  // the button's own bounds
      {2, {56, 56}, defaultPicture},
      {3, {56, 56}, avatar},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    auto well = VLDisplayImageWell::create({0, 0, 90, 60});
    well->setStyle(c.style);
    const ui::Image drawn = well->backgroundImageForState(ui::kStateNormal);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn.size(), c.canvas);
    // One pixel from the middle stands for the whole picture, and the tolerance leaves room for
    // the change of colour that scaling brings.
    EXPECT_TRUE(near(middle(drawn), middle(c.placeholder), 0.08)) << "the placeholder fills the frame";
  }
}

TEST(DisplayImageWell, AWideImageIsScaledToTheHeightCentredAndClipped) {
  // 200 x 100: the left half red, the right half blue.
  std::vector<uint32_t> pixels(200 * 100);
  // Pixels run row by row with alpha in the top byte, so 0xFFFF0000 is opaque red.
  for (int y = 0; y < 100; ++y)
    for (int x = 0; x < 200; ++x) pixels[static_cast<size_t>(y * 200 + x)] = x < 100 ? 0xFFFF0000u : 0xFF0000FFu;
  const ui::Image wide = ui::Image::fromPixels(200, 100, pixels);
  // The height decides the scale: 72 / 100 = 0.72, so the width is 200 * 0.72 = 144 and x is (72 -
  // 144) / 2 = -36, which hides 36 on each side.
  EXPECT_EQ(VLDisplayImageWell::pictureRectInFrame(wide.size(), {0, 0, 72, 72}), ui::Rect(-36, 0, 144, 72));
  // Here the width decides: 48 / 50 = 0.96 makes the height 96. The extra 48 all hang below the
  // frame, unlike the wide picture, which is centred.
  EXPECT_EQ(VLDisplayImageWell::pictureRectInFrame({50, 100}, {4, 4, 48, 48}), ui::Rect(4, 4, 48, 96))
      << "portrait: the frame's width, from the top";
  // A picture smaller than the frame is enlarged to fill it, here by 72 / 30 = 2.4.
  EXPECT_EQ(VLDisplayImageWell::pictureRectInFrame({30, 30}, {0, 0, 72, 72}), ui::Rect(0, 0, 72, 72));

  auto well = VLDisplayImageWell::create({0, 0, 72, 72});
  well->setImage(wide);
  const ui::Image drawn = well->backgroundImageForState(ui::kStateNormal);
  ASSERT_EQ(drawn.pixelWidth(), 72);
  // Canvas x 30 shows picture x 92 (red), x 42 shows 108 (blue): the middle
  // of the picture sits in the middle of the well.
  EXPECT_TRUE(near(drawn.pixel(30, 36), ui::Color::red(), 0.1));
  EXPECT_TRUE(near(drawn.pixel(42, 36), ui::Color::rgb(0, 0, 1), 0.1));
  EXPECT_LT(drawn.pixel(0, 0).a, 0.1) << "the corner lies outside the rounded frame";
}

TEST(DisplayImageWell, EditableAndSelectedRedrawOnlyOnChange) {
  auto well = VLDisplayImageWell::create({0, 0, 72, 72});
  // Making the well may already draw, so the test compares differences from this count and not
  // absolute numbers.
  const uint64_t first = well->renderCount();
  const ui::Image plain = well->backgroundImageForState(ui::kStateNormal);
  well->setShowsAsEditable(true);
  EXPECT_EQ(well->currentTitle(), "Edit");
  EXPECT_EQ(well->renderCount(), first + 1);
  well->setShowsAsEditable(true);
  // Style 0 is the value a new well starts with, so setting it changes nothing.
  well->setStyle(0);
  EXPECT_EQ(well->renderCount(), first + 1) << "the same values draw nothing";
  const ui::Image edit = well->backgroundImageForState(ui::kStateNormal);
  // Row 66 of 72 lies in the band at the bottom; the red channel must fall by more than 0.2
  // against the picture taken before editing.
  EXPECT_LT(edit.pixel(36, 66).r, plain.pixel(36, 66).r - 0.2) << "the edit band darkens the bottom";
  well->setShowsAsEditable(false);
  EXPECT_EQ(well->currentTitle(), "");

  auto tile = VLDisplayImageWell::create({0, 0, 56, 56});
  tile->setStyle(2);
  // Counted after the style is set, since that change may redraw too.
  const uint64_t before = tile->renderCount();
  tile->setShowsAsSelected(true);
  tile->setShowsAsSelected(true);
  EXPECT_EQ(tile->renderCount(), before + 1);
  const ui::Image picture = testing::picture(10, 10, 0xFF00FF00u);
  tile->setImage(picture);
  tile->setImage(picture);
  // Two redraws in all for four calls: one for the selection and one for the picture, with each
  // repeat ignored.
  EXPECT_EQ(tile->renderCount(), before + 2);
}

}  // namespace
}  // namespace contacts
