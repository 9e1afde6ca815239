// Table views: only visible rows are made and cells are reused while
// scrolling; the selection flow with a delegate that refuses or redirects;
// edit mode and commits; accessories; section titles; the grouped look.
#include "ui/table_view.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "source_tree.h"
#include "support/ui_fixture.h"
#include "ui/label.h"
#include "ui/table_view_controller.h"

namespace ui {
namespace {

using testing::UiFixture;

const std::filesystem::path kTableData = testsupport::sourcePath("tests/platform/ui/data");

// Counts the cells alive, to show how many a long table keeps.
class CountedCell : public TableViewCell {
 public:
  CountedCell(CellStyle style, std::string id) : TableViewCell(style, std::move(id)) { ++live; }
  ~CountedCell() override { --live; }
  static inline int live = 0;
};

class Rows : public TableViewDataSource, public TableViewDelegate {
 public:
  explicit Rows(int n, CellStyle style = CellStyle::Default) : rows(n), cellStyle(style) {}
  int numberOfSections(TableView&) override { return static_cast<int>(sectionTitles.size()); }
  int numberOfRows(TableView&, int) override { return rows; }
  std::shared_ptr<TableViewCell> cellForRow(TableView& tv, IndexPath ip) override {
    ++asked;
    askedRows.push_back(ip.row);
    auto cell = reuse ? tv.dequeueReusableCell("row") : nullptr;
    if (!cell) {
      cell = std::make_shared<CountedCell>(cellStyle, "row");
      ++made;
    }
    cell->textLabel()->setText("Row " + std::to_string(ip.section) + "." + std::to_string(ip.row));
    if (cell->detailTextLabel()) cell->detailTextLabel()->setText("detail");
    cell->setAccessoryType(accessory);
    return cell;
  }
  std::optional<std::string> titleForHeader(TableView&, int s) override {
    const std::string& t = sectionTitles[static_cast<size_t>(s)];
    return t.empty() ? std::nullopt : std::optional<std::string>(t);
  }
  bool canEditRow(TableView&, IndexPath ip) override { return ip.row != 0; }
  void commitEditingStyle(TableView&, CellEditingStyle style, IndexPath ip) override {
    log.push_back("commit " + std::to_string(int(style)) + " " + std::to_string(ip.row));
  }
  bool respondsToCommitEditingStyle() const override { return true; }
  CellEditingStyle editingStyleForRow(TableView&, IndexPath ip) override {
    return ip.row == 1 ? CellEditingStyle::Insert : CellEditingStyle::Delete;
  }
  std::optional<IndexPath> willSelectRow(TableView&, IndexPath ip) override {
    log.push_back("will " + std::to_string(ip.row));
    if (ip.row == refuse) return std::nullopt;
    if (ip.row == redirectFrom) return IndexPath{ip.section, redirectTo};
    return ip;
  }
  void didSelectRow(TableView&, IndexPath ip) override { log.push_back("did " + std::to_string(ip.row)); }
  void didDeselectRow(TableView&, IndexPath ip) override { log.push_back("deselect " + std::to_string(ip.row)); }
  void accessoryButtonTapped(TableView&, IndexPath ip) override { log.push_back("accessory " + std::to_string(ip.row)); }

