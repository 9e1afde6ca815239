// A conversation screen as a navigation stack sees one: a view controller
// that answers its chat and ignores the container's frame and look.
#pragma once

#include "messaging/vl_chat_screens.h"
#include "ui/view_controller.h"

namespace testsupport {

class ChatScreenStandIn : public ui::ViewController, public messaging::VLChatScreen {
 public:
  explicit ChatScreenStandIn(model::VLChatPtr chat) : chat_(std::move(chat)) {}
  model::VLChatPtr chat() const override { return chat_; }
  ui::Rect viewFrame() const override { return {}; }
  void setViewFrame(ui::Rect) override {}
  void setViewAlpha(double) override {}
  void setViewShadow(bool) override {}
  void setChatDelegate(bool) override {}

 private:
  model::VLChatPtr chat_;
};

}  // namespace testsupport
