// Table view: a scroll view of rows in sections, plain or grouped, that
// asks its data source only for the rows that show and keeps cells that
// scroll away in a reuse queue by identifier (at most a screenful plus two
// per identifier). Selection asks the delegate
// first (it may refuse or redirect); editing shows each row's style and
// commits through the data source. Main thread.
#pragma once

#include <compare>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ui/scroll_view.h"
#include "ui/table_view_cell.h"

namespace ui {

class TableView;

struct IndexPath {
  int section = 0;
  int row = 0;
  auto operator<=>(const IndexPath&) const = default;
};

enum class TableViewStyle { Plain, Grouped };
enum class ScrollPosition { None, Top, Middle, Bottom };

class TableViewDataSource {
 public:
  virtual ~TableViewDataSource() = default;
  virtual int numberOfSections(TableView& /*tv*/) { return 1; }
  virtual int numberOfRows(TableView& tv, int section) = 0;
  virtual std::shared_ptr<TableViewCell> cellForRow(TableView& tv, IndexPath ip) = 0;
  virtual std::optional<std::string> titleForHeader(TableView& /*tv*/, int /*section*/) { return std::nullopt; }
  virtual std::optional<std::string> titleForFooter(TableView& /*tv*/, int /*section*/) { return std::nullopt; }
  virtual bool canEditRow(TableView& /*tv*/, IndexPath /*ip*/) { return true; }
  virtual void commitEditingStyle(TableView& /*tv*/, CellEditingStyle /*style*/, IndexPath /*ip*/) {}
  // Whether commitEditingStyle does anything: only then does a swipe across
  // a row offer its Delete button.
  virtual bool respondsToCommitEditingStyle() const { return false; }
  // The section index along the right edge, and the section a title jumps to.
  virtual std::vector<std::string> sectionIndexTitles(TableView& /*tv*/) { return {}; }
  virtual int sectionForSectionIndexTitle(TableView& /*tv*/, const std::string& /*title*/, int index) { return index; }
};

class TableViewDelegate : public ScrollViewDelegate {
 public:
  // Heights; nullopt uses the table's own.
  virtual std::optional<double> heightForRow(TableView& /*tv*/, IndexPath /*ip*/) { return std::nullopt; }
  // The height every row of the section has, when they all share one: asked
  // once per section, and heightForRow is then not asked for its rows.
  virtual std::optional<double> heightForRowsInSection(TableView& /*tv*/, int /*section*/) { return std::nullopt; }
  virtual std::optional<double> heightForHeader(TableView& /*tv*/, int /*section*/) { return std::nullopt; }
  virtual std::optional<double> heightForFooter(TableView& /*tv*/, int /*section*/) { return std::nullopt; }
  virtual std::shared_ptr<View> viewForHeader(TableView& /*tv*/, int /*section*/) { return nullptr; }
  virtual std::shared_ptr<View> viewForFooter(TableView& /*tv*/, int /*section*/) { return nullptr; }
  virtual void willDisplayCell(TableView& /*tv*/, TableViewCell& /*cell*/, IndexPath /*ip*/) {}
  // The row to select instead, or nullopt to forbid the selection.
  virtual std::optional<IndexPath> willSelectRow(TableView& /*tv*/, IndexPath ip) { return ip; }
  virtual void didSelectRow(TableView& /*tv*/, IndexPath /*ip*/) {}
  virtual void didDeselectRow(TableView& /*tv*/, IndexPath /*ip*/) {}
  virtual void accessoryButtonTapped(TableView& /*tv*/, IndexPath /*ip*/) {}
  virtual CellEditingStyle editingStyleForRow(TableView& /*tv*/, IndexPath /*ip*/) { return CellEditingStyle::Delete; }
  // Around a swipe-to-delete on one row.
  virtual void willBeginEditingRow(TableView& /*tv*/, IndexPath /*ip*/) {}
  virtual void didEndEditingRow(TableView& /*tv*/, IndexPath /*ip*/) {}
};

class TableView : public ScrollView {
 public:
  static constexpr double kDefaultRowHeight = 44;
  static constexpr double kPlainHeaderHeight = 22;
  // Grouped: rows inset from both sides, gaps around sections.
  static constexpr double kGroupedInset = 10;
  static constexpr double kGroupedGap = 10;
  static constexpr double kGroupedTitleHeight = 36;