  int rows;
  CellStyle cellStyle;
  bool reuse = true;
  CellAccessory accessory = CellAccessory::None;
  std::vector<std::string> sectionTitles{""};
  int refuse = -1, redirectFrom = -1, redirectTo = -1;
  int asked = 0, made = 0;
  std::vector<int> askedRows;
  std::vector<std::string> log;
};

class TableTest : public UiFixture {
 protected:
  std::shared_ptr<TableView> makeTable(const std::shared_ptr<Rows>& rows, TableViewStyle style = TableViewStyle::Plain) {
    auto table = TableView::create(Rect(0, 20, 320, 416), style);
    table->setDataSource(rows);
    table->setDelegate(rows);
    window->addSubview(table);
    driver->runUntilIdle();
    return table;
  }
};

TEST_F(TableTest, TenThousandRowsMakeOnlyTheCellsThatShow) {
  auto rows = std::make_shared<Rows>(10000);
  auto table = makeTable(rows);
  const int onScreen = 416 / 44 + 1;  // a partly shown row at the bottom
  EXPECT_EQ(table->visibleCells().size(), size_t(onScreen));
  EXPECT_EQ(rows->made, onScreen);
  EXPECT_EQ(table->contentSize().height, 10000 * 44);

  int peakLive = CountedCell::live, screens = 0;
  while (table->contentOffset().y < table->maximumOffset().y) {
    driver->drag(*table, 0, -416);
    peakLive = std::max(peakLive, CountedCell::live);
    ASSERT_LT(++screens, 20000);
  }
  EXPECT_GT(screens, 10000 * 44 / 416 - 2);
  auto visible = table->indexPathsForVisibleRows();
  ASSERT_FALSE(visible.empty());
  EXPECT_EQ(visible.back().row, 9999);
  // Every row was asked for; the cells made are the screen's worth plus the
  // one or two the reuse queue held at a crossing.
  EXPECT_GE(rows->asked, 10000);
  EXPECT_LE(rows->made, onScreen + 2);
  EXPECT_LE(peakLive, onScreen + 2);
  EXPECT_EQ(size_t(CountedCell::live), table->visibleCells().size() + table->reusableCellCount());
  for (auto& cell : table->visibleCells()) EXPECT_TRUE(cell->window());
}

TEST_F(TableTest, WithoutReuseEveryShownRowMakesACell) {
  auto rows = std::make_shared<Rows>(200);
  rows->reuse = false;
  auto table = makeTable(rows);
  for (int i = 0; i < 5; ++i) driver->drag(*table, 0, -416);
  EXPECT_EQ(rows->made, rows->asked);
  EXPECT_EQ(table->reusableCellCount() + table->visibleCells().size(), size_t(CountedCell::live));
}

// A table grown and scrolled back at once (a list coming back from a
// screen that showed one row of it) makes the rows above and below the one
// it kept: each row shown once, by one cell, and no other cell left showing.
TEST_F(TableTest, RowsMadeAroundAKeptRowAreEachShownOnce) {
  auto rows = std::make_shared<Rows>(50);
  auto table = TableView::create(Rect(0, 20, 320, 44), TableViewStyle::Plain);
  table->setDataSource(rows);
  table->setDelegate(rows);
  window->addSubview(table);
  driver->runUntilIdle();
  table->setContentOffset({0, 44});
  driver->runUntilIdle();
  ASSERT_EQ(table->indexPathsForVisibleRows(), (std::vector<IndexPath>{{0, 1}}));
  table->setFrame(Rect(0, 20, 320, 416));
  table->setContentOffset({0, 0});
  table->layoutIfNeeded();
  driver->runUntilIdle();
  std::vector<IndexPath> expected;
  for (int row = 0; row <= 416 / 44; ++row) expected.push_back({0, row});
  EXPECT_EQ(table->indexPathsForVisibleRows(), expected);
  size_t showing = 0;
  for (const auto& view : table->subviews())
    if (auto cell = std::dynamic_pointer_cast<TableViewCell>(view); cell && !cell->isHidden()) ++showing;
  EXPECT_EQ(showing, expected.size()) << "cells showing besides the rows' own";
}

// A reload that keeps the unchanged rows asks the data source for the other
// shown rows alone; a kept cell sits at its new row (shown, without the
// Delete button a swipe gave it), and one whose new row is off the screen,
// gone or already taken goes to the queue.
TEST_F(TableTest, AReloadKeepingUnchangedRowsAsksOnlyForTheOthers) {
  using Moves = std::vector<TableView::RowMove>;
  auto downByOne = [] {
    Moves m;
    for (int r = 0; r < 10; ++r) m.push_back({{0, r}, {0, r + 1}});
    return m;
  };
  struct Case {
    const char* what;
    Moves unchanged;
    std::vector<int> asked;    // the rows the data source is asked for
    std::map<int, int> keeps;  // row after -> the row whose cell it keeps
  };
  const Case cases[] = {
      {"a row from below moved to the top", downByOne(), {0}, {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}, {7, 6}, {8, 7}, {9, 8}}},
      {"nothing kept", {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}},
      {"rows kept in place", {{{0, 3}, {0, 3}}, {{0, 7}, {0, 7}}}, {0, 1, 2, 4, 5, 6, 8, 9}, {{3, 3}, {7, 7}}},
      {"moved off the screen", {{{0, 2}, {0, 40}}}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}},
      {"moved past the last row", {{{0, 2}, {0, 400}}}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}},
      {"two for one row: the first named keeps it", {{{0, 2}, {0, 5}}, {{0, 4}, {0, 5}}}, {0, 1, 2, 3, 4, 6, 7, 8, 9}, {{5, 2}}},
      {"a row not shown", {{{0, 60}, {0, 1}}}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto rows = std::make_shared<Rows>(200);
    auto table = makeTable(rows);
    ASSERT_EQ(table->visibleCells().size(), 10u);
    ASSERT_TRUE(table->swipeToDelete({0, 2}));
    std::map<int, std::shared_ptr<TableViewCell>> before;
    for (const auto& [ip, cell] : table->shownRows()) before[ip.row] = cell;
    const int live = CountedCell::live;
    rows->askedRows.clear();
    table->reloadDataKeepingRows(c.unchanged);
    EXPECT_EQ(rows->askedRows, c.asked);
    ASSERT_EQ(table->visibleCells().size(), 10u);
    for (const auto& [ip, cell] : table->shownRows()) {
      SCOPED_TRACE(ip.row);
      EXPECT_EQ(cell->frame(), table->rectForRow(ip));
      EXPECT_FALSE(cell->isHidden());
      EXPECT_FALSE(cell->showsDeleteConfirmation());
      auto kept = c.keeps.find(ip.row);
      if (kept != c.keeps.end()) {
        EXPECT_EQ(cell, before[kept->second]);
        EXPECT_EQ(cell->textLabel()->text(), "Row 0." + std::to_string(kept->second));
      } else {
        EXPECT_EQ(cell->textLabel()->text(), "Row 0." + std::to_string(ip.row));
      }
    }
    EXPECT_EQ(CountedCell::live, live) << "no cell made or lost";
    EXPECT_EQ(size_t(CountedCell::live), table->visibleCells().size() + table->reusableCellCount());
    table->removeFromSuperview();
  }
}

