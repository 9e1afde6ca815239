// The keyboard's frames and its show and hide notifications.
#include "ui/keyboard.h"

#include <cmath>

#include "ui/application.h"
#include "ui/keyboard_view.h"
#include "ui/window.h"

namespace ui {

// Null when the notification carries no object or one of another type, so callers must test the
// result.
const KeyboardInfo* KeyboardInfo::of(const fnd::Notification& n) {
  return dynamic_cast<const KeyboardInfo*>(n.object.get());
}

Keyboard& Keyboard::shared() {
  static Keyboard keyboard;
  return keyboard;
}

Size Keyboard::sizeFor(Idiom idiom, InterfaceOrientation o) {
  bool landscape = isLandscape(o);
  if (idiom == Idiom::Pad) return landscape ? Size{1024, 352} : Size{768, 264};
  return landscape ? Size{480, 162} : Size{320, 216};
}

// The result is in the portrait screen's coordinates whatever the orientation, so landscape swaps
// width and height. On a 320 by 480 phone, LandscapeRight takes the size 480 by 162 and gives x
// 158, y 0, width 162, height 480.
Rect Keyboard::frameFor(Idiom idiom, InterfaceOrientation o, Size screen) {
  Size s = sizeFor(idiom, o);
  switch (o) {
    case InterfaceOrientation::Portrait: return Rect(0, screen.height - s.height, s.width, s.height);
    case InterfaceOrientation::PortraitUpsideDown: return Rect(0, 0, s.width, s.height);
    // In landscape the keyboard's long side runs along the portrait screen's height.
    case InterfaceOrientation::LandscapeRight: return Rect(screen.width - s.height, 0, s.height, s.width);
    case InterfaceOrientation::LandscapeLeft: return Rect(0, 0, s.height, s.width);
  }
  return {};
}

Rect Keyboard::currentFrame() {
  return frameFor(Device::current().idiom(), Application::shared().statusBarOrientation(), Screen::main().bounds().size);
}

namespace {

// The frame slid just past the edge it rests on.
Rect offscreen(const Rect& shown, InterfaceOrientation o) {
  switch (o) {
    case InterfaceOrientation::Portrait: return shown.offsetBy(0, shown.height());
    case InterfaceOrientation::PortraitUpsideDown: return shown.offsetBy(0, -shown.height());
    case InterfaceOrientation::LandscapeRight: return shown.offsetBy(shown.width(), 0);
    case InterfaceOrientation::LandscapeLeft: return shown.offsetBy(-shown.width(), 0);
  }
  return shown;
}

}  // namespace

void Keyboard::post(const char* name, Rect begin, Rect end) {
  fnd::NotificationCenter::defaultCenter().post(name, this, {},
                                                std::make_shared<KeyboardInfo>(begin, end, kAnimationDuration));
}

// Detaches first, so this keyboard has one view at most. A null window means the key window; when
// there is none either, no view is made, but show() still posts its notifications.
void Keyboard::attach(Window* window) {
  detach();
  if (!window) window = Application::shared().keyWindow().get();
  if (!window) return;
  const InterfaceOrientation o = Application::shared().statusBarOrientation();
  auto view = KeyboardView::create(sizeFor(Device::current().idiom(), o));
  const Rect frame = currentFrame();
  // Placed by its centre because the view keeps its unturned size, while the frame has its sides
  // swapped in landscape. For the 158, 0, 162, 480 frame the centre is 239, 240.
  view->setCenter(Point{frame.midX(), frame.midY()});
  // Turned with the interface: its long side along the landscape bottom edge.
  if (const double turn = interfaceTurn(o); turn != 0) view->setTransform(Transform::rotation(turn));
  window->addSubview(view);
  // Held weakly: the window's view tree owns the view, and detach() copes with one that has
  // already gone.
  view_ = view;
}

void Keyboard::detach() {
  if (auto view = view_.lock()) view->removeFromSuperview();
  view_.reset();
}

void Keyboard::show(Window* window) {
  if (visible_) return;
  // Set before anything is posted, so a handler that calls show() again returns at once.
  visible_ = true;
  attach(window);
  InterfaceOrientation o = Application::shared().statusBarOrientation();
  Rect end = currentFrame(), begin = offscreen(end, o);
  // Drops the "did hide" still waiting from a recent hide(), which would otherwise arrive after
  // this show has begun.
  if (pending_) pending_->invalidate();
  post(kKeyboardWillShowNotification, begin, end);
  // The frames are captured by value, so the "did" notification reports the same ones as the
  // "will" even if the interface turns in between.
  pending_ = fnd::RunLoop::main().performAfter(fnd::Ms(std::lround(kAnimationDuration * 1000)), [this, begin, end] {
    pending_.reset();
    post(kKeyboardDidShowNotification, begin, end);
  });
}

void Keyboard::hide() {
  if (!visible_) return;
  visible_ = false;
  // The view goes at once, before the notifications; the frames they carry still describe a slide
  // off the edge.
  detach();
  InterfaceOrientation o = Application::shared().statusBarOrientation();
  Rect begin = currentFrame(), end = offscreen(begin, o);
  if (pending_) pending_->invalidate();
  post(kKeyboardWillHideNotification, begin, end);
  pending_ = fnd::RunLoop::main().performAfter(fnd::Ms(std::lround(kAnimationDuration * 1000)), [this, begin, end] {
    pending_.reset();
    post(kKeyboardDidHideNotification, begin, end);
  });
}

// Posts nothing, and cancels a waiting "did" notification so that it cannot fire into the next
// test.
void Keyboard::resetForTesting() {
  detach();
  if (pending_) pending_->invalidate();
  pending_.reset();
  visible_ = false;
}

}  // namespace ui
