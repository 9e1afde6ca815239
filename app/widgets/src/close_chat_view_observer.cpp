/*
 * Reports chats as shown and closed by following a navigation controller's transitions. Once a
 * chat screen has appeared, its chat goes to a tracker that is created on first need and reused
 * for later chats. When the bottom controller of the stack is about to show, the tracker is told
 * that the chat closed and is let go.
 */
#include "widgets/close_chat_view_observer.h"

#include "messaging/vl_chat_screens.h"

namespace widgets {

void KPCloseChatViewObserver::willShowViewController(ui::NavigationController& nc, ui::ViewController& vc, bool) {
  const auto& stack = nc.viewControllers();
  if (stack.empty() || stack.front().get() != &vc || !chatAcknowledger_) return;
  // Dropped first: closing may reach code that shows screens again.
  auto tracker = std::move(chatAcknowledger_);
  tracker->didCloseChat();
}

void KPCloseChatViewObserver::didShowViewController(ui::NavigationController&, ui::ViewController& vc, bool) {
  auto* screen = dynamic_cast<messaging::VLChatScreen*>(&vc);
  if (!screen || !screen->isChatScreen()) return;
  if (!chatAcknowledger_) chatAcknowledger_ = std::make_shared<messaging::KPDisplayedChatTracker>(closeChat_);
  chatAcknowledger_->didShowChat(screen->chat());
}

}  // namespace widgets
