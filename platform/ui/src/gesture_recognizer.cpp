// Gesture recogniser base: targets, touch tracking and state changes.
#include "ui/gesture_recognizer.h"

#include <algorithm>

#include "ui/view.h"
#include "ui/window.h"

namespace ui {

// Tracks touches for a gesture and tells its targets when the state changes. Touches gather in
// touches_ and stay there through moves and ends until forgetTouch or reset drops them; when
// forgetTouch takes the last one, the recogniser goes back to Possible. Other changes go through
// setState, which may withdraw the touches from the view before calling the targets, while reset
// writes the state directly and so is silent.
GestureRecognizer::~GestureRecognizer() = default;

void GestureRecognizer::addTarget(std::weak_ptr<void> target, Action action) {
  targets_.push_back({std::move(target), std::move(action)});
}

// A null target removes every entry. An entry whose target has died locks to null, so a non-null
// argument does not match it; setState sweeps those out.
void GestureRecognizer::removeTarget(const void* target) {
  std::erase_if(targets_, [target](const Target& t) { return !target || t.target.lock().get() == target; });
}

void GestureRecognizer::setEnabled(bool e) {
  enabled_ = e;
  if (!e && (state_ == GestureState::Began || state_ == GestureState::Changed)) setState(GestureState::Cancelled);
}

// Averages the tracked touches: (10, 20) and (30, 40) give (20, 30). With none tracked, the last
// recorded location stands in.
Point GestureRecognizer::locationInView(const View* v) const {
  Point p = lastLocation_;
  if (!touches_.empty()) {
    p = {};
    for (Touch* t : touches_) p = p + t->locationInWindow;
    p = {p.x / touches_.size(), p.y / touches_.size()};
  }
  return v ? v->convertPointFrom(p, nullptr) : p;
}

void GestureRecognizer::touchesBegan(const std::vector<Touch*>& ts, const Event&) {
  for (Touch* t : ts) {
    touches_.push_back(t);
    lastLocation_ = t->locationInWindow;
  }
}

void GestureRecognizer::touchesMoved(const std::vector<Touch*>& ts, const Event&) {
  for (Touch* t : ts) lastLocation_ = t->locationInWindow;
}

void GestureRecognizer::touchesEnded(const std::vector<Touch*>& ts, const Event&) {
  for (Touch* t : ts) lastLocation_ = t->locationInWindow;
}

void GestureRecognizer::touchesCancelled(const std::vector<Touch*>&, const Event&) {
  if (state_ == GestureState::Began || state_ == GestureState::Changed)
    setState(GestureState::Cancelled);
  else if (state_ == GestureState::Possible)
    setState(GestureState::Failed);
}

void GestureRecognizer::forgetTouch(Touch* t) {
  std::erase(touches_, t);
  if (!touches_.empty()) return;
  // A continuous gesture whose touches all went without an end is cancelled.
  if (state_ == GestureState::Began || state_ == GestureState::Changed) setState(GestureState::Cancelled);
  reset();
}

void GestureRecognizer::reset() {
  state_ = GestureState::Possible;
  touches_.clear();
}

void GestureRecognizer::setState(GestureState s) {
  auto self = shared_from_this();  // actions may remove us from the view
  state_ = s;
  if ((s == GestureState::Began || s == GestureState::Ended) && cancelsTouches_ && view_)
    if (Window* w = view_->window()) w->cancelTouchesInView(touches_);
  if (s == GestureState::Possible || s == GestureState::Failed) return;
  std::erase_if(targets_, [](const Target& t) { return t.target.expired(); });
  // An action may add or remove targets, which would invalidate a loop over targets_. With the
  // copy, a target removed midway is still called in this round if it is alive.
  auto targets = targets_;
  for (auto& t : targets) {
    // Holding the target for the length of the call.
    if (auto alive = t.target.lock()) t.action(*this);
  }
}

}  // namespace ui
