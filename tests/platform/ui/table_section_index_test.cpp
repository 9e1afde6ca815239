// The table's section index: shown only with titles, kept in view while the
// rows scroll, and a touch on a title scrolls to the section it names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ui_fixture.h"
#include "ui/table_view.h"

namespace ui {
namespace {

class IndexedSections : public TableViewDataSource, public TableViewDelegate {
 public:
  bool indexed = true;
  std::vector<std::pair<std::string, int>> asked;
  int numberOfSections(TableView&) override { return 3; }
  int numberOfRows(TableView&, int) override { return 20; }
  std::shared_ptr<TableViewCell> cellForRow(TableView& tv, IndexPath ip) override {
    auto cell = tv.dequeueReusableCell("row");
    if (!cell) cell = TableViewCell::create(CellStyle::Default, "row");
    cell->textLabel()->setText(std::to_string(ip.section) + "." + std::to_string(ip.row));
    return cell;
  }
  std::optional<std::string> titleForHeader(TableView&, int section) override {
    return std::string(1, "AKT"[section]);
  }
  std::vector<std::string> sectionIndexTitles(TableView&) override {
    if (!indexed) return {};
    std::vector<std::string> titles;
    for (char c = 'A'; c <= 'Z'; ++c) titles.emplace_back(1, c);
    titles.emplace_back("#");
    return titles;
  }
  int sectionForSectionIndexTitle(TableView&, const std::string& title, int index) override {
    asked.emplace_back(title, index);
    return index < 10 ? 0 : index < 19 ? 2 : 2;
  }
};

class TableSectionIndex : public testing::UiFixture {};

TEST_F(TableSectionIndex, ATouchOnATitleScrollsToItsSection) {
  auto table = TableView::create({0, 0, 320, 400});
  auto rows = std::make_shared<IndexedSections>();
  table->setDataSource(rows);
  table->setDelegate(rows);
  window->addSubview(table);
  table->reloadData();
  auto index = table->sectionIndexView();
  ASSERT_TRUE(index);
  EXPECT_EQ(table->sectionIndexTitles().size(), 27u);
  EXPECT_EQ(index->frame().maxX(), 320);

  // "M", the 13th of 27 titles, at its height in the column.
  const Rect column = index->frame();
  const double step = column.height() / 27;
  ASSERT_TRUE(driver->tap(Point{column.midX(), column.y() + step * 12.5}));
  ASSERT_EQ(rows->asked.size(), 1u);
  EXPECT_EQ(rows->asked[0], (std::pair<std::string, int>{"M", 12}));
  EXPECT_EQ(table->contentOffset().y, table->rectForSection(2).minY());
  // The column stays in view after the scroll.
  EXPECT_EQ(table->sectionIndexView()->frame().y(), table->contentOffset().y + 4);

  rows->indexed = false;
  table->reloadData();
  EXPECT_FALSE(table->sectionIndexView());
  EXPECT_EQ(index->superview(), nullptr);
}

}  // namespace
}  // namespace ui
