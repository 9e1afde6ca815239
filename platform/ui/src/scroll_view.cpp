// Scroll view: offsets, zoom, and the drag, deceleration and page settling.
#include "ui/scroll_view.h"

#include <algorithm>
#include <cmath>

namespace ui {

namespace {

// One timer period drives both settling and free deceleration. In seconds it turns speeds into
// distances per step: 100 points per second is 1.6 points a step.
constexpr int kStepMs = 16;
constexpr double kStepSeconds = kStepMs / 1000.0;
// Deceleration stops below this speed (points per second).
constexpr double kStopSpeed = 10;
// Adding 0.5 before the cast rounds to the nearest step; a duration of 0.3 s would be 18.75 steps,
// giving 19.
constexpr int kSettleSteps = static_cast<int>(ScrollView::kAnimationDuration / kStepSeconds + 0.5);
// The rubber band past an edge: a finger `over` points beyond it moves the
// content kRubber * d * over / (d + kRubber * over) points, d being the
// view's length along the axis; the content follows less the farther out it
// is and never leaves more than d of the view empty.
constexpr double kRubber = 0.55;

// With d = 400, a finger 100 points over gives 22000 / 455, about 48.4 points.
double rubber(double over, double d) { return kRubber * d * over / (d + kRubber * over); }
// The finger's distance past the edge for content shown `shown` points past it.
double unrubber(double shown, double d) {
  // The inverse divides by d - shown, so shown is kept just short of d.
  shown = std::min(shown, d * 0.999);
  return d * shown / (kRubber * (d - shown));
}

// One axis of a drag: from the offset `now`, the finger moving by `delta`,
// within [lo, hi]; bouncing, the offset goes past the edges on the rubber band.
double dragAxis(double now, double delta, double lo, double hi, bool bounce, double d) {
  // The offset moves against the finger: from 50, a delta of 20 gives 30. The clamp needs lo <=
  // hi, which maximumOffset() ensures.
  if (!bounce) return std::clamp(now - delta, lo, hi);
  // An offset past an edge is first turned back into the finger's distance, then moved, then put
  // on the band again. One long drag and the same drag in many small moves therefore end at the
  // same place.
  double raw = now < lo ? lo - unrubber(lo - now, d) : now > hi ? hi + unrubber(now - hi, d) : now;
  raw -= delta;
  // A finger back on the edge after going past it puts the content on it exactly.
  if (std::fabs(raw - lo) < 1e-9) raw = lo;
  if (std::fabs(raw - hi) < 1e-9) raw = hi;
  if (raw < lo) return lo - rubber(lo - raw, d);
  if (raw > hi) return hi + rubber(raw - hi, d);
  return raw;
}

}  // namespace

// The drag: recognised once a single finger has moved past the slop along
// an axis the content scrolls on; then every move drags the content and the
// release hands over the finger's last velocity.
class ScrollView::Pan : public GestureRecognizer {
 public:
  void touchesBegan(const std::vector<Touch*>& ts, const Event& e) override {
    GestureRecognizer::touchesBegan(ts, e);
    // A second finger fails a drag that is still undecided, but one under way carries on with its
    // start point and velocity untouched.
    if (touches().size() > 1) {
      if (state() == GestureState::Possible) setState(GestureState::Failed);
      return;
    }
    start_ = last_ = ts.front()->locationInWindow;
    lastTime_ = ts.front()->timestamp;
    velocity_ = {};
  }
  void touchesMoved(const std::vector<Touch*>& ts, const Event& e) override {
    GestureRecognizer::touchesMoved(ts, e);
    auto* sv = static_cast<ScrollView*>(view());
    if (!sv || ts.empty()) return;
    const Touch& t = *ts.front();
    Point p = t.locationInWindow;
    if (state() == GestureState::Possible) {
      Point d = local(*sv, p) - local(*sv, start_);
      if (std::hypot(d.x, d.y) <= kDragSlop) return;
      // Past the slop the choice is final: a drag this view cannot use fails at once instead of
      // waiting for a better direction.
      if (!sv->isScrollEnabled() || !sv->canDragAlong(d) || innerPanActive(t)) {
        setState(GestureState::Failed);
        return;
      }
      // Delegate calls made during the drag could release the last outside reference to the view,
      // so one is held here.
      auto keep = sv->shared_from_this();
      sv->beginDrag();
      // The whole distance since the touch began is applied, slop included, so the content catches
      // up with the finger. velocity_ is still zero, so a lift straight after this gives no fling.
      sv->dragBy(d);
      last_ = p;
      lastTime_ = t.timestamp;
      setState(GestureState::Began);
      return;
    }
    if (state() != GestureState::Began && state() != GestureState::Changed) return;
    Point d = local(*sv, p) - local(*sv, last_);
    // Speed comes from the latest pair of moves: 8 points in 0.016 s is 500 points per second.
    // Moves with equal timestamps keep the earlier speed, which avoids dividing by zero.
    if (t.timestamp > lastTime_) velocity_ = {d.x / (t.timestamp - lastTime_), d.y / (t.timestamp - lastTime_)};
    last_ = p;
    lastTime_ = t.timestamp;
    sv->dragBy(d);
    setState(GestureState::Changed);
  }
  void touchesEnded(const std::vector<Touch*>& ts, const Event& e) override {
    GestureRecognizer::touchesEnded(ts, e);
    auto* sv = static_cast<ScrollView*>(view());
    if (state() == GestureState::Began || state() == GestureState::Changed) {
      setState(GestureState::Ended);
      if (sv) {
        auto keep = sv->shared_from_this();
        // Cleared before endDrag, so the delegate calls made there already see the finger as
        // lifted.
        sv->tracking_ = false;
        sv->endDrag(velocity_);
      }
    } else if (state() == GestureState::Possible) {
      setState(GestureState::Failed);
    }
  }
  void touchesCancelled(const std::vector<Touch*>& ts, const Event& e) override {
    // Read before the base call, which may change the state.
    const bool active = state() == GestureState::Began || state() == GestureState::Changed;
    GestureRecognizer::touchesCancelled(ts, e);
    if (auto* sv = static_cast<ScrollView*>(view()); sv && active) {
      auto keep = sv->shared_from_this();
      sv->tracking_ = false;
      // A cancelled drag ends with no speed: it can still settle on a page or spring back from an
      // edge, but it does not fling.
      sv->endDrag({});
    }
  }

