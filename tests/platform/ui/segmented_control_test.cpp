// Segmented control: taps select enabled segments and report the change;
// code selects silently; a disabled segment stays unselected.
#include <gtest/gtest.h>

#include "ui/segmented_control.h"
#include "support/ui_fixture.h"

namespace ui {
namespace {

// Drives a two-segment control through real taps and direct calls, counting value-changed reports
// along the way. The steps build on each other: code picks segment 0, a tap moves to 1, and the
// later refusals are all checked against that 1.
class SegmentedControlTest : public testing::UiFixture {};

TEST_F(SegmentedControlTest, TapsSelectEnabledSegmentsAndReportTheChange) {
  auto control = SegmentedControl::create({"Conflicts", "Preview"}, {10, 50, 300, 30});
  control->setSegmentedControlStyle(SegmentedControlStyle::Bar);
  window->addSubview(control);
  int changes = 0;
  control->addTarget(std::weak_ptr<void>(control), [&](Control&, const Event*) { ++changes; }, kValueChanged);
  EXPECT_EQ(control->selectedSegmentIndex(), SegmentedControl::kNoSegment);
  control->setSelectedSegmentIndex(0);
  EXPECT_EQ(changes, 0) << "code selects silently";

  // The control starts at x 10 and is 300 wide, so two segments get 150 each: local x 225 falls in
  // segment 1, and 75 below in segment 0.
  ASSERT_TRUE(driver->tap(Point{10 + 225, 65}));
  EXPECT_EQ(control->selectedSegmentIndex(), 1);
  EXPECT_EQ(changes, 1);
  ASSERT_TRUE(driver->tap(Point{10 + 225, 65}));
  EXPECT_EQ(changes, 1) << "the selected segment again changes nothing";

  control->setEnabledForSegment(false, 0);
  ASSERT_TRUE(driver->tap(Point{10 + 75, 65}));
  EXPECT_EQ(control->selectedSegmentIndex(), 1) << "a disabled segment cannot be chosen";
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(control->isEnabledForSegment(0));
  EXPECT_EQ(control->describeContents(), "Conflicts (off) | *Preview");

  control->setSelectedSegmentIndex(5);
  EXPECT_EQ(control->selectedSegmentIndex(), 1) << "out of range is ignored";
  // Points here are in the control's own coordinates, not the window's.
  EXPECT_EQ(control->segmentAtPoint({299, 10}), 1);
  EXPECT_EQ(control->segmentAtPoint({-1, 10}), SegmentedControl::kNoSegment);
}

}  // namespace
}  // namespace ui
