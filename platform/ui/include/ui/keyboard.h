// The on-screen keyboard as a source of visibility notifications: will-show
// and will-hide are posted at once, did-show and did-hide after the
// slide's duration on the main run loop, each with the keyboard's begin and
// end frames in window (portrait screen) coordinates. The keyboard's size
// follows the idiom and the status-bar orientation. While it shows it is
// drawn as a KeyboardView in the window being edited. Main thread.
#pragma once

#include <memory>

#include "fnd/notification.h"
#include "fnd/object.h"
#include "fnd/run_loop.h"
#include "ui/device.h"
#include "ui/geometry.h"

namespace ui {

class KeyboardView;
class Window;

// Posted through the default notification centre with the keyboard as sender
// and a KeyboardInfo as the object.
inline constexpr const char* kKeyboardWillShowNotification = "KeyboardWillShowNotification";
inline constexpr const char* kKeyboardDidShowNotification = "KeyboardDidShowNotification";
inline constexpr const char* kKeyboardWillHideNotification = "KeyboardWillHideNotification";
inline constexpr const char* kKeyboardDidHideNotification = "KeyboardDidHideNotification";

// The payload of the keyboard notifications.
class KeyboardInfo : public fnd::Object {
 public:
  KeyboardInfo(Rect begin, Rect end, double duration) : beginFrame(begin), endFrame(end), animationDuration(duration) {}
  // The notification's info, or null when it carries none.
  static const KeyboardInfo* of(const fnd::Notification& n);
  const Rect beginFrame;
  const Rect endFrame;
  const double animationDuration;
};

class Keyboard {
 public:
  // The slide's duration in seconds.
  static constexpr double kAnimationDuration = 0.3;

  static Keyboard& shared();

  // Phone 320x216 (portrait) or 480x162 (landscape); tablet 768x264 or 1024x352.
  static Size sizeFor(Idiom idiom, InterfaceOrientation orientation);
  // The shown keyboard along the interface's bottom edge, in portrait
  // screen coordinates: bottom in portrait, top upside down, the right side
  // in landscape right and the left side in landscape left.
  static Rect frameFor(Idiom idiom, InterfaceOrientation orientation, Size screen);
  // The same for the current device, orientation and screen.
  static Rect currentFrame();

  bool isVisible() const { return visible_; }
  // Slides the keyboard in (nothing when it is already showing): will-show
  // now, did-show after the duration. The begin frame lies just off the edge.
  // It is drawn in the given window (the key window when null), on top.
  void show(Window* window = nullptr);
  // Slides it out (nothing when it is hidden): will-hide now, did-hide later.
  void hide();
  // Hidden at once, no notifications, pending did-notifications dropped. For tests.
  void resetForTesting();
  // The drawn keyboard while it shows, else null.
  std::shared_ptr<KeyboardView> view() const { return view_.lock(); }

 private:
  Keyboard() = default;
  void post(const char* name, Rect begin, Rect end);
  void attach(Window* window);
  void detach();
  bool visible_ = false;
  std::shared_ptr<fnd::Timer> pending_;
  std::weak_ptr<KeyboardView> view_;
};

}  // namespace ui