// A reused subtitle cell is laid out for its new texts: the title sits in
// the middle without a detail and above it with one, whichever row the cell
// showed before.
TEST_F(TableTest, AReusedSubtitleCellIsLaidOutForItsNewTexts) {
  struct Detailed : Rows {
    Detailed() : Rows(1, CellStyle::Subtitle) {}
    std::shared_ptr<TableViewCell> cellForRow(TableView& tv, IndexPath ip) override {
      auto cell = Rows::cellForRow(tv, ip);
      cell->detailTextLabel()->setText(withDetail ? "detail" : "");
      return cell;
    }
    bool withDetail = false;
  };
  auto rows = std::make_shared<Detailed>();
  auto table = makeTable(rows);
  auto cell = table->cellForRow({0, 0});
  ASSERT_TRUE(cell);
  const double alone = cell->textLabel()->frame().y();
  for (bool detail : {true, false, true}) {
    SCOPED_TRACE(detail);
    rows->withDetail = detail;
    table->reloadData();
    driver->runUntilIdle();
    ASSERT_EQ(table->cellForRow({0, 0}), cell) << "the same cell, reused";
    const double titleY = cell->textLabel()->frame().y();
    if (detail) {
      EXPECT_LT(titleY, alone);
      EXPECT_DOUBLE_EQ(cell->detailTextLabel()->frame().y(), titleY + cell->textLabel()->frame().height());
    } else {
      EXPECT_DOUBLE_EQ(titleY, alone);
    }
  }
}

TEST_F(TableTest, SelectionAsksTheDelegateWhichMayRefuseOrRedirect) {
  struct Case {
    const char* name;
    int tap;
    int refuse, redirectFrom, redirectTo;
    std::optional<int> selected;
    std::vector<std::string> log;
  } cases[] = {
      {"plain", 3, -1, -1, -1, 3, {"will 3", "did 3"}},
      {"refused", 3, 3, -1, -1, std::nullopt, {"will 3"}},
      {"redirected", 3, -1, 3, 5, 5, {"will 3", "did 5"}},
  };
  for (const Case& c : cases) {
    auto rows = std::make_shared<Rows>(20);
    rows->refuse = c.refuse, rows->redirectFrom = c.redirectFrom, rows->redirectTo = c.redirectTo;
    auto table = makeTable(rows);
    ASSERT_TRUE(driver->selectRow(*table, 0, c.tap)) << c.name;
    EXPECT_EQ(rows->log, c.log) << c.name;
    auto sel = table->indexPathForSelectedRow();
    EXPECT_EQ(sel ? std::optional<int>(sel->row) : std::nullopt, c.selected) << c.name;
    for (auto& cell : table->visibleCells())
      EXPECT_EQ(cell->isSelected(), c.selected && table->indexPathForCell(*cell)->row == *c.selected) << c.name;
    table->removeFromSuperview();
  }
}

