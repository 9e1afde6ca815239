// The conversation screen as a page of the tablet's paged container: the
// container's shared input bar and the chat header above the messages.
#include "base/application_delegate.h"
#include "chat/vl_chat_view_controller.h"
#include "ui/device.h"

namespace chat {

void VLChatViewController::takeInputBar() {
  if (!seams_.sharedInputBar) return;
  setInputBar(seams_.sharedInputBar());
}

void VLChatViewController::setInputBar(const std::shared_ptr<VLChatInputBar>& bar) {
  if (!bar) return;
  inputBar_ = bar;
  bar->setDelegate(this);
  if (!isViewLoaded()) return;
  if (background_) background_->setInputBar(bar);
  setupNetworkSelector();
  if (chatHeader_) chatHeader_->setNetwork(bar->selectedNetwork() == kVLChatNetworkSMS);
}

void VLChatViewController::loadChatHeader(const ui::Rect& area) {
  chatHeader_ = KPiPadChatHeaderViewController::create();
  chatHeader_->view()->setFrame({0, 0, area.width(), KPiPadChatHeaderViewController::kHeight});
  const auto remote = remoteIdentity();
  chatHeader_->setContact(remote && seams_.coalescedContact ? seams_.coalescedContact(remote) : nullptr);
  chatHeader_->setChat(chat_);
  chatHeader_->setNetwork(inputBar_ && inputBar_->selectedNetwork() == kVLChatNetworkSMS);
  chatHeader_->setDelegate(this);
  view()->addSubview(chatHeader_->view());
  if (background_) background_->setChatHeaderView(chatHeader_->view());
}

ui::Point VLChatViewController::originForNotificationBar() {
  if (!chatHeader_) return {0, 0};
  const ui::Rect header = chatHeader_->view()->frame();
  return {header.minX(), header.maxY()};
}

void VLChatViewController::chatHeaderMessageButtonPressed(ui::Button*) {
  if (inputBar_ && inputBar_->selectedNetwork() == kVLChatNetworkSMS) toggleSelectedNetwork();
}

void VLChatViewController::chatHeaderSmsButtonPressed(ui::Button*) {
  if (inputBar_ && inputBar_->selectedNetwork() != kVLChatNetworkSMS) toggleSelectedNetwork();
}

void VLChatViewController::chatHeaderVideoButtonPressed(ui::Button*) { videoButtonPressed(); }
void VLChatViewController::chatHeaderVocieButtonPressed(ui::Button*) { voiceButtonPressed(); }

void VLChatViewController::chatHeaderPictureButtonPressed(ui::Button*) { pictureButtonPressed(); }

void VLChatViewController::chatHeaderContactDetailsButtonPressed(ui::Button* sender) {
  showContactOptions(sender ? std::static_pointer_cast<ui::View>(sender->shared_from_this()) : nullptr);
}

}  // namespace chat
