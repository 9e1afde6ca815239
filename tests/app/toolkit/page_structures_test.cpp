// Tables, modules, headers, submenus, star ratings and the model registry
// of a rich-text view.
#include <gtest/gtest.h>

#include "toolkit/form_controls.h"
#include "toolkit/rich_text_view.h"
#include "ui/text_measurer.h"

using namespace toolkit;

namespace {

// Builds page structures in a rich-text view and checks the resulting tree of divs and strings:
// positions, sizes, styles and texts. A test calls open for a fresh view, starts and ends
// structures in nested order, and takes the pointer from currentDiv while a structure is open,
// since that call answers for the innermost one. These pointers own nothing and hold good only
// while the view does. Some sizes are settled when a row or table ends, so the order of checks and
// end calls matters. Each column here is a width, a vertical alignment and whether its cells count
// for the row height.
ColumnSettings pageColumns(std::initializer_list<std::tuple<float, uint8_t, bool>> columns) {
  auto settings = std::make_shared<std::vector<std::shared_ptr<ColumnSetting>>>();
  for (const auto& [width, valign, affects] : columns) {
    auto setting = ColumnSetting::setting();
    setting->width = width;
    setting->setValign(valign);
    setting->affectsRowHeight = affects;
    settings->push_back(setting);
  }
  return settings;
}

// Direct children in the order they were added, so an index matches the row or cell number. The
// pointers belong to the parent div.
std::vector<DivDrawable*> childDivs(const DivDrawable& div) {
  std::vector<DivDrawable*> out;
  for (const auto& d : div.drawables)
    if (auto* child = dynamic_cast<DivDrawable*>(d.get())) out.push_back(child);
  return out;
}

std::vector<StringDrawable*> childStrings(const DivDrawable& div) {
  std::vector<StringDrawable*> out;
  for (const auto& d : div.drawables)
    if (auto* s = dynamic_cast<StringDrawable*>(d.get())) out.push_back(s);
  return out;
}

class PageStructures : public ::testing::Test {
 protected:
  // Replaces the previous view, so pointers taken from that one must not be used after another
  // call.
  void open(const char* theme = "default") {
    view = RichTextView::create(ui::Rect(0, 0, 320, 0));
    view->setTheme(Theme::themeWithName(theme));
    view->pushLayoutUsingTheme(true);
    view->startBlock(-1, false);
  }
  double width(std::string_view text, const ui::Font& font) { return ui::TextMeasurer::shared().width(text, font); }
  std::shared_ptr<RichTextView> view;
};

TEST_F(PageStructures, CellsArePlacedByColumnsMarginsAndSpans) {
  open();
  view->setColumnMargin(10);
  // Columns and margins take 100 + 10 + 50 + 10 + 30 = 200 of the 210, leaving 10 for the last
  // cell to take up when the row ends.
  view->startTable(pageColumns({{100, 0, true}, {50, 0, true}, {30, 0, true}}), 210);
  DivDrawable* table = view->currentDiv();
  EXPECT_EQ(table->tag, "table");
  struct Row {
    std::vector<unsigned> spans;
    std::vector<std::pair<int, int>> cells;  // x, width before the row ends
  };
  // A span covers its columns and the margins between them: 100 + 10 + 50 = 160 for two, with the
  // next cell at 170. A span of 0 takes all columns, 200.
  const Row rows[] = {
      {{1, 1, 1}, {{0, 100}, {110, 50}, {170, 30}}},
      {{2, 1}, {{0, 160}, {170, 30}}},
      {{0}, {{0, 200}}},
      {{5}, {{0, 200}}},  // a span past the last column stops there
  };
  for (const auto& row : rows) {
    view->startRow();
    for (size_t i = 0; i < row.spans.size(); ++i) {
      view->startCellWithSpan(row.spans[i]);
      EXPECT_EQ(view->currentDiv()->x(), row.cells[i].first);
      EXPECT_EQ(view->currentDiv()->width(), row.cells[i].second);
      view->addText("x");
      view->endCell();
      // The second column covered by the span is passed over here, so the next cell starts in the
      // third.
      if (row.spans[i] > 1) view->skipCell();
    }
    view->endRow();
  }
  auto rowDivs = childDivs(*table);
  ASSERT_EQ(rowDivs.size(), 4u);
  // The last cell reaches the table's right edge.
  EXPECT_EQ(rowDivs[0]->width(), 210);
  EXPECT_EQ(childDivs(*rowDivs[0]).back()->width(), 40);
  EXPECT_EQ(rowDivs[1]->y(), rowDivs[0]->height());
  view->endTableWithMinimumHeight(0);
}

TEST_F(PageStructures, VerticalAlignmentAndCellsOutsideTheRowHeight) {
  open();
  // The tall cell is centred in its column: it would start above the row, so it stays at the top.
  view->startTable(pageColumns({{80, 0, true}, {80, 0x20, true}, {80, 0x30, true}, {80, 0x20, false}}), 320);
  DivDrawable* table = view->currentDiv();
  view->startRow();
  view->startCell();
  for (int i = 0; i < 4; ++i) view->addBreak(), view->addText("line");
  view->endCell();
  // The first cell sets the row's height, which is read before the short and the tall cells are
  // added.
  const int R = view->currentDiv()->height();
  for (int column = 1; column < 3; ++column) {
    view->startCell();
    view->addText("short");
    view->endCell();
  }
  view->startCell();  // taller than the row, but it does not set the row's height
  for (int i = 0; i < 12; ++i) view->addBreak(), view->addText("tall");
  view->endCell();
  DivDrawable* row = view->currentDiv();
  // The row is still open, so its height is what the counted cells need; it grows to take in the
  // tall cell when it ends.
  EXPECT_EQ(row->height(), R);
  view->endRow();
  auto cells = childDivs(*row);
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells[0]->y(), 0);
  // With a row of 80 and a cell of 20, alignment 0x20 puts the cell at 30 and 0x30 puts it at 60.
  EXPECT_EQ(cells[1]->y(), (R - cells[1]->height()) / 2);
  EXPECT_EQ(cells[2]->y(), R - cells[2]->height());
  EXPECT_EQ(cells[3]->y(), 0);
  EXPECT_EQ(table->height(), R) << "the next row starts below the row's own height";
  EXPECT_EQ(row->height(), cells[3]->height()) << "the row itself reaches the tall cell's bottom";
  view->endTableWithMinimumHeight(0);
  EXPECT_EQ(table->height(), cells[3]->height()) << "the table is at least as tall as the tall cell";
}