  static std::shared_ptr<TableView> create(const Rect& frame = {}, TableViewStyle style = TableViewStyle::Plain);
  TableView(const Rect& frame, TableViewStyle style);
  ~TableView() override;

  TableViewStyle style() const { return style_; }
  // Both are held weakly. The delegate is the scroll delegate too.
  void setDataSource(std::weak_ptr<TableViewDataSource> ds);
  std::shared_ptr<TableViewDataSource> dataSource() const { return dataSource_.lock(); }
  void setDelegate(std::weak_ptr<TableViewDelegate> d);
  std::shared_ptr<TableViewDelegate> tableDelegate() const { return tableDelegate_.lock(); }

  double rowHeight() const { return rowHeight_; }
  void setRowHeight(double h) { rowHeight_ = h; }
  double sectionHeaderHeight() const { return headerHeight_; }
  void setSectionHeaderHeight(double h) { headerHeight_ = h; }
  double sectionFooterHeight() const { return footerHeight_; }
  void setSectionFooterHeight(double h) { footerHeight_ = h; }
  Color separatorColor() const { return separatorColor_; }
  void setSeparatorColor(Color c) { separatorColor_ = c; }
  // Above the first section and below the last one.
  std::shared_ptr<View> tableHeaderView() const { return tableHeader_; }
  void setTableHeaderView(std::shared_ptr<View> v);
  std::shared_ptr<View> tableFooterView() const { return tableFooter_; }
  void setTableFooterView(std::shared_ptr<View> v);
  bool allowsSelection() const { return allowsSelection_; }
  void setAllowsSelection(bool a) { allowsSelection_ = a; }
  bool allowsSelectionDuringEditing() const { return allowsSelectionDuringEditing_; }
  void setAllowsSelectionDuringEditing(bool a) { allowsSelectionDuringEditing_ = a; }

  // Asks the data source again for everything and shows the rows now visible.
  void reloadData();
  // The same, but a shown row whose contents did not change keeps its cell:
  // each pair names such a row before the change and after it, and its cell
  // is only placed at the new row. The data source is asked for the other
  // shown rows alone.
  using RowMove = std::pair<IndexPath, IndexPath>;
  void reloadDataKeepingRows(const std::vector<RowMove>& unchanged);
  void reloadRows(const std::vector<IndexPath>& rows);
  // A queued cell of the identifier (after prepareForReuse), or null.
  std::shared_ptr<TableViewCell> dequeueReusableCell(const std::string& identifier);
  size_t reusableCellCount() const;

  int numberOfSections() const { return static_cast<int>(sections_.size()); }
  int numberOfRows(int section) const;
  // The cell showing the row, or null when the row is not visible.
  std::shared_ptr<TableViewCell> cellForRow(IndexPath ip) const;
  std::vector<std::shared_ptr<TableViewCell>> visibleCells() const;
  // The shown rows with their cells, in row order, without a copy.
  using Shown = std::vector<std::pair<IndexPath, std::shared_ptr<TableViewCell>>>;
  const Shown& shownRows() const { return visible_; }
  std::vector<IndexPath> indexPathsForVisibleRows() const;
  std::optional<IndexPath> indexPathForCell(const TableViewCell& cell) const;
  std::optional<IndexPath> indexPathForRowAtPoint(Point p) const;
  Rect rectForRow(IndexPath ip) const;
  Rect rectForSection(int section) const;
  Rect rectForHeaderInSection(int section) const;
  void scrollToRow(IndexPath ip, ScrollPosition position, bool animated);
  // The section index at the right edge, shown while the data source gives
  // index titles (null otherwise); a touch on a title asks the data source
  // for its section and scrolls that section to the top.
  std::shared_ptr<View> sectionIndexView() const { return sectionIndex_; }
  const std::vector<std::string>& sectionIndexTitles() const { return indexTitles_; }
  void sectionIndexTouched(int index);

