// Table view: selection by code and by touch, edit mode and commits.
#include "ui/table_view.h"

#include <cmath>

namespace ui {

// Tracks one selected, one highlighted and one swiped row as index paths, and updates the cells to
// match where cellForRow finds one. Selection by code goes through selectRow and deselectRow,
// which tell the delegate nothing; taps go through selectRowByUser, which asks it first and
// reports afterwards. A tap or drag first puts away a swiped row's button. Edit mode takes each
// cell's style from data source and delegate, and commits are passed to the data source.
void TableView::selectRow(std::optional<IndexPath> ip, bool animated, ScrollPosition position) {
  if (selected_ && selected_ != ip)
    if (auto cell = cellForRow(*selected_)) cell->setSelected(false, animated);
  // A row the table doesn't have clears the selection, just as nullopt does.
  selected_ = ip && hasRow(*ip) ? ip : std::nullopt;
  if (!selected_) return;
  if (auto cell = cellForRow(*selected_)) cell->setSelected(true, animated);
  if (position != ScrollPosition::None) scrollToRow(*selected_, position, animated);
}

void TableView::deselectRow(IndexPath ip, bool animated) {
  if (selected_ != ip) return;
  selected_.reset();
  if (auto cell = cellForRow(ip)) cell->setSelected(false, animated);
}

void TableView::selectRowByUser(IndexPath ip) {
  // Holds the table through the delegate calls, which may release the last other reference to it.
  auto self = shared_from_this();
  if (!hasRow(ip) || !allowsSelection_ || (editing_ && !allowsSelectionDuringEditing_)) return;
  auto d = tableDelegate();
  // The delegate may refuse with nullopt or name another row, so its answer is checked with hasRow
  // again.
  std::optional<IndexPath> target = d ? d->willSelectRow(*this, ip) : ip;
  if (!target || !hasRow(*target)) return;
  // Tapping the row already selected skips the deselection, yet didSelectRow is still sent.
  if (selected_ && selected_ != target) {
    IndexPath old = *selected_;
    deselectRow(old, false);
    if (auto d2 = tableDelegate()) d2->didDeselectRow(*this, old);
  }
  selectRow(target, false);
  // Fetched anew because the earlier callbacks may have replaced or released the delegate.
  if (auto d2 = tableDelegate()) d2->didSelectRow(*this, *target);
}

void TableView::touchDown(Point p) {
  if (!allowsSelection_ || (editing_ && !allowsSelectionDuringEditing_)) return;
  // The row is remembered so that touchUp clears the highlight where it was set, wherever the
  // finger lifts.
  highlighted_ = indexPathForRowAtPoint(p);
  if (!highlighted_) return;
  if (auto cell = cellForRow(*highlighted_)) cell->setHighlighted(true);
}

void TableView::touchUp() {
  if (!highlighted_) return;
  if (auto cell = cellForRow(*highlighted_)) cell->setHighlighted(false);
  highlighted_.reset();
}

bool TableView::hideSwipedDelete() {
  if (!swiped_) return false;
  IndexPath row = *swiped_;
  // Cleared before the calls below, so a delegate that comes back into the table finds no swiped
  // row.
  swiped_.reset();
  if (auto cell = cellForRow(row)) cell->showDeleteConfirmation(false);
  if (auto d = tableDelegate()) d->didEndEditingRow(*this, row);
  return true;
}

void TableView::tapped(Point p, const Touch&) {
  // A tap elsewhere hides a swiped row's Delete button and does nothing more.
  if (hideSwipedDelete()) return;
  if (auto ip = indexPathForRowAtPoint(p)) selectRowByUser(*ip);
}

void TableView::dragged(Point from, Point to, const Touch&) {
  auto self = shared_from_this();
  // As a tap, a drag while a Delete button shows only hides it.
  if (hideSwipedDelete()) return;
  // Only a mostly horizontal drag counts, to either side: 30 across and 10 down passes, 10 and 10
  // does not.
  if (std::fabs(to.x - from.x) <= std::fabs(to.y - from.y)) return;
  if (auto ip = indexPathForRowAtPoint(from)) swipeToDelete(*ip);
}

CellEditingStyle TableView::editingStyleForRow(IndexPath ip) {
  auto ds = dataSource();
  // The data source can rule out editing before the delegate is asked; without a delegate an
  // editable row gets Delete.
  if (!ds || !ds->canEditRow(*this, ip)) return CellEditingStyle::None;
  auto d = tableDelegate();
  return d ? d->editingStyleForRow(*this, ip) : CellEditingStyle::Delete;
}

void TableView::setEditing(bool editing, bool animated) {
  if (editing == editing_) return;
  auto self = shared_from_this();
  editing_ = editing;
  // A Delete a swipe showed goes: edit mode shows its own controls.
  if (swiped_)
    if (auto cell = cellForRow(*swiped_)) cell->showDeleteConfirmation(false);
  swiped_.reset();
  for (auto& [ip, cell] : visible_) {
    cell->editingStyle_ = editingStyleForRow(ip);
    // A row whose style is None stays out of edit mode even while the table is in it.
    cell->setEditing(editing && cell->editingStyle_ != CellEditingStyle::None, animated);
    cell->layoutIfNeeded();
  }
}

void TableView::commitEditingStyle(IndexPath ip, CellEditingStyle style) {
  auto self = shared_from_this();
  if (!hasRow(ip)) return;
  // The button goes before the data source acts, since a commit may remove the row and leave the
  // path naming another one.
  if (swiped_ == ip) {
    swiped_.reset();
    if (auto cell = cellForRow(ip)) cell->showDeleteConfirmation(false);
  }
  if (auto ds = dataSource()) ds->commitEditingStyle(*this, style, ip);
}

bool TableView::swipeToDelete(IndexPath ip) {
  auto ds = dataSource();
  // The style is asked for last, so the delegate is not called for a swipe the other conditions
  // already rule out.
  if (editing_ || !hasRow(ip) || !ds || !ds->respondsToCommitEditingStyle() ||
      editingStyleForRow(ip) != CellEditingStyle::Delete)
    return false;
  auto self = shared_from_this();
  if (swiped_ && swiped_ != ip)
    if (auto cell = cellForRow(*swiped_)) cell->showDeleteConfirmation(false);
  swiped_ = ip;
  if (auto d = tableDelegate()) d->willBeginEditingRow(*this, ip);
  scrollToRow(ip, ScrollPosition::None, false);
  if (auto cell = cellForRow(ip)) {
    cell->showDeleteConfirmation(true);
    cell->layoutIfNeeded();
  }
  return true;
}

void TableView::accessoryTapped(const TableViewCell& cell) {
  auto self = shared_from_this();
  auto ip = indexPathForCell(cell);
  if (!ip) return;
  if (auto d = tableDelegate()) d->accessoryButtonTapped(*this, *ip);
}

void TableView::editingControlTapped(TableViewCell& cell) {
  auto self = shared_from_this();
  auto ip = indexPathForCell(cell);
  if (!ip) return;
  // Insert commits at once; other styles only toggle the confirmation, so a second tap hides it
  // again.
  if (cell.editingStyle() == CellEditingStyle::Insert) return commitEditingStyle(*ip, CellEditingStyle::Insert);
  cell.showDeleteConfirmation(!cell.showsDeleteConfirmation());
  cell.layoutIfNeeded();
}

}  // namespace ui
