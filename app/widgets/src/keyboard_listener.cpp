// The keyboard-visibility listener.
#include "widgets/keyboard_listener.h"

#include "ui/keyboard.h"

namespace widgets {

// The listener is built on the first call, so keyboard notifications posted before that are
// missed. Call it early if the visibility state matters.
KeyboardListener& KeyboardListener::sharedInstance() {
  static KeyboardListener listener;
  return listener;
}

KeyboardListener::KeyboardListener() {
  auto& center = fnd::NotificationCenter::defaultCenter();
  // The handlers capture this, which stays valid because the shared instance is static and the
  // handles are its members.
  didShow_ = fnd::ObserverHandle(center, center.addObserver(ui::kKeyboardDidShowNotification, nullptr,
                                                            [this](const fnd::Notification&) { visible_ = true; }));
  didHide_ = fnd::ObserverHandle(center, center.addObserver(ui::kKeyboardDidHideNotification, nullptr,
                                                            [this](const fnd::Notification&) { visible_ = false; }));
}

// Gives nothing if the notification carries no keyboard info. A view that is not in a window has
// nothing to convert against, so it gets the end frame unconverted.
std::optional<ui::Rect> keyboardRectForNotification(const ui::View& view, const fnd::Notification& note) {
  const ui::KeyboardInfo* info = ui::KeyboardInfo::of(note);
  if (!info) return std::nullopt;
  return view.window() ? view.convertRectFrom(info->endFrame, nullptr) : info->endFrame;
}

}  // namespace widgets
