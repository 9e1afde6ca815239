// Tracks whether the keyboard is showing, from the keyboard's did-show and
// did-hide notifications. One instance, made when first asked for. Main thread.
#pragma once

#include "fnd/notification.h"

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

}  // namespace widgets