TEST_F(PageStructures, MinimumTableHeightCentresTheRows) {
  open();
  view->startTable(pageColumns({{100, 0, true}}), 100);
  DivDrawable* table = view->currentDiv();
  view->startRow();
  view->startCell();
  view->addText("x");
  view->endCell();
  view->endRow();
  const int old = table->height();
  // The 41 extra points are split by whole-number division: the row moves down 20 and 21 stay
  // below it.
  view->endTableWithMinimumHeight(old + 41);
  EXPECT_EQ(table->height(), old + 41);
  EXPECT_EQ(childDivs(*table)[0]->y(), 20);
}

TEST_F(PageStructures, ExtraCellsAreSkippedAndLoggedOncePerRow) {
  open();
  std::vector<std::string> lines;
  // The sink refers to the local vector, so it is taken off again before the vector goes away.
  setToolkitLogSink([&](std::string_view line) { lines.emplace_back(line); });
  view->startTable(pageColumns({{100, 0, true}}), 100);
  view->startRow();
  // The table has one column, so the second and third cells are extra. Two dropped cells give one
  // log line, and the second row, with none, adds nothing.
  for (int i = 0; i < 3; ++i) {
    view->startCell();
    view->addText(i == 0 ? "kept" : "dropped dropped dropped");
    view->endCell();
  }
  DivDrawable* row = view->currentDiv();
  view->endRow();
  view->startRow();
  view->startCell();
  view->endCell();
  view->endRow();
  view->endTableWithMinimumHeight(0);
  setToolkitLogSink(nullptr);
  EXPECT_EQ(childDivs(*row).size(), 1u);
  EXPECT_EQ(lines.size(), 1u);
  EXPECT_EQ(view->maxLines(), -1) << "the skipped cells left the line limit alone";
}

TEST_F(PageStructures, ModulesAndHeadersFollowTheTheme) {
  struct Row {
    const char* theme;
    int level;
    bool hadContent;
    // Expected left offset, and how much narrower the module is than the div around it: 10 and 20
    // mean 10 on each side.
    int x, widthLess;
    uint16_t style;
  };
  const Row rows[] = {
      {"collection", 1, false, 10, 20, 0x05FF | kBorderBottom},
      {"collection", 2, true, 0, 0, kModuleShadow | kBorderBottom},
      {"collection", 3, false, 0, 0, kBorderBottom},
      {"default", 1, true, 0, 0, kBorderBottom},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.theme) + " level " + std::to_string(row.level));
    open(row.theme);
    const int outer = view->currentDiv()->width();
    view->startModuleAtLevel(row.level, row.hadContent);
    DivDrawable* module = view->currentDiv();
    EXPECT_EQ(module->tag, "module");
    EXPECT_EQ(module->x(), row.x);
    EXPECT_EQ(module->width(), outer - row.widthLess);
    EXPECT_EQ(module->style & ~kSilverLook, row.style & ~kSilverLook);
    view->addText("inside");
    view->endModule();
  }
  open();
  view->startHeader(2);
  DivDrawable* header = view->currentDiv();
  view->addText("Header");
  view->endHeader(2);
  EXPECT_EQ(header->style & kHeaderLevel2, kHeaderLevel2);
  // One line of text, its height cut to a whole number, between the theme's paddings for level 2.
  EXPECT_EQ(header->height(), view->theme()->paddingTopHeader(2) + view->theme()->paddingBottomHeader(2) +
                                  int(childStrings(*header)[0]->font->lineHeight()));
}

