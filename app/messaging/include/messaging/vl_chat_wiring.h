// Joins the chat controller, the sound set and the backend of a running
// messenger. The controller and the backend only know each other through
// seams (so each is tested alone); these fill them with the real objects.
// Call on the main thread before signing in.
#pragma once

#include "messaging/vl_backend_im_korvi.h"
#include "messaging/vl_chat_controller.h"

namespace messaging {

// The controller's seams with everything it needs: the stores (as
// defaultSeams()), the messenger and SMS connectors' own identities, sending
// and answering through the messenger connector, acknowledging, closing,
// presence and sign-in through the backend.
VLChatControllerSeams chatControllerSeamsWithBackend();

// Gives the own contact (model::VLContactSelf) its source: the credential
// manager's user name and the contact controller's lookup, which stores the
// contact when it is new. Without it there is no own contact, and the user's
// own messages in the archive (found through the stored sender) never load.
void installOwnContactProvider();

// Points the backend's chat-controller seams at the shared chat controller
// and its sound seams at the default sound set.
void connectBackendSeamsToChatController(VLBackendSeams& seams);

// Gives the backend's file transfers the shared chat controller's transfer
// items and the backend's own poll schedule.
void connectFileTransfersToChatController(const std::shared_ptr<VLBackendIMKorvi>& backend);

}  // namespace messaging
