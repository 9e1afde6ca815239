// The bar under the messages of a conversation with someone who is not a
// buddy ("Add Contact", "Report Spam"), and its light rounded button, which
// may toggle its selected state on each tap. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "ui/button.h"
#include "ui/view.h"

namespace chat {

class VLSmoothButton : public ui::Button {
 public:
  static std::shared_ptr<VLSmoothButton> create(const ui::Rect& frame, bool stateful = false);
  VLSmoothButton(const ui::Rect& frame, bool stateful);

  bool isStateful() const { return stateful_; }
  void endTracking(const ui::Touch* touch, const ui::Event& event) override;
  std::string className() const override { return "VLSmoothButton"; }

 private:
  bool stateful_;
};

class VLChatActionsView : public ui::View {
 public:
  static constexpr int kButtonTag = 101011;
  static std::shared_ptr<VLChatActionsView> create(const ui::Rect& frame);
  explicit VLChatActionsView(const ui::Rect& frame);

  const std::shared_ptr<VLSmoothButton>& leftButton() const { return leftButton_; }
  const std::shared_ptr<VLSmoothButton>& rightButton() const { return rightButton_; }
  // The title for the normal state; replaces every touch-up-inside target.
  void setLeftButtonTextTargetAction(const std::string& text, std::weak_ptr<void> target, std::function<void()> action);
  void setRightButtonTextTargetAction(const std::string& text, std::weak_ptr<void> target,
                                      std::function<void()> action);
  std::string className() const override { return "VLChatActionsView"; }

 private:
  std::shared_ptr<VLSmoothButton> leftButton_;
  std::shared_ptr<VLSmoothButton> rightButton_;
};

}  // namespace chat
