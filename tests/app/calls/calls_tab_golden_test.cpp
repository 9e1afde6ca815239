// The Calls tab as a person sees it: the dialpad with a typed number and the
// balance, Recents with a red row of missed calls, a black row, a phone row
// and a video row, and Recents with nothing to show.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "calls/vl_call_history_view_controller.h"
#include "calls/vl_call_view_controller.h"
#include "calls/vl_calls_navigation_controller.h"
#include "calls/vl_dialpad_view_controller.h"
#include "source_tree.h"
#include "support/calls_tab_fixture.h"

namespace calls {
namespace {

// Renders each screen and compares it with a stored image. The tests set features, account and
// pictures before showTab(), so that the screen is built with them.
class CallsTabGolden : public calls_test::CallsTabFixture {
 protected:
  // The zone is fixed before any screen exists, so that local times do not vary with the machine.
  // tzset() makes the C library take up the new value.
  CallsTabGolden() {
    const char* tz = std::getenv("TZ");
    savedTz_ = tz ? tz : "";
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // An unset TZ and an empty one are both saved as an empty string, and both end up unset. The
  // second tzset() keeps UTC from leaking into later tests of the same process.
  ~CallsTabGolden() override {
    if (savedTz_.empty())
      unsetenv("TZ");
    else
      setenv("TZ", savedTz_.c_str(), 1);
    tzset();
  }
  std::shared_ptr<VLCallViewController> showTab() {
    auto screen = VLCallViewController::create(seams());
    window->setRootViewController(VLCallsNavigationController::create(screen, seams()));
    driver->advance(0.5);
    return screen;
  }
  // The rendered image and its reference share a file name, one in the output folder and one in
  // the source tree.
  bool matches(const char* name) {
    const auto reference = testsupport::sourcePath(std::string("tests/app/calls/golden/") + name);
    return driver->snapshotMatches(ui::testing::outputPath(name), reference);
  }

 private:
  std::string savedTz_;
};

TEST_F(CallsTabGolden, TheDialpadWithATypedNumberAndTheBalance) {
  features.set(1);
  account = fundedAccount(12.5);
  auto screen = showTab();
  auto dialpad = screen->dialpadViewController();
  // Keys go by button number, and button 11 types 0. The presses are therefore 4, 11 and 8, which
  // extend the default "+1" to "+1408".
  for (int key : {4, 0, 8}) dialpad->keyPressed(key == 0 ? 11 : key);
  driver->runUntilIdle();
  EXPECT_EQ(dialpad->phoneNumber(), "+1408");
  EXPECT_EQ(dialpad->balanceButton()->currentTitle(), "$12.50");
  EXPECT_TRUE(matches("dialpad.png")) << "see " << ui::testing::outputPath("dialpad.png");
}

TEST_F(CallsTabGolden, RecentsWithMissedAnsweredPhoneAndVideoRows) {
  pictures["bob"] = ui::testing::drawnPortrait(ui::Color::rgb(0.55, 0.75, 0.95));
  seedRecentsRows();
  auto screen = showTab();
  // The feature bit is not set in this test, so Recents is the first screen and needs no flip.
  EXPECT_EQ(screen->currentViewController(), screen->historyViewController());
  EXPECT_EQ(screen->historyViewController()->tableView()->numberOfRows(0), 4);
  EXPECT_TRUE(matches("recents.png")) << "see " << ui::testing::outputPath("recents.png");
}

TEST_F(CallsTabGolden, RecentsWithNothingToShow) {
  features.set(1);
  auto screen = showTab();
  // With the feature bit set the dialpad comes up first, so Recents is reached by the flip, and
  // the half second lets its animation finish before the picture is taken.
  ASSERT_TRUE(screen->flipButton()->sendAction());
  driver->advance(0.5);
  EXPECT_TRUE(screen->historyViewController()->tableView()->isHidden());
  EXPECT_TRUE(matches("recents_empty.png")) << "see " << ui::testing::outputPath("recents_empty.png");
}

}  // namespace
}  // namespace calls
