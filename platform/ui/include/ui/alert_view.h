// Alert view: a title, a message and buttons over a dimmed screen. Button
// indexes are the platform's: the cancel button given at creation is 0 and
// the other buttons follow from 1 (from 0 when there is no cancel button);
// buttons added later take the next index. A tap on a button reports
// "clicked" and then dismisses; a dismissal by code reports only the
// dismissal. A shown alert keeps itself alive until it is dismissed.
// Main thread; made with create().
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/view.h"

namespace ui {

class AlertView;
namespace detail { class ButtonPanel; }

class AlertViewDelegate {
 public:
  virtual ~AlertViewDelegate() = default;
  virtual void clickedButtonAtIndex(AlertView& /*alert*/, int /*index*/) {}
  virtual void willPresentAlertView(AlertView& /*alert*/) {}
  virtual void didPresentAlertView(AlertView& /*alert*/) {}
  virtual void willDismissWithButtonIndex(AlertView& /*alert*/, int /*index*/) {}
  virtual void didDismissWithButtonIndex(AlertView& /*alert*/, int /*index*/) {}
};

class AlertView : public View {
 public:
  static constexpr double kWidth = 284;

  static std::shared_ptr<AlertView> create(std::string title, std::string message,
                                           std::weak_ptr<AlertViewDelegate> delegate,
                                           std::optional<std::string> cancelButtonTitle,
                                           std::vector<std::string> otherButtonTitles = {});
  AlertView();
  ~AlertView() override;

  const std::string& title() const { return title_; }
  void setTitle(std::string t) { title_ = std::move(t); }
  const std::string& message() const { return message_; }
  void setMessage(std::string m) { message_ = std::move(m); }
  void setDelegate(std::weak_ptr<AlertViewDelegate> d) { delegate_ = std::move(d); }
  std::shared_ptr<AlertViewDelegate> delegate() const { return delegate_.lock(); }

  // Returns the new button's index.
  int addButtonWithTitle(std::string title);
  int numberOfButtons() const { return static_cast<int>(buttons_.size()); }
  // Empty for an index out of range.
  std::string buttonTitleAtIndex(int index) const;
  // The index of the first button with this title, or -1.
  int indexOfButtonWithTitle(const std::string& title) const;
  int cancelButtonIndex() const { return cancelIndex_; }
  void setCancelButtonIndex(int i) { cancelIndex_ = i; }
  int firstOtherButtonIndex() const { return firstOther_; }

  bool isVisible() const { return visible_; }
  void show();
  // Closes the alert as if that button had closed it: will/did dismiss, no "clicked".
  void dismissWithClickedButtonIndex(int index, bool animated);
  // A tap on the button: clicked, then will/did dismiss. False for an index out of range.
  bool clickButtonAtIndex(int index);
  // The button's view while shown, for taps.
  std::shared_ptr<View> buttonViewAtIndex(int index) const;

  std::string describeContents() const override { return title_; }

  // Shown alerts, oldest first.
  static std::vector<std::shared_ptr<AlertView>> visibleAlerts();
  static void dismissAllForTesting();

 private:
  void removeFromScreen();
  std::string title_, message_;
  std::weak_ptr<AlertViewDelegate> delegate_;
  std::vector<std::string> buttons_;
  int cancelIndex_ = -1;
  int firstOther_ = -1;
  bool visible_ = false;
  std::shared_ptr<View> shade_;
  std::shared_ptr<detail::ButtonPanel> panel_;
};

}  // namespace ui