 private:
  // A window point in the scroll view's superview (the frame's space, which scrolling does not move).
  static Point local(const ScrollView& sv, Point windowPoint) {
    return sv.superview() ? sv.superview()->convertPointFrom(windowPoint, nullptr) : windowPoint;
  }
  // An inner scroll view already drags this touch: the outer one leaves it.
  bool innerPanActive(const Touch& t) const {
    for (auto& w : t.recognizers) {
      auto r = w.lock();
      if (!r || r.get() == this) break;  // recognisers run innermost first
      if (dynamic_cast<Pan*>(r.get()) &&
          (r->state() == GestureState::Began || r->state() == GestureState::Changed))
        return true;
    }
    return false;
  }
  Point start_, last_;
  double lastTime_ = 0;
  Point velocity_;
};

std::shared_ptr<ScrollView> ScrollView::create(const Rect& frame) { return std::make_shared<ScrollView>(frame); }

ScrollView::ScrollView(const Rect& frame) : View(frame), pan_(std::make_shared<Pan>()) {
  // The offset is the origin of the bounds, so without clipping, scrolled-out content would paint
  // outside the frame.
  setClipsToBounds(true);
  addGestureRecognizer(pan_);
}

bool ScrollView::canDragAlong(Point d) const {
  Point lo = minimumOffset(), hi = maximumOffset();
  const bool x = hi.x > lo.x || (bounces_ && bounceHorizontal_);
  const bool y = hi.y > lo.y || (bounces_ && bounceVertical_);
  // The longer component picks the axis, and a tie counts as vertical. A mostly vertical drag is
  // refused when only the horizontal axis can move.
  return std::fabs(d.y) >= std::fabs(d.x) ? y : x;
}

bool ScrollView::bouncesHorizontally() const {
  return bounces_ && (maximumOffset().x > minimumOffset().x || bounceHorizontal_);
}

bool ScrollView::bouncesVertically() const {
  return bounces_ && (maximumOffset().y > minimumOffset().y || bounceVertical_);
}

ScrollView::~ScrollView() {
  if (timer_) timer_->invalidate();
  if (animationEnd_) animationEnd_->invalidate();
}

void ScrollView::setContentSize(Size s) {
  contentSize_ = s;
  // Keeps the size at zoom 1: a width of 600 at zoom 2 is stored as 300. A size set from a
  // callback while zooming leaves it alone.
  if (!zooming_) unzoomedSize_ = {s.width / zoom_, s.height / zoom_};
}

// Insets widen the range on both sides; a top inset of 20 lets the offset go down to -20.
Point ScrollView::minimumOffset() const { return {-inset_.left, -inset_.top}; }

Point ScrollView::maximumOffset() const {
  // Content smaller than the view would give a maximum below the minimum. The max() pins both to
  // the same value, as std::clamp requires.
  Size b = bounds().size;
  return {std::max(-inset_.left, contentSize_.width + inset_.right - b.width),
          std::max(-inset_.top, contentSize_.height + inset_.bottom - b.height)};
}

Point ScrollView::clamp(Point p) const {
  Point lo = minimumOffset(), hi = maximumOffset();
  return {std::clamp(p.x, lo.x, hi.x), std::clamp(p.y, lo.y, hi.y)};
}

void ScrollView::notifyDidScroll() {
  offsetChanged();
  if (auto d = delegate()) d->scrollViewDidScroll(*this);
}

// The offset is not clamped here, because the rubber band needs values past the edges. It also
// takes effect at once when animated; the flag only schedules the end notice after
// kAnimationDuration.
void ScrollView::setContentOffset(Point p, bool animated) {
  Rect b = bounds();
  bool moved = b.origin != p;
  b.origin = p;
  setBounds(b);
  if (moved) notifyDidScroll();
  if (!animated) return;
  // A newer animated call replaces the pending notice, so the delegate hears only of the latest.
  if (animationEnd_) animationEnd_->invalidate();
  std::weak_ptr<View> weak = weak_from_this();
  animationEnd_ = fnd::RunLoop::main().performAfter(fnd::Ms(std::lround(kAnimationDuration * 1000)), [weak] {
    auto self = std::static_pointer_cast<ScrollView>(weak.lock());
    if (!self) return;
    self->animationEnd_.reset();
    if (auto d = self->delegate()) d->scrollViewDidEndScrollingAnimation(*self);
  });
}

void ScrollView::setZoomScale(double s, bool) {
  auto d = delegate();
  auto target = d ? d->viewForZoomingInScrollView(*this) : nullptr;
  if (!target) return;
  // The inner max() keeps the limits in order even if maxZoom_ is below minZoom_.
  s = std::clamp(s, minZoom_, std::max(minZoom_, maxZoom_));
  if (s == zoom_) return;
  zooming_ = true;
  zoom_ = s;
  Size natural = target->bounds().size;
  target->setTransform(Transform::scale(s, s));
  // Half the scaled size as centre keeps the scaled view's top left corner at the content origin:
  // 200 by 100 at scale 2 is centred on (200, 100).
  target->setCenter({natural.width * s / 2, natural.height * s / 2});
  contentSize_ = {natural.width * s, natural.height * s};
  d->scrollViewDidZoom(*this);
  // The content size has just changed, so the old offset may now lie out of range.
  setContentOffset(clamp(contentOffset()));
  zooming_ = false;
  d->scrollViewDidEndZooming(*this, target.get(), s);
}

void ScrollView::scrollRectToVisible(const Rect& r, bool animated) {
  Rect visible = bounds();
  Point p = visible.origin;
  // The far edge is handled first and the near edge last, so the near edge wins when r is larger
  // than the view. With 0 to 100 visible and r from 50 to 250, p.x becomes 150 and then 50.
  if (r.maxX() > visible.maxX()) p.x = r.maxX() - visible.width();
  if (r.minX() < p.x) p.x = r.minX();
  if (r.maxY() > visible.maxY()) p.y = r.maxY() - visible.height();
  if (r.minY() < p.y) p.y = r.minY();
  p = clamp(p);
  if (p != visible.origin) setContentOffset(p, animated);
}

void ScrollView::scrollToTop() {
  auto d = delegate();
  if (!scrollsToTop_ || (d && !d->scrollViewShouldScrollToTop(*this))) return;
  // A running deceleration would otherwise move the content away from the top on its next step.
  stopScrolling();
  setContentOffset({contentOffset().x, -inset_.top});
  // The delegate is fetched again because the callbacks above may have replaced it.
  if (auto d2 = delegate()) d2->scrollViewDidScrollToTop(*this);
}

void ScrollView::beginDrag() {
  if (!scrollEnabled_ || dragging_) return;
  stopScrolling();
  dragging_ = true;
  // Paging measures its limit of one page per release from this offset.
  dragStartOffset_ = contentOffset();
  if (auto d = delegate()) d->scrollViewWillBeginDragging(*this);
}

void ScrollView::dragBy(Point fingerDelta) {
  if (!dragging_) return;
  Point now = contentOffset(), lo = minimumOffset(), hi = maximumOffset();
  Point p{dragAxis(now.x, fingerDelta.x, lo.x, hi.x, bouncesHorizontally(), pageWidth()),
          dragAxis(now.y, fingerDelta.y, lo.y, hi.y, bouncesVertically(), pageHeight())};
  if (p != now) setContentOffset(p);
}

// Pages and the rubber band divide by this length, so an empty view counts as 1 point.
double ScrollView::pageWidth() const { return bounds().width() > 0 ? bounds().width() : 1; }
double ScrollView::pageHeight() const { return bounds().height() > 0 ? bounds().height() : 1; }

Point ScrollView::pagedTarget(Point start, Point offset, Point fingerVelocity) const {
  auto axis = [](double startOff, double off, double fingerSpeed, double page, double maxOff) {
    const double startPage = std::round(startOff / page);
    // A fast finger turns a page from where the drag began; a slow one goes to the nearest page.
    // With pages of 320, a start of 320 and an offset of 400, a fast move left gives 640 and a
    // slow release gives 320.
    double target = std::fabs(fingerSpeed) > kPagingFlingSpeed ? startPage + (fingerSpeed < 0 ? 1 : -1)
                                                              : std::round(off / page);
    // One release moves at most one page from where the drag began.
    target = std::clamp(target, startPage - 1, startPage + 1);
    // A partial last page counts as a page: a maximum of 700 over 320 gives page 3, at 960, which
    // the clamp in endDrag brings back to 700. The 1e-9 stops rounding noise from adding a page.
    const double lastPage = std::max(0.0, std::ceil(maxOff / page - 1e-9));
    return std::clamp(target, 0.0, lastPage) * page;
  };
  Point hi = maximumOffset();
  return {axis(start.x, offset.x, fingerVelocity.x, pageWidth(), hi.x),
          axis(start.y, offset.y, fingerVelocity.y, pageHeight(), hi.y)};
}

void ScrollView::endDrag(Point fingerVelocity) {
  if (!dragging_) return;
  dragging_ = false;
  // Holds the view through the delegate calls below, any of which may drop other references to it.
  auto self = shared_from_this();
  Point now = contentOffset();
  if (paging_) {
    Point target = clamp(pagedTarget(dragStartOffset_, now, fingerVelocity));
    // Content already resting on its page needs no animation, and the delegate is told so.
    bool willDecelerate = target != now;
    if (auto d = delegate()) d->scrollViewDidEndDragging(*this, willDecelerate);
    if (!willDecelerate) return;
    decelerating_ = true;
    if (auto d = delegate()) d->scrollViewWillBeginDecelerating(*this);
    animateTo(target, true);
    return;
  }
  if (Point rest = clamp(now); rest != now) {
    // Released past an edge: the content springs back onto it.
    if (auto d = delegate()) d->scrollViewDidEndDragging(*this, true);
    decelerating_ = true;
    if (auto d = delegate()) d->scrollViewWillBeginDecelerating(*this);
    animateTo(rest, true);
    return;
  }
  // The offset runs against the finger: a finger moving at -800 drives the offset at +800.
  velocity_ = {-fingerVelocity.x, -fingerVelocity.y};
  Point lo = minimumOffset(), hi = maximumOffset();
  // Speed towards an edge already reached is lost.
  if ((velocity_.x < 0 && now.x <= lo.x) || (velocity_.x > 0 && now.x >= hi.x)) velocity_.x = 0;
  if ((velocity_.y < 0 && now.y <= lo.y) || (velocity_.y > 0 && now.y >= hi.y)) velocity_.y = 0;
  bool willDecelerate = std::hypot(velocity_.x, velocity_.y) >= kMinimumFlingSpeed;
  if (auto d = delegate()) d->scrollViewDidEndDragging(*this, willDecelerate);
  if (!willDecelerate) return;
  decelerating_ = true;
  if (auto d = delegate()) d->scrollViewWillBeginDecelerating(*this);
  // The target is not used when settling is false; velocity_ alone drives the steps.
  animateTo({}, false);
}

void ScrollView::animateTo(Point target, bool settling) {
  settling_ = settling;
  settleFrom_ = contentOffset();
  settleTo_ = target;
  settleStep_ = 0;
  // Only one timer may drive the offset, so an earlier one is stopped before it is replaced.
  if (timer_) timer_->invalidate();
  std::weak_ptr<View> weak = weak_from_this();
  timer_ = fnd::Timer::schedule(fnd::RunLoop::main(), fnd::Ms(kStepMs), fnd::Ms(kStepMs), [weak](fnd::Timer&) {
    if (auto self = std::static_pointer_cast<ScrollView>(weak.lock())) self->step();
  });
}

void ScrollView::step() {
  auto self = shared_from_this();
  if (settling_) {
    ++settleStep_;
    double t = std::min(1.0, double(settleStep_) / kSettleSteps);
    // Fast at first, then slowing: halfway through the steps, three quarters of the way is
    // covered.
    double ease = 1 - (1 - t) * (1 - t);
    Point p{settleFrom_.x + (settleTo_.x - settleFrom_.x) * ease, settleFrom_.y + (settleTo_.y - settleFrom_.y) * ease};
    // Landing on the exact target avoids a rounding remainder that later comparisons with clamp()
    // would take for an offset past the edge.
    if (t >= 1) p = settleTo_;
    setContentOffset(p);
    if (t >= 1) finishDeceleration();
    return;
  }
  // The rate applies per millisecond, so a step raises it to the 16th power; 0.998 would keep
  // about 0.968 of the speed.
  const double keep = std::pow(decelerationRate_, kStepMs);
  velocity_ = {velocity_.x * keep, velocity_.y * keep};
  Point now = contentOffset();
  Point p = clamp({now.x + velocity_.x * kStepSeconds, now.y + velocity_.y * kStepSeconds});
  // A clamped coordinate differs from the unclamped sum, which shows that the edge was met. Only
  // that axis stops; the other glides on.
  if (p.x != now.x + velocity_.x * kStepSeconds) velocity_.x = 0;  // reached an edge
  if (p.y != now.y + velocity_.y * kStepSeconds) velocity_.y = 0;
  if (p != now) setContentOffset(p);
  if (std::hypot(velocity_.x, velocity_.y) < kStopSpeed) finishDeceleration();
}

void ScrollView::dampDeceleration(double factor) {
  // Settling follows its step count and not velocity_, so there is nothing to damp.
  if (!decelerating_ || settling_) return;
  velocity_ = {velocity_.x * factor, velocity_.y * factor};
}

void ScrollView::finishDeceleration() {
  if (timer_) timer_->invalidate();
  timer_.reset();
  settling_ = false;
  velocity_ = {};
  if (!decelerating_) return;
  // State is cleared before the delegate is told, so a new scroll started from the callback is not
  // undone here.
  decelerating_ = false;
  if (auto d = delegate()) d->scrollViewDidEndDecelerating(*this);
}

// Ends the same motion as finishDeceleration but without telling the delegate.
void ScrollView::stopScrolling() {
  if (timer_) timer_->invalidate();
  timer_.reset();
  settling_ = false;
  velocity_ = {};
  decelerating_ = false;
}

void ScrollView::touchesBegan(const std::vector<Touch*>& touches, const Event&) {
  if (touches.empty()) return;
  // Whether content was moving must be noted before stopScrolling() clears decelerating_, or the
  // touch would count as a tap.
  tracking_ = true;
  // A touch that stops a moving content is not a tap on it.
  stoppedScroll_ = decelerating_;
  // Content springing back from past an edge goes on unless the finger drags it.
  if (clamp(contentOffset()) == contentOffset()) stopScrolling();
  // The window point does not shift when the content scrolls, so it measures the finger's travel;
  // the view point says what was touched.
  touchStartInWindow_ = touches.front()->locationInWindow;
  touchStart_ = touches.front()->locationInView(this);
  if (!stoppedScroll_) touchDown(touchStart_);
}

// Calls no base version, so moves are not passed to the next responder; Pan does the dragging.
void ScrollView::touchesMoved(const std::vector<Touch*>&, const Event&) {}

void ScrollView::touchesEnded(const std::vector<Touch*>& touches, const Event&) {
  tracking_ = false;
  // A touch that stopped the content had no touchDown, so it gets no touchUp, drag or tap either.
  if (touches.empty() || stoppedScroll_) return;
  touchUp();
  const Touch& touch = *touches.front();
  const Point moved = touch.locationInWindow - touchStartInWindow_;
  // Travel beyond the slop can still end here when the pan refused the drag; it is reported as a
  // drag, not a tap.
  if (std::hypot(moved.x, moved.y) > kDragSlop)
    dragged(touchStart_, touch.locationInView(this), touch);
  else
    tapped(touch.locationInView(this), touch);
}

void ScrollView::touchesCancelled(const std::vector<Touch*>&, const Event&) {
  // A drag took the touch: the finger still tracks until it lifts.
  touchUp();
}

}  // namespace ui