TEST_F(TableTest, SelectingAnotherRowDeselectsTheFirst) {
  auto rows = std::make_shared<Rows>(20);
  auto table = makeTable(rows);
  driver->selectRow(*table, 0, 1);
  driver->selectRow(*table, 0, 2);
  EXPECT_EQ(rows->log, (std::vector<std::string>{"will 1", "did 1", "will 2", "deselect 1", "did 2"}));
  EXPECT_FALSE(table->cellForRow({0, 1})->isSelected());
  // Selection survives scrolling the row away and back.
  driver->drag(*table, 0, -416);
  driver->drag(*table, 0, 416);
  EXPECT_TRUE(table->cellForRow({0, 2})->isSelected());
  EXPECT_FALSE(table->cellForRow({0, 1})->isSelected());
  // A drag is not a tap.
  rows->log.clear();
  int id = window->beginTouch({160, 200});
  for (int y = 190; y >= 100; y -= 10) window->moveTouch(id, {160, double(y)});
  window->endTouch(id);
  EXPECT_TRUE(rows->log.empty());
  EXPECT_GT(table->contentOffset().y, 0);
}

// A finger on a row, as the window delivers it: a tap (or a touch that
// wobbles within the slop) chooses the row; a finger across a row shows its
// Delete button when the row's style is Delete and the data source deletes
// rows, and chooses nothing; any other drag no scroll takes does nothing.
TEST_F(TableTest, AFingerAcrossARowShowsItsDeleteButtonAndIsNoTap) {
  enum Outcome { kChosen, kDelete, kNothing };
  struct Case {
    const char* what;
    int row;
    double dx, dy;
    bool commits;  // the data source deletes rows
    Outcome outcome;
  } cases[] = {
      {"a tap", 2, 0, 0, true, kChosen},
      {"a wobble within the slop", 2, 6, 4, true, kChosen},
      {"to the left", 2, -100, 0, true, kDelete},
      {"to the right, a little slanted", 3, 100, 20, true, kDelete},
      {"short, but past the slop", 4, -30, 0, true, kDelete},
      {"an insert row", 1, -100, 0, true, kNothing},
      {"a row that cannot be edited", 0, -100, 0, true, kNothing},
      {"rows nobody deletes", 2, -100, 0, false, kNothing},
      {"more along the table than across", 2, 20, 60, true, kNothing},
  };
  class KeptRows : public Rows {
   public:
    using Rows::Rows;
    bool respondsToCommitEditingStyle() const override { return false; }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto rows = c.commits ? std::make_shared<Rows>(5) : std::make_shared<KeptRows>(5);
    auto table = makeTable(rows);
    const Point start{200, 20 + 44.0 * c.row + 22};
    const int id = window->beginTouch(start);
    for (int i = 1; i <= 10; ++i) window->moveTouch(id, {start.x + c.dx * i / 10, start.y + c.dy * i / 10});
    window->endTouch(id);
    driver->runUntilIdle();
    auto cell = table->cellForRow({0, c.row});
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->showsDeleteConfirmation(), c.outcome == kDelete);
    for (auto& shown : table->visibleCells()) EXPECT_FALSE(shown->isHighlighted()) << shown->textLabel()->text();
    if (c.outcome == kChosen) {
      EXPECT_EQ(rows->log, (std::vector<std::string>{"will " + std::to_string(c.row), "did " + std::to_string(c.row)}));
      EXPECT_EQ(table->indexPathForSelectedRow(), (IndexPath{0, c.row}));
    } else {
      EXPECT_EQ(rows->log, std::vector<std::string>{});
      EXPECT_FALSE(table->indexPathForSelectedRow());
    }
    if (c.outcome == kDelete) {
      // A finger across another row while the button shows only hides it.
      driver->swipe(*table->cellForRow({0, c.row == 2 ? 3 : 2}), kSwipeLeft);
      EXPECT_FALSE(cell->showsDeleteConfirmation());
      for (auto& shown : table->visibleCells()) EXPECT_FALSE(shown->showsDeleteConfirmation());
      EXPECT_EQ(rows->log, std::vector<std::string>{});
      // Across it again, and its Delete deletes it.
      driver->swipe(*cell, kSwipeLeft);
      ASSERT_TRUE(cell->deleteConfirmationButton());
      ASSERT_TRUE(driver->tap(*cell->deleteConfirmationButton()));
      EXPECT_EQ(rows->log, (std::vector<std::string>{"commit 1 " + std::to_string(c.row)}));
    }
    table->removeFromSuperview();
  }
}

