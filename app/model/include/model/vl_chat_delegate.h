// What a conversation tells the screen that shows it.
#pragma once

#include <cstdint>
#include <memory>

#include "fnd/error.h"
#include "model/vl_contact.h"
#include "model/vl_instant_message_authorization.h"
#include "model/vl_instant_message_document.h"
#include "ui/geometry.h"

namespace model {

class VLChat;

// Implemented by the conversation screen, which is a chat's delegate while it
// shows the chat; the chat holds it weakly. Main thread.
class VLChatDelegate {
 public:
  virtual ~VLChatDelegate() = default;
  // Sent by the chat controller.
  virtual void handleError(const fnd::ErrorPtr& error) = 0;
  virtual void didUpdateContactWithContact(const VLContactPtr& oldContact, const VLContactPtr& newContact) = 0;
  // YES lets the chat replace the participant.
  virtual bool willUpdateContactWithContact(const VLContactPtr& oldContact, const VLContactPtr& newContact) = 0;
  virtual void didUpdateLocalIdentityTo(const VLIdentityPtr& identity) = 0;
  // YES lets the chat take the new local identity.
  virtual bool willUpdateLocalIdentityTo(const VLIdentityPtr& identity) = 0;
  // Sent by the message views.
  virtual void displayDocumentForMessageFromPoint(const VLInstantMessagePtr& message, ui::Point point) = 0;
  virtual void chatDidReceiveDismissAuthorizationRequestWithStatus(VLChat& chat,
                                                                   const VLInstantMessageAuthorizationPtr& request,
                                                                   int32_t status) = 0;
  virtual void chatDidReceiveAuthorizationRequest(VLChat& chat, const VLInstantMessageAuthorizationPtr& request) = 0;
  virtual void chatDidReceiveFileTransferInvite(VLChat& chat, const VLInstantMessageDocumentPtr& document) = 0;
  virtual void chatDidAddMessage(VLChat& chat, const VLInstantMessagePtr& message) = 0;
  // Optional; nothing sends it.
  virtual void chatDidAddParticipant(VLChat&, const VLContactPtr&) {}
};

}  // namespace model
