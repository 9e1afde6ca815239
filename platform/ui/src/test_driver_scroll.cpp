// The test driver: drags, table rows, accessories, edits and on-screen
// searches.
#include "ui/test_driver.h"

#include <cmath>

#include "ui/table_view.h"

namespace ui {

namespace {

// Whether any part of v is inside every clipping ancestor's bounds.
bool visibleThroughClips(const View& v) {
  // Both rectangles are converted with a null target, which puts them in one common space before
  // they are compared.
  Rect r = v.convertRectTo(v.bounds(), nullptr);
  for (const View* a = v.superview(); a; a = a->superview())
    if (a->clipsToBounds() && !r.intersects(a->convertRectTo(a->bounds(), nullptr))) return false;
  return true;
}

// Walks depth first, a parent before its children and siblings in subviews() order. A view that is
// hidden, fully transparent or clipped away ends the walk for its whole subtree, so a child that
// reaches back into view is not reported either.
void collectOnScreen(View& v, const std::function<bool(const View&)>& pred, std::vector<std::shared_ptr<View>>& out) {
  if (v.isHidden() || v.alpha() <= 0 || !visibleThroughClips(v)) return;
  if (pred(v)) out.push_back(v.shared_from_this());
  for (auto& s : v.subviews()) collectOnScreen(*s, pred, out);
}

}  // namespace

void TestDriver::drag(ScrollView& sv, double dx, double dy, Point velocity) {
  runUntilIdle();
  // Holds the scroll view through the gesture, since work run by the drag may drop its other
  // owners.
  auto keep = sv.shared_from_this();
  sv.beginDrag();
  constexpr int kMoves = 10;
  // Ten equal moves add up to the whole distance: dx = 50 gives ten moves of 5.
  for (int i = 0; i < kMoves; ++i) sv.dragBy({dx / kMoves, dy / kMoves});
  // The moves took 0.1 s; what fell due meanwhile runs now, in time order.
  clock_.advance(fnd::Ms(100));
  sv.endDrag(velocity);
  runUntilIdle();
}

void TestDriver::settle(ScrollView& sv) {
  auto keep = sv.shared_from_this();
  // The limit of 1000 steps of 0.01, 10 in all, keeps a view that does not come to rest from
  // hanging the test.
  for (int i = 0; i < 1000 && (sv.isDecelerating() || sv.isDragging()); ++i) advance(0.01);
  runUntilIdle();
}

bool TestDriver::pinch(ScrollView& sv, double scale) {
  auto keep = sv.shared_from_this();
  runUntilIdle();
  const double before = sv.zoomScale();
  sv.setZoomScale(before * scale, false);
  runUntilIdle();
  // Reports whether the zoom changed, so a scale of 1 gives false.
  return sv.zoomScale() != before;
}

bool TestDriver::selectRow(TableView& table, int section, int row) {
  auto keep = table.shared_from_this();
  runUntilIdle();
  IndexPath ip{section, row};
  // An empty rectangle is taken as "no such row", and is checked before the table is asked to
  // scroll there.
  if (table.rectForRow(ip).isEmpty()) return false;
  table.scrollToRow(ip, ScrollPosition::None, false);
  runUntilIdle();
  auto cell = table.cellForRow(ip);
  return cell && tap(*cell);
}

bool TestDriver::tapAccessory(TableView& table, int section, int row) {
  auto keep = table.shared_from_this();
  IndexPath ip{section, row};
  table.scrollToRow(ip, ScrollPosition::None, false);
  runUntilIdle();
  auto cell = table.cellForRow(ip);
  auto accessory = cell ? cell->shownAccessoryView() : nullptr;
  return accessory && tap(*accessory);
}

// Reaches the delete button by one of two routes: in editing mode the row's control is tapped,
// otherwise the row is swiped. An insert control has no confirmation step, so its tap already
// completes the edit.
bool TestDriver::commitEdit(TableView& table, int section, int row) {
  auto keep = table.shared_from_this();
  IndexPath ip{section, row};
  table.scrollToRow(ip, ScrollPosition::None, false);
  runUntilIdle();
  auto cell = table.cellForRow(ip);
  if (!cell) return false;
  if (table.isEditing()) {
    auto control = cell->editingControl();
    if (!control || !tap(*control)) return false;
    if (cell->editingStyle() == CellEditingStyle::Insert) return true;
  } else if (!table.swipeToDelete(ip)) {
    return false;
  }
  runUntilIdle();
  // Fetched only after the idle run, because the tap or swipe above is what brings the button up.
  auto button = cell->deleteConfirmationButton();
  return button && tap(*button);
}

std::vector<std::shared_ptr<View>> TestDriver::onScreen(const std::function<bool(const View&)>& pred) const {
  std::vector<std::shared_ptr<View>> out;
  collectOnScreen(*window_, pred, out);
  return out;
}

}  // namespace ui