TEST_F(TableTest, EditModeShowsStylesAndCommitsThroughTheDataSource) {
  auto rows = std::make_shared<Rows>(5);
  auto table = makeTable(rows);
  table->setEditing(true);
  driver->runUntilIdle();
  EXPECT_FALSE(table->cellForRow({0, 0})->editingControl());  // not editable
  EXPECT_EQ(table->cellForRow({0, 1})->editingStyle(), CellEditingStyle::Insert);
  EXPECT_EQ(table->cellForRow({0, 2})->editingStyle(), CellEditingStyle::Delete);
  EXPECT_FALSE(driver->commitEdit(*table, 0, 0));
  EXPECT_TRUE(driver->commitEdit(*table, 0, 1));
  EXPECT_TRUE(driver->commitEdit(*table, 0, 3));
  EXPECT_EQ(rows->log, (std::vector<std::string>{"commit 2 1", "commit 1 3"}));
  // Taps on rows select nothing in edit mode.
  driver->selectRow(*table, 0, 4);
  EXPECT_FALSE(table->indexPathForSelectedRow());

  table->setEditing(false);
  rows->log.clear();
  EXPECT_TRUE(driver->commitEdit(*table, 0, 4));  // the swipe and its Delete button
  EXPECT_EQ(rows->log, (std::vector<std::string>{"commit 1 4"}));
  EXPECT_FALSE(driver->commitEdit(*table, 0, 1));  // an insert row has no swipe
}

TEST_F(TableTest, AccessoryButtonReportsItsRow) {
  auto rows = std::make_shared<Rows>(30, CellStyle::Value1);
  rows->accessory = CellAccessory::DetailDisclosureButton;
  auto table = makeTable(rows);
  ASSERT_TRUE(driver->tapAccessory(*table, 0, 25));
  EXPECT_EQ(rows->log, (std::vector<std::string>{"accessory 25"}));
  EXPECT_FALSE(table->indexPathForSelectedRow());
}

TEST_F(TableTest, SectionTitlesAndGeometry) {
  auto rows = std::make_shared<Rows>(3, CellStyle::Subtitle);
  rows->sectionTitles = {"Friends", "", "Others"};
  auto table = makeTable(rows);
  auto texts = driver->visibleTexts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Friends"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "Others"), texts.end());
  EXPECT_EQ(table->rectForRow({0, 0}), Rect(0, 22, 320, 44));
  EXPECT_EQ(table->rectForRow({1, 0}), Rect(0, 22 + 3 * 44, 320, 44));  // no title: no header
  EXPECT_EQ(table->indexPathForRowAtPoint({10, 22 + 3 * 44 + 50}), (IndexPath{1, 1}));
  EXPECT_FALSE(table->indexPathForRowAtPoint({10, 5}));

  auto grouped = std::make_shared<Rows>(2);
  grouped->sectionTitles = {"A", ""};
  auto g = makeTable(grouped, TableViewStyle::Grouped);
  Rect first = g->rectForRow({0, 0});
  EXPECT_EQ(first.x(), TableView::kGroupedInset);
  EXPECT_EQ(first.width(), 300);
  EXPECT_EQ(g->cellForRow({0, 0})->position(), CellPosition::Top);
  EXPECT_EQ(g->cellForRow({0, 1})->position(), CellPosition::Bottom);
}

