// The window: root of a view tree, with the screen's size. It turns touch
// events into hit-tested deliveries to gesture recognisers and views, keeps
// the first responder, and lays out its tree at the end of a run-loop turn.
// Main thread.
#pragma once

#include <memory>
#include <vector>

#include "fnd/notification.h"
#include "ui/device.h"
#include "ui/view.h"

namespace ui {

class ViewController;

// Posted through the default notification centre, with the window as sender,
// when a shake reaches the end of the responder chain (no responder took it):
// screens that are not responders listen for it while they show.
inline constexpr const char* kWindowShakeNotification = "WindowShakeNotification";

class Window : public View {
 public:
  // A window of the given frame (the screen's bounds when empty), registered
  // with the application.
  static std::shared_ptr<Window> create(const Rect& frame = {});
  explicit Window(const Rect& frame);
  ~Window() override;
  // The end of the responder chain: a shake nobody took is posted.
  void motionEnded(const Event& event) override;

  // Shows the window and makes it the application's key window.
  void makeKeyAndVisible();
  bool isKeyWindow() const;

  // Delivers an event: touches that begin are hit-tested and remember their
  // view and that view's (and its ancestors') recognisers; recognisers get
  // each touch first, then the view unless a recogniser cancelled it.
  virtual void sendEvent(Event& event);

  // Touch sources (the test driver, a live host). Each call makes one event
  // with the touch in the given phase and sends it through the application.
  // begin returns the touch's id for the later calls.
  int beginTouch(Point windowPoint);
  void moveTouch(int id, Point windowPoint);
  void endTouch(int id);
  void cancelTouch(int id);
  size_t activeTouches() const { return touches_.size(); }

  // A recogniser took these touches: their views get touchesCancelled now.
  void cancelTouchesInView(const std::vector<Touch*>& touches);

  Responder* firstResponder() const { return firstResponder_; }
  bool makeFirstResponder(Responder* r);
  void clearFirstResponder(Responder* r);

  // Lays out the tree on the next turn of the main run loop (once per turn).
  void scheduleLayout();

  // The root controller: its view fills the application frame in the
  // interface's orientation. Setting it on a visible window sends the
  // appearance callbacks; the window then follows device rotations.
  std::shared_ptr<ViewController> rootViewController() const { return root_; }
  void setRootViewController(std::shared_ptr<ViewController> vc);
  // Gives a controller's view the frame, bounds and turn of the current
  // interface orientation (full screen when it wants full-screen layout).
  void placeControllerView(ViewController& vc);
  // The controller on top: the root, or the last one it (or its modal) presents.
  std::shared_ptr<ViewController> topViewController() const;
  // Turns the interface: the top controller is asked, then the root and the
  // presented controllers hear will-rotate, the status bar turns, the views
  // are placed again (their subviews autoresize), and they hear did-rotate.
  // False when refused or unchanged.
  bool rotateTo(InterfaceOrientation o);
  // The same turn for a window without a root controller, whose shown
  // screen (its first subview) is `shown`'s view: `shown` and what it
  // presents take the root's part. False when refused or unchanged.
  bool rotateShownTo(const std::shared_ptr<ViewController>& shown, InterfaceOrientation o);

 private:
  struct ActiveTouch {
    int id;
    std::unique_ptr<Touch> touch;
  };
  void dispatch(Touch& touch, TouchPhase phase, Point p);
  ActiveTouch* find(int id);

  std::vector<ActiveTouch> touches_;
  int nextTouchId_ = 1;
  Responder* firstResponder_ = nullptr;
  std::shared_ptr<ViewController> root_;
  fnd::ObserverHandle orientationObserver_;
  bool observingOrientation_ = false;
  bool layoutScheduled_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Repeated taps: where and when the last touch ended, and its count.
  Point lastTapPoint_;
  double lastTapTime_ = -1;
  int lastTapCount_ = 0;
};

}  // namespace ui
