// KPDisplayedChatTracker: remembers the conversation on screen and the date
// of its last incoming message when it was shown; when the user leaves it
// and a newer message of the other side arrived meanwhile, the service is
// sent a close-conversation for it. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "fnd/value.h"
#include "model/vl_chat.h"

namespace messaging {

class KPDisplayedChatTracker {
 public:
  using CloseChat = std::function<void(const model::VLChatPtr&)>;
  // closeChat sends the close-conversation; empty: the shared chat
  // controller's closeChat.
  explicit KPDisplayedChatTracker(CloseChat closeChat = {});

  // Remembers the conversation (not owned) and the date of its last
  // incoming message; null is ignored.
  void didShowChat(const model::VLChatPtr& chat);
  // Closes the conversation on the service when its last incoming message
  // is the other side's (neither local nor an echo of the user's own) and
  // arrived after it was shown, or is the first one to arrive since; then
  // forgets the conversation and the date.
  void didCloseChat();

  model::VLChatPtr displayedChat() const { return displayedChat_.lock(); }
  void setDisplayedChat(const model::VLChatPtr& chat) { displayedChat_ = chat; }
  const std::optional<fnd::Date>& lastMessageDate() const { return lastMessageDate_; }
  void setLastMessageDate(std::optional<fnd::Date> date) { lastMessageDate_ = date; }

 private:
  CloseChat closeChat_;
  std::weak_ptr<model::VLChat> displayedChat_;
  std::optional<fnd::Date> lastMessageDate_;
};

}  // namespace messaging
