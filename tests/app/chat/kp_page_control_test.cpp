// The tablet's page control with dot pictures, and the input bar's pages and
// keyboard rectangles on the tablet.
#include "chat/kp_page_control.h"

#include <gtest/gtest.h>

#include "chat/vl_chat_input_bar.h"
#include "ui/device.h"
#include "ui/image_view.h"
#include "ui_fixture.h"

namespace chat {
namespace {

// A plain 6 x 6 square; the two colours encode to different PNG data, which is what dots()
// compares.
ui::Image dotPicture(ui::Color colour) {
  ui::ImageContext ic({6, 6});
  ic.context().setFillColor(colour);
  ic.context().fillRect({0, 0, 6, 6});
  return ic.makeImage();
}

// The device profile is shared by the whole process, so the destructor sets it back to the phone
// even when an assertion ends a test early.
class PageControlTest : public ui::testing::UiFixture {
 protected:
  PageControlTest() {
    normal = dotPicture(ui::Color::white(0.5));
    current = dotPicture(ui::Color::rgb(0, 0, 1));
  }
  ~PageControlTest() override { ui::Device::current().setProfile(ui::DeviceProfile::phone()); }
  // The image each dot shows, "n" normal, "c" current, "-" none.
  static std::string dots(const KPPageControl& control, const ui::Image& normal, const ui::Image& current) {
    std::string out;
    for (const auto& view : control.subviews()) {
      auto dot = std::dynamic_pointer_cast<ui::ImageView>(view);
      const ui::Image& shown = dot->image();
      // The empty image is tested first, so only real pictures are encoded. A "?" stands for a
      // picture that is neither of the two and fails the comparison with a readable string.
      out += !shown                                          ? '-'
             : shown.encodePNG() == current.encodePNG() ? 'c'
             : shown.encodePNG() == normal.encodePNG()  ? 'n'
                                                        : '?';
    }
    return out;
  }
  ui::Image normal, current;
};

TEST_F(PageControlTest, TheShownPagesDotTakesTheCurrentPictureTheOthersTheNormalOne) {
  auto control = KPPageControl::create({0, 0, 200, 20});
  control->setImageNormal(normal);
  control->setImageCurrent(current);
  control->setNumberOfPages(4);
  control->setCurrentPage(2);
  // Pages count from zero, so page 2 lights the third of the four dots.
  EXPECT_EQ(dots(*control, normal, current), "nncn");
  control->setCurrentPage(0);
  EXPECT_EQ(dots(*control, normal, current), "cnnn");
  // A tap on the right half moves on one page and redraws the dots.
  window->addSubview(control);
  driver->tap(ui::Point{190, 10});
  // The tap at x 190 lies right of the middle of the 200 wide control, so page 0 becomes page 1.
  EXPECT_EQ(control->currentPage(), 1);
  EXPECT_EQ(dots(*control, normal, current), "ncnn");
}

TEST_F(PageControlTest, WithAPictureClearedTheDotsKeepThePlainLook) {
  // Each round clears one of the two pictures and leaves the other as create() set it; in both
  // rounds the dots show no picture at all.
  for (int cleared : {0, 1}) {
    auto control = KPPageControl::create({0, 0, 200, 20});
    if (cleared == 0) control->setImageNormal({});
    else control->setImageCurrent({});
    control->setNumberOfPages(3);
    control->setCurrentPage(1);
    EXPECT_EQ(dots(*control, normal, current), "---") << cleared;
    // The plain dots are coloured round views, the lit one brighter.
    auto lit = control->subviews()[1];
    EXPECT_EQ(lit->backgroundColor(), ui::Color::whiteColor());
  }
}

TEST_F(PageControlTest, TheTabletInputBarCarriesTheDotsAndTheKeyboardRectangles) {
  ui::DeviceProfile tablet = ui::DeviceProfile::tablet();
  ui::Device::current().setProfile(tablet);
  auto bar = VLChatInputBar::create({0, 0, 768, 60});
  ASSERT_TRUE(bar->pagingControl());
  // Centred over the bar, (768 - 200) / 2 = 284; with a height of 20, the y of -22 leaves a gap of
  // 2 above the bar.
  EXPECT_EQ(bar->pagingControl()->frame(), ui::Rect(284, -22, 200, 20));
  EXPECT_DOUBLE_EQ(bar->pagingControl()->alpha(), 0.5);
  // A single page needs no dots, so the control is hidden but still exists.
  bar->setNumberOfPages(1);
  EXPECT_TRUE(bar->pagingControl()->isHidden());
  bar->setNumberOfPages(4);
  EXPECT_FALSE(bar->pagingControl()->isHidden());
  bar->setPageNumber(2);
  EXPECT_EQ(bar->currentPage(), 2);
  // A page number above the count changes nothing.
  bar->setPageNumber(7);
  EXPECT_EQ(bar->currentPage(), 2);
  struct Case {
    int orientation;
    ui::Rect keyboard;
  };
  // Orientations 1 and 2 give the keyboard the 768 wide portrait screen, 3 and 4 the 1024 wide
  // landscape one.
  for (const Case& c : {Case{1, {0, 0, 768, 264}}, Case{2, {0, 0, 768, 264}}, Case{3, {0, 0, 1024, 352}},
                        Case{4, {0, 0, 1024, 352}}}) {
    bar->updateKeyboardRectOnOrientationChange(c.orientation);
    EXPECT_EQ(bar->keyboardRect(), c.keyboard) << c.orientation;
  }
  // The phone's bar has no dots.
  ui::Device::current().setProfile(ui::DeviceProfile::phone());
  auto phoneBar = VLChatInputBar::create({0, 0, 320, 64});
  EXPECT_FALSE(phoneBar->pagingControl());
  phoneBar->setPageNumber(1);
  // Without dots the page number is not taken over, and currentPage() stays 0.
  EXPECT_EQ(phoneBar->currentPage(), 0);
}

}  // namespace
}  // namespace chat
