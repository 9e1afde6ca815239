// KPCloseChatViewObserver: the delegate of the tablet's navigation
// controllers. It follows the conversation screens shown by ordinary pushing
// with a displayed-conversation tracker, which closes a conversation on the
// service when the user goes back to the root after a newer message of the
// other side arrived. Main thread.
#pragma once

#include <memory>
#include <utility>

#include "messaging/kp_displayed_chat_tracker.h"
#include "ui/navigation_controller.h"

namespace widgets {

class KPCloseChatViewObserver : public ui::NavigationControllerDelegate {
 public:
  // The trackers it makes send the close with closeChat (empty: the shared
  // chat controller's).
  explicit KPCloseChatViewObserver(messaging::KPDisplayedChatTracker::CloseChat closeChat = {})
      : closeChat_(std::move(closeChat)) {}

  // The root about to be shown: a tracker that exists hears didCloseChat
  // and is dropped.
  void willShowViewController(ui::NavigationController& nc, ui::ViewController& vc, bool animated) override;
  // A conversation screen shown: the tracker (made now when there is none)
  // hears didShowChat with its conversation. The conversation screen is the
  // controller that is a messaging::VLChatScreen answering isChatScreen()
  // (the tablet's paged container answers no).
  void didShowViewController(ui::NavigationController& nc, ui::ViewController& vc, bool animated) override;

  // Null until a conversation screen was shown.
  const std::shared_ptr<messaging::KPDisplayedChatTracker>& chatAcknowledger() const { return chatAcknowledger_; }

 private:
  messaging::KPDisplayedChatTracker::CloseChat closeChat_;
  std::shared_ptr<messaging::KPDisplayedChatTracker> chatAcknowledger_;
};

}  // namespace widgets
