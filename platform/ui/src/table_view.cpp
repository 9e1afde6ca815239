// Table view: section geometry, the visible rows and the reuse queue.
#include "ui/table_view.h"

#include <algorithm>
#include <cmath>

#include "ui/graphics_context.h"

namespace ui {

namespace {

// Whether a height or offset is a whole number of 1/64 points below 2^20.
// For such values, and fewer than 2^20 rows, every running sum and every
// product of a row count and a height stays below 2^47 sixty-fourths, so a
// double holds each one exactly.
bool onSixtyFourthsGrid(double v) {
  const double scaled = v * 64;
  return std::fabs(v) < 1048576.0 && scaled == std::floor(scaled);
}

const Color kGroupedBackground = Color::rgb255(197, 204, 212);

// A section title: a grey bar with white bold text (plain) or dark bold
// text over the table's background (grouped).
class SectionTitleView : public Label {
 public:
  SectionTitleView(std::string title, bool grouped) : grouped_(grouped) {
    setText(std::move(title));
    if (grouped) {
      setFont(Font::boldSystem(17));
      setTextColor(Color::rgb255(76, 86, 108));
      setShadowColor(Color::whiteColor());
      setShadowOffset({0, 1});
    } else {
      setFont(Font::boldSystem(18));
      setTextColor(Color::whiteColor());
      setBackgroundColor(Color::rgb255(144, 159, 170));
      setOpaque(true);
    }
  }
  void drawTextInRect(GraphicsContext& g, const Rect& r) override {
    Rect inner = grouped_ ? Rect(r.x() + 20, r.maxY() - font().lineHeight() - 6, r.width() - 40, font().lineHeight())
                          : Rect(r.x() + 12, r.y(), r.width() - 24, r.height());
    Label::drawTextInRect(g, inner);
  }

