// Gesture recognisers attached to views: they see a view's touches before
// the view does, and once recognised may cancel the view's touches. Long
// press and swipe. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "ui/event.h"
#include "ui/geometry.h"

namespace fnd { class Timer; }

namespace ui {

class View;

enum class GestureState { Possible, Began, Changed, Ended, Cancelled, Failed };
inline constexpr GestureState kGestureRecognized = GestureState::Ended;

class GestureRecognizer : public std::enable_shared_from_this<GestureRecognizer> {
 public:
  using Action = std::function<void(GestureRecognizer&)>;
  virtual ~GestureRecognizer();

  // The action runs on Began, Changed, Ended and Cancelled while the target
  // is alive; a released target is never called (and its entry is dropped).
  void addTarget(std::weak_ptr<void> target, Action action);
  template <class T>
  void addTarget(const std::shared_ptr<T>& target, void (T::*method)(GestureRecognizer&)) {
    std::weak_ptr<T> weak = target;
    addTarget(std::weak_ptr<void>(target), [weak, method](GestureRecognizer& g) {
      if (auto t = weak.lock()) ((*t).*method)(g);
    });
  }
  void removeTarget(const void* target);

  GestureState state() const { return state_; }
  View* view() const { return view_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool e);
  // When true (the default), recognition sends touchesCancelled to the view
  // for the touches taken, and the view hears nothing more of them.
  bool cancelsTouchesInView() const { return cancelsTouches_; }
  void setCancelsTouchesInView(bool c) { cancelsTouches_ = c; }
  // The centroid of the tracked touches (or where the last one ended).
  Point locationInView(const View* view) const;

  // Called by the window with the recogniser's touches.
  virtual void touchesBegan(const std::vector<Touch*>& touches, const Event& event);
  virtual void touchesMoved(const std::vector<Touch*>& touches, const Event& event);
  virtual void touchesEnded(const std::vector<Touch*>& touches, const Event& event);
  virtual void touchesCancelled(const std::vector<Touch*>& touches, const Event& event);
  // Back to Possible with no touches; subclasses clear their own state too.
  virtual void reset();

  // Window and view bookkeeping.
  void attachTo(View* view) { view_ = view; }
  void forgetTouch(Touch* touch);
  bool isTracking() const { return !touches_.empty(); }

 protected:
  GestureRecognizer() = default;
  // Moves to a state; sends the actions and cancels the view's touches as
  // the state calls for.
  void setState(GestureState s);
  const std::vector<Touch*>& touches() const { return touches_; }

 private:
  struct Target {
    std::weak_ptr<void> target;
    Action action;
  };
  std::vector<Target> targets_;
  std::vector<Touch*> touches_;  // owned by the window; dropped when they end
  View* view_ = nullptr;
  GestureState state_ = GestureState::Possible;
  bool enabled_ = true;
  bool cancelsTouches_ = true;
  Point lastLocation_;
};

// Recognised when a touch stays down for minimumPressDuration without moving
// more than allowableMovement; then Changed on moves and Ended on release.
class LongPressGestureRecognizer : public GestureRecognizer {
 public:
  static std::shared_ptr<LongPressGestureRecognizer> create();
  ~LongPressGestureRecognizer() override;
  double minimumPressDuration = 0.5;  // seconds
  double allowableMovement = 10;      // points

  void touchesBegan(const std::vector<Touch*>& touches, const Event& event) override;
  void touchesMoved(const std::vector<Touch*>& touches, const Event& event) override;
  void touchesEnded(const std::vector<Touch*>& touches, const Event& event) override;
  void touchesCancelled(const std::vector<Touch*>& touches, const Event& event) override;
  void reset() override;

 private:
  void fire();
  std::shared_ptr<fnd::Timer> timer_;
  Point start_;
};

enum SwipeDirection : unsigned { kSwipeRight = 1, kSwipeLeft = 2, kSwipeUp = 4, kSwipeDown = 8 };

// Recognised (discrete) when one touch travels minimumDistance in one of the
// permitted directions within maximumDuration while staying within
// maximumDeviation of the straight line.
class SwipeGestureRecognizer : public GestureRecognizer {
 public:
  static std::shared_ptr<SwipeGestureRecognizer> create(unsigned directions = kSwipeRight);
  unsigned direction = kSwipeRight;
  double minimumDistance = 50;
  double maximumDeviation = 30;
  double maximumDuration = 0.5;

  void touchesBegan(const std::vector<Touch*>& touches, const Event& event) override;
  void touchesMoved(const std::vector<Touch*>& touches, const Event& event) override;
  void touchesEnded(const std::vector<Touch*>& touches, const Event& event) override;
  // The direction that was recognised (one bit).
  unsigned recognizedDirection() const { return recognized_; }
  void reset() override;

 private:
  Point start_;
  double startTime_ = 0;
  unsigned recognized_ = 0;
};

}  // namespace ui
