// Tracks whether the keyboard is showing, from the keyboard's did-show and
// did-hide notifications. One instance, made when first asked for. Main thread.
#pragma once

#include <optional>

#include "fnd/notification.h"
#include "ui/geometry.h"
#include "ui/view.h"

namespace widgets {

class KeyboardListener {
 public:
  static KeyboardListener& sharedInstance();
  // True after a did-show, false after a did-hide (false before either).
  bool keyboardVisible() const { return visible_; }

 private:
  KeyboardListener();
  bool visible_ = false;
  fnd::ObserverHandle didShow_;
  fnd::ObserverHandle didHide_;
};

// The keyboard's end frame carried by a keyboard notification, in the
// view's coordinates (as given when the view is in no window); none when
// the notification carries no keyboard frame.
std::optional<ui::Rect> keyboardRectForNotification(const ui::View& view, const fnd::Notification& note);

}  // namespace widgets
