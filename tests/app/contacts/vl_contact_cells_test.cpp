// The rows: the contact row's layout, names and swipe menu; the count
// badge; the favourite row's disabled look and reuse; the drawn row.
#include <gtest/gtest.h>

#include "contacts/vl_contact_detail_cells.h"
#include "contacts/vl_contact_table_view_cell.h"
#include "support/contacts_fixture.h"
#include "ui/graphics_context.h"
#include "ui/table_view.h"

namespace contacts {
namespace {

// Checks the rows of the contact screens: their frames, texts, images and the state they carry
// from one use to the next. Cells are made on their own, given their properties and read back
// directly, except where FavoriteRows feeds a real table in the window, so that taps and the reuse
// queue pass through a data source. The clock matters only for the swipe menu, which slides in
// over time. The fixture adds nothing to its base.
class ContactCells : public ui::testing::UiFixture {};

TEST_F(ContactCells, ContactRowLaysOutPictureIconTextsAndDetailsButton) {
  auto cell = VLContactTableViewCell::create();
  cell->setFrame({0, 0, 320, 48});
  cell->setDisplayName("Carol");
  cell->setStatusMessage("Around today");
  cell->setDisplayImage(ui::Image::named("default_display_image.png"));
  cell->setOpiImage(ui::Image::named("availability_indicator_available.png"));
  cell->layoutSubviews();
  EXPECT_EQ(cell->imageView()->frame(), ui::Rect(0, 0, 48, 48));
  // The picture is a square of the row's height. The icon follows 3 points after it at 51, centred
  // by (48 - 17) / 2 = 15.5, and the texts start 5 points after the icon, at 51 + 15 + 5 = 71.
  EXPECT_EQ(cell->opiImageView()->frame(), ui::Rect(51, 15.5, 15, 17));
  EXPECT_EQ(cell->textLabel()->frame().x(), 71);
  EXPECT_EQ(cell->detailTextLabel()->frame().x(), 71);
  EXPECT_EQ(cell->accessoryView(), cell->detailsButton());
  // Flush with the right edge, 320 - 40 = 280, and centred in the height, (48 - 40) / 2 = 4.
  EXPECT_EQ(cell->detailsButton()->frame(), ui::Rect(280, 4, 40, 40));
  EXPECT_EQ(cell->accessibilityLabel(), "Contact: Carol");
  EXPECT_EQ(cell->detailsButton()->accessibilityLabel(), "Details for Carol");
  cell->prepareForReuse();
  EXPECT_EQ(cell->statusMessage(), "") << "reuse clears the status";
  // The name outlives reuse, so whoever takes the cell from the queue has to set it again.
  EXPECT_EQ(cell->displayName(), "Carol");
}

TEST_F(ContactCells, SwipeMenuHidesTheDetailsButtonAndSelectionUntilRemoved) {
  auto cell = VLContactTableViewCell::create();
  cell->setFrame({0, 0, 320, 48});
  cell->layoutSubviews();
  // A style other than None, so that the end of the test can tell a restored style from a default
  // one.
  cell->setSelectionStyle(ui::CellSelectionStyle::Gray);
  cell->setHighlighted(true);
  auto menu = ui::View::create();
  cell->addSwipeMenu(menu);
  EXPECT_EQ(cell->accessoryView(), nullptr);
  EXPECT_FALSE(cell->isHighlighted());
  EXPECT_EQ(cell->selectionStyle(), ui::CellSelectionStyle::None);
  EXPECT_EQ(menu->superview(), cell->contentView().get());
  // Goes just past the end of the slide.
  driver->advance(VLContactTableViewCell::kSwipeMenuDuration + 0.05);
  // The menu was created without a frame, so this width can only come from the slide.
  EXPECT_EQ(menu->frame().width(), cell->contentView()->bounds().width()) << "slid across the content";
  cell->removeSwipeMenu(menu);
  EXPECT_EQ(menu->superview(), nullptr);
  EXPECT_EQ(cell->accessoryView(), cell->detailsButton());
  EXPECT_EQ(cell->selectionStyle(), ui::CellSelectionStyle::Gray);
}

TEST_F(ContactCells, BadgeShowsNonZeroCounts) {
  auto cell = VLAlertTableViewCell::create();
  EXPECT_EQ(cell->reuseIdentifier(), "VLAlertTableViewCell");
  EXPECT_EQ(cell->itemCountLabel()->frame(), ui::Rect(262, 12, 22, 22));
  struct Case {
    int count;
    bool shown;
    const char* text;
  };
  // The cases run in order on one cell. The last goes back to 0 after -3: the badge is hidden, but
  // its label keeps the old "-3", so the text alone does not tell whether a count is shown.
  // Negative counts are shown like positive ones.
  for (const Case& c : {Case{0, false, ""}, Case{12, true, "12"}, Case{-3, true, "-3"}, Case{0, false, "-3"}}) {
    SCOPED_TRACE(c.count);
    cell->setItemCount(c.count);
    EXPECT_EQ(cell->itemCount(), c.count);
    EXPECT_EQ(cell->itemCountLabel()->isHidden(), !c.shown);
    EXPECT_EQ(cell->itemCountBackgroundImageView()->isHidden(), !c.shown);
    EXPECT_EQ(cell->itemCountLabel()->text(), c.text);
  }
}

// A table of favourite rows that records the row actions they send.
class FavoriteRows : public ui::TableViewDataSource {
 public:
  int rows = 3;
  bool disableFirst = true;
  std::vector<std::pair<ui::CellEditingStyle, ui::IndexPath>> commits;
  // Holds each cell created here, so its size tells how often the reuse queue had nothing to give.
  std::vector<std::shared_ptr<VLFavoritableTableViewCell>> made;
  int numberOfRows(ui::TableView&, int) override { return rows; }
  std::shared_ptr<ui::TableViewCell> cellForRow(ui::TableView& tv, ui::IndexPath ip) override {
    // The cast passes a null on, so an empty queue ends in the creation below.
    auto cell = std::dynamic_pointer_cast<VLFavoritableTableViewCell>(tv.dequeueReusableCell(kVLFavoritableTableViewCellIdentifier));
    if (!cell) made.push_back(cell = VLFavoritableTableViewCell::create());
    cell->setValue("value " + std::to_string(ip.row));
    // Disabled is only ever switched on here. A reused cell is enabled again by its own
    // prepareForReuse, and the table test relies on that.
    if (ip.row == 0 && disableFirst) cell->setDisabled(true);
    return cell;
  }
  void commitEditingStyle(ui::TableView&, ui::CellEditingStyle style, ui::IndexPath ip) override {
    commits.emplace_back(style, ip);
  }
};

TEST_F(ContactCells, FavoriteRowDisabledLookAndReuseEnablesIt) {
  auto cell = VLFavoritableTableViewCell::create();
  EXPECT_EQ(cell->reuseIdentifier(), "VLFavoritableTableViewCell");
  EXPECT_TRUE(cell->labelLabel()->font().isBold());
  cell->setDisabled(true);
  // Called twice on purpose: halving the current alpha each time would leave 0.25.
  cell->setDisabled(true);
  EXPECT_FALSE(cell->labelLabel()->font().isBold());
  EXPECT_NEAR(cell->labelLabel()->textColor().a, 0.5, 1e-9) << "half opacity, not a quarter after two calls";
  EXPECT_NEAR(cell->valueLabel()->textColor().a, 0.5, 1e-9);
  cell->prepareForReuse();
  EXPECT_FALSE(cell->disabled());
  EXPECT_TRUE(cell->valueLabel()->font().isBold());
  EXPECT_EQ(cell->labelLabel()->textColor().a, 1);

  cell->setFavorited(true);
  EXPECT_EQ(cell->image().data(), ui::Image::named("favorite_indicator_on.png").data());
  cell->setSelected(true);
  // The selected image takes precedence over the favourite one, which returns with deselection.
  EXPECT_EQ(cell->image().data(), ui::Image::named("favorite_indicator_highlited.png").data());
  cell->setSelected(false);
  EXPECT_EQ(cell->image().data(), ui::Image::named("favorite_indicator_on.png").data());
  cell->setDisplaysFavoritedIndicator(false);
  EXPECT_TRUE(cell->starView()->isHidden());
}

TEST_F(ContactCells, RowsAskTheirDataSourceForTheirAction) {
  auto rows = std::make_shared<FavoriteRows>();
  auto table = ui::TableView::create({0, 0, 320, 400}, ui::TableViewStyle::Grouped);
  table->setDataSource(rows);
  window->addSubview(table);
  driver->runUntilIdle();
  // Taps the second row, because the first is disabled.
  ASSERT_TRUE(driver->tap(*table->cellForRow({0, 1})));
  ASSERT_EQ(rows->commits.size(), 1u);
  // The tap arrives at the data source as an editing commit with a style of the cells' own, and is
  // sent once.
  EXPECT_EQ(rows->commits[0].first, kVLCellEditingStyleRowAction);
  EXPECT_EQ(rows->commits[0].second, (ui::IndexPath{0, 1}));

  // The disabled cell goes through the reuse queue and comes back enabled.
  auto first = std::static_pointer_cast<VLFavoritableTableViewCell>(table->cellForRow({0, 0}));
  EXPECT_TRUE(first->disabled());
  // From here the data source no longer touches the disabled state, so only reuse can clear it.
  rows->disableFirst = false;
  table->reloadData();
  for (int r = 0; r < 3; ++r) {
    auto cell = std::static_pointer_cast<VLFavoritableTableViewCell>(table->cellForRow({0, r}));
    ASSERT_NE(cell, nullptr);
    EXPECT_FALSE(cell->disabled()) << r;
  }
  EXPECT_EQ(rows->made.size(), 3u) << "no new cells: the queue served them";

  auto add = VLAddNewIdentityTableViewCell::create("add");
  EXPECT_EQ(add->accessoryType(), ui::CellAccessory::DisclosureIndicator);
  // Without a table there is no data source to ask, and the call has to return quietly.
  commitRowAction(*add);  // not in a table: nothing
}

TEST_F(ContactCells, DrawnRowPlacesNameStatusAndIcon) {
  VLContactTableViewCellContentView row({0, 0, 320, 60});
  row.setOpiImage(ui::Image::named("availability_indicator_available.png"));
  row.setDisplayName("Dave");
  // With no status the name sits lower, at 11. Setting one moves it up to 2 and makes room for the
  // status from 26 on.
  EXPECT_EQ(row.nameRect(), ui::Rect(72, 11, 208, 26));
  EXPECT_EQ(row.opiTop(), 60 - 16 - 14) << "bottom 16 above the row's bottom";
  row.setStatusMessage("Out");
  EXPECT_EQ(row.nameRect(), ui::Rect(72, 2, 208, 26));
  // Starts further left than the name but ends at the same place: 54 + 226 = 72 + 208 = 280.
  EXPECT_EQ(row.statusRect(), ui::Rect(54, 26, 226, 30));
  EXPECT_EQ(row.opiTop(), 5);
  ui::ImageContext ic({320, 60});
  // Nothing is compared; the test is that drawing with no picture set gets through.
  row.draw(ic.context(), row.bounds());  // draws without a picture
}

}  // namespace
}  // namespace contacts
