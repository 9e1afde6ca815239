// The settings choosers and forms: the sort order, the value selector with
// and without its typed-in row, the privacy switch and the legal pages.
#include <gtest/gtest.h>

#include "fnd/bundle.h"
#include "settings/vl_settings_choosers.h"
#include "settings/vl_settings_tab_table_view_controller.h"
#include "support/settings_fixture.h"
#include "ui/web_view.h"

namespace settings {
namespace {

using Choosers = testing::SettingsFixture;

// A stored order of 5 matches neither row, and the chooser shows that as no checkmark instead of
// falling back to one of the two.
TEST_F(Choosers, SortOrderOutOfRangeMarksNeitherUntilChosen) {
  preferences()->setContactsSortOrdering(5);
  auto chooser = VLNameOrderingTableViewController::initWithMode(0);
  show(chooser);
  EXPECT_EQ(chooser->title(), "Sort Order");
  auto table = chooser->tableView();
  EXPECT_EQ(table->cellForRow({0, 0})->accessoryType(), ui::CellAccessory::None);
  EXPECT_EQ(table->cellForRow({0, 1})->accessoryType(), ui::CellAccessory::None);
  int changes = 0;
  auto& center = fnd::NotificationCenter::defaultCenter();
  // Registered once the chooser is on screen, so the count covers the selection alone and nothing
  // posted while it was being shown.
  fnd::ObserverHandle observer(center, center.addObserver(kVLContactsSortOrderChangedNotification, nullptr,
                                                          [&](const fnd::Notification&) { ++changes; }));
  ASSERT_TRUE(driver->selectRow(*table, 0, 1));
  // The chosen row's index is the stored value, so row 1 turns the stored 5 into 1.
  EXPECT_EQ(preferences()->contactsSortOrdering(), 1);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(table->cellForRow({0, 1})->accessoryType(), ui::CellAccessory::Checkmark);
  EXPECT_EQ(table->cellForRow({0, 0})->accessoryType(), ui::CellAccessory::None);
  // The mode given at creation selects the title: 0 for the sort order, 1 for the display order.
  EXPECT_EQ(VLNameOrderingTableViewController::initWithMode(1)->title(), "Display Order");
}

TEST_F(Choosers, ValueSelectorWithoutAndWithCustomInput) {
  std::vector<std::pair<int, std::optional<std::string>>> chosen;
  // Both selectors below report to this one function. The text is filled only for the typed-in
  // row; an ordinary row gives its index and no text.
  auto record = [&](int index, const std::optional<std::string>& value) { chosen.emplace_back(index, value); };
  auto plain = VLValueSelectorViewController::initWithTitle("Pick", false, record);
  plain->setItems({"one", "two", "three"});
  plain->setSelectedItem(1);
  show(plain);
  EXPECT_EQ(plain->tableView()->numberOfRows(0), 3);
  // Without a typed-in row there is no index for it, which is told by -1.
  EXPECT_EQ(plain->customSelection(), -1);
  ASSERT_TRUE(driver->selectRow(*plain->tableView(), 0, 1));  // the checked row calls nothing
  EXPECT_TRUE(chosen.empty());
  ASSERT_TRUE(driver->selectRow(*plain->tableView(), 0, 2));
  ASSERT_EQ(chosen.size(), 1u);
  // Choosing a row other than the checked one reports it and moves the checkmark from row 1 to row
  // 2.
  EXPECT_EQ(chosen[0], std::make_pair(2, std::optional<std::string>()));
  EXPECT_EQ(plain->tableView()->cellForRow({0, 2})->accessoryType(), ui::CellAccessory::Checkmark);
  EXPECT_EQ(plain->tableView()->cellForRow({0, 1})->accessoryType(), ui::CellAccessory::None);

  // Emptied so that the count of one further down belongs to the second selector.
  chosen.clear();
  auto custom = VLValueSelectorViewController::initWithTitle("Pick", true, record);
  custom->setItems({"one", "two"});
  show(custom);
  EXPECT_EQ(custom->tableView()->numberOfRows(0), 3);
  // The typed-in row follows the items, so its index equals their number: two items take rows 0
  // and 1, and the third row is 2.
  EXPECT_EQ(custom->customSelection(), 2);
  EXPECT_EQ(custom->tableView()->cellForRow({0, 2})->textLabel()->text(), "custom");
  // This row opens a form instead of reporting at once; the callback comes with the saved text, so
  // `chosen` holds a single entry at the end.
  ASSERT_TRUE(driver->selectRow(*custom->tableView(), 0, 2));
  driver->runUntilIdle();
  auto form = std::dynamic_pointer_cast<widgets::VLStringFormViewController>(navigation->topViewController());
  ASSERT_TRUE(form);
  EXPECT_EQ(form->title(), "Enter Value");
  ASSERT_TRUE(driver->type("qa.example"));
  // Saving takes the form off the navigation stack, reports index 2 with the text and marks the
  // typed-in row as selected.
  form->performSave();
  driver->runUntilIdle();
  EXPECT_EQ(navigation->topViewController(), custom);
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0], std::make_pair(2, std::optional<std::string>("qa.example")));
  EXPECT_EQ(custom->selectedItem(), 2);
  EXPECT_EQ(custom->tableView()->cellForRow({0, 2})->accessoryType(), ui::CellAccessory::Checkmark);
  EXPECT_EQ(custom->tableView()->cellForRow({0, 0})->accessoryType(), ui::CellAccessory::None);
}

