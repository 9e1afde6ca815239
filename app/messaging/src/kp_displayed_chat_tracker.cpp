#include "messaging/kp_displayed_chat_tracker.h"

#include "messaging/vl_chat_controller.h"

namespace messaging {

KPDisplayedChatTracker::KPDisplayedChatTracker(CloseChat closeChat) : closeChat_(std::move(closeChat)) {}

void KPDisplayedChatTracker::didShowChat(const model::VLChatPtr& chat) {
  if (!chat) return;
  displayedChat_ = chat;
  if (const auto& last = chat->lastIncomingMessage())
    lastMessageDate_ = last->date();
  else
    lastMessageDate_.reset();
}

void KPDisplayedChatTracker::didCloseChat() {
  model::VLChatPtr chat = displayedChat_.lock();
  const std::optional<fnd::Date> shownAt = lastMessageDate_;
  displayedChat_.reset();
  lastMessageDate_.reset();
  if (!chat) return;
  const model::VLInstantMessagePtr& last = chat->lastIncomingMessage();
  if (!last || last->isLocal() || last->isEcho()) return;
  // A conversation shown before any message arrived counts every message of
  // the other side as newer.
  if (shownAt && !(shownAt->secondsSince2001 < last->date().secondsSince2001)) return;
  if (closeChat_)
    closeChat_(chat);
  else
    VLChatController::sharedController()->closeChat(chat);
}

}  // namespace messaging
