// The keyboard-visibility listener.
#include "shell/keyboard_listener.h"

#include "ui/keyboard.h"

namespace shell {

KeyboardListener& KeyboardListener::sharedInstance() {
  static KeyboardListener listener;
  return listener;
}

// Registration happens on the first sharedInstance call, so visible_ does not reflect a keyboard
// shown before it. The handlers capture this, so their handles are members and last as long as the
// listener.
KeyboardListener::KeyboardListener() {
  auto& center = fnd::NotificationCenter::defaultCenter();
  didShow_ = fnd::ObserverHandle(center, center.addObserver(ui::kKeyboardDidShowNotification, nullptr,
                                                            [this](const fnd::Notification&) { visible_ = true; }));
  didHide_ = fnd::ObserverHandle(center, center.addObserver(ui::kKeyboardDidHideNotification, nullptr,
                                                            [this](const fnd::Notification&) { visible_ = false; }));
}

}  // namespace shell
