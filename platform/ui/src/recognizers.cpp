// Long-press and swipe recognisers.
#include <cmath>

#include "fnd/run_loop.h"
#include "ui/gesture_recognizer.h"

namespace ui {

std::shared_ptr<LongPressGestureRecognizer> LongPressGestureRecognizer::create() {
  return std::shared_ptr<LongPressGestureRecognizer>(new LongPressGestureRecognizer());
}

LongPressGestureRecognizer::~LongPressGestureRecognizer() {
  // The run loop may still hold a pending timer, so it is cancelled along with its owner.
  if (timer_) timer_->invalidate();
}

void LongPressGestureRecognizer::touchesBegan(const std::vector<Touch*>& ts, const Event& e) {
  GestureRecognizer::touchesBegan(ts, e);
  // Only a lone touch arms the press; a further finger leaves start_ and the timer as the first
  // one set them.
  if (touches().size() != 1 || state() != GestureState::Possible) return;
  start_ = ts.front()->locationInWindow;
  // The callback holds a weak reference, so a pending press does not keep the recogniser alive. A
  // minimumPressDuration of 0.5 becomes 500 ms.
  std::weak_ptr<GestureRecognizer> weak = weak_from_this();
  timer_ = fnd::RunLoop::main().performAfter(fnd::Ms(std::lround(minimumPressDuration * 1000)), [weak] {
    if (auto self = std::static_pointer_cast<LongPressGestureRecognizer>(weak.lock())) self->fire();
  });
}

void LongPressGestureRecognizer::fire() {
  // The timer has done its work, so it is dropped first. The state is then checked again, because
  // the press may have failed in the meantime.
  timer_.reset();
  if (state() == GestureState::Possible && isTracking()) setState(GestureState::Began);
}

void LongPressGestureRecognizer::touchesMoved(const std::vector<Touch*>& ts, const Event& e) {
  GestureRecognizer::touchesMoved(ts, e);
  if (state() == GestureState::Possible) {
    Point p = ts.front()->locationInWindow;
    // The distance is taken from start_, not from the previous move, so slow drift adds up. With a
    // limit of 10, a finger 6 across and 8 down is at exactly 10 and still passes.
    if (std::hypot(p.x - start_.x, p.y - start_.y) > allowableMovement) {
      if (timer_) timer_->invalidate();
      setState(GestureState::Failed);
    }
  } else if (state() == GestureState::Began || state() == GestureState::Changed) {
    // Once the press has begun, allowableMovement no longer applies and every move is reported as
    // a change.
    setState(GestureState::Changed);
  }
}

void LongPressGestureRecognizer::touchesEnded(const std::vector<Touch*>& ts, const Event& e) {
  GestureRecognizer::touchesEnded(ts, e);
  if (timer_) timer_->invalidate();
  if (state() == GestureState::Began || state() == GestureState::Changed)
    setState(GestureState::Ended);
  else if (state() == GestureState::Possible)
    setState(GestureState::Failed);
}

void LongPressGestureRecognizer::touchesCancelled(const std::vector<Touch*>& ts, const Event& e) {
  if (timer_) timer_->invalidate();
  GestureRecognizer::touchesCancelled(ts, e);
}

void LongPressGestureRecognizer::reset() {
  if (timer_) timer_->invalidate();
  timer_.reset();
  GestureRecognizer::reset();
}

std::shared_ptr<SwipeGestureRecognizer> SwipeGestureRecognizer::create(unsigned directions) {
  auto r = std::shared_ptr<SwipeGestureRecognizer>(new SwipeGestureRecognizer());
  // A mask of kSwipe bits; several may be set, and touchesMoved tries each one.
  r->direction = directions;
  return r;
}

void SwipeGestureRecognizer::touchesBegan(const std::vector<Touch*>& ts, const Event& e) {
  GestureRecognizer::touchesBegan(ts, e);
  if (touches().size() > 1) {
    setState(GestureState::Failed);
    return;
  }
  start_ = ts.front()->locationInWindow;
  startTime_ = e.timestamp;
}

void SwipeGestureRecognizer::touchesMoved(const std::vector<Touch*>& ts, const Event& e) {
  GestureRecognizer::touchesMoved(ts, e);
  if (state() != GestureState::Possible) return;
  // Tested before the distance, so a move that arrives too late fails even if it has gone far
  // enough.
  if (e.timestamp - startTime_ > maximumDuration) {
    setState(GestureState::Failed);
    return;
  }
  Point d = ts.front()->locationInWindow - start_;
  bool anyAlive = false;
  for (unsigned bit : {kSwipeRight, kSwipeLeft, kSwipeUp, kSwipeDown}) {
    if (!(direction & bit)) continue;
    bool horizontal = bit == kSwipeRight || bit == kSwipeLeft;
    // Distance travelled towards the tested direction, with y growing downwards. For d = (-60, 5),
    // a left swipe has 60 along and 5 across; a right swipe has -60 along.
    double along = bit == kSwipeRight ? d.x : bit == kSwipeLeft ? -d.x : bit == kSwipeDown ? d.y : -d.y;
    double across = std::fabs(horizontal ? d.y : d.x);
    // Straying sideways rules out this direction only. The gesture fails once no requested
    // direction is left.
    if (across > maximumDeviation) continue;
    anyAlive = true;
    if (along >= minimumDistance) {
      // Stored before the state changes, so code run by setState can already read the direction.
      recognized_ = bit;
      setState(kGestureRecognized);
      return;
    }
  }
  if (!anyAlive) setState(GestureState::Failed);
}

void SwipeGestureRecognizer::touchesEnded(const std::vector<Touch*>& ts, const Event& e) {
  GestureRecognizer::touchesEnded(ts, e);
  // Swipes are recognised during moves, so a lift while still Possible means the distance was not
  // reached.
  if (state() == GestureState::Possible) setState(GestureState::Failed);
}

void SwipeGestureRecognizer::reset() {
  recognized_ = 0;
  GestureRecognizer::reset();
}

}  // namespace ui