 private:
  bool grouped_;
};

}  // namespace

std::shared_ptr<TableView> TableView::create(const Rect& frame, TableViewStyle style) {
  return std::make_shared<TableView>(frame, style);
}

TableView::TableView(const Rect& frame, TableViewStyle style)
    : ScrollView(frame),
      style_(style),
      headerHeight_(style == TableViewStyle::Plain ? kPlainHeaderHeight : kGroupedGap),
      footerHeight_(style == TableViewStyle::Plain ? 0 : kGroupedGap) {
  setAlwaysBounceVertical(true);
  setBackgroundColor(style == TableViewStyle::Grouped ? kGroupedBackground : Color::whiteColor());
}

TableView::~TableView() = default;

void TableView::setDataSource(std::weak_ptr<TableViewDataSource> ds) {
  dataSource_ = std::move(ds);
  loaded_ = false;
  setNeedsLayout();
}

void TableView::setDelegate(std::weak_ptr<TableViewDelegate> d) {
  tableDelegate_ = d;
  ScrollView::setDelegate(std::weak_ptr<ScrollViewDelegate>(d.lock()));
}

void TableView::setTableHeaderView(std::shared_ptr<View> v) {
  if (tableHeader_) tableHeader_->removeFromSuperview();
  tableHeader_ = std::move(v);
  if (tableHeader_) addSubview(tableHeader_);
  if (loaded_) reloadData();
}

void TableView::setTableFooterView(std::shared_ptr<View> v) {
  if (tableFooter_) tableFooter_->removeFromSuperview();
  tableFooter_ = std::move(v);
  if (tableFooter_) addSubview(tableFooter_);
  if (loaded_) reloadData();
}

int TableView::numberOfRows(int section) const {
  if (section < 0 || section >= numberOfSections()) return 0;
  return static_cast<int>(sections_[static_cast<size_t>(section)].rowTops.size()) - 1;
}

bool TableView::hasRow(IndexPath ip) const { return ip.row >= 0 && ip.row < numberOfRows(ip.section); }

void TableView::computeGeometry() {
  auto ds = dataSource();
  auto d = tableDelegate();
  const bool grouped = style_ == TableViewStyle::Grouped;
  double y = tableHeader_ ? tableHeader_->frame().height() : 0;
  const int count = ds ? std::max(0, ds->numberOfSections(*this)) : 0;
  // Each section is written anew, over the last geometry's storage.
  sections_.resize(static_cast<size_t>(count));
  for (int s = 0; s < count; ++s) {
    Section& sec = sections_[static_cast<size_t>(s)];
    sec.top = y;
    sec.headerTitle = ds->titleForHeader(*this, s);
    sec.footerTitle = ds->titleForFooter(*this, s);
    std::optional<double> h = d ? d->heightForHeader(*this, s) : std::nullopt;
    const bool hasHeader = sec.headerTitle || (d && d->viewForHeader(*this, s));
    sec.headerHeight = h ? *h : grouped ? (sec.headerTitle ? kGroupedTitleHeight + kGroupedGap : headerHeight_)
                                  : (hasHeader ? headerHeight_ : 0);
    y += sec.headerHeight;
    const int rows = std::max(0, ds->numberOfRows(*this, s));
    sec.rowTops.resize(static_cast<size_t>(rows) + 1);
    double* tops = sec.rowTops.data();
    const std::optional<double> shared = d ? d->heightForRowsInSection(*this, s) : std::nullopt;
    if (shared && onSixtyFourthsGrid(y) && onSixtyFourthsGrid(*shared) && rows < (1 << 20)) {
      // Every top is exact on this grid, so the product gives the very sum
      // the running addition would, without waiting on each addition.
      for (int r = 0; r <= rows; ++r) tops[r] = y + r * *shared;
      y = tops[rows];
    } else {
      for (int r = 0; r < rows; ++r) {
        tops[r] = y;
        std::optional<double> rh = shared ? shared : d ? d->heightForRow(*this, {s, r}) : std::nullopt;
        y += rh ? *rh : rowHeight_;
      }
      tops[rows] = y;
    }
    std::optional<double> fh = d ? d->heightForFooter(*this, s) : std::nullopt;
    const bool hasFooter = sec.footerTitle || (d && d->viewForFooter(*this, s));
    sec.footerHeight = fh ? *fh : grouped ? (sec.footerTitle ? kGroupedTitleHeight : footerHeight_)
                                   : (hasFooter ? std::max(footerHeight_, kPlainHeaderHeight) : 0);
    y += sec.footerHeight;
    sec.bottom = y;
  }
  if (tableFooter_) {
    Rect f = tableFooter_->frame();
    tableFooter_->setFrame(Rect(0, y, bounds().width(), f.height()));
    y += f.height();
  }
  if (tableHeader_) tableHeader_->setFrame(Rect(0, 0, bounds().width(), tableHeader_->frame().height()));
  setContentSize({bounds().width(), y});
}

Rect TableView::rectForRow(IndexPath ip) const {
  if (!hasRow(ip)) return Rect();
  const Section& sec = sections_[static_cast<size_t>(ip.section)];
  const double top = sec.rowTops[static_cast<size_t>(ip.row)], bottom = sec.rowTops[static_cast<size_t>(ip.row) + 1];
  const double inset = style_ == TableViewStyle::Grouped ? kGroupedInset : 0;
  return Rect(inset, top, bounds().width() - 2 * inset, bottom - top);
}

Rect TableView::rectForSection(int section) const {
  if (section < 0 || section >= numberOfSections()) return Rect();
  const Section& sec = sections_[static_cast<size_t>(section)];
  return Rect(0, sec.top, bounds().width(), sec.bottom - sec.top);
}

Rect TableView::rectForHeaderInSection(int section) const {
  if (section < 0 || section >= numberOfSections()) return Rect();
  const Section& sec = sections_[static_cast<size_t>(section)];
  return Rect(0, sec.top, bounds().width(), sec.headerHeight);
}

std::optional<IndexPath> TableView::indexPathForRowAtPoint(Point p) const {
  auto it = std::upper_bound(sections_.begin(), sections_.end(), p.y,
                             [](double y, const Section& s) { return y < s.bottom; });
  if (it == sections_.end()) return std::nullopt;
  const auto& tops = it->rowTops;
  if (tops.size() < 2 || p.y < tops.front() || p.y >= tops.back()) return std::nullopt;
  auto row = std::upper_bound(tops.begin(), tops.end(), p.y) - tops.begin() - 1;
  return IndexPath{static_cast<int>(it - sections_.begin()), static_cast<int>(row)};
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableCell(const std::string& identifier) {
  auto it = reuse_.find(identifier);
  if (it == reuse_.end() || it->second.empty()) return nullptr;
  auto cell = std::move(it->second.back());
  it->second.pop_back();
  cell->prepareForReuse();
  return cell;
}

size_t TableView::reusableCellCount() const {
  size_t n = 0;
  for (auto& [id, cells] : reuse_) n += cells.size();
  return n;
}

// Queued cells stay in the table, hidden, so reusing one does not move it
// between trees.
void TableView::enqueue(std::shared_ptr<TableViewCell> cell, std::optional<size_t> shown) {
  cell->setHighlighted(false);
  // A data source that never dequeues would grow the queue without end:
  // keep no more than a screen's worth (and a spare pair) per identifier.
  if (!cell->reuseIdentifier().empty()) {
    auto& queue = reuse_[cell->reuseIdentifier()];
    if (queue.size() < shown.value_or(visible_.size()) + 2) {
      cell->setHidden(true);
      queue.push_back(std::move(cell));
      return;
    }
  }
  cell->removeFromSuperview();
}

TableView::Shown::const_iterator TableView::findShown(IndexPath ip) const {
  auto it = std::lower_bound(visible_.begin(), visible_.end(), ip, [](auto& e, IndexPath k) { return e.first < k; });
  return it != visible_.end() && it->first == ip ? it : visible_.end();
}

void TableView::configureCell(TableViewCell& cell, IndexPath ip) {
  const int rows = numberOfRows(ip.section);
  CellPosition pos = CellPosition::Plain;
  if (style_ == TableViewStyle::Grouped)
    pos = rows == 1 ? CellPosition::Single : ip.row == 0 ? CellPosition::Top
        : ip.row == rows - 1 ? CellPosition::Bottom : CellPosition::Middle;
  if (cell.superview() != this) insertSubviewAt(cell.shared_from_this(), 0);
  cell.setHidden(false);
  cell.attach(std::static_pointer_cast<TableView>(shared_from_this()), pos, editingStyleForRow(ip));
  cell.setFrame(rectForRow(ip));
  cell.setSelected(selected_ == ip);
  cell.setNeedsLayoutIfContentsMoved();
  cell.layoutIfNeeded();
}

std::shared_ptr<TableViewCell> TableView::makeCell(IndexPath ip) {
  auto ds = dataSource();
  auto cell = ds ? ds->cellForRow(*this, ip) : nullptr;
  if (!cell) cell = TableViewCell::create(CellStyle::Default, {});  // a data source that gives none gets a blank row
  configureCell(*cell, ip);
  if (auto d = tableDelegate()) d->willDisplayCell(*this, *cell, ip);
  return cell;
}

void TableView::reloadData() { reload({}); }

void TableView::reloadDataKeepingRows(const std::vector<RowMove>& unchanged) {
  if (!loaded_) return reload({});
  reload(unchanged);
}

void TableView::reload(const std::vector<RowMove>& unchanged) {
  auto self = shared_from_this();
  loaded_ = true;
  // The unchanged rows' cells, under their new rows.
  Shown kept;
  auto isKept = [&kept](const std::shared_ptr<TableViewCell>& cell) {
    return std::any_of(kept.begin(), kept.end(), [&cell](auto& k) { return k.second == cell; });
  };
  for (const auto& [from, to] : unchanged) {
    auto found = findShown(from);
    if (found != visible_.end() && !isKept(found->second)) kept.emplace_back(to, found->second);
  }
  // Queued last row first, so the rows take their own cells back off the
  // queue (it hands out the cell queued last): a cell shown again with the
  // same contents needs no new layout.
  for (auto it = visible_.rbegin(); it != visible_.rend(); ++it)
    if (!isKept(it->second)) enqueue(it->second);
  const size_t shownBefore = visible_.size();
  visible_.clear();
  computeGeometry();
  keepUnchangedTitleViews();
  if (selected_ && !hasRow(*selected_)) selected_.reset();
  setContentOffset({contentOffset().x, std::clamp(contentOffset().y, minimumOffset().y, maximumOffset().y)});
  // A kept cell whose new row is gone, off the screen or taken by another
  // kept cell is queued (as many as were shown may wait there). The others
  // lose what the table put on them as a queued cell would (the highlight, a
  // swiped row's Delete button) and take their row.
  for (auto& [ip, cell] : kept) {
    if (!hasRow(ip) || !rectForRow(ip).intersects(bounds()) || findShown(ip) != visible_.end()) {
      enqueue(cell, shownBefore);
      continue;
    }
    cell->setHighlighted(false);
    cell->showDeleteConfirmation(false);
    configureCell(*cell, ip);
    auto at = std::lower_bound(visible_.begin(), visible_.end(), ip, [](auto& e, IndexPath k) { return e.first < k; });
    visible_.emplace(at, ip, std::move(cell));
  }
  updateSectionIndex();
  layoutVisibleRows();
  placeSectionIndex();
}

void TableView::reloadRows(const std::vector<IndexPath>& rows) {
  if (!loaded_) return reloadData();
  for (const IndexPath& ip : rows) {
    auto found = findShown(ip);
    if (found == visible_.end()) continue;
    auto& entry = visible_[static_cast<size_t>(found - visible_.begin())];
    enqueue(entry.second);
    entry.second = makeCell(ip);
  }
}

std::shared_ptr<TableViewCell> TableView::cellForRow(IndexPath ip) const {
  auto it = findShown(ip);
  return it == visible_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() const {
  std::vector<std::shared_ptr<TableViewCell>> out;
  for (auto& [ip, cell] : visible_) out.push_back(cell);
  return out;
}

std::vector<IndexPath> TableView::indexPathsForVisibleRows() const {
  std::vector<IndexPath> out;
  for (auto& [ip, cell] : visible_) out.push_back(ip);
  return out;
}

std::optional<IndexPath> TableView::indexPathForCell(const TableViewCell& cell) const {
  for (auto& [ip, c] : visible_)
    if (c.get() == &cell) return ip;
  return std::nullopt;
}

void TableView::layoutSubviews() {
  if (!loaded_) return reloadData();
  layoutVisibleRows();
  placeSectionIndex();
}

void TableView::offsetChanged() {
  if (!loaded_) return;
  layoutVisibleRows();
  placeSectionIndex();
}

void TableView::layoutVisibleRows() {
  if (layingOut_) return;
  layingOut_ = true;
  auto self = shared_from_this();
  const Rect visible = bounds();
  const double minY = visible.minY(), maxY = visible.maxY();
  std::vector<IndexPath>& wanted = wanted_;
  wanted.clear();
  auto first = std::upper_bound(sections_.begin(), sections_.end(), minY,
                                [](double y, const Section& s) { return y < s.bottom; });
  for (auto it = first; it != sections_.end() && it->top < maxY; ++it) {
    const auto& tops = it->rowTops;
    if (tops.size() < 2) continue;
    auto r = std::upper_bound(tops.begin(), tops.end() - 1, minY) - tops.begin();
    for (long row = std::max(0L, r - 1); row + 1 < static_cast<long>(tops.size()) && tops[row] < maxY; ++row)
      if (tops[row + 1] > minY) wanted.push_back({static_cast<int>(it - sections_.begin()), int(row)});
  }
  // Both lists are in row order, so one walk over them pairs the rows that
  // stay. The rows that left the screen go to the queue first, so the new
  // ones can reuse them; their entries are emptied and then dropped, while
  // the rows that stay keep theirs in place (a scroll step keeps nearly
  // every row, and copying each cell's pointer into a new list would change
  // its shared count twice, an atomic operation each time).
  auto want = wanted.begin();
  for (auto& entry : visible_) {
    while (want != wanted.end() && *want < entry.first) ++want;
    if (want != wanted.end() && *want == entry.first) continue;
    enqueue(std::move(entry.second));
  }
  std::erase_if(visible_, [](const Shown::value_type& entry) { return !entry.second; });
  // rectForRow's rectangle, for rows known to be in the geometry.
  const double inset = style_ == TableViewStyle::Grouped ? kGroupedInset : 0, width = visible.width() - 2 * inset;
  const auto rowRect = [this, inset, width](IndexPath ip) {
    const double* tops = sections_[static_cast<size_t>(ip.section)].rowTops.data() + ip.row;
    return Rect(inset, tops[0], width, tops[1] - tops[0]);
  };
  size_t at = 0;
  for (const IndexPath& ip : wanted) {
    if (at < visible_.size() && visible_[at].first == ip) {
      // Rows keep their place in the content while it scrolls; only a new
      // geometry moves them.
      const Rect rect = rowRect(ip);
      TableViewCell& cell = *visible_[at].second;
      if (cell.center() != rect.center() || cell.bounds().size != rect.size) configureCell(cell, ip);
      ++at;
      continue;
    }
    auto cell = makeCell(ip);
    // Placed after it is made: the data source and the delegate may look at
    // the shown rows meanwhile.
    auto place = std::lower_bound(visible_.begin(), visible_.end(), ip,
                                  [](const Shown::value_type& e, IndexPath k) { return e.first < k; });
    // The position is read after the insertion, which may move the list.
    const auto placed = visible_.emplace(place, ip, std::move(cell));
    at = static_cast<size_t>(placed - visible_.begin()) + 1;
  }
  placeHeaders(visible);
  layingOut_ = false;
}

// A title bar the table made stays over a reload while its section keeps
// that title and the delegate gives no view of its own there (made again it
// would be the same); every other header and footer view goes.
void TableView::keepUnchangedTitleViews() {
  auto d = tableDelegate();
  for (int pass = 0; pass < 2; ++pass) {
    const bool footer = pass == 1;
    auto& shown = footer ? footers_ : headers_;
    for (auto it = shown.begin(); it != shown.end();) {
      const int s = it->first;
      const auto* made = dynamic_cast<const SectionTitleView*>(it->second.get());
      const std::optional<std::string>* title = nullptr;
      if (s < numberOfSections()) {
        const Section& sec = sections_[static_cast<size_t>(s)];
        title = footer ? &sec.footerTitle : &sec.headerTitle;
      }
      const bool keep = made && title && *title && **title == made->text() &&
                        !(d && (footer ? d->viewForFooter(*this, s) : d->viewForHeader(*this, s)));
      if (keep) {
        ++it;
        continue;
      }
      it->second->removeFromSuperview();
      it = shown.erase(it);
    }
  }
}

std::shared_ptr<View> TableView::makeHeaderView(int section, bool footer) {
  auto d = tableDelegate();
  std::shared_ptr<View> v = d ? (footer ? d->viewForFooter(*this, section) : d->viewForHeader(*this, section)) : nullptr;
  if (v) return v;
  const Section& sec = sections_[static_cast<size_t>(section)];
  const auto& title = footer ? sec.footerTitle : sec.headerTitle;
  if (!title) return nullptr;
  return std::make_shared<SectionTitleView>(*title, style_ == TableViewStyle::Grouped);
}

void TableView::placeHeaders(const Rect& visible) {
  for (int pass = 0; pass < 2; ++pass) {
    const bool footer = pass == 1;
    auto& shown = footer ? footers_ : headers_;
    std::map<int, std::shared_ptr<View>> keep;
    for (int s = 0; s < numberOfSections(); ++s) {
      const Section& sec = sections_[static_cast<size_t>(s)];
      double h = footer ? sec.footerHeight : sec.headerHeight;
      double y = footer ? sec.bottom - h : sec.top;
      // Plain headers stay pinned at the top while their section shows.
      if (!footer && style_ == TableViewStyle::Plain)
        y = std::clamp(visible.minY() + contentInset().top, sec.top, std::max(sec.top, sec.bottom - h));
      if (h <= 0 || y >= visible.maxY() || y + h <= visible.minY()) continue;
      auto it = shown.find(s);
      std::shared_ptr<View> v = it != shown.end() ? it->second : makeHeaderView(s, footer);
      if (!v) continue;
      v->setFrame(Rect(0, y, bounds().width(), h));
      if (v->superview() != this) addSubview(v);
      else bringSubviewToFront(*v);
      keep[s] = v;
    }
    for (auto& [s, v] : shown)
      if (!keep.count(s)) v->removeFromSuperview();
    shown = std::move(keep);
  }
}

void TableView::scrollToRow(IndexPath ip, ScrollPosition position, bool animated) {
  if (!loaded_) reloadData();
  Rect r = rectForRow(ip);
  if (r.isEmpty()) return;
  const double h = bounds().height();
  double y = contentOffset().y;
  switch (position) {
    case ScrollPosition::None: return scrollRectToVisible(r, animated);
    case ScrollPosition::Top: y = r.minY(); break;
    case ScrollPosition::Middle: y = r.midY() - h / 2; break;
    case ScrollPosition::Bottom: y = r.maxY() - h; break;
  }
  setContentOffset({contentOffset().x, std::clamp(y, minimumOffset().y, maximumOffset().y)}, animated);
}

}  // namespace ui