TEST_F(Choosers, PrivacySwitchSendsWithNetworkAndSpringsBackWithout) {
  auto privacy = VLSettingsPrivacyViewController::init(seams());
  show(privacy);
  // The switch is the row's accessory view, not part of its content; the cast gives null for any
  // other view.
  auto control = std::dynamic_pointer_cast<ui::Switch>(privacy->tableView()->cellForRow({0, 0})->accessoryView());
  ASSERT_TRUE(control);
  EXPECT_FALSE(control->isOn());
  // The privacy screen asks through its seams, which read this flag at the time of the tap.
  app->network = false;
  ASSERT_TRUE(driver->tap(*control));
  // The tap itself moves the switch, so the screen has to settle before its position says
  // anything. Refused, it is off again, with neither the preference nor the server side touched.
  driver->runUntilIdle();
  EXPECT_FALSE(control->isOn());
  EXPECT_FALSE(preferences()->filterNonBuddyIMs());
  EXPECT_TRUE(calls.empty());
  app->network = true;
  ASSERT_TRUE(driver->tap(*control));
  driver->runUntilIdle();
  EXPECT_TRUE(control->isOn());
  EXPECT_TRUE(preferences()->filterNonBuddyIMs());
  // Exactly one call in all: the refused tap before it left no trace.
  EXPECT_EQ(calls, std::vector<std::string>{"filter preference"});
}

TEST_F(Choosers, LegalRowsLoadTheirAddressesFromTheUrlsTable) {
  // Only the middle address is overridden. Its row must load the replacement, which proves the
  // lookup, while the other two expect their key itself as the address.
  fnd::Bundle::setLocalized("URLs", kVLLegalPageAddresses[1], "http://127.0.0.1:9/privacy.txt");
  auto legal = VLSettingsLegalViewController::initWithNibNameBundle();
  show(legal);
  const std::vector<std::string> expected = {kVLLegalPageAddresses[0], "http://127.0.0.1:9/privacy.txt",
                                             kVLLegalPageAddresses[2]};
  for (int row = 0; row < 3; ++row) {
    ASSERT_TRUE(driver->selectRow(*legal->tableView(), 0, row));
    driver->runUntilIdle();
    auto page = navigation->topViewController();
    // The page's own view is the web view, so the cast needs no search through subviews.
    auto web = std::dynamic_pointer_cast<ui::WebView>(page->view());
    ASSERT_TRUE(web);
    ASSERT_FALSE(web->loads().empty());
    EXPECT_EQ(web->loads().front(), expected[static_cast<size_t>(row)]);
    EXPECT_EQ(page->title(), legal->tableView()->cellForRow({0, row})->textLabel()->text());
    // Back to the list without animation, so that the next pass selects its row on a visible
    // table.
    navigation->popViewController(false);
    driver->runUntilIdle();
  }
}

}  // namespace
}  // namespace settings
