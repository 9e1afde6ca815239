// Messages: creation, copying and the log form.
#include "model/vl_instant_message.h"

#include <cstdio>

#include "fnd/clock.h"

namespace model {

// Creates chat messages, duplicates them and renders them for the log. The shorter factory fills
// in "no echo" and "no message id" and hands over to the longer one, which reaches this
// constructor through make_shared. The date is not a parameter: it is read from the clock here, so
// it tells when the object was made.
VLInstantMessage::VLInstantMessage(Key, std::string text, VLIdentityPtr sender, VLIdentityPtr recipient,
                                   bool isLocal, bool isEcho, std::optional<std::string> messageId)
    : text_(std::move(text)),
      sender_(std::move(sender)),
      recipient_(std::move(recipient)),
      date_{fnd::Clock::secondsSince2001()},
      isLocal_(isLocal),
      echo_(isEcho),
      messageId_(std::move(messageId)) {}

std::shared_ptr<VLInstantMessage> VLInstantMessage::initWithTextFromSenderToRecipientIsLocalIsEchoMessageId(
    std::string text, VLIdentityPtr sender, VLIdentityPtr recipient, bool isLocal, bool isEcho,
    std::optional<std::string> messageId) {
  return std::make_shared<VLInstantMessage>(Key{}, std::move(text), std::move(sender), std::move(recipient),
                                            isLocal, isEcho, std::move(messageId));
}

std::shared_ptr<VLInstantMessage> VLInstantMessage::initWithTextFromSenderToRecipientIsLocal(
    std::string text, VLIdentityPtr sender, VLIdentityPtr recipient, bool isLocal) {
  return initWithTextFromSenderToRecipientIsLocalIsEchoMessageId(std::move(text), std::move(sender),
                                                                 std::move(recipient), isLocal, false, std::nullopt);
}

// The copy keeps the original's date and message id and points to the same two identity objects,
// so a change made to an identity shows in both messages.
std::shared_ptr<VLInstantMessage> VLInstantMessage::copy() const {
  return std::make_shared<VLInstantMessage>(*this);
}

std::string VLInstantMessage::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  // Either identity and the message id may be absent and then print as "(null)"; the checks keep a
  // null identity from being dereferenced.
  return std::string("<") + className() + " " + address + ": \"" + text_ + "\" " +
         (sender_ ? sender_->rawID() : "(null)") + " -> " + (recipient_ ? recipient_->rawID() : "(null)") +
         " local=" + (isLocal_ ? "1" : "0") + " id=" + messageId_.value_or("(null)") + ">";
}

}  // namespace model
