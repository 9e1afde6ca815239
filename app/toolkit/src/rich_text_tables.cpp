// The page structures of a rich-text view: tables, modules, headers,
// bubbles, submenu rows, star ratings, form models and trigger images.
#include <cmath>

#include "toolkit/form_controls.h"
#include "toolkit/rich_text_view.h"
#include "ui/text_measurer.h"

namespace toolkit {

namespace {

ColorRef blackAt(double alpha) { return makeColor(ui::Color::rgb(0, 0, 0, alpha)); }

double textWidth(std::string_view text, const ui::Font& font) { return ui::TextMeasurer::shared().width(text, font); }

std::string repeatedStars(unsigned count) {
  std::string stars;
  for (unsigned i = 0; i < count; ++i) stars += "\u2605";
  return stars;
}

}  // namespace

// ---- Tables ----------------------------------------------------------------------------

void RichTextView::startTable(ColumnSettings columns, float totalWidth, ActionList actions) {
  // The div comes first so that it is placed by the outer padding. The column list and table width
  // are then put in the new state, from which the row and cell states inherit them.
  pushDiv();
  currentDiv_->tag = "table";
  if (actions && !actions->empty()) currentDiv_->actions = std::move(actions);
  LayoutState& state = pushLayoutBlock();
  state.columnWidths = std::move(columns);
  state.tableWidth = totalWidth;
  // The view has a single minimum, restarted by each table.
  minimumTableHeight_ = 0;
}

void RichTextView::startRow() {
  pushDiv();
  currentDiv_->tag = "row";
  // The row's state holds the column number. A cell reads its own inherited copy, and endCell
  // raises the row's.
  pushLayoutBlock().column = 0;
  extraCellLogged_ = false;
}

void RichTextView::startCellWithSpan(unsigned span) {
  pushDiv();
  DivDrawable* cell = currentDiv_;
  cell->tag = "cell";
  LayoutState& state = pushLayoutBlock();
  const auto& columns = state.columnWidths;
  const size_t count = columns ? columns->size() : 0;
  const unsigned c = state.column;
  // pushDiv puts a child below the row's content so far, but cells stand side by side and start at
  // the top.
  cell->setY(0);
  if (!lineBox_) lineBox_ = std::make_unique<LineBox>();
  lineBox_->x = 0;
  if (c >= count) {
    // More cells than columns: the cell takes no room and its content is dropped.
    if (!extraCellLogged_) toolkitLog("rich text: a row has more cells than the table has columns");
    // The message is logged once per row.
    extraCellLogged_ = true;
    cell->tag = "skipped";
    cell->setWidth(0);
    // A limit of 0 makes the text, image and rating methods refuse content until endCell sets it
    // back to -1.
    maxLines_ = 0;
    return;
  }
  const float margin = getColumnMargin();
  double x = 0;
  for (unsigned i = 0; i < c; ++i) x += (*columns)[i]->width + margin;
  double width = (*columns)[c]->width;
  // A span of 0 covers all the columns from this one on, and a span that is too long ends at the
  // last column. With widths 100, 80 and 60 and a margin of 5, column 1 with span 2 gets x 105 and
  // width 145.
  if (span == 0) span = unsigned(count);
  for (unsigned i = 1; i < span && c + i < count; ++i) width += margin + (*columns)[c + i]->width;
  cell->setX(x);
  cell->setWidth(width);
  maxLines_ = -1;
}

// Leaves a column empty; it acts on the row's state, so it belongs between cells and not inside
// one.
void RichTextView::skipCell() { getCurrentLayout().column += 1; }

// Flushes while the cell's state is still current, since alignment and padding come from it, then
// goes back to the row directly instead of through popDiv, which would stack the cells' heights.
void RichTextView::endCell() {
  flushLineBox();
  popLayout();
  lineBox_.reset();
  DivDrawable* cell = currentDiv_;
  DivDrawable* row = cell->parentDiv;
  if (!row) return;
  currentDiv_ = row;  // the cell's height is not added to the row
  LayoutState& state = getCurrentLayout();
  if (cell->tag == "skipped") {
    // The row owns the cell, so the pointer is not to be used after this. The column number stays
    // as it was.
    std::erase_if(row->drawables, [cell](const auto& d) { return d.get() == cell; });
    maxLines_ = -1;
    return;
  }
  const double h = cell->height();
  const auto& columns = state.columnWidths;
  // The row grows to its tallest cell, counting only columns that are marked to affect its height.
  if (columns && state.column < columns->size() && (*columns)[state.column]->affectsRowHeight && row->height() < h)
    row->setHeight(h);
  // The lower edge of every kept cell counts here, even in a column that does not affect the row:
  // a cell 90 high in a row at y 40 asks for a table of 130.
  minimumTableHeight_ = std::max(minimumTableHeight_, float(h + row->y()));
  growFrameTo(row->height());
  // The column moves on by one even after a wide span; passing the other columns it covered takes
  // calls to skipCell.
  state.column += 1;
}

void RichTextView::endRow() {
  DivDrawable* row = currentDiv_;
  const LayoutState& state = getCurrentLayout();
  const auto& columns = state.columnWidths;
  const int R = row->height();
  int finalHeight = R;
  size_t n = 0;
  DivDrawable* lastCell = nullptr;
  for (const auto& child : row->drawables) {
    auto* cell = dynamic_cast<DivDrawable*>(child.get());
    if (!cell) continue;
    if (columns && n < columns->size()) {
      // 0x20 is middle and 0x30 is bottom: in a row of 60 a cell of 20 goes to y 20 or y 40.
      const uint8_t valign = (*columns)[n]->valign();
      // A cell taller than the row stays at the top rather than above it.
      if (valign == 0x20) cell->setY(std::max(0, (R - int(cell->height())) / 2));
      if (valign == 0x30) cell->setY(std::max(0, R - int(cell->height())));
    }
    finalHeight = std::max(finalHeight, int(cell->y()) + int(cell->height()));
    lastCell = cell;
    ++n;
  }
  row->setWidth(std::trunc(state.tableWidth));
  // The last cell is stretched to the row's right edge, so rounding or unused columns leave no gap
  // there.
  if (lastCell) lastCell->setWidth(double(row->width()) - lastCell->x());
  popLayout();
  popDiv();
  // Set after popDiv, so the table grew by the row's own height only and the next row may start
  // beside a taller cell. The row's box still has to reach round that cell, because the touch
  // search skips a div whose box does not contain the point.
  row->setHeight(finalHeight);
}

// Cells that reach below the rows raise the table first, without moving anything. Only the
// caller's minimum centres the rows: a table of 30 with a minimum of 50 moves them down by 10.
void RichTextView::endTableWithMinimumHeight(float minimumHeight) {
  DivDrawable* table = currentDiv_;
  if (minimumTableHeight_ > table->height()) table->setHeight(std::trunc(minimumTableHeight_));
  if (minimumHeight > table->height()) {
    const double grow = std::trunc((minimumHeight - table->height()) * 0.5);
    table->setHeight(std::trunc(minimumHeight));
    for (auto& row : table->drawables) row->setY(row->y() + grow);
  }
  popLayout();
  popDiv();
}

// Makes the current div at least as high as the minimum gathered so far, then starts counting
// again from 0.
void RichTextView::clearMinimumTableHeight() {
  if (minimumTableHeight_ > currentDiv_->height()) currentDiv_->setHeight(std::trunc(minimumTableHeight_));
  minimumTableHeight_ = 0;
}

// ---- Modules and headers ---------------------------------------------------------------

void RichTextView::startModuleAtLevel(int level, bool hadContent) {
  const bool rounded = theme_->roundRectModules;
  // The margin is added to the outer div before pushDiv reads its height, so it lies above the
  // module.
  if (rounded && level == 1) currentDiv_->setHeight(currentDiv_->height() + double(theme_->marginTopModule));
  pushDiv();
  DivDrawable* module = currentDiv_;
  module->tag = "module";
  pushLayoutBlock();
  if (rounded) {
    if (level == 1) {
      // An outer module is set in by 10 on both sides: 320 wide becomes x 10 and width 300. Nested
      // modules keep the full width of the one around them.
      module->setX(module->x() + 10.0);
      module->setWidth(module->width() - 20.0);
      if (theme_->silver) {
        module->style |= 0x05FF;
      } else {
        module->setColor(makeColor(ui::Color::whiteColor()));
        module->style |= 0x00FF;
      }
    } else if (level == 2) {
      module->setColor(makeColor(ui::Color::white(0.965)));
    } else {
      module->setColor(makeColor(ui::Color::rgb(0.823, 0.886, 0.937, 1.0)));
    }
    // Only a nested module of a silver theme that follows other content gets the shadow.
    if (level != 1 && theme_->silver && hadContent) module->style |= kModuleShadow;
  }
  if (theme_->dividers) module->style |= kBorderBottom;
}

// The open line goes into the module before it is closed. The bottom margin is added after popDiv,
// to the outer div, and at each level, unlike the top margin, which is for level 1 only.
void RichTextView::endModule() {
  flushLineBox();
  popDiv();
  if (theme_->roundRectModules) currentDiv_->setHeight(currentDiv_->height() + double(theme_->marginBottomModule));
  popLayout();
}

void RichTextView::startHeader(int level) {
  pushDiv();
  DivDrawable* header = currentDiv_;
  header->tag = "header";
  pushLayoutBlock();
  // Lines are placed at the div's current height, so raising it while the header is empty leaves
  // the padding above the text.
  header->setHeight(header->height() + double(theme_->paddingTopHeader(level)));
  if (!theme_->dividers) return;
  if (level == 2)
    header->style |= kHeaderLevel2;
  else if (level == 1)
    header->style |= theme_->roundRectModules ? 0 : kHeaderLevel1;
  else
    header->style |= kHeaderOther;
}

void RichTextView::endHeader(int level) {
  flushLineBox();
  popLayout();
  // Added before popDiv, so the outer div receives the padding as part of the header's height.
  currentDiv_->setHeight(currentDiv_->height() + double(theme_->paddingBottomHeader(level)));
  popDiv();
}

// ---- Bubbles and submenus ---------------------------------------------------------------

void RichTextView::pushBubbleDiv(int tickStyle) {
  // The separate type matters to the touch search, which goes only into plain DivDrawable objects
  // and so never into a bubble.
  auto bubble = std::make_shared<DivBubbleDrawable>();
  bubble->bubbleTickStyle = tickStyle;
  pushDiv(bubble);
  // pushDiv assigns the style afresh, so the corners can be added only after it.
  bubble->style |= kRoundCorners;
}

// The padding of 10 is used twice: pushDiv first sets the bubble in by it, then the same state
// sets the text in within the bubble. A parent of 320 gives a bubble of 300 and lines of 280. Text
// stops after 14 lines.
void RichTextView::startBubbleWithColor(ColorRef color, int tickStyle) {
  LayoutState& state = pushLayout();
  state.leftPadding = state.rightPadding = 10;
  maxLines_ = 14;
  pushBubbleDiv(tickStyle);
  // Set after the push, because pushDiv clears the colours. The caller's colour goes last, after
  // the four translucent ones.
  currentDiv_->gradientColors = {makeColor(ui::Color::white(1, 0.53)), makeColor(ui::Color::white(1, 0.04)),
                                 makeColor(ui::Color::rgb(0, 0, 0, 0.13)), makeColor(ui::Color::rgb(0, 0, 0, 0.29)),
                                 std::move(color)};
  addVerticalSpace(10);
  setLeftPadding(10);
  setRightPadding(10);
  setColor(makeColor(ui::Color::black()));
}

void RichTextView::endBubble() {
  flushLineBox();
  addVerticalSpace(10);
  addVerticalSpace(15);  // room for the tail
  popDiv();
  popLayout();
  // The bubble has changed the tree, so the chunk views are dropped here just as endLayout does.
  if (useChunksForSpeed) removeChunkViews();
}

void RichTextView::pushSubmenuDiv() {
  // pushDiv copies the state's rectangle style into the div, so the borders are set just for that
  // call and then put back; divs opened later do not inherit them.
  const uint16_t saved = getRectStyle();
  setRectStyle(kBorderTop | kBorderBottom);
  pushDiv();
  setRectStyle(saved);
  currentDiv_->tag = "submenu";
  pushLayoutBlock();
  // From here getAvailableWidth leaves room for the arrow.
  currentDiv_->submenu = true;
}

void RichTextView::pushSubmenuDivWithActions(ActionList actions) {
  pushSubmenuDiv();
  // An empty list counts as no actions.
  if (actions && !actions->empty()) currentDiv_->actions = std::move(actions);
}

// No line is flushed here, and popDiv drops an open one, so text must be flushed or its inner
// block ended first. The children are centred in a row raised to the minimum: 30 with a minimum of
// 44 moves them down by 7.
void RichTextView::popSubmenuDivWithMinimumHeight(float minimumHeight) {
  popLayout();
  DivDrawable* div = currentDiv_;
  if (div->height() < minimumHeight) {
    const double grow = std::trunc((minimumHeight - div->height()) * 0.5);
    div->setHeight(minimumHeight);
    for (auto& child : div->drawables) child->setY(child->y() + grow);
  }
  popDiv();
}

// ---- Ratings -----------------------------------------------------------------------------

float RichTextView::measureRating(unsigned rating, int reviews, const std::optional<std::string>& appearance) {
  // Uses the same fonts as addRating: at 15 points "compact" gives stars of 12 and a review count
  // of 9.6. A negative count of reviews means that none is shown.
  ui::Font font = getCurrentFont();
  if (appearance == "compact") font = font.withSize(font.pointSize() * 0.8);
  double width =
      appearance == "minimal" ? textWidth(std::to_string(rating) + "/5", font) : textWidth(repeatedStars(5), font);
  if (reviews >= 0) width += textWidth(" (" + std::to_string(reviews) + ")", font.withSize(font.pointSize() * 0.8));
  return float(width);
}

void RichTextView::addRating(unsigned rating, int reviews, const std::optional<std::string>& appearance) {
  if (maxLines_ == 0 || !lineBox_) return;
  const float W = getAvailableWidth();
  ui::Font F = getCurrentFont();
  if (appearance == "compact") F = F.withSize(F.pointSize() * 0.8);
  const ui::Font S = F.withSize(F.pointSize() * 0.8);
  // Appends a text at the line's x but does not advance it; the caller does that, since the step
  // is not the same in each case.
  auto place = [&](const std::string& text, const ui::Font& font, double alpha, double width, bool cut) {
    auto drawable = std::make_shared<StringDrawable>();
    drawable->string = text;
    drawable->font = font;
    drawable->color = blackAt(alpha);
    drawable->setX(std::trunc(getCurrentLayout().leftPadding + lineBox_->x));
    drawable->setWidth(std::trunc(width));
    if (cut && lineBox_->x + width > W) drawable->setWidth(W - drawable->x());
    lineBox_->append(drawable);
  };
  std::string reviewText;
  double r = 0;
  if (reviews >= 0) {
    reviewText = " (" + std::to_string(reviews) + ")";
    r = textWidth(reviewText, S);
  }
  if (appearance != "minimal") {
    // The cap keeps the unsigned 5 - filled from wrapping round. A rating of 3 gives three solid
    // stars and two faint ones, 0 gives five faint ones and 7 gives five solid ones.
    const unsigned filled = std::min(rating, 5u);
    const std::string full = repeatedStars(filled), empty = repeatedStars(5 - filled);
    const double f = textWidth(full, F), e = textWidth(empty, F);
    // The whole rating moves to a new line if it does not fit, unless this is the last one
    // allowed; there, the parts without room are left out one by one.
    if (maxLines_ != 1 && lineBox_->x + f + e + r > W) {
      flushLineBox();
      if (maxLines_ == 0 || !lineBox_) return;
    }
    if (rating > 0 && W > lineBox_->x + f) {
      place(full, F, 1.0, f, true);
      lineBox_->x += float(f);
      // Draws the faint stars one point closer, so that the two texts read as one row.
      if (e != 0) lineBox_->x -= 1;
    }
    if (rating < 5 && W > lineBox_->x + e) {
      place(empty, F, 0.3, e, true);
      lineBox_->x += float(e);
    }
  } else {
    const std::string text = std::to_string(rating) + "/5";
    const double m = textWidth(text, F);
    if (maxLines_ != 1 && lineBox_->x + m + 4 + r > W) {
      flushLineBox();
      if (maxLines_ == 0 || !lineBox_) return;
    }
    if (W > lineBox_->x + m) {
      place(text, F, 1.0, m, true);
      lineBox_->x += float(m);
    }
  }
  // The review count is dropped, not cut, when the line has no room for it.
  if (!reviewText.empty() && W > lineBox_->x + r) {
    if (lineBox_->x + r > W)
      place("...", F, 0.3, textWidth("...", F), false);
    else
      place(reviewText, S, 0.3, r, false);
    lineBox_->x += float(r);
  }
}

// ---- Models and trigger images -------------------------------------------------------------

void RichTextView::addModel(const std::shared_ptr<FormModel>& model) {
  if (!model) return;
  auto id = model->modelId();
  // A model without an identifier is not registered and cannot become the default.
  if (!id) return;
  models_[*id] = model;
  // The first model registered stays the default, even if a later one with the same identifier
  // replaces it in the map.
  if (!defaultModel_) defaultModel_ = model;
}

// No identifier asks for the default model; an unknown one gives null rather than the default.
std::shared_ptr<FormModel> RichTextView::modelNamed(const std::optional<std::string>& identifier) const {
  if (!identifier) return defaultModel_;
  auto found = models_.find(*identifier);
  return found == models_.end() ? nullptr : found->second;
}

ui::Image RichTextView::preloadButton(const std::string& fileName) {
  return toolkitImage(("vexaFrame/" + fileName).c_str()).stretchable(11, 0);
}

// Each expansion has its own static, so a picture is prepared on the first call and that result is
// kept for the rest of the process.
#define TOOLKIT_TRIGGER_IMAGE(name, file)               \
  ui::Image RichTextView::name() {                      \
    static const ui::Image image = preloadButton(file); \
    return image;                                       \
  }
TOOLKIT_TRIGGER_IMAGE(triggerNormalImage, "button-regular.png")
TOOLKIT_TRIGGER_IMAGE(triggerDefaultImage, "button-default.png")
TOOLKIT_TRIGGER_IMAGE(triggerWarningImage, "button-warning-N.png")
TOOLKIT_TRIGGER_IMAGE(triggerSubmitImage, "button-submit.png")
TOOLKIT_TRIGGER_IMAGE(triggerCancelImage, "button-cancel.png")
TOOLKIT_TRIGGER_IMAGE(triggerActiveImage, "button-active.png")
TOOLKIT_TRIGGER_IMAGE(triggerWarningActiveImage, "button-warning-P.png")
#undef TOOLKIT_TRIGGER_IMAGE

}  // namespace toolkit
