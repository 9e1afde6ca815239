// One conversation between the signed-in user and one contact (the model
// allows several): its key, identities, messages, unread count, pending buzz
// and pending add request, and the screen it talks to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fnd/object.h"
#include "model/vl_chat_delegate.h"
#include "model/vl_contact.h"
#include "model/vl_instant_message.h"
#include "model/vl_instant_message_authorization.h"
#include "model/vl_instant_message_document.h"

namespace model {

// Posted by markUnreadMessagesAsRead, synchronously, with the chat as object.
inline constexpr const char* kVLChatDidUpdateUnreadMessageCountNotification =
    "VLChatDidUpdateUnreadMessageCountNotification";

// A plain model object of the main thread, owned by the chat controller.
class VLChat : public fnd::Object {
 public:
  // What a chat asks of the registry that owns it (the chat controller, a
  // layer above the model). Installed by that registry, held weakly.
  class Controller {
   public:
    virtual ~Controller() = default;
    // Observers of the controller's chat list are told before and after a
    // chat of it changed.
    virtual void chatsWillChange() = 0;
    virtual void chatsDidChange() = 0;
    virtual void updateUnreadMessageCount() = 0;
  };
  static void setController(std::weak_ptr<Controller> controller);

  struct Key {
    explicit Key() = default;
  };
  VLChat(Key, std::string uniqueID, VLIdentityPtr localIdentity, std::vector<VLContactPtr> participants);

  // A new conversation: uniqueID "Conversation-<the contact's key identifier>-
  // <time>" with one participant, else "Conference-(null)-<time>", the time
  // as "yyyy-MM-dd HH:mm:ss.<milliseconds of the day>" in local time. Two
  // chats made within one millisecond with the same contact get the same id.
  static std::shared_ptr<VLChat> chatAsIdentityWithParticipants(VLIdentityPtr localIdentity,
                                                                std::vector<VLContactPtr> participants);
  static std::shared_ptr<VLChat> chatAsIdentityToRemoteIdentity(VLIdentityPtr localIdentity, VLContactPtr remote);
  // A conversation restored from the archive with its stored id.
  static std::shared_ptr<VLChat> chatWithUniqueIDLocalIdentityAndParticipants(std::string uniqueID,
                                                                              VLIdentityPtr localIdentity,
                                                                              std::vector<VLContactPtr> participants);

  const std::string& uniqueID() const { return uniqueID_; }
  const VLIdentityPtr& localIdentity() const { return localIdentity_; }
  // Sets it directly (the chat controller); updateLocalIdentityTo asks the screen.
  void setLocalIdentity(VLIdentityPtr identity) { localIdentity_ = std::move(identity); }
  // The other side; no two equal contacts.
  const std::vector<VLContactPtr>& participants() const { return participants_; }
  void setParticipants(std::vector<VLContactPtr> participants);
  // Display order, oldest first; a null entry is the placeholder that stands
  // for archived messages not loaded yet.
  const std::vector<VLInstantMessagePtr>& instantMessages() const { return instantMessages_; }
  std::vector<VLInstantMessagePtr>& mutableInstantMessages() { return instantMessages_; }
  const VLInstantMessagePtr& lastIncomingMessage() const { return lastIncomingMessage_; }
  void setLastIncomingMessage(VLInstantMessagePtr message) { lastIncomingMessage_ = std::move(message); }
  std::shared_ptr<VLChatDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<VLChatDelegate> delegate) { delegate_ = std::move(delegate); }
  uint32_t numberOfUnreadMessages() const { return numberOfUnreadMessages_; }
  void setNumberOfUnreadMessages(uint32_t count) { numberOfUnreadMessages_ = count; }
  bool buzzPending() const { return buzzPending_; }
  void setBuzzPending(bool pending) { buzzPending_ = pending; }
  const VLInstantMessageAuthorizationPtr& authorizationRequest() const { return authorizationRequest_; }
  bool usingSMSMode() const { return usingSMSMode_; }
  void setUsingSMSMode(bool sms) { usingSMSMode_ = sms; }

  // The first IM account of the first participant; null without one.
  VLIdentityPtr remoteIdentityIM() const;
  // The first participant's first mobile number, else its first number.
  VLIdentityPtr remoteIdentitySMS() const;
  // The IM identity, else the SMS identity.
  VLIdentityPtr remoteIdentity() const;

  // Appends; with notify, a buzz sets buzzPending, the item is counted and the
  // delegate told. The item becomes lastIncomingMessage. Answers YES.
  bool addInstantMessage(const VLInstantMessagePtr& message, bool notify = true);
  // Withdraws one unread mark (not below 0) and asks the controller to update
  // its unread count; the message stays in the list.
  void removeInstantMessageAndNotify(const VLInstantMessagePtr& message, bool notify);
  // Tells the delegate.
  void addFileTransferInvite(const VLInstantMessageDocumentPtr& document);

  // Holds the first request given (told to the delegate, else counted and
  // stored in the add-request store unless archived); none given drops a
  // held one (dismissed on the delegate, else one unread mark withdrawn). A
  // second request waits until the first is dropped.
  void setAuthorizationRequest(const VLInstantMessageAuthorizationPtr& request);
  // Deletes the held request from the add-request store; the chat keeps it.
  void clearCachedAuthorizationRequest();
  bool shouldProcessAuthorizationRequest() const { return authorizationRequest_ != nullptr; }
  // Forwards to the delegate; nothing else changes.
  void removeAuthorizationRequestWithStatus(const VLInstantMessageAuthorizationPtr& request, int32_t status);

  // Only when the delegate agrees; without a delegate nothing changes.
  void updateLocalIdentityTo(const VLIdentityPtr& identity);
  // Each given contact replaces its equal member when the delegate agrees.
  void updateParticipantsWithParticipants(const std::vector<VLContactPtr>& participants);
  // The first participant holding the identity, or null.
  VLContactPtr participantWithIdentity(const VLIdentityPtr& identity) const;

  // Unread count 0, no pending buzz, then the unread-count notification.
  void markUnreadMessagesAsRead();
  void clearAllMessages() { instantMessages_.clear(); }

  // "<VLChat 0x...: local -> remote N messages>" (raw ids).
  std::string description() const override;

 private:
  // On screen nothing changes, nor for one's own item; an echo marks the chat
  // read; else one more unread.
  void increaseUnreadMessageCountIfNeeded(const VLInstantMessagePtr& message);

  std::string uniqueID_;
  VLIdentityPtr localIdentity_;
  std::vector<VLContactPtr> participants_;
  std::vector<VLInstantMessagePtr> instantMessages_;
  VLInstantMessagePtr lastIncomingMessage_;
  std::weak_ptr<VLChatDelegate> delegate_;
  uint32_t numberOfUnreadMessages_ = 0;
  bool buzzPending_ = false;
  VLInstantMessageAuthorizationPtr authorizationRequest_;
  bool usingSMSMode_ = false;
};

using VLChatPtr = std::shared_ptr<VLChat>;

}  // namespace model
