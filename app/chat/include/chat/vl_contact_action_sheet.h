// An action sheet that remembers the control that opened it, so that the
// screen shown after a choice can be anchored at that control.
#pragma once

#include <memory>

#include "ui/action_sheet.h"

namespace chat {

class VLContactActionSheet : public ui::ActionSheet {
 public:
  const std::shared_ptr<ui::View>& originalSender() const { return originalSender_; }
  void setOriginalSender(std::shared_ptr<ui::View> sender) { originalSender_ = std::move(sender); }

 private:
  std::shared_ptr<ui::View> originalSender_;
};

}  // namespace chat
