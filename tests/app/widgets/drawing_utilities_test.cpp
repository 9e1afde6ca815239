// Grouped boxes, contact pictures, image helpers, shared views and device
// helpers, checked by geometry and pixels.
#include "widgets/drawing_utilities.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "widgets/colors.h"
#include "widgets/device_additions.h"
#include "widgets/shared_views.h"
#include "ui/application.h"
#include "ui/renderer.h"

namespace widgets {
namespace {

// Draws into bitmaps, or renders views with ui::Renderer, and probes single pixels, many of them
// just on either side of an expected edge, so that a shift of one point fails. nearColor compares
// all four channels within a tolerance, and solid builds one-colour sources that are easy to
// recognise in a result. The device tests change the shared application and the current device, so
// they start from resetForTesting and call it again before checking the default frames. The last
// test steps a manual clock and turns the main run loop with a zero wait, so delays elapse without
// sleeping.
bool nearColor(ui::Color a, ui::Color b, double tol = 0.02) {
  return std::fabs(a.r - b.r) <= tol && std::fabs(a.g - b.g) <= tol && std::fabs(a.b - b.b) <= tol &&
         std::fabs(a.a - b.a) <= tol;
}

// Pixels are packed as alpha, red, green, blue from the top byte down, so 0xffff0000 is opaque
// red. The width is widened to size_t before the multiplication, which keeps the product out of
// int.
ui::Image solid(int w, int h, uint32_t argb) {
  return ui::Image::fromPixels(w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h, argb));
}

TEST(DrawingUtilities, ContainerOfThreeRowsIs133HighWithTwoLines) {
  ui::ImageContext ic({320, 200});
  auto box = drawContainerForRect(ic.context(), ui::Rect(0, 0, 320, 200), 10, 3);
  ASSERT_TRUE(box);
  // The lines at y 10, 54, 98 and 142 are 44 apart and the last one takes a point itself, so three
  // rows need 3 * 44 + 1 = 133. The width is 320 less 9 on either side.
  EXPECT_EQ(*box, ui::Rect(9, 10, 302, 133));
  ui::Image img = ic.makeImage();
  const ui::Color line = Colors::settingsLineColor();
  EXPECT_TRUE(nearColor(img.pixel(160, 10), line));                   // the outer edge
  EXPECT_TRUE(nearColor(img.pixel(160, 30), ui::Color::whiteColor()));  // inside a row
  EXPECT_TRUE(nearColor(img.pixel(160, 54), line));                   // between rows 1 and 2
  EXPECT_TRUE(nearColor(img.pixel(160, 98), line));                   // between rows 2 and 3
  EXPECT_TRUE(nearColor(img.pixel(160, 120), ui::Color::whiteColor()));
  EXPECT_TRUE(nearColor(img.pixel(160, 142), line));                  // bottom edge
  EXPECT_EQ(img.pixel(160, 150).a, 0);
  EXPECT_EQ(img.pixel(4, 60).a, 0);  // inset 9 from the sides
  // The scan runs from 12 to 140, inside the outer edges at 10 and 142, so it counts the
  // separators alone. It also fails if a separator grows to two pixels.
  int lines = 0;
  for (int y = 12; y < 141; ++y)
    if (nearColor(img.pixel(160, y), line)) ++lines;
  EXPECT_EQ(lines, 2);
}

TEST(DrawingUtilities, ContainerOutsideTheRectDrawsNothing) {
  ui::ImageContext ic({320, 100});
  // Three ways to have nothing to draw: a box starting at 150 in a rect 100 high, a box of two
  // rows that ends far above the rect, and a box with no rows. hasPainted then checks that none of
  // the calls touched the context before giving up.
  EXPECT_FALSE(drawContainerForRect(ic.context(), ui::Rect(0, 0, 320, 100), 150, 2));
  EXPECT_FALSE(drawContainerForRect(ic.context(), ui::Rect(0, 0, 320, 100), -200, 2));
  EXPECT_FALSE(drawContainerForRect(ic.context(), ui::Rect(0, 0, 320, 100), 0, 0));
  EXPECT_FALSE(ic.context().hasPainted());
}

TEST(DrawingUtilities, RoundedContactImageHasRoundedCorners) {
  ui::Image pic = solid(10, 10, 0xffff0000u);
  ui::Image out = roundedContactImage(pic, {40, 40});
  ASSERT_TRUE(out);
  EXPECT_EQ(out.pixel(0, 0).a, 0);
  EXPECT_TRUE(nearColor(out.pixel(20, 20), ui::Color::red()));
  // Without a picture the default picture fills the frame.
  ui::Image fallback = ui::Image::named("default_display_image.png");
  ASSERT_TRUE(fallback);
  ui::Image empty = roundedContactImage({}, {48, 48});
  EXPECT_TRUE(nearColor(empty.pixel(24, 40), fallback.pixel(24, 40)));
  EXPECT_TRUE(nearColor(empty.pixel(24, 18), fallback.pixel(24, 18)));
  EXPECT_EQ(empty.pixel(0, 0).a, 0);
  // The inset overlay darkens the edge, not the middle.
  EXPECT_LT(out.pixel(20, 0).r, 0.9);
}

TEST(DrawingUtilities, SquaredContactImagePlacesThePicture) {
  ui::Image out = squaredContactImage(solid(4, 4, 0xff0000ffu), {42, 42});
  // The white frame shows around the picture (9 in from the left, 5 from the top).
  EXPECT_TRUE(nearColor(out.pixel(7, 20), ui::Color::whiteColor()));
  EXPECT_TRUE(nearColor(out.pixel(8, 20), ui::Color::whiteColor()));
  // The 4 by 4 source is enlarged to 25 by 25: blue covers x 9 to 33 and y 5 to 29, so x 34 and y
  // 30 are the first white pixels after it.
  EXPECT_TRUE(nearColor(out.pixel(9, 6), ui::Color::blue()));
  EXPECT_TRUE(nearColor(out.pixel(33, 29), ui::Color::blue()));  // 9 + 25 - 1, 5 + 25 - 1
  EXPECT_TRUE(nearColor(out.pixel(34, 20), ui::Color::whiteColor()));
  EXPECT_TRUE(nearColor(out.pixel(20, 30), ui::Color::whiteColor()));
  EXPECT_EQ(out.pixel(1, 1).a, 0);
}

TEST(DrawingUtilities, ImageHelpers) {
  ui::Image wide = solid(40, 20, 0xff00ff00u), tall = solid(20, 40, 0xff00ff00u);
  // One factor serves both sides, the smaller of the two ratios: for 40 by 20 in 100 by 100 that
  // is min(2.5, 5) = 2.5, giving 100 by 50. A picture smaller than the maximum is therefore
  // enlarged, not left alone.
  EXPECT_EQ(imageScaledToMaximumSize(wide, {100, 100}).size(), (ui::Size{100, 50}));
  EXPECT_EQ(imageScaledToMaximumSize(tall, {100, 100}).size(), (ui::Size{50, 100}));
  EXPECT_FALSE(imageScaledToMaximumSize({}, {10, 10}));

  std::vector<uint32_t> px = {0xffff0000u, 0xff0000ffu};  // red, blue
  ui::Image pair = ui::Image::fromPixels(2, 1, px);
  ui::Image flipped = imageFlippedHorizontally(pair);
  EXPECT_TRUE(nearColor(flipped.pixel(0, 0), ui::Color::blue()));
  EXPECT_TRUE(nearColor(flipped.pixel(1, 0), ui::Color::red()));
  // The rect reaches from x 1 to 6 but the picture ends at 2, so one column is left. A rect with
  // no overlap at all gives an empty image instead.
  ui::Image right = imageFromRect(pair, ui::Rect(1, 0, 5, 5));  // clipped to the picture
  ASSERT_TRUE(right);
  EXPECT_EQ(right.pixelWidth(), 1);
  EXPECT_TRUE(nearColor(right.pixel(0, 0), ui::Color::blue()));
  EXPECT_FALSE(imageFromRect(pair, ui::Rect(10, 10, 5, 5)));
  EXPECT_FALSE(createBitmapContext(0, 10));
  ASSERT_TRUE(createBitmapContext(3, 4));
  EXPECT_EQ(createBitmapContext(3, 4)->size(), (ui::Size{3, 4}));
}

TEST(SharedViews, ShadowOverlayFadesOverTenPoints) {
  auto v = std::make_shared<ShadowOverlayView>(ui::Rect(0, 0, 50, 40));
  ui::Image img = ui::Renderer::render(*v);
  // Row 0 carries the full alpha of about 0.2 and row 5 is already weaker. Rows 12 and 30 lie past
  // the fade and must be exactly clear.
  EXPECT_NEAR(img.pixel(10, 0).a, 0.2, 0.02);
  EXPECT_LT(img.pixel(10, 5).a, 0.15);
  EXPECT_EQ(img.pixel(10, 12).a, 0);
  EXPECT_EQ(img.pixel(10, 30).a, 0);
}

TEST(SharedViews, SeparatorBarGradientStopsTwoAboveTheBottom) {
  auto v = std::make_shared<SeparatorBarView>(ui::Rect(0, 0, 50, 20));
  ui::Image img = ui::Renderer::render(*v);
  EXPECT_TRUE(nearColor(img.pixel(10, 0), ui::Color::rgb255(195, 198, 202), 0.02));
  // In a view 20 high the gradient covers rows 0 to 17, so row 17 is the last one and carries the
  // end colour.
  EXPECT_TRUE(nearColor(img.pixel(10, 17), ui::Color::rgb255(241, 242, 243), 0.02));
  // The footer image fills the two rows below the gradient.
  ui::Image footer = ui::Image::named("details_header_footer.png");
  // Rows 18 and 19 are compared with footer rows 0 and 1, which only lines up while the footer is
  // two points high.
  ASSERT_EQ(footer.size().height, 2);
  EXPECT_TRUE(nearColor(img.pixel(10, 18), footer.pixel(10, 0)));
  EXPECT_TRUE(nearColor(img.pixel(10, 19), footer.pixel(10, 1)));
  v->setShowsSeparatorBar(false);
  EXPECT_EQ(ui::Renderer::render(*v).pixel(10, 0).a, 0);
}

TEST(SharedViews, BackgroundViewsStretchAndTile) {
  auto stretch = std::make_shared<BackgroundImageView>(ui::Rect(0, 0, 30, 30));
  stretch->setImage(solid(2, 2, 0xffff0000u));
  EXPECT_TRUE(nearColor(ui::Renderer::render(*stretch).pixel(29, 29), ui::Color::red()));
  std::vector<uint32_t> checker = {0xffff0000u, 0xff0000ffu, 0xff0000ffu, 0xffff0000u};
  auto tile = std::make_shared<BackgroundPatternImageView>(ui::Rect(0, 0, 30, 30));
  tile->setBackgroundPatternImage(ui::Image::fromPixels(2, 2, checker));
  ui::Image img = ui::Renderer::render(*tile);
  // With a 2 by 2 tile, (10, 10) falls on the tile's first pixel and (11, 10) on its second.
  // Stretched over 30 by 30 instead, both probes would land in the same red quarter.
  EXPECT_TRUE(nearColor(img.pixel(10, 10), ui::Color::red()));
  EXPECT_TRUE(nearColor(img.pixel(11, 10), ui::Color::blue()));
}

TEST(DeviceAdditions, OrientationFeaturesAndFrames) {
  ui::Application::shared().resetForTesting();
  ui::Device& d = ui::Device::current();
  ui::Application::shared().setStatusBarOrientation(ui::InterfaceOrientation::LandscapeLeft);
  // FaceUp does not tell which way the interface is turned, so the answer has to come from the
  // status bar. PortraitUpsideDown does tell, and then the device wins over the status bar.
  d.setOrientation(ui::DeviceOrientation::FaceUp);
  EXPECT_EQ(deviceOrientation(), static_cast<ui::DeviceOrientation>(4));  // the status bar's
  d.setOrientation(ui::DeviceOrientation::PortraitUpsideDown);
  EXPECT_EQ(deviceOrientation(), ui::DeviceOrientation::PortraitUpsideDown);

  ui::DeviceProfile p = ui::DeviceProfile::phone();
  // The result is a bit mask. The phone has 15, which is 8 + 4 + 2 + 1; system version 3.1 loses 4
  // and 2, leaving 9; taking away the front camera loses 8, leaving 1. The changes to p add up
  // from one expectation to the next.
  EXPECT_EQ(deviceFeaturesFor(p), 15);
  p.systemVersion = "3.1";
  EXPECT_EQ(deviceFeaturesFor(p), 9);
  p.hasFrontCamera = false;
  EXPECT_EQ(deviceFeaturesFor(p), 1);
  EXPECT_EQ(deviceFeaturesFor(ui::DeviceProfile::tablet()), 1);

  struct Row {
    const char* model;
    int capability;
  } rows[] = {{"iPhone", 1}, {"iPod touch", 0}, {"iPhone Simulator", 0}, {"iPad", -1}};
  for (const Row& r : rows) {
    ui::DeviceProfile prof = ui::DeviceProfile::phone();
    // The model is matched as a whole: "iPhone Simulator" gets 0 although it begins like the phone
    // that gets 1. The tablet's -1 is a third answer, distinct from 0.
    prof.model = r.model;
    d.setProfile(prof);
    EXPECT_EQ(capabilityForFeature(kFeatureVoice), r.capability) << r.model;
    EXPECT_EQ(capabilityForFeature(2), -1);
  }
  // The loop leaves the profile of its last row, an iPad, on the shared device, so the reset has
  // to come before the phone expectations below.
  ui::Application::shared().resetForTesting();
  EXPECT_FALSE(isPad());
  EXPECT_EQ(defaultViewFrame(), ui::Rect(0, 20, 320, 368));
  EXPECT_EQ(contentFrameBelowNavigationBar(), ui::Rect(0, 0, 320, 416));
}

TEST(DeviceAdditions, DispatchAfterDelayRunsInVirtualTime) {
  fnd::ManualClock clock;
  int runs = 0;
  // The callbacks add 1 and 10, so the sum tells which have run: 10 means only the negative delay,
  // which counts as due at once, and 11 means both, once each.
  dispatchAfterDelay(0.5, [&runs] { ++runs; });
  dispatchAfterDelay(-1, [&runs] { runs += 10; });
  // Callbacks run when the main loop turns, not when the clock moves, so each advance is followed
  // by a turn. At 499 ms the half-second delay is still one short.
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_EQ(runs, 10);
  clock.advance(fnd::Ms(499));
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_EQ(runs, 10);
  clock.advance(fnd::Ms(1));
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_EQ(runs, 11);
}

}  // namespace
}  // namespace widgets
