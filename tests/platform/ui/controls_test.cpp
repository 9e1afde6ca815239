// The smaller controls: switch, activity indicator, progress view, page
// control and image view placement.
#include <gtest/gtest.h>

#include "support/pixels.h"
#include "support/ui_fixture.h"
#include "ui/activity_indicator.h"
#include "ui/image_view.h"
#include "ui/page_control.h"
#include "ui/progress_view.h"
#include "ui/renderer.h"
#include "ui/switch.h"

namespace ui {
namespace {

using testing::UiFixture;

class ControlsTest : public UiFixture {};

TEST_F(ControlsTest, SwitchFlipsOnATapAndReportsIt) {
  auto sw = Switch::create({100, 100});
  window->addSubview(sw);
  int changes = 0;
  sw->addTarget(sw, [&](Control&, const Event*) { ++changes; }, kValueChanged);
  EXPECT_EQ(sw->frame().size, (Size{94, 27}));
  driver->tap(*sw);
  EXPECT_TRUE(sw->isOn());
  EXPECT_EQ(changes, 1);
  sw->setOn(false);  // by code: no report
  EXPECT_EQ(changes, 1);
  // A touch that leaves the switch before it ends flips nothing.
  int id = window->beginTouch({120, 110});
  window->moveTouch(id, {120, 300});
  window->endTouch(id);
  EXPECT_FALSE(sw->isOn());
  EXPECT_EQ(changes, 1);
}

TEST_F(ControlsTest, ActivityIndicatorHidesWhenStopped) {
  auto spinner = ActivityIndicator::create(ActivityIndicatorStyle::WhiteLarge);
  EXPECT_EQ(spinner->bounds().size, (Size{37, 37}));
  EXPECT_TRUE(spinner->isHidden());
  spinner->startAnimating();
  EXPECT_FALSE(spinner->isHidden());
  spinner->stopAnimating();
  EXPECT_TRUE(spinner->isHidden());
  spinner->setHidesWhenStopped(false);
  EXPECT_FALSE(spinner->isHidden());
  spinner->setStyle(ActivityIndicatorStyle::Gray);
  EXPECT_EQ(spinner->bounds().size, (Size{20, 20}));
}

TEST_F(ControlsTest, ProgressIsClampedAndDrawnToItsShare) {
  auto progress = ProgressView::create();
  progress->setFrame(Rect(10, 10, 200, 9));
  window->setBackgroundColor(Color::whiteColor());
  window->addSubview(progress);
  for (double p : {-1.0, 0.25, 7.0, std::nan("")}) {
    progress->setProgress(p);
    EXPECT_GE(progress->progress(), 0);
    EXPECT_LE(progress->progress(), 1);
  }
  progress->setProgress(0.5);
  Image img = Renderer::render(*window);
  const Color fill = Color::rgb255(60, 120, 220);
  EXPECT_TRUE(testing::near(img.pixel(60, 14), fill, 0.05));
  EXPECT_FALSE(testing::near(img.pixel(160, 14), fill, 0.05));
}

TEST_F(ControlsTest, PageControlMovesOnePageTowardTheTappedHalf) {
  auto pages = PageControl::create(Rect(0, 400, 320, 36));
  window->addSubview(pages);
  pages->setNumberOfPages(3);
  EXPECT_EQ(pages->dots().size(), 3u);
  int changes = 0;
  pages->addTarget(pages, [&](Control&, const Event*) { ++changes; }, kValueChanged);
  driver->tap(Point{300, 418});
  driver->tap(Point{300, 418});
  driver->tap(Point{300, 418});  // no page after the last
  EXPECT_EQ(pages->currentPage(), 2);
  EXPECT_EQ(changes, 2);
  driver->tap(Point{20, 418});
  EXPECT_EQ(pages->currentPage(), 1);
  EXPECT_EQ(pages->dots()[1]->backgroundColor(), Color::whiteColor());

  pages->setDefersCurrentPageDisplay(true);
  driver->tap(Point{300, 418});
  EXPECT_EQ(pages->currentPage(), 2);
  EXPECT_EQ(pages->displayedPage(), 1);
  pages->updateCurrentPageDisplay();
  EXPECT_EQ(pages->displayedPage(), 2);

  pages->setHidesForSinglePage(true);
  pages->setNumberOfPages(1);
  EXPECT_TRUE(pages->isHidden());
}

TEST_F(ControlsTest, ImageViewPlacesItsImageByContentMode) {
  auto view = ImageView::create(Rect(0, 0, 100, 50));
  view->setImage(testing::solid(20, 10, 0xFFFF0000));
  struct Case {
    ContentMode mode;
    Rect rect;
  } cases[] = {
      {ContentMode::ScaleToFill, Rect(0, 0, 100, 50)},   {ContentMode::ScaleAspectFit, Rect(0, 0, 100, 50)},
      {ContentMode::Center, Rect(40, 20, 20, 10)},       {ContentMode::Left, Rect(0, 20, 20, 10)},
      {ContentMode::BottomRight, Rect(80, 40, 20, 10)},
  };
  for (const Case& c : cases) {
    view->setContentMode(c.mode);
    EXPECT_EQ(view->imageRect(), c.rect) << int(c.mode);
  }
  view->setImage(testing::solid(10, 10, 0xFF00FF00));
  view->setContentMode(ContentMode::ScaleAspectFit);
  EXPECT_EQ(view->imageRect(), Rect(25, 0, 50, 50));
  EXPECT_EQ(ImageView::create(testing::solid(8, 6, 0xFF000000))->frame(), Rect(0, 0, 8, 6));
}

}  // namespace
}  // namespace ui
