// Recents: 48-point rows from the shared call history, the empty text, the
// loading indicator, display images by identity kind, taps that call back
// the way the row's calls went, and an empty table from sign-out until the
// messenger is connected again.
#include <gtest/gtest.h>

#include <algorithm>

#include "calls/vl_call_history_table_view_cell.h"
#include "calls/vl_call_history_view_controller.h"
#include "fnd/notification.h"
#include "messaging/vl_backend_im_korvi.h"
#include "support/calls_tab_fixture.h"

namespace calls {
namespace {

class RecentsTest : public calls_test::CallsTabFixture {
 protected:
  std::shared_ptr<VLCallHistoryViewController> showRecents() {
    auto recents = VLCallHistoryViewController::create(seams());
    window->addSubview(recents->view());
    recents->view()->setFrame(window->bounds());
    recents->viewWillAppear(false);
    driver->runUntilIdle();
    return recents;
  }
  std::vector<std::shared_ptr<VLCallHistoryTableViewCell>> shownRows() {
    std::vector<std::shared_ptr<VLCallHistoryTableViewCell>> cells;
    for (const auto& v : driver->find([](const ui::View& v) { return v.className() == "VLCallHistoryTableViewCell"; }))
      cells.push_back(std::static_pointer_cast<VLCallHistoryTableViewCell>(v));
    std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a->frame().minY() < b->frame().minY(); });
    return cells;
  }
};

TEST_F(RecentsTest, WithoutRowsTheTableHidesBehindTheEmptyText) {
  auto recents = showRecents();
  EXPECT_TRUE(recents->tableView()->isHidden());
  EXPECT_EQ(recents->emptyLogLabel()->text(), "You have no log entries.");
  EXPECT_FALSE(recents->emptyLogLabel()->isHidden());
  auto indicator = recents->loadingIndicator();
  EXPECT_EQ(indicator->style(), ui::ActivityIndicatorStyle::Gray);
  EXPECT_EQ(indicator->center().x, std::floor(recents->view()->bounds().width() / 2));

  // Loading shows the indicator; the records arriving stop it and show the rows.
  loading.set(true);
  driver->runUntilIdle();
  EXPECT_TRUE(indicator->isAnimating());
  seedRecentsRows();
  loading.set(false);
  driver->runUntilIdle();
  EXPECT_FALSE(indicator->isAnimating());
  EXPECT_FALSE(recents->tableView()->isHidden());
  EXPECT_EQ(recents->tableView()->numberOfRows(0), 4);

  records.set({});
  driver->runUntilIdle();
  EXPECT_TRUE(recents->tableView()->isHidden());
}

// A load whose records are the ones shown already stops the indicator as it
// ends, and so does one that begins and ends before the window's next turn:
// no still spinner is left over the rows.
TEST_F(RecentsTest, TheIndicatorStopsWhenALoadEndsThatChangedNothing) {
  seedRecentsRows();
  auto recents = showRecents();
  auto indicator = recents->loadingIndicator();
  loading.set(true);
  driver->runUntilIdle();
  EXPECT_TRUE(indicator->isAnimating());
  loading.set(false);
  driver->runUntilIdle();
  EXPECT_FALSE(indicator->isAnimating());
  EXPECT_TRUE(indicator->isHidden());
  loading.set(true);
  loading.set(false);
  driver->runUntilIdle();
  EXPECT_FALSE(indicator->isAnimating());
  EXPECT_TRUE(indicator->isHidden());
  EXPECT_EQ(recents->tableView()->numberOfRows(0), 4);
}

TEST_F(RecentsTest, RowsAreFortyEightPointsWithImagesByIdentityKind) {
  pictures["bob"] = ui::testing::drawnPortrait(ui::Color::rgb(0.5, 0.7, 0.9));
  seedRecentsRows();
  auto recents = showRecents();
  auto rows = shownRows();
  ASSERT_EQ(rows.size(), 4u);
  for (const auto& row : rows) EXPECT_DOUBLE_EQ(row->frame().height(), kCallHistoryRowHeight);
  EXPECT_EQ(rows[0]->identityLabel()->text(), "bob (3)");
  EXPECT_EQ(rows[0]->identityLabel()->textColor(), ui::Color::red());
  EXPECT_EQ(rows[1]->identityLabel()->text(), "bob");
  EXPECT_EQ(rows[1]->identityLabel()->textColor(), ui::Color::black());
  EXPECT_EQ(rows[2]->identityLabel()->text(), "+1 (408) 555-1212");
  EXPECT_EQ(rows[0]->displayImage()->image().data(), pictures["bob"].data());
  // The phone row is not asked of the backend; carol has no picture.
  const ui::Image fallback = ui::Image::named(kDefaultDisplayImageName);
  EXPECT_EQ(rows[2]->displayImage()->image().data(), fallback.data());
  EXPECT_EQ(rows[3]->displayImage()->image().data(), fallback.data());
  for (const auto& asked : backendAsked) EXPECT_NE(asked, "+14085551212");
  EXPECT_FALSE(rows[2]->callTypeImage()->image().isNull());
}

TEST_F(RecentsTest, ATapCallsBackTheWayTheRowsCallsWent) {
  seedRecentsRows();
  auto recents = showRecents();
  for (int row = 0; row < 4; ++row) ASSERT_TRUE(driver->selectRow(*recents->tableView(), 0, row)) << row;
  EXPECT_EQ(placed, (std::vector<std::string>{"voice bob from ann", "voice bob from ann", "pstn +14085551212",
                                              "video carol from ann"}));
  driver->advance(0.5);
  EXPECT_FALSE(recents->tableView()->indexPathForSelectedRow());
}

TEST_F(RecentsTest, AfterSignOutTheTableIsEmptyUntilTheMessengerConnectsAgain) {
  seedRecentsRows();
  auto recents = showRecents();
  ASSERT_EQ(shownRows().size(), 4u);
  auto& center = fnd::NotificationCenter::defaultCenter();
  center.post(messaging::kConnectorIMKorviDisconnected);
  driver->runUntilIdle();
  EXPECT_EQ(recents->tableView()->numberOfRows(0), 0);
  EXPECT_TRUE(shownRows().empty());
  // New records while signed out stay out of the table.
  records.set({callRecord("9", "dave", "ann", "INCOMING")});
  driver->runUntilIdle();
  EXPECT_TRUE(shownRows().empty());
  center.post(messaging::kConnectorIMKorviConnectedSuccessfully);
  driver->runUntilIdle();
  ASSERT_EQ(shownRows().size(), 1u);
  EXPECT_EQ(shownRows()[0]->identityLabel()->text(), "dave");
}

TEST_F(RecentsTest, ReleasingRecentsDisposesTheSharedHistory) {
  seedRecentsRows();
  auto recents = showRecents();
  std::weak_ptr<VLCallHistoryController> history = VLCallHistoryController::sharedController();
  recents->view()->removeFromSuperview();
  recents.reset();
  EXPECT_TRUE(history.expired());
}

}  // namespace
}  // namespace calls