TEST_F(TableTest, GroupedSectionsDrawRoundedBoxes) {
  struct Settings : Rows {
    Settings() : Rows(0, CellStyle::Value1) { sectionTitles = {"Account", "Sounds", ""}; }
    int numberOfRows(TableView&, int s) override { return s == 0 ? 2 : s == 1 ? 3 : 1; }
  };
  auto settings = std::make_shared<Settings>();
  settings->accessory = CellAccessory::DisclosureIndicator;
  auto table = makeTable(settings, TableViewStyle::Grouped);
  table->setFrame(window->bounds());
  driver->runUntilIdle();
  EXPECT_TRUE(driver->snapshotMatches(testing::outputPath("grouped_table.png"), kTableData / "grouped_table.png"))
      << "see " << testing::outputPath("grouped_table.png");
  Image shot = Image::load(testing::outputPath("grouped_table.png"));
  ASSERT_TRUE(shot);
  // Inside a box: white; the corner outside the box's rounding: the background.
  Rect box = table->convertRectTo(table->rectForRow({1, 0}), nullptr);
  EXPECT_EQ(shot.pixel(int(box.midX()), int(box.minY()) + 3), Color::whiteColor());
  EXPECT_NE(shot.pixel(int(box.minX()) + 1, int(box.minY()) + 1), Color::whiteColor());
}

// A section whose rows share a height says it once; the geometry made again
// for fewer rows keeps none of the longer one's.
TEST_F(TableTest, ASectionsSharedRowHeightSparesAskingEachRow) {
  struct Shared : Rows {
    Shared() : Rows(50) { sectionTitles = {"", ""}; }
    std::optional<double> heightForRowsInSection(TableView&, int s) override {
      return s == 0 ? std::optional<double>(30.0) : std::nullopt;
    }
    std::optional<double> heightForRow(TableView&, IndexPath ip) override {
      ++heightsAsked[ip.section];
      return 50.0;
    }
    int heightsAsked[2] = {0, 0};
  };
  auto rows = std::make_shared<Shared>();
  auto table = makeTable(rows);
  EXPECT_EQ(rows->heightsAsked[0], 0);
  EXPECT_EQ(rows->heightsAsked[1], 50);
  EXPECT_EQ(table->rectForRow({0, 49}), Rect(0, 49 * 30, 320, 30));
  EXPECT_EQ(table->rectForRow({1, 0}), Rect(0, 50 * 30, 320, 50));
  EXPECT_EQ(table->contentSize().height, 50 * 30 + 50 * 50);
  rows->rows = 10;
  rows->sectionTitles = {""};
  table->reloadData();
  EXPECT_EQ(table->numberOfSections(), 1);
  EXPECT_EQ(table->numberOfRows(0), 10);
  EXPECT_EQ(table->rectForRow({0, 10}), Rect());
  EXPECT_EQ(table->contentSize().height, 10 * 30);
}

// Rows of a shared height stand where adding the heights one row at a time
// puts them, bit for bit, whatever the height: whole, on a fine grid, or a
// fraction no double holds exactly; and after a table header of such a height.
TEST_F(TableTest, SharedHeightRowsStandWhereAddingTheHeightsPutsThem) {
  struct Shared : Rows {
    Shared() : Rows(700) { sectionTitles = {"", ""}; }
    std::optional<double> heightForRowsInSection(TableView&, int) override { return height; }
    double height = 44;
  };
  for (const double height : {44.0, 44.5, 1.0 / 64, 1.0 / 3, 0.1, 57.7}) {
    for (const double header : {0.0, 20.25, 10.0 / 3}) {
      SCOPED_TRACE(::testing::Message() << "height " << height << ", header " << header);
      auto rows = std::make_shared<Shared>();
      rows->height = height;
      auto table = makeTable(rows);
      table->setTableHeaderView(View::create({0, 0, 320, header}));
      table->reloadData();
      double y = header;
      for (int s = 0; s < 2; ++s) {
        for (int r = 0; r < 700; ++r) {
          ASSERT_EQ(table->rectForRow({s, r}).y(), y) << "section " << s << " row " << r;
          y += height;
        }
      }
      EXPECT_EQ(table->contentSize().height, y);
    }
  }
}

