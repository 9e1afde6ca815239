// Scroll view: a view whose bounds origin is the content offset over a
// content of its own size, with insets, paging and zoom. Its pan recogniser
// sees every touch on it or its content first: a finger that moves past a
// small slop along a scrollable axis becomes a drag and the content's views
// get touchesCancelled (a button under the finger does not fire). While
// dragged, a bouncing scroll view follows the finger past its edges on a
// rubber band (less the farther out) and springs back when released. A drag
// that ends with speed decelerates (or, paged, settles on a page) on the
// main run loop in steps of 1/60 s, so tests drive it in virtual time.
// Main thread.
#pragma once

#include <memory>

#include "fnd/run_loop.h"
#include "ui/gesture_recognizer.h"
#include "ui/view.h"

namespace ui {

class ScrollView;

// Every callback is optional. The scroll view holds its delegate weakly.
class ScrollViewDelegate {
 public:
  virtual ~ScrollViewDelegate() = default;
  virtual void scrollViewDidScroll(ScrollView& /*sv*/) {}
  virtual void scrollViewWillBeginDragging(ScrollView& /*sv*/) {}
  virtual void scrollViewDidEndDragging(ScrollView& /*sv*/, bool /*willDecelerate*/) {}
  virtual void scrollViewWillBeginDecelerating(ScrollView& /*sv*/) {}
  virtual void scrollViewDidEndDecelerating(ScrollView& /*sv*/) {}
  virtual void scrollViewDidEndScrollingAnimation(ScrollView& /*sv*/) {}
  virtual bool scrollViewShouldScrollToTop(ScrollView& /*sv*/) { return true; }
  virtual void scrollViewDidScrollToTop(ScrollView& /*sv*/) {}
  // The view that zooming scales; none means the scroll view does not zoom.
  virtual std::shared_ptr<View> viewForZoomingInScrollView(ScrollView& /*sv*/) { return nullptr; }
  virtual void scrollViewDidZoom(ScrollView& /*sv*/) {}
  virtual void scrollViewDidEndZooming(ScrollView& /*sv*/, View* /*view*/, double /*scale*/) {}
};

class ScrollView : public View {
 public:
  // Below this speed (points per second) a drag ends without decelerating.
  static constexpr double kMinimumFlingSpeed = 50;
  // Paged: a release faster than this moves one page in its direction.
  static constexpr double kPagingFlingSpeed = 300;
  // Deceleration: the speed is multiplied by this per millisecond.
  static constexpr double kDecelerationRate = 0.998;
  // Touches that move less than this stay taps.
  static constexpr double kDragSlop = 10;
  // Duration of animated offset changes and page settling.
  static constexpr double kAnimationDuration = 0.3;

  static std::shared_ptr<ScrollView> create(const Rect& frame = {});
  explicit ScrollView(const Rect& frame = {});
  ~ScrollView() override;

  void setDelegate(std::weak_ptr<ScrollViewDelegate> d) { delegate_ = std::move(d); }
  std::shared_ptr<ScrollViewDelegate> delegate() const { return delegate_.lock(); }

  Size contentSize() const { return contentSize_; }
  void setContentSize(Size s);
  Point contentOffset() const { return bounds().origin; }
  // Plain: moves at once and reports didScroll. Animated: moves at once too,
  // then reports did-end-scrolling-animation after the animation's time.
  void setContentOffset(Point p, bool animated = false);
  EdgeInsets contentInset() const { return inset_; }
  void setContentInset(EdgeInsets e) { inset_ = e; }
  // The offsets the content can rest at (inset included).
  Point minimumOffset() const;
  Point maximumOffset() const;

  bool isScrollEnabled() const { return scrollEnabled_; }
  void setScrollEnabled(bool e) { scrollEnabled_ = e; }
  // Bouncing: a drag may pull the content past the edges of an axis that
  // scrolls (or that always bounces); off, the content stops at the edges.
  bool bounces() const { return bounces_; }
  void setBounces(bool b) { bounces_ = b; }
  bool alwaysBounceVertical() const { return bounceVertical_; }
  void setAlwaysBounceVertical(bool b) { bounceVertical_ = b; }
  bool alwaysBounceHorizontal() const { return bounceHorizontal_; }
  void setAlwaysBounceHorizontal(bool b) { bounceHorizontal_ = b; }
  bool showsVerticalScrollIndicator() const { return showsVertical_; }
  void setShowsVerticalScrollIndicator(bool s) { showsVertical_ = s; }
  bool showsHorizontalScrollIndicator() const { return showsHorizontal_; }
  void setShowsHorizontalScrollIndicator(bool s) { showsHorizontal_ = s; }
  bool isPagingEnabled() const { return paging_; }
  void setPagingEnabled(bool p) { paging_ = p; }
  bool scrollsToTop() const { return scrollsToTop_; }
  void setScrollsToTop(bool s) { scrollsToTop_ = s; }
  // Speed kept per millisecond while decelerating (kDecelerationRate by default).
  double decelerationRate() const { return decelerationRate_; }
  void setDecelerationRate(double r) { decelerationRate_ = r; }

