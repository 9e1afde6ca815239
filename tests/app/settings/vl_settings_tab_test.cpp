// The Settings tab's table: its rows on the phone and the tablet, the
// switches and their preferences, the availability rows, the own-details
// row, the version row and the tab's return to its table.
#include <gtest/gtest.h>

#include "fnd/bundle.h"
#include "settings/vl_settings_choosers.h"
#include "settings/vl_settings_report_problem_view_controller.h"
#include "settings/vl_settings_tab_footer_view.h"
#include "settings/vl_settings_tab_table_view_controller.h"
#include "support/settings_fixture.h"
#include "ui/application.h"
#include "ui/text_measurer.h"

namespace settings {
namespace {

// Drives the Settings table through its visible rows: cells are reached by section and row, and
// switches are turned by real taps through the driver. The helpers read the table member, so a
// test has to call open() before it uses them.
class SettingsTab : public testing::SettingsFixture {
 protected:
  // Each call builds a new controller and replaces the one in table, so the device profile and
  // bundle values a test needs are set before it.
  std::shared_ptr<VLSettingsTabTableViewController> open() {
    table = VLSettingsTabTableViewController::initWithStyle(seams());
    show(table);
    return table;
  }
  // The row is scrolled to the middle first so that it is on screen when its cell is asked for.
  // Gives null when the cell is not a switch cell.
  std::shared_ptr<ui::Switch> switchAt(int section, int row) {
    table->tableView()->scrollToRow({section, row}, ui::ScrollPosition::Middle, false);
    driver->runUntilIdle();
    auto cell = std::dynamic_pointer_cast<VLSwitchTableViewCell>(table->tableView()->cellForRow({section, row}));
    return cell ? cell->switchControl() : nullptr;
  }
  // A failed ASSERT leaves only this helper, not the calling test, so a null control is recorded
  // as a failure and the test's next lines still run.
  void flip(const std::shared_ptr<ui::Switch>& control) {
    ASSERT_TRUE(control);
    ASSERT_TRUE(driver->tap(*control));
    driver->runUntilIdle();
  }
  // Neither scrolls nor checks the cell, so the row must be one the table is showing.
  ui::CellAccessory availabilityMark(int row) {
    return table->tableView()->cellForRow({VLSettingsTabTableViewController::kSectionAvailability, row})->accessoryType();
  }
  std::shared_ptr<VLSettingsTabTableViewController> table;
};

TEST_F(SettingsTab, OptionRowsAndSwitchTagsOnPhoneAndTablet) {
  struct Case {
    bool tablet;
    std::vector<std::string> options;
    // Row first, then tag. On the phone row 4 is "Landscape Keyboard"; the tablet has no such row,
    // so "Shake to BUZZ" moves up from 5 to 4 and its tag moves with it.
    std::vector<std::pair<int, int>> switchRowsAndTags;
  };
  const std::vector<Case> cases = {
      {false,
       {"Privacy", "Voice Settings", "Sort Order", "Offline Contacts", "Landscape Keyboard", "Shake to BUZZ",
        "Sign Out Preference"},
       {{3, 3}, {4, 4}, {5, 5}}},
      {true, {"Privacy", "Voice Settings", "Sort Order", "Offline Contacts", "Shake to BUZZ", "Sign Out Preference"},
       {{3, 3}, {4, 4}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.tablet ? "tablet" : "phone");
    ui::Device::current().setProfile(test.tablet ? ui::DeviceProfile::tablet() : ui::DeviceProfile::phone());
    open();
    EXPECT_EQ(table->items()[2], test.options);
    EXPECT_EQ(table->tableView()->numberOfSections(), 4);
    for (auto [row, tag] : test.switchRowsAndTags) {
      auto control = switchAt(2, row);
      ASSERT_TRUE(control) << row;
      EXPECT_EQ(control->tag(), tag);
    }
    // Seven options on the phone make this row 6, six on the tablet row 5. In both it is "Sign Out
    // Preference", which opens a chooser and so carries an arrow instead of a switch.
    const int last = static_cast<int>(test.options.size()) - 1;
    table->tableView()->scrollToRow({2, last}, ui::ScrollPosition::Middle, false);
    EXPECT_EQ(table->tableView()->cellForRow({2, last})->accessoryType(), ui::CellAccessory::DisclosureIndicator);
  }
}

// Beside its switch, a name too wide for one line ("Landscape Keyboard")
// goes on two lines about the size of its neighbours instead of shrinking;
// one that fits stays one line at the rows' size, also in a reused cell.
TEST_F(SettingsTab, ASwitchRowsLongNameTakesTwoLinesInsteadOfShrinking) {
  open();
  struct Case {
    int row;
    const char* name;
    int lines;
  };
  const Case cases[] = {{4, "Landscape Keyboard", 2}, {3, "Offline Contacts", 1}, {5, "Shake to BUZZ", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Besides checking that there is a switch, this scrolls the row into view for the cellForRow
    // call that follows.
    ASSERT_TRUE(switchAt(2, c.row));
    auto cell = table->tableView()->cellForRow({2, c.row});
    // The label's frame is read below, so the layout has to be done first.
    cell->layoutIfNeeded();
    const auto& label = cell->textLabel();
    ASSERT_EQ(label->text(), c.name);
    EXPECT_EQ(label->numberOfLines(), c.lines);
    EXPECT_GE(label->fontForWidth(label->frame().width()).pointSize(), 17) << "about the size of the rows beside it";
    // Each line is drawn whole: the wrapped text fits the label, which fits the row.
    if (c.lines == 2) {
      // The height limit of 1e9 is practically none, so the result is the full height of the text
      // wrapped at the label's width. The 0.5 further down allows for rounding.
      const ui::Size text = ui::TextMeasurer::shared().size(
          label->text(), label->font(), ui::Size{label->frame().width(), 1e9}, ui::LineBreak::WordWrap);
      EXPECT_LE(text.height, label->frame().height() + 0.5);
    }
    EXPECT_GE(label->frame().y(), 0);
    EXPECT_LE(label->frame().maxY(), cell->contentView()->bounds().height());
  }
  EXPECT_TRUE(driver->cutTexts().empty());
}

TEST_F(SettingsTab, EachSwitchStoresItsPreference) {
  open();
  int sortChanges = 0;
  auto& center = fnd::NotificationCenter::defaultCenter();
  fnd::ObserverHandle observer(center, center.addObserver(kVLContactsSortOrderChangedNotification, nullptr,
                                                          [&](const fnd::Notification&) { ++sortChanges; }));
  EXPECT_TRUE(preferences()->displayOfflineContacts());
  flip(switchAt(2, 3));
  EXPECT_FALSE(preferences()->displayOfflineContacts());
  // Hiding the offline contacts also posts the sort order notification. The count is read again at
  // the end, still 1, to show that the other two switches do not post it.
  EXPECT_EQ(sortChanges, 1);

  EXPECT_TRUE(preferences()->allowHorizontalKeyboard());
  flip(switchAt(2, 4));
  EXPECT_FALSE(preferences()->allowHorizontalKeyboard());

  EXPECT_TRUE(preferences()->shakeToBuzz());
  // Set to false beforehand, so that the true read after the flip comes from the switch. The two
  // values run opposite ways: with the BUZZ preference off, shaking is given back to editing.
  ui::Application::shared().setApplicationSupportsShakeToEdit(false);
  flip(switchAt(2, 5));
  EXPECT_FALSE(preferences()->shakeToBuzz());
  EXPECT_TRUE(ui::Application::shared().applicationSupportsShakeToEdit());
  EXPECT_EQ(sortChanges, 1);
}

TEST_F(SettingsTab, DebugLogsSetTheSdkAndCallLayerLevels) {
  open();
  auto control = switchAt(3, 3);
  EXPECT_FALSE(control->isOn());
  flip(control);
  EXPECT_TRUE(preferences()->debugLogs());
  EXPECT_EQ(preferences()->KMSDKLogLevel(), 0);
  flip(control);
  EXPECT_FALSE(preferences()->debugLogs());
  EXPECT_EQ(preferences()->KMSDKLogLevel(), 2);
  // Both flips in order. Switching on gives 0 to the SDK and to the call layer; switching off
  // gives 2 to the SDK but 6 to the call layer, so the two scales must not be mixed.
  EXPECT_EQ(calls, (std::vector<std::string>{"call layer 0", "call layer 6"}));
}

TEST_F(SettingsTab, AvailabilityRowsSendWithNetworkOnly) {
  open();
  ASSERT_TRUE(driver->selectRow(*table->tableView(), 1, 1));
  EXPECT_EQ(table->presenceState(), 1);
  // The table keeps the row while the preferences keep the status value: row 1 is stored as 3, and
  // row 2 is sent as 6 below.
  EXPECT_EQ(preferences()->presenceState(), 3);
  EXPECT_EQ(availabilityMark(1), ui::CellAccessory::Checkmark);
  EXPECT_EQ(availabilityMark(0), ui::CellAccessory::None);
  ASSERT_TRUE(driver->selectRow(*table->tableView(), 1, 2));
  EXPECT_EQ(calls, (std::vector<std::string>{"presence 3 'Out for lunch'", "announce", "presence 6 'Out for lunch'",
                                             "announce"}));
  calls.clear();
  // Without a network the tap on row 0 changes nothing: no call is made, the state stays at row 2
  // from the tap before, and the row does not stay selected.
  app->network = false;
  ASSERT_TRUE(driver->selectRow(*table->tableView(), 1, 0));
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(table->presenceState(), 2);
  EXPECT_FALSE(table->tableView()->indexPathForSelectedRow());
}

TEST_F(SettingsTab, TheCheckmarkFollowsTheOwnStatus) {
  open();
  // The values 2, 3 and 6 have rows of their own, while 5 and 1 fall back to row 0. The second 6
  // moves the mark away from row 0, so the 5 after it has to bring it back.
  for (auto [value, row] : std::vector<std::pair<int32_t, int>>{{6, 2}, {3, 1}, {2, 0}, {6, 2}, {5, 0}, {1, 0}}) {
    changeAvailability(value);
    EXPECT_EQ(table->presenceState(), row) << value;
    EXPECT_EQ(availabilityMark(row), ui::CellAccessory::Checkmark) << value;
  }
}

TEST_F(SettingsTab, MyDetailsRowWithAndWithoutDetail) {
  own->setDetails(fnd::Dict{{model::vlci_firstName, std::string("Ann")}, {model::vlci_lastName, std::string("Lee")}});
  own->setIdentities({model::VLIdentityKIM::identityWithIdentifier("ann")});
  open();
  auto cell = std::dynamic_pointer_cast<VLSettingsMyDetailsTableViewCell>(table->tableView()->cellForRow({0, 0}));
  ASSERT_TRUE(cell);
  cell->layoutIfNeeded();
  EXPECT_EQ(cell->textLabel()->text(), "Ann Lee");
  EXPECT_EQ(cell->detailTextLabel()->text(), "(ann)");
  EXPECT_EQ(cell->textLabel()->frame().minY(), 14);
  EXPECT_EQ(cell->displayImageButton()->frame(), ui::Rect(-1, -1, 84, 81));
  EXPECT_TRUE(cell->displayImageWell()->isHidden());

  own->setDetails(fnd::Dict{});
  // With no first or last name the identifier becomes the title and the detail stays empty, so it
  // is not shown twice. The lone line then sits lower, at 26 instead of 14.
  own->setIdentities({model::VLIdentityKIM::identityWithIdentifier("ann")});
  table->tableView()->reloadData();
  cell = std::dynamic_pointer_cast<VLSettingsMyDetailsTableViewCell>(table->tableView()->cellForRow({0, 0}));
  cell->layoutIfNeeded();
  EXPECT_EQ(cell->textLabel()->text(), "ann");
  EXPECT_EQ(cell->detailTextLabel()->text(), "");
  EXPECT_EQ(cell->textLabel()->frame().minY(), 26);

  ASSERT_TRUE(driver->selectRow(*table->tableView(), 0, 0));
  driver->runUntilIdle();
  EXPECT_EQ(navigation->topViewController()->title(), "Details");
}

TEST_F(SettingsTab, VersionRowShowsTheShortVersionAndCannotBeSelected) {
  fnd::Bundle::setInfo("CFBundleShortVersionString", fnd::Value("2.1"));
  open();
  table->tableView()->scrollToRow({3, 0}, ui::ScrollPosition::Middle, false);
  auto cell = table->tableView()->cellForRow({3, 0});
  EXPECT_EQ(cell->detailTextLabel()->text(), "2.1");
  EXPECT_EQ(cell->accessoryType(), ui::CellAccessory::None);
  // The driver's answer is not checked here; what counts is that no row stays selected and no
  // screen is pushed.
  driver->selectRow(*table->tableView(), 3, 0);
  EXPECT_FALSE(table->tableView()->indexPathForSelectedRow());
  EXPECT_EQ(navigation->topViewController(), table);
}

TEST_F(SettingsTab, RowsPushTheirScreens) {
  open();
  struct Case {
    int section, row;
    std::string title;
  };
  for (const Case& test : std::vector<Case>{{2, 0, "Privacy"}, {2, 2, "Sort Order"}, {2, 6, "Sign Out Preference"},
                                            {3, 1, "Legal"}, {3, 2, "Report Problem"}}) {
    SCOPED_TRACE(test.title);
    ASSERT_TRUE(driver->selectRow(*table->tableView(), test.section, test.row));
    driver->runUntilIdle();
    EXPECT_EQ(navigation->topViewController()->title(), test.title);
    // Back to the table before the next case, because each case selects a row in it and reads the
    // title on top of the stack.
    navigation->popToRootViewController(false);
    driver->runUntilIdle();
  }
  // Voice Settings waits for the voice account screen: nothing opens.
  ASSERT_TRUE(driver->selectRow(*table->tableView(), 2, 1));
  driver->runUntilIdle();
  EXPECT_EQ(navigation->topViewController(), table);

  // The sign-out preference chooser stores the index chosen.
  ASSERT_TRUE(driver->selectRow(*table->tableView(), 2, 6));
  driver->runUntilIdle();
  auto chooser = std::dynamic_pointer_cast<VLValueSelectorViewController>(navigation->topViewController());
  ASSERT_TRUE(chooser);
  // Nothing was chosen when the loop above visited this screen, so 2 is the index it starts from.
  // Picking row 1 then stores 1.
  EXPECT_EQ(chooser->selectedItem(), 2);
  ASSERT_TRUE(driver->selectRow(*chooser->tableView(), 0, 1));
  EXPECT_EQ(preferences()->signoutPreference(), 1);
}

TEST_F(SettingsTab, TheTabPopsToItsTableWhenAnotherTabShows) {
  // The controller is shared, so one made earlier is dropped before this test's seams are set and
  // a new one is asked for.
  VLSettingsTabNavigationController::resetShared();
  setSettingsSeams(seams());
  auto tab = VLSettingsTabNavigationController::sharedController();
  window->setRootViewController(tab);
  driver->runUntilIdle();
  tab->pushViewController(std::make_shared<ui::ViewController>(), false);
  tab->viewWillAppear(false);
  EXPECT_EQ(tab->viewControllers().size(), 2u);
  // The first viewWillAppear came while this tab was still the selected one, and the pushed screen
  // stayed. With tab 0 selected the same call drops it, taking the stack from 2 to 1.
  app->selectedTab = 0;
  tab->viewWillAppear(false);
  EXPECT_EQ(tab->viewControllers().size(), 1u);
  EXPECT_EQ(tab->tableViewController()->title(), "Settings");
  // The window lets go of the controller before it is reset, and the default seams go back in so
  // that later tests do not run with this fixture's.
  window->setRootViewController(nullptr);
  VLSettingsTabNavigationController::resetShared();
  setSettingsSeams(VLSettingsSeams::defaultSeams());
}

}  // namespace
}  // namespace settings
