// A conversation page as the chats container sees one: a view controller
// whose view frame the container moves, counting its appearances.
#pragma once

#include "messaging/vl_chat_screens.h"
#include "ui/view_controller.h"

namespace ipad::testing {

class PageStandIn : public ui::ViewController, public messaging::VLChatScreen {
 public:
  explicit PageStandIn(model::VLChatPtr chat) : chat_(std::move(chat)) {}
  model::VLChatPtr chat() const override { return chat_; }
  ui::Rect viewFrame() const override { return const_cast<PageStandIn*>(this)->view()->frame(); }
  void setViewFrame(ui::Rect frame) override { view()->setFrame(frame); }
  void setViewAlpha(double alpha) override { view()->setAlpha(alpha); }
  void setViewShadow(bool) override {}
  void setChatDelegate(bool on) override { delegateOf = on; }
  void viewDidAppear(bool) override { ++appeared; }
  bool delegateOf = false;
  int appeared = 0;

 private:
  model::VLChatPtr chat_;
};

}  // namespace ipad::testing