  // Zoom: the scale is kept within [minimum, maximum]; the delegate's view
  // for zooming is scaled and the content size follows it.
  double minimumZoomScale() const { return minZoom_; }
  void setMinimumZoomScale(double s) { minZoom_ = s; }
  double maximumZoomScale() const { return maxZoom_; }
  void setMaximumZoomScale(double s) { maxZoom_ = s; }
  double zoomScale() const { return zoom_; }
  void setZoomScale(double s, bool animated = false);
  bool isZooming() const { return zooming_; }

  bool isTracking() const { return tracking_; }
  bool isDragging() const { return dragging_; }
  bool isDecelerating() const { return decelerating_; }

  // Scrolls the least that makes r (content coordinates) visible.
  void scrollRectToVisible(const Rect& r, bool animated);
  // The status-bar tap: to the top when allowed, then did-scroll-to-top.
  void scrollToTop();

  // The drag, as touches (or a host's wheel) make it: begin, move by
  // deltas of the finger (content moves the opposite way), end with the
  // finger's velocity in points per second.
  void beginDrag();
  void dragBy(Point fingerDelta);
  void endDrag(Point fingerVelocity);
  // Stops a deceleration or settle where it is.
  void stopScrolling();
  // Where a paged release settles: the page offset the platform picks for
  // the offset the drag started from, the offset now and the finger's velocity.
  Point pagedTarget(Point startOffset, Point offset, Point fingerVelocity) const;

  // The recogniser that turns moving fingers into drags.
  const std::shared_ptr<GestureRecognizer>& panGestureRecognizer() const { return pan_; }

  // Touches that reach the scroll view itself (directly or passed up from
  // its content) and are not taken by a drag end as taps: tapped(); or, when
  // the finger lifted farther than the slop from where it went down (along
  // an axis the content does not scroll), as dragged().
  void touchesBegan(const std::vector<Touch*>& touches, const Event& event) override;
  void touchesMoved(const std::vector<Touch*>& touches, const Event& event) override;
  void touchesEnded(const std::vector<Touch*>& touches, const Event& event) override;
  void touchesCancelled(const std::vector<Touch*>& touches, const Event& event) override;

 protected:
  // A touch that began and ended without dragging, at p (content coordinates).
  virtual void tapped(Point /*p*/, const Touch& /*touch*/) {}
  // A touch that moved past the slop without dragging the content, from
  // where it went down to where it lifted (content coordinates). By default
  // it ends as a tap where it lifted.
  virtual void dragged(Point /*from*/, Point to, const Touch& touch) { tapped(to, touch); }
  // A touch went down or was given up (for highlighting in subclasses).
  virtual void touchDown(Point /*p*/) {}
  virtual void touchUp() {}
  // Called after every change of the offset, before the delegate hears of it.
  virtual void offsetChanged() {}
  void notifyDidScroll();
  // Multiplies the speed of a running deceleration by `factor`, so that it
  // stops sooner; a paged settle, or no deceleration, is left alone.
  void dampDeceleration(double factor);

 private:
  Point clamp(Point p) const;
  void step();
  void animateTo(Point target, bool settling);
  void finishDeceleration();
  double pageWidth() const;
  double pageHeight() const;

  class Pan;
  friend class Pan;
  // Whether a finger moving by d may start a drag (along an axis that scrolls).
  bool canDragAlong(Point d) const;
  // Whether a drag may pull the content past the edges along each axis.
  bool bouncesHorizontally() const;
  bool bouncesVertically() const;

  std::shared_ptr<GestureRecognizer> pan_;
  std::weak_ptr<ScrollViewDelegate> delegate_;
  Size contentSize_;
  EdgeInsets inset_;
  bool scrollEnabled_ = true;
  bool bounces_ = true;
  bool bounceVertical_ = false;
  bool bounceHorizontal_ = false;
  bool showsVertical_ = true;
  bool showsHorizontal_ = true;
  bool paging_ = false;
  bool scrollsToTop_ = true;
  double decelerationRate_ = kDecelerationRate;
  double minZoom_ = 1, maxZoom_ = 1, zoom_ = 1;
  bool zooming_ = false;
  Size unzoomedSize_;

  bool tracking_ = false;
  bool dragging_ = false;
  bool decelerating_ = false;
  Point dragStartOffset_;
  bool stoppedScroll_ = false;
  // Where the touch now on the scroll view went down: in the window, and
  // in content coordinates.
  Point touchStartInWindow_, touchStart_;
  Point velocity_;  // content velocity in points per second while decelerating
  // Settling: a straight move from settleFrom_ to settleTo_.
  bool settling_ = false;
  Point settleFrom_, settleTo_;
  int settleStep_ = 0;
  std::shared_ptr<fnd::Timer> timer_;
  std::shared_ptr<fnd::Timer> animationEnd_;
};

}  // namespace ui