// A reload keeps a section's title bar while the title stays and makes a
// new one for a new title; a view the delegate now gives takes its place.
TEST_F(TableTest, AReloadKeepsATitleBarWhoseTitleStays) {
  struct Titled : Rows {
    Titled() : Rows(3) { sectionTitles = {"Friends", "Others"}; }
    std::shared_ptr<View> viewForHeader(TableView&, int s) override {
      if (s != custom) return nullptr;
      auto v = Label::create();
      v->setText("Custom");
      return v;
    }
    int custom = -1;
  };
  auto rows = std::make_shared<Titled>();
  auto table = makeTable(rows);
  auto titled = [&](const std::string& text) {
    return driver->onScreen([&text](const View& v) { return v.describeContents() == text; });
  };
  auto friends = titled("Friends");
  ASSERT_EQ(friends.size(), 1u);
  table->reloadData();
  ASSERT_EQ(titled("Friends").size(), 1u);
  EXPECT_EQ(titled("Friends")[0], friends[0]) << "the same bar";

  rows->sectionTitles = {"Family", "Others"};
  table->reloadData();
  EXPECT_TRUE(titled("Friends").empty());
  EXPECT_FALSE(friends[0]->superview());
  ASSERT_EQ(titled("Family").size(), 1u);
  EXPECT_EQ(titled("Family")[0]->frame(), table->rectForHeaderInSection(0));

  rows->custom = 0;
  table->reloadData();
  EXPECT_TRUE(titled("Family").empty());
  ASSERT_EQ(titled("Custom").size(), 1u);
  EXPECT_EQ(titled("Others").size(), 1u);
}

TEST_F(TableTest, CustomHeadersAndTableHeaderViewTakeTheirPlaces) {
  struct WithHeaders : Rows {
    WithHeaders() : Rows(30) { sectionTitles = {"", ""}; }
    std::optional<double> heightForHeader(TableView&, int) override { return 30.0; }
    std::shared_ptr<View> viewForHeader(TableView&, int s) override {
      auto v = Label::create();
      v->setText("Header " + std::to_string(s));
      return v;
    }
  };
  auto rows = std::make_shared<WithHeaders>();
  auto table = TableView::create(Rect(0, 20, 320, 416), TableViewStyle::Plain);
  table->setTableHeaderView(View::create(Rect(0, 0, 320, 50)));
  table->setDataSource(rows);
  table->setDelegate(rows);
  window->addSubview(table);
  driver->runUntilIdle();
  EXPECT_EQ(table->rectForHeaderInSection(0), Rect(0, 50, 320, 30));
  EXPECT_EQ(table->rectForRow({0, 0}), Rect(0, 80, 320, 44));
  EXPECT_EQ(table->rectForHeaderInSection(1).y(), 80 + 30 * 44);
  auto header = driver->onScreen([](const View& v) { return v.describeContents() == "Header 0"; });
  ASSERT_EQ(header.size(), 1u);
  // Scrolled into the section, a plain header stays pinned at the top.
  table->setContentOffset({0, 400});
  EXPECT_EQ(header[0]->frame().y(), 400);
  EXPECT_EQ(table->contentSize().height, 50 + 2 * (30 + 30 * 44));
}

class Contacts : public TableViewController {
 public:
  Contacts() : TableViewController(TableViewStyle::Plain) {}
  int numberOfRows(TableView&, int) override { return 3; }
  std::shared_ptr<TableViewCell> cellForRow(TableView& tv, IndexPath ip) override {
    auto cell = tv.dequeueReusableCell("c");
    if (!cell) cell = TableViewCell::create(CellStyle::Subtitle, "c");
    cell->textLabel()->setText("Contact " + std::to_string(ip.row));
    return cell;
  }
  void didSelectRow(TableView&, IndexPath ip) override { picked = ip.row; }
  int picked = -1;
};

TEST_F(TableTest, TableViewControllerServesItsTable) {
  auto vc = std::make_shared<Contacts>();
  window->setRootViewController(vc);
  driver->runUntilIdle();
  EXPECT_EQ(vc->tableView()->visibleCells().size(), 3u);
  ASSERT_TRUE(driver->selectRow(*vc->tableView(), 0, 2));
  EXPECT_EQ(vc->picked, 2);
  vc->viewWillAppear(false);  // coming back clears the selection
  EXPECT_FALSE(vc->tableView()->indexPathForSelectedRow());
  vc->setEditing(true, false);
  EXPECT_TRUE(vc->tableView()->isEditing());
  EXPECT_EQ(vc->editButtonItem()->title(), "Done");
}

}  // namespace
}  // namespace ui
