// Control: weak target/action lists and touch tracking with touch-up-inside.
#include "ui/control.h"

#include <algorithm>

namespace ui {

// Turns touches into control events and calls the actions registered for them. The touch handlers
// update touchInside_, tracking_ and the highlight first, then send the matching event bits
// through sendActionsForControlEvents. The tracking hooks let a subclass follow the touch; their
// return values decide whether tracking goes on, not whether events are sent. Targets are held
// weakly, so registering one does not keep it alive.
std::shared_ptr<Control> Control::create(const Rect& frame) { return std::make_shared<Control>(frame); }

Control::Control(const Rect& frame) : View(frame) {}

void Control::addTarget(std::weak_ptr<void> target, Action action, unsigned events) {
  entries_.push_back({std::move(target), std::move(action), events});
}

void Control::removeTarget(const void* target, unsigned events) {
  for (auto& e : entries_)
    if (!target || e.target.lock().get() == target) e.events &= ~events;
  std::erase_if(entries_, [](const Entry& e) { return e.events == 0 || e.target.expired(); });
}

std::vector<std::shared_ptr<void>> Control::allTargets() const {
  std::vector<std::shared_ptr<void>> out;
  for (auto& e : entries_)
    if (auto t = e.target.lock(); t && std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
  return out;
}

unsigned Control::allControlEvents() const {
  unsigned all = 0;
  for (auto& e : entries_)
    if (!e.target.expired()) all |= e.events;
  return all;
}

void Control::sendActionsForControlEvents(unsigned events, const Event* event) {
  // shared_from_this needs the control to be owned by a shared_ptr already.
  auto self = shared_from_this();  // an action may remove the control
  std::erase_if(entries_, [](const Entry& e) { return e.target.expired(); });
  // Actions may add or remove targets, which would invalidate iteration over entries_. Changes
  // made during this pass take effect at the next send.
  auto entries = entries_;
  for (auto& e : entries) {
    if (!(e.events & events)) continue;
    if (auto alive = e.target.lock()) e.action(*this, event);
  }
}

void Control::setEnabled(bool e) {
  enabled_ = e;
  // Touch handlers return early while disabled, so a press in progress could not clear the
  // highlight later.
  if (!e) highlighted_ = false;
  setNeedsDisplay();
}

void Control::setSelected(bool s) {
  selected_ = s;
  setNeedsDisplay();
}

void Control::setHighlighted(bool h) {
  highlighted_ = h;
  setNeedsDisplay();
}

unsigned Control::state() const {
  unsigned s = kStateNormal;
  if (highlighted_) s |= kStateHighlighted;
  if (!enabled_) s |= kStateDisabled;
  if (selected_) s |= kStateSelected;
  return s;
}

bool Control::beginTracking(const Touch&, const Event&) { return true; }
bool Control::continueTracking(const Touch&, const Event&) { return true; }
void Control::endTracking(const Touch*, const Event&) {}
void Control::cancelTracking(const Event&) {}

void Control::touchesBegan(const std::vector<Touch*>& touches, const Event& event) {
  if (!enabled_ || touches.empty()) return;
  const Touch& t = *touches.front();
  touchInside_ = true;
  tracking_ = beginTracking(t, event);
  setHighlighted(true);
  sendActionsForControlEvents(t.tapCount > 1 ? kTouchDown | kTouchDownRepeat : kTouchDown, &event);
}

void Control::touchesMoved(const std::vector<Touch*>& touches, const Event& event) {
  if (!enabled_ || touches.empty()) return;
  const Touch& t = *touches.front();
  // Saved before the overwrite, so that enter and exit are sent only on a crossing; they come in
  // addition to the plain drag event.
  bool wasInside = touchInside_;
  touchInside_ = pointInside(t.locationInView(this), &event);
  setHighlighted(touchInside_);
  if (tracking_) tracking_ = continueTracking(t, event);
  unsigned events = touchInside_ ? kTouchDragInside : kTouchDragOutside;
  if (touchInside_ && !wasInside) events |= kTouchDragEnter;
  if (!touchInside_ && wasInside) events |= kTouchDragExit;
  sendActionsForControlEvents(events, &event);
}

void Control::touchesEnded(const std::vector<Touch*>& touches, const Event& event) {
  if (!enabled_ || touches.empty()) return;
  const Touch& t = *touches.front();
  touchInside_ = pointInside(t.locationInView(this), &event);
  if (tracking_) endTracking(&t, event);
  tracking_ = false;
  // Cleared before sending, so actions see the control already released.
  setHighlighted(false);
  sendActionsForControlEvents(touchInside_ ? kTouchUpInside : kTouchUpOutside, &event);
  touchInside_ = false;
}

void Control::touchesCancelled(const std::vector<Touch*>&, const Event& event) {
  if (!enabled_) return;
  // A tracked touch gets either cancelTracking or endTracking, and a cancelled one sends no
  // touch-up event.
  if (tracking_) cancelTracking(event);
  tracking_ = false;
  touchInside_ = false;
  setHighlighted(false);
  sendActionsForControlEvents(kTouchCancel, &event);
}

}  // namespace ui