  // Selection made by code: no delegate calls.
  std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }
  void selectRow(std::optional<IndexPath> ip, bool animated, ScrollPosition position = ScrollPosition::None);
  void deselectRow(IndexPath ip, bool animated);
  // Selection as a tap makes it: will-select (may refuse or redirect), the
  // old row deselected, the new one selected, did-select.
  void selectRowByUser(IndexPath ip);

  bool isEditing() const { return editing_; }
  virtual void setEditing(bool editing, bool animated = false);
  // The row's editing style, asked of the delegate (none when not editable).
  CellEditingStyle editingStyleForRow(IndexPath ip);
  // Commits the row's editing style through the data source.
  void commitEditingStyle(IndexPath ip, CellEditingStyle style);
  // The swipe on a row outside edit mode: shows its Delete button when the
  // row's editing style is Delete and the data source commits deletes.
  bool swipeToDelete(IndexPath ip);
  // Hides the Delete button a swipe showed and tells the delegate that the
  // row's editing ended; false when none shows.
  bool hideSwipedDelete();
  void accessoryTapped(const TableViewCell& cell);
  void editingControlTapped(TableViewCell& cell);

  void layoutSubviews() override;

 protected:
  void tapped(Point p, const Touch& touch) override;
  // A finger across a row (more sideways than along the table) swipes it;
  // any other drag that no scroll took does nothing.
  void dragged(Point from, Point to, const Touch& touch) override;
  void touchDown(Point p) override;
  void touchUp() override;
  void offsetChanged() override;

 private:
  struct Section {
    double top = 0;
    double headerHeight = 0;
    std::vector<double> rowTops;  // one more than rows: the last is the rows' end
    double footerHeight = 0;
    double bottom = 0;
    std::optional<std::string> headerTitle, footerTitle;
  };
  void reload(const std::vector<RowMove>& unchanged);
  void computeGeometry();
  void layoutVisibleRows();
  void placeHeaders(const Rect& visible);
  // At most `shown` (the rows shown, by default) and a spare pair per identifier.
  void enqueue(std::shared_ptr<TableViewCell> cell, std::optional<size_t> shown = std::nullopt);
  std::shared_ptr<TableViewCell> makeCell(IndexPath ip);
  void configureCell(TableViewCell& cell, IndexPath ip);
  bool hasRow(IndexPath ip) const;
  std::shared_ptr<View> makeHeaderView(int section, bool footer);
  void keepUnchangedTitleViews();
  void updateSectionIndex();
  void placeSectionIndex();

  TableViewStyle style_;
  std::weak_ptr<TableViewDataSource> dataSource_;
  std::weak_ptr<TableViewDelegate> tableDelegate_;
  double rowHeight_ = kDefaultRowHeight;
  double headerHeight_;
  double footerHeight_;
  Color separatorColor_ = Color::white(0.88);
  std::shared_ptr<View> tableHeader_, tableFooter_;
  bool allowsSelection_ = true;
  bool allowsSelectionDuringEditing_ = false;
  bool editing_ = false;
  bool loaded_ = false;
  bool layingOut_ = false;

  std::vector<Section> sections_;
  // The shown rows' cells, in row order.
  Shown::const_iterator findShown(IndexPath ip) const;
  Shown visible_;
  std::vector<IndexPath> wanted_;
  std::map<std::string, std::vector<std::shared_ptr<TableViewCell>>> reuse_;
  std::map<int, std::shared_ptr<View>> headers_, footers_;
  std::shared_ptr<View> sectionIndex_;
  std::vector<std::string> indexTitles_;
  std::optional<IndexPath> selected_;
  std::optional<IndexPath> highlighted_;
  std::optional<IndexPath> swiped_;
};

}  // namespace ui
