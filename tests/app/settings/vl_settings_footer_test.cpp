// The sign-out and reset footer: the sign-out preference against the
// number of endpoints, the two sheets and their answers, and the tablet's
// settings popover kept open while a sheet is up.
#include <gtest/gtest.h>

#include "settings/vl_settings_tab_footer_view.h"
#include "support/settings_fixture.h"
#include "ui/activity_indicator.h"

namespace settings {
namespace {

class Footer : public testing::SettingsFixture {
 protected:
  // Built at the first call and kept, so all steps of a test act on one footer. A test that needs
  // other seams assigns `footer_` itself before calling this.
  std::shared_ptr<VLSettingsTabFooterView> footer() {
    if (!footer_) {
      footer_ = VLSettingsTabFooterView::init(seams());
      window->addSubview(footer_);
    }
    return footer_;
  }
  // The fallback of -1 keeps a missing value apart from the 0 that signing out writes.
  long fullPresenceState() { return fnd::UserDefaults::standard().object("fullPresenceState").toInteger(-1); }
  std::shared_ptr<VLSettingsTabFooterView> footer_;
};

TEST_F(Footer, SignOutFollowsThePreferenceAndTheEndpoints) {
  struct Case {
    long preference;
    long endpoints;
    bool asks;
    std::string signOut;
  };
  // Preference 0 signs out here even with three endpoints, and 1 signs out everywhere even with
  // one. Preference 2 asks, but only when there is more than one endpoint; with a single one it
  // signs out here. The asking row stands last because its sheet stays open, and the earlier rows
  // check that there is none.
  for (const Case& test : std::vector<Case>{{2, 1, false, "sign out here"},
                                            {1, 1, false, "sign out everywhere"},
                                            {0, 3, false, "sign out here"},
                                            {2, 2, true, ""}}) {
    SCOPED_TRACE(std::to_string(test.preference) + " " + std::to_string(test.endpoints));
    calls.clear();
    preferences()->setSignoutPreference(test.preference);
    endpoints = test.endpoints;
    // Set to 4 before each sign-out, so the 0 found afterwards must have been written by it.
    fnd::UserDefaults::standard().set("fullPresenceState", fnd::Value(4));
    footer()->performSignOut();
    auto sheet = driver->sheet();
    EXPECT_EQ(static_cast<bool>(sheet), test.asks);
    if (test.asks) {
      EXPECT_EQ(sheet->tag(), kSignOutSheetTag);
      EXPECT_TRUE(calls.empty());
      continue;
    }
    // The credentials go only after the sign-out call.
    EXPECT_EQ(calls, (std::vector<std::string>{test.signOut, "dispose credentials"}));
    EXPECT_EQ(fullPresenceState(), 0);
  }
}

TEST_F(Footer, TheSignOutSheetsAnswers) {
  // No preference is stored here: with two endpoints the footer asks by default.
  endpoints = 2;
  // Each button is tried on a fresh sheet of the same footer. Cancel signs nobody out and keeps
  // the credentials.
  for (auto [button, expected] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"Sign out here", {"sign out here", "dispose credentials"}},
           {"Sign out everywhere", {"sign out everywhere", "dispose credentials"}},
           {"Cancel", {}}}) {
    SCOPED_TRACE(button);
    calls.clear();
    footer()->performSignOut();
    ASSERT_TRUE(driver->sheet());
    EXPECT_EQ(driver->sheet()->title(),
              "You are signed in to Korvi! Zevavorad in multiple places. Where do you want to sign out?");
    ASSERT_TRUE(driver->clickSheetButton(button));
    driver->runUntilIdle();
    EXPECT_EQ(calls, expected);
  }
}

// The reset is confirmed on sheet 102: its buttons are disabled and a
// spinner runs while the data goes.

TEST_F(Footer, ResetAsksFirstAndDisablesTheSheetWhileErasing) {
  // Filled from inside the reset call, since the disabled buttons and the spinner exist only while
  // it runs; the last check shows the spinner gone afterwards.
  bool buttonsDisabled = false, spinning = false;
  auto s = seams();
  s.resetAllDataAndSettings = [&] {
    auto sheet = footer_->sheet();
    buttonsDisabled = sheet && !sheet->isButtonEnabled(0) && !sheet->isButtonEnabled(1);
    spinning = footer_->resetActivityIndicator() && footer_->resetActivityIndicator()->isAnimating();
    calls.push_back("reset");
  };
  // Assigned directly, because footer() would build one with the unchanged seams. The replaced
  // reset reads `footer_`, which is set by the time a button calls it.
  footer_ = VLSettingsTabFooterView::init(s);
  window->addSubview(footer_);
  footer_->performReset();
  ASSERT_TRUE(driver->sheet());
  EXPECT_EQ(driver->sheet()->tag(), kResetSheetTag);
  EXPECT_EQ(driver->sheet()->title(), "Erase all Korvi! Zevavorad data?");
  ASSERT_TRUE(driver->clickSheetButton("Cancel"));
  EXPECT_TRUE(calls.empty());
  // Cancel closed the first sheet without a reset, so the question has to be asked again.
  footer_->performReset();
  ASSERT_TRUE(driver->clickSheetButton("Reset Korvi! Zevavorad"));
  EXPECT_EQ(calls, std::vector<std::string>{"reset"});
  EXPECT_TRUE(buttonsDisabled);
  EXPECT_TRUE(spinning);
  EXPECT_FALSE(footer_->resetActivityIndicator());
}

TEST_F(Footer, OnTheTabletThePopoverStaysOpenWhileASheetIsUp) {
  // The device has to be a tablet before the popover and the footer are made. The fixture's
  // destructor turns it back into a phone.
  ui::Device::current().setProfile(ui::DeviceProfile::tablet());
  auto content = std::make_shared<ui::ViewController>();
  content->view()->setFrame(ui::Rect(0, 0, 320, 480));
  app->settingsPopover = ui::PopoverController::create(content);
  footer()->performReset();
  // A static answer, shared by all footers: it turns false when the sheet goes up and true again
  // once the sheet is answered, here by its cancel button.
  EXPECT_FALSE(VLSettingsTabFooterView::popoverMayDismiss());
  ASSERT_TRUE(driver->sheet());
  ASSERT_TRUE(driver->clickSheetButton(driver->sheet()->cancelButtonIndex()));
  EXPECT_TRUE(VLSettingsTabFooterView::popoverMayDismiss());
  EXPECT_TRUE(calls.empty());
}

}  // namespace
}  // namespace settings
