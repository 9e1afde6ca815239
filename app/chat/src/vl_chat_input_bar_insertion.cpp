// The input bar's insertion panel: opening it in place of the keyboard (the
// screen lifts the bar exactly as for a keyboard), going back to typing, and
// the media segment opened directly.
#include "base/app_preferences.h"
#include "base/preference_keys.h"
#include "chat/vl_chat_input_bar.h"
#include "ui/animation.h"
#include "ui/device.h"
#include "ui/keyboard.h"
#include "ui/window.h"

namespace chat {

namespace {

constexpr int kMediaSegment = 2;

// Runs the changes inside a view animation when asked, else at once.
void maybeAnimated(bool animated, const std::function<void()>& changes) {
  if (animated) {
    ui::Animation::begin();
    ui::Animation::setDuration(0.3);
    changes();
    ui::Animation::commit();
  } else {
    changes();
  }
}

}  // namespace

void VLChatInputBar::keyboardDidShow() {
  if (!isInserting_) hideInsertionKeyboardWithAnimation(true);
}

void VLChatInputBar::toggleInsertionKeyboard(bool animated) {
  auto keep = shared_from_this();
  if (insertKeyboard_ && insertKeyboard_->superview()) {
    // Back to typing; the panel stays under the keyboard until it has come up.
    maybeAnimated(animated, [this] {
      isInserting_ = false;
      becomeFirstResponder();
      insertButton_->setImage(ui::Image::named("chat_bar_insert.png"));
    });
    return;
  }
  View* host = superview();
  if (!host) return;
  // The host's own rectangle: its bottom is where a panel below the screen starts.
  const ui::Rect hostFrame = host->bounds();
  keyboardRect_ = {keyboardRect_.x(), frame().maxY(), keyboardRect_.width(), keyboardRect_.height()};
  ui::Rect panelFrame = keyboardRect_;
  if (ui::Device::current().isPad()) {
    const ui::Rect clipped = keyboardRect_.intersection(hostFrame);
    panelFrame = clipped.isEmpty() ? ui::Rect{clipped.x(), clipped.y(), clipped.width(), keyboardRect_.height()} : clipped;
  }
  if (insertKeyboard_) insertKeyboard_->removeFromSuperview();
  insertKeyboard_ = VLKeyboardInsertion::create(panelFrame);
  insertKeyboard_->setTextInput(std::static_pointer_cast<VLChatInputBar>(shared_from_this()));
  insertKeyboard_->setDelegate(dynamic_cast<VLKeyboardInsertModuleDelegate*>(delegate_));
  host->addSubview(insertKeyboard_);
  maybeAnimated(animated, [&] {
    // The screen lifts the bar and the messages as for the system keyboard.
    const ui::Rect inWindow = host->convertRectTo(keyboardRect_, nullptr);
    fnd::NotificationCenter::defaultCenter().post(ui::kKeyboardWillShowNotification, window(), {},
                                                  std::make_shared<ui::KeyboardInfo>(inWindow, inWindow, 0.3));
    if (!insertKeyboard_) return;  // the screen put it away meanwhile
    const ui::Rect p = insertKeyboard_->frame();
    if (p.y() == hostFrame.maxY()) insertKeyboard_->setFrame({p.x(), p.y() - p.height(), p.width(), p.height()});
    isInserting_ = true;
    insertButton_->setImage(ui::Image::named("chat_bar_keyboard.png"));
    insertKeyboard_->setSavedInsertLocation(textInput_->selectedRange().location);
    closeTextInput();
  });
}

void VLChatInputBar::showInsertionKeyboardWithAnimation(bool animated) {
  if (!insertKeyboard_) toggleInsertionKeyboard(animated);
}

void VLChatInputBar::hideInsertionKeyboardWithAnimation(bool animated) {
  if (!insertKeyboard_) return;
  maybeAnimated(animated, [this] {
    isInserting_ = false;
    insertButton_->setImage(ui::Image::named("chat_bar_insert.png"));
    insertKeyboard_->removeFromSuperview();
    insertKeyboard_.reset();
  });
}

void VLChatInputBar::showSendPhoto() {
  if (isInserting_ && insertKeyboard_) {
    insertKeyboard_->segmentedControl()->setSelectedSegmentIndex(kMediaSegment);
    return;
  }
  base::VLAppPreferences::sharedPreferences()->setIntegerForUserKey(kMediaSegment,
                                                                    base::prefs::kKeyboardInsertionSelectionIndex);
  toggleInsertionKeyboard(true);
}

}  // namespace chat
