// Window: touch dispatch through recognisers to views, first responder and
// deferred layout.
#include "ui/window.h"

#include "fnd/notification.h"

#include <algorithm>
#include <cmath>

#include "fnd/clock.h"
#include "fnd/run_loop.h"
#include "ui/application.h"
#include "ui/device.h"
#include "ui/gesture_recognizer.h"

namespace ui {

namespace {

// Turns touches into events, hands them to the application, and delivers them to gesture
// recognisers before the hit view. The window owns each Touch from beginTouch until endTouch or
// cancelTouch; callers hold only its id. The Began event fixes the view and recognisers that a
// touch keeps from then on, and cancelTouchesInView cuts the view off while the recognisers go on
// receiving. The window also holds the first responder and folds layout requests into one run loop
// callback.
double nowSeconds() { return static_cast<double>(fnd::Clock::monotonicMs()) / 1000.0; }

// Repeated taps count up when they land this close in time and space.
constexpr double kTapInterval = 0.35;
constexpr double kTapDistance = 20;

}  // namespace

Point Touch::locationInView(const View* v) const {
  return v ? v->convertPointFrom(locationInWindow, nullptr) : locationInWindow;
}

Point Touch::previousLocationInView(const View* v) const {
  return v ? v->convertPointFrom(previousLocationInWindow, nullptr) : previousLocationInWindow;
}

// An empty frame means the main screen's bounds. Registration needs an owning shared_ptr, which
// does not exist yet inside the constructor.
std::shared_ptr<Window> Window::create(const Rect& frame) {
  auto w = std::make_shared<Window>(frame.isEmpty() ? Screen::main().bounds() : frame);
  Application::shared().registerWindow(w);
  return w;
}

Window::Window(const Rect& frame) : View(frame) {
  isWindow_ = true;
  // setRootViewController reads this flag, so a controller installed before the window is shown
  // gets no appearance calls from it.
  setHidden(true);
}

Window::~Window() {
  *alive_ = false;
  // Touches die with the window: recognisers must not keep pointers to them.
  for (auto& a : touches_)
    for (auto& w : a.touch->recognizers)
      if (auto r = w.lock()) r->forgetTouch(a.touch.get());
}

void Window::makeKeyAndVisible() {
  setHidden(false);
  Application::shared().setKeyWindow(std::static_pointer_cast<Window>(shared_from_this()));
}

bool Window::isKeyWindow() const { return Application::shared().keyWindow().get() == this; }

// The pointer aims into touches_ and can go stale when the vector grows or shrinks; the Touch
// itself sits on the heap and does not move. Null for an id that is unknown or already removed.
Window::ActiveTouch* Window::find(int id) {
  for (auto& t : touches_)
    if (t.id == id) return &t;
  return nullptr;
}

void Window::dispatch(Touch& t, TouchPhase phase, Point p) {
  const double now = nowSeconds();
  // A new touch has no earlier point, so both start equal: Began at x 10, then Moved to 14, gives
  // previous 10 and current 14.
  t.previousLocationInWindow = phase == TouchPhase::Began ? p : t.locationInWindow;
  t.locationInWindow = p;
  t.phase = phase;
  t.timestamp = now;
  Event e;
  e.timestamp = now;
  e.touches = {&t};
  e.window = std::static_pointer_cast<Window>(shared_from_this());
  Application::shared().sendEvent(e);
}

int Window::beginTouch(Point p) {
  auto self = shared_from_this();
  const double now = nowSeconds();
  auto touch = std::make_unique<Touch>();
  // Measured from the end of the last touch to the start of this one: an end at 5.0 s and a nearby
  // start at 5.2 s raise a count of 1 to 2, while a start at 5.5 s goes back to 1.
  bool repeat = lastTapTime_ >= 0 && now - lastTapTime_ <= kTapInterval &&
                std::hypot(p.x - lastTapPoint_.x, p.y - lastTapPoint_.y) <= kTapDistance;
  touch->tapCount = repeat ? lastTapCount_ + 1 : 1;
  int id = nextTouchId_++;
  Touch& t = *touch;
  touches_.push_back({id, std::move(touch)});
  dispatch(t, TouchPhase::Began, p);
  return id;
}

void Window::moveTouch(int id, Point p) {
  auto self = shared_from_this();
  if (ActiveTouch* a = find(id)) dispatch(*a->touch, TouchPhase::Moved, p);
}

void Window::endTouch(int id) {
  auto self = shared_from_this();
  ActiveTouch* a = find(id);
  if (!a) return;
  Touch& t = *a->touch;
  lastTapPoint_ = t.locationInWindow;
  lastTapTime_ = nowSeconds();
  lastTapCount_ = t.tapCount;
  dispatch(t, TouchPhase::Ended, t.locationInWindow);
  // Searches by id again, because handlers run by dispatch may have changed touches_ and left the
  // pointer a stale.
  touches_.erase(std::remove_if(touches_.begin(), touches_.end(), [id](auto& x) { return x.id == id; }), touches_.end());
}

void Window::cancelTouch(int id) {
  auto self = shared_from_this();
  ActiveTouch* a = find(id);
  if (!a) return;
  dispatch(*a->touch, TouchPhase::Cancelled, a->touch->locationInWindow);
  touches_.erase(std::remove_if(touches_.begin(), touches_.end(), [id](auto& x) { return x.id == id; }), touches_.end());
}

void Window::sendEvent(Event& event) {
  auto self = shared_from_this();
  for (Touch* t : event.touches) {
    if (t->phase != TouchPhase::Began || !t->view.expired()) continue;
    // Pending layout is settled first, so the hit test sees current frames.
    layoutIfNeeded();
    auto hit = hitTest(t->locationInWindow, &event);
    t->view = hit;
    t->window = std::static_pointer_cast<Window>(self);
    // Walks outwards from the hit view, so inner recognisers come first. One that is disabled now
    // stays out for the rest of this touch.
    for (View* v = hit.get(); v; v = v->superview())
      for (auto& r : v->gestureRecognizers())
        if (r->isEnabled()) t->recognizers.push_back(r);
  }

  // Recognisers first, each once per event with its touches.
  std::vector<std::shared_ptr<GestureRecognizer>> recognizers;
  for (Touch* t : event.touches)
    for (auto& w : t->recognizers)
      if (auto r = w.lock(); r && std::find(recognizers.begin(), recognizers.end(), r) == recognizers.end())
        recognizers.push_back(r);
  for (auto& r : recognizers) {
    std::vector<Touch*> mine;
    for (Touch* t : event.touches)
      for (auto& w : t->recognizers)
        if (w.lock() == r) mine.push_back(t);
    if (mine.empty()) continue;
    switch (mine.front()->phase) {
      case TouchPhase::Began: r->touchesBegan(mine, event); break;
      case TouchPhase::Moved:
      case TouchPhase::Stationary: r->touchesMoved(mine, event); break;
      case TouchPhase::Ended: r->touchesEnded(mine, event); break;
      case TouchPhase::Cancelled: r->touchesCancelled(mine, event); break;
    }
  }

  // Then the views, unless a recogniser took the touch.
  for (Touch* t : event.touches) {
    // A recogniser may have caused cancelledForView to be set during the loop above, in which case
    // the view misses this very event too.
    auto view = t->view.lock();
    if (!view || t->cancelledForView) continue;
    std::vector<Touch*> one{t};
    switch (t->phase) {
      case TouchPhase::Began: view->touchesBegan(one, event); break;
      case TouchPhase::Moved:
      case TouchPhase::Stationary: view->touchesMoved(one, event); break;
      case TouchPhase::Ended: view->touchesEnded(one, event); break;
      case TouchPhase::Cancelled: view->touchesCancelled(one, event); break;
    }
  }

  for (Touch* t : event.touches)
    if (t->phase == TouchPhase::Ended || t->phase == TouchPhase::Cancelled)
      for (auto& w : t->recognizers)
        if (auto r = w.lock()) r->forgetTouch(t);
}

void Window::cancelTouchesInView(const std::vector<Touch*>& touches) {
  for (Touch* t : touches) {
    if (t->cancelledForView) continue;
    t->cancelledForView = true;
    auto view = t->view.lock();
    if (!view) continue;
    Event e;
    e.timestamp = nowSeconds();
    e.touches = {t};
    e.window = std::static_pointer_cast<Window>(shared_from_this());
    // Only the view should see Cancelled. sendEvent may still be working with this touch, and a
    // Moved touch left as Cancelled would be forgotten by its recognisers while still down.
    TouchPhase phase = t->phase;
    t->phase = TouchPhase::Cancelled;
    view->touchesCancelled({t}, e);
    t->phase = phase;
  }
}

bool Window::makeFirstResponder(Responder* r) {
  if (firstResponder_ == r) return true;
  if (firstResponder_ && !firstResponder_->canResignFirstResponder()) return false;
  Responder* old = firstResponder_;
  // Set before the old responder resigns: if that calls clearFirstResponder with itself, the
  // comparison fails and the new one stays.
  firstResponder_ = r;
  if (old) old->resignFirstResponder();
  return true;
}

void Window::clearFirstResponder(Responder* r) {
  if (firstResponder_ == r) firstResponder_ = nullptr;
}

void Window::scheduleLayout() {
  if (layoutScheduled_) return;
  layoutScheduled_ = true;
  std::weak_ptr<View> weak = weak_from_this();
  fnd::RunLoop::main().perform([weak] {
    if (auto w = std::static_pointer_cast<Window>(weak.lock())) {
      // Cleared before the layout, so a request made during it queues another pass instead of
      // being dropped.
      w->layoutScheduled_ = false;
      w->layoutIfNeeded();
    }
  });
}

void Window::motionEnded(const Event& event) {
  if (event.type == Event::Type::Motion) fnd::NotificationCenter::defaultCenter().post(kWindowShakeNotification, this);
}

}  // namespace ui