TEST_F(PageStructures, SubmenuRowsKeepAMinimumHeight) {
  open();
  view->pushSubmenuDiv();
  DivDrawable* submenu = view->currentDiv();
  EXPECT_TRUE(submenu->submenu);
  EXPECT_EQ(submenu->style & (kBorderTop | kBorderBottom), kBorderTop | kBorderBottom);
  EXPECT_EQ(view->getRectStyle(), 0) << "the state's own style is restored";
  view->addText("Settings");
  view->flushLineBox();
  // Read after the flush, so that the line of text counts in the old height.
  const int old = submenu->height();
  const int textY = submenu->drawables[0]->y();
  view->popSubmenuDivWithMinimumHeight(44);
  EXPECT_EQ(submenu->height(), 44);
  // The text moves by half the growth: an old height of 20 gives 12.
  EXPECT_EQ(submenu->drawables[0]->y(), textY + (44 - old) / 2);
  EXPECT_EQ(view->currentDiv()->height(), 44);
}

TEST_F(PageStructures, StarRatings) {
  open();
  const ui::Font font = view->getCurrentFont();
  // A count of -1 shows no number. The two missing stars are a second string in a fainter colour,
  // placed at the first one's width less 1, cut to a whole number.
  view->addRating(3, -1, std::nullopt);
  view->flushLineBox();
  auto stars = childStrings(*view->currentDiv());
  ASSERT_EQ(stars.size(), 2u);
  EXPECT_EQ(stars[0]->string, "\u2605\u2605\u2605");
  EXPECT_EQ(stars[0]->color->a, 1.0);
  EXPECT_EQ(stars[1]->string, "\u2605\u2605");
  EXPECT_DOUBLE_EQ(stars[1]->color->a, 0.3);
  EXPECT_EQ(stars[1]->x(), int(width("\u2605\u2605\u2605", font) - 1));

  open();
  // 7 is held to 5 stars, which leaves no faint string; the second string is the count, at 0.8 of
  // the font size.
  view->addRating(7, 12, std::nullopt);
  view->flushLineBox();
  stars = childStrings(*view->currentDiv());
  ASSERT_EQ(stars.size(), 2u);
  EXPECT_EQ(stars[0]->string, "\u2605\u2605\u2605\u2605\u2605");
  EXPECT_EQ(stars[1]->string, " (12)");
  EXPECT_EQ(stars[1]->font->pointSize(), font.pointSize() * 0.8);

  open();
  // The minimal form is measured as text with the count in smaller type, the compact form as five
  // stars in that smaller type for a rating of 4.
  EXPECT_FLOAT_EQ(view->measureRating(4, 12, "minimal"),
                  float(width("4/5", font) + width(" (12)", font.withSize(font.pointSize() * 0.8))));
  EXPECT_FLOAT_EQ(view->measureRating(4, -1, "compact"),
                  float(width("\u2605\u2605\u2605\u2605\u2605", font.withSize(font.pointSize() * 0.8))));
  view->addRating(4, -1, "minimal");
  view->flushLineBox();
  stars = childStrings(*view->currentDiv());
  ASSERT_EQ(stars.size(), 1u);
  EXPECT_EQ(stars[0]->string, "4/5");
}

// Only the identifier matters here; the other overrides give back nothing and change nothing.
class NamedModel : public FormModel {
 public:
  explicit NamedModel(std::optional<std::string> id) : id_(std::move(id)) {}
  std::optional<std::string> modelId() const override { return id_; }
  std::string stringForRef(const std::string&) override { return {}; }
  void updateRef(const std::string&, const std::string&) override {}
  void updateSelect(const std::string&, const SelectItems&) override {}
  void updateSelectOne(const std::string&, const std::shared_ptr<SelectItem>&) override {}
  std::shared_ptr<FormSubmission> submission() override { return nullptr; }

 private:
  std::optional<std::string> id_;
};

TEST_F(PageStructures, ModelsByIdentifier) {
  open();
  EXPECT_EQ(view->modelNamed(std::nullopt), nullptr);
  auto unnamed = std::make_shared<NamedModel>(std::nullopt);
  auto first = std::make_shared<NamedModel>("first");
  auto second = std::make_shared<NamedModel>("second");
  view->addModel(unnamed);
  view->addModel(first);
  view->addModel(second);
  // Asking without a name gives the first model that has an identifier, passing over the unnamed
  // one added before it.
  EXPECT_EQ(view->modelNamed(std::nullopt), first);
  EXPECT_EQ(view->modelNamed("second"), second);
  EXPECT_EQ(view->modelNamed("third"), nullptr);
}

}  // namespace
