// The settings screens' pixels: the tab on the phone and the tablet, its
// footer and both sheets, the my-status screen with and without its
// availability section, each chooser and form, privacy, the legal list and
// the problem report. With UI_UPDATE_REFERENCE set the references are
// written first.
#include <gtest/gtest.h>

#include "contacts/vl_my_status_table_view_controller.h"
#include "settings/vl_settings_choosers.h"
#include "settings/vl_settings_report_problem_view_controller.h"
#include "settings/vl_settings_tab_footer_view.h"
#include "settings/vl_settings_tab_table_view_controller.h"
#include "source_tree.h"
#include "support/settings_fixture.h"
#include "widgets/navigation_controller.h"

namespace settings {
namespace {

// Everything that could vary between runs is fixed here: the names, the portrait and the version.
// The portrait is drawn in code, so no image file is needed.
class SettingsGolden : public testing::SettingsFixture {
 protected:
  SettingsGolden() {
    own->setDetails(fnd::Dict{{model::vlci_firstName, std::string("Ann")}, {model::vlci_lastName, std::string("Lee")}});
    own->setIdentities({model::VLIdentityKIM::identityWithIdentifier("ann")});
    ownPicture = ui::testing::drawnPortrait(ui::Color::rgb255(70, 120, 190));
    fnd::Bundle::setInfo("CFBundleShortVersionString", fnd::Value("2.1"));
  }
  // Lets queued work finish and moves the clock on by 0.6 before taking the picture, so a test may
  // call this right after changing the screen. The same file name is used for the picture written
  // and for its reference.
  bool matches(const std::string& name) {
    driver->runUntilIdle();
    driver->advance(0.6);
    return driver->snapshotMatches(ui::testing::outputPath(name),
                                   testsupport::sourcePath("tests/app/settings/golden/" + name));
  }
  // Like show(), but inside the application's own navigation controller, so its bar is part of the
  // picture.
  void showBranded(const std::shared_ptr<ui::ViewController>& root) {
    navigation = widgets::NavigationController::create(root);
    window->setRootViewController(navigation);
    driver->runUntilIdle();
  }
  // Shows the tab at once. Whatever should be visible from the start, such as the availability, is
  // best set before the call; the table is returned for scrolling and for reaching its footer.
  std::shared_ptr<VLSettingsTabTableViewController> tab() {
    auto table = VLSettingsTabTableViewController::initWithStyle(seams());
    table->setTitle("Settings");
    showBranded(table);
    return table;
  }
  // The three images have clearly different colours, so a mix-up between them changes the pixels.
  // The image state is stored before the screen is created, and the availability section is
  // switched before it is shown.
  std::shared_ptr<contacts::VLMyStatusTableViewController> myStatus(bool presence) {
    contacts::VLMyStatusSeams s;
    s.myCustomImage = [] { return ui::testing::drawnPortrait(ui::Color::rgb255(200, 80, 60)); };
    s.myPreviousImage = [] { return ui::testing::drawnPortrait(ui::Color::rgb255(80, 170, 90)); };
    s.myAvatarImage = [] { return ui::testing::drawnPortrait(ui::Color::rgb255(90, 90, 200)); };
    s.selfAvailabilityState = [] { return 3; };
    preferences()->setDisplayImageState(2);
    auto screen = contacts::VLMyStatusTableViewController::create(s);
    screen->setShowPresenceSection(presence);
    showBranded(screen);
    return screen;
  }
};

TEST_F(SettingsGolden, TabOnThePhone) {
  // Changed before the tab exists, so its first drawing already has the state 3.
  changeAvailability(3);
  tab();
  EXPECT_TRUE(matches("settings_phone.png")) << "see " << ui::testing::outputPath("settings_phone.png");
}

TEST_F(SettingsGolden, TabFooterScrolledIntoView) {
  auto table = tab();
  // Brings row 3 of section 3 to the top, which moves the footer below it into view. Unanimated,
  // so the position is final at once.
  table->tableView()->scrollToRow({3, 3}, ui::ScrollPosition::Top, false);
  EXPECT_TRUE(matches("settings_footer.png"));
}

TEST_F(SettingsGolden, TabOnTheTablet) {
  // The tablet shows the tab as the settings popover's content, 320 x 480.
  ui::Device::current().setProfile(ui::DeviceProfile::tablet());
  auto table = VLSettingsTabTableViewController::initWithStyle(seams());
  table->setTitle("Settings");
  auto content = widgets::NavigationController::create(table);
  content->setDisplayedInPopover(true);
  auto host = std::make_shared<ui::ViewController>();
  // The popover's content is placed by hand into a plain host screen, so the picture has a known
  // background and position instead of a popover frame.
  window->setRootViewController(host);
  host->view()->setBackgroundColor(ui::Color::white(0.2));
  content->view()->setFrame(ui::Rect(0, 0, 320, 480));
  host->view()->addSubview(content->view());
  // The content's view is only added as a subview, and its controller is not the window's root, so
  // the appearance calls are made here by hand.
  content->viewWillAppear(false);
  content->viewDidAppear(false);
  driver->runUntilIdle();
  table->tableView()->scrollToRow({2, 0}, ui::ScrollPosition::Top, false);
  EXPECT_TRUE(matches("settings_tablet.png"));
  // The host stays the window's root after this test returns, while `content` ends with it; its
  // view is taken out first.
  content->view()->removeFromSuperview();
}

TEST_F(SettingsGolden, SignOutAndResetSheets) {
  endpoints = 2;
  auto table = tab();
  // The footer is the one the tab made for itself, so the sheets are raised over the real screen.
  auto footer = std::dynamic_pointer_cast<VLSettingsTabFooterView>(table->tableView()->tableFooterView());
  ASSERT_TRUE(footer);
  footer->performSignOut();
  EXPECT_TRUE(matches("settings_sheet_sign_out.png"));
  // The first sheet must be gone before the second is raised, or both would be in the next
  // picture.
  driver->clickSheetButton("Cancel");
  footer->performReset();
  EXPECT_TRUE(matches("settings_sheet_reset.png"));
  driver->clickSheetButton("Cancel");
}

TEST_F(SettingsGolden, MyStatusWithAndWithoutAvailability) {
  myStatus(true);
  EXPECT_TRUE(matches("my_status_presence.png"));
  // Builds a second screen and replaces the first, so the two pictures do not depend on each
  // other.
  myStatus(false);
  EXPECT_TRUE(matches("my_status_image.png"));
}

TEST_F(SettingsGolden, ChoosersAndForms) {
  preferences()->setContactsSortOrdering(1);
  showBranded(VLNameOrderingTableViewController::initWithMode(0));
  EXPECT_TRUE(matches("chooser_sort_order.png"));

  // No callback is given, since no row is chosen here; the third item is only marked.
  auto selector = VLValueSelectorViewController::initWithTitle("Sign Out Preference", true, {});
  selector->setItems({"Sign out here", "Sign out everywhere", "Ask every time"});
  selector->setSelectedItem(2);
  showBranded(selector);
  EXPECT_TRUE(matches("chooser_value_selector.png"));
  // Opens the form directly instead of through the typed-in row. The form has to be on screen
  // before typing, as the text goes to whatever has the focus.
  selector->showStringFormViewController();
  driver->runUntilIdle();
  driver->type("qa.example");
  EXPECT_TRUE(matches("form_enter_value.png"));

  // Stored before the screen is made, so the switch is drawn as on.
  preferences()->setFilterNonBuddyIMs(true);
  showBranded(VLSettingsPrivacyViewController::init(seams()));
  EXPECT_TRUE(matches("privacy.png"));

  showBranded(VLSettingsLegalViewController::initWithNibNameBundle());
  EXPECT_TRUE(matches("legal.png"));

  auto report = VLSettingsReportProblemViewController::initWithNibNameBundle(seams());
  showBranded(report);
  // The description field takes the focus when the form appears, so the screen settles before the
  // text is typed.
  driver->runUntilIdle();
  driver->type("The buzz sound plays twice.");
  EXPECT_TRUE(matches("report_problem.png"));
}

}  // namespace
}  // namespace settings
