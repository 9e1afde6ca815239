// The test driver: alerts, action sheets and popovers.
#include "ui/test_driver.h"

#include "ui/action_sheet.h"
#include "ui/alert_view.h"
#include "ui/popover_controller.h"

namespace ui {

namespace {

// Taps the button's view when it is on screen, else clicks it directly.
template <class T>
bool clickIndex(TestDriver& driver, const std::shared_ptr<T>& box, int index) {
  // Turns away a null box and an index outside the buttons, so callers can pass alert() or sheet()
  // unchecked.
  if (!box || index < 0 || index >= box->numberOfButtons()) return false;
  if (auto v = box->buttonViewAtIndex(index); v && v->window()) {
    driver.tap(*v);
    // The tap has already settled the run loop, so success is read from the box having gone.
    return !box->isVisible();
  }
  bool clicked = box->clickButtonAtIndex(index);
  // A direct click doesn't go through tap, so the work it queued is served here.
  driver.runUntilIdle();
  return clicked;
}

}  // namespace

std::shared_ptr<AlertView> TestDriver::alert() const {
  auto all = AlertView::visibleAlerts();
  // With several alerts up, the last in the list is the one used.
  return all.empty() ? nullptr : all.back();
}

std::shared_ptr<ActionSheet> TestDriver::sheet() const {
  auto all = ActionSheet::visibleSheets();
  return all.empty() ? nullptr : all.back();
}

bool TestDriver::clickAlertButton(const std::string& title) {
  auto a = alert();
  return a && clickIndex(*this, a, a->indexOfButtonWithTitle(title));
}

bool TestDriver::clickAlertButton(int index) { return clickIndex(*this, alert(), index); }

bool TestDriver::clickSheetButton(const std::string& title) {
  auto s = sheet();
  return s && clickIndex(*this, s, s->indexOfButtonWithTitle(title));
}

bool TestDriver::clickSheetButton(int index) { return clickIndex(*this, sheet(), index); }

std::shared_ptr<PopoverController> TestDriver::popover() const {
  auto all = PopoverController::visiblePopovers();
  return all.empty() ? nullptr : all.back();
}

bool TestDriver::tapOutsidePopover() {
  auto p = popover();
  if (!p) return false;
  auto box = p->popoverView();
  // With no box in a window there is nothing to aim beside, so the controller is told directly.
  if (!box || !box->window()) {
    bool closed = p->tapOutside();
    runUntilIdle();
    return closed;
  }
  // A point of the window outside the box: a corner far from it.
  Rect frame = box->convertRectTo(box->bounds(), nullptr);
  Rect w = window_->bounds();
  // Picks the bottom corner on the side away from the box: in a 320 by 480 window at 0, 0, a box
  // centred at x 200 gives 2, 478.
  Point corner = frame.midX() > w.midX() ? Point{w.minX() + 2, w.maxY() - 2} : Point{w.maxX() - 2, w.maxY() - 2};
  // A box that reaches this corner moves the tap to the top left.
  if (frame.contains(corner)) corner = {w.minX() + 2, w.minY() + 2};
  tap(corner);
  // Read from the popover after the tap, so one that refuses to close gives false.
  return !p->isPopoverVisible();
}

}  // namespace ui
