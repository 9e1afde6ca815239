/*
 * Joins the chat controller, the messenger backend and the own contact by filling tables of
 * callbacks, so that each side calls the other through a table. Calls from the chat controller go
 * out to the messenger connector, the SMS connector or the backend; calls from the backend and its
 * file transfers come back to the shared chat controller or the sound set. Apart from the weakly
 * held backend used for file transfers, the callbacks keep no object: they look up the shared
 * instance on every call, so filling a table does not itself touch those instances.
 */
#include "messaging/vl_chat_wiring.h"

#include "messaging/vl_connector_im_korvi.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "messaging/vl_sound_set.h"
#include "model/vl_connector.h"
#include "model/vl_contact_controller.h"
#include "model/vl_contact_self.h"
#include "model/vl_identity_telephone.h"
#include "ui/alert_view.h"

namespace messaging {

using model::VLIdentityPtr;

namespace {

// Answers the own contact's questions by asking the credential manager and the contact controller
// afresh on each call. It stores nothing, so a changed user name shows at the next call.
class OwnContactSource : public model::VLContactSelf::Provider {
 public:
  std::string currentUserName() override { return VLCredentialManagerKorvi::defaultManager()->userName(); }
  model::VLContactPtr contactWithIdentity(const VLIdentityPtr& identity) override {
    return model::VLContactController::sharedController()->contactWithIdentity(identity);
  }
};

}  // namespace

// The function-local static is built on the first call only, so calling this again hands over the
// same object.
void installOwnContactProvider() {
  // Held here for the life of the process: the own contact holds it weakly.
  static const auto source = std::make_shared<OwnContactSource>();
  model::VLContactSelf::setProvider(source);
}

// Starts from the default seams and overrides some of them, so a seam not assigned here keeps its
// default. The table is returned by value and takes effect only once the caller hands it on.
VLChatControllerSeams chatControllerSeamsWithBackend() {
  VLChatControllerSeams seams = VLChatController::defaultSeams();
  seams.messengerMe = []() -> VLIdentityPtr { return VLConnectorIMKorvi::sharedKorviIMController()->me(); };
  // The cast tests the runtime type, so classes derived from the telephone identity also go to
  // SMS. A null identity fails the cast and gets the messenger's own identity.
  seams.meForIdentity = [](const VLIdentityPtr& identity) -> VLIdentityPtr {
    // A telephone number is reached through the SMS connector, anything else
    // through the messenger.
    if (std::dynamic_pointer_cast<model::VLIdentityTelephone>(identity))
      return model::VLConnectorSMS::sharedConnector()->me();
    return VLConnectorIMKorvi::sharedKorviIMController()->me();
  };
  seams.sendInstantMessage = [](const model::VLInstantMessagePtr& message) {
    VLConnectorIMKorvi::sharedKorviIMController()->sendInstantMessage(message);
  };
  seams.sendResponseForDocument = [](bool accept, const model::VLInstantMessageDocumentPtr& document) {
    VLConnectorIMKorvi::sharedKorviIMController()->sendResponseForDocument(accept, document);
  };
  seams.ackConversation = [](const std::vector<VLIdentityPtr>& participants, const VLIdentityPtr& local) {
    VLBackendIMKorvi::sharedBackend()->ackConversationWithParticipantsLocalIdentity(participants, local);
  };
  seams.closeConversation = [](const std::vector<VLIdentityPtr>& participants, const VLIdentityPtr& local) {
    VLBackendIMKorvi::sharedBackend()->closeConversationWithParticipantsLocalIdentity(participants, local);
  };
  seams.isConnected = [] { return VLBackendIMKorvi::sharedBackend()->isConnected(); };
  seams.setPresenceWithMessage = [](int32_t availability, const std::string& message) {
    VLConnectorIMKorvi::sharedKorviIMController()->setPresenceWithMessage(availability, message);
  };
  seams.signIn = [] { VLBackendIMKorvi::sharedBackend()->signIn(); };
  return seams;
}

// Writes into the caller's table in place; entries not assigned here stay as the caller left them.
void connectBackendSeamsToChatController(VLBackendSeams& seams) {
  // This lambda captures nothing, so copying it into each callback below is cheap and ties no
  // callback to a particular controller instance.
  auto chats = [] { return VLChatController::sharedController(); };
  seams.updateSelfAvailabilityStateOrMessage = [chats] { chats()->updateSelfAvailabilityStateOrMessage(); };
  seams.playSoundForEvent = [](const std::string& event) { VLSoundSet::defaultSoundSet().playSoundForEvent(event); };
  seams.setMute = [](bool mute) { VLSoundSet::defaultSoundSet().setMute(mute); };
  seams.addInstantMessageForContactWithIdentity = [chats](const model::VLInstantMessagePtr& message,
                                                          const VLIdentityPtr& identity) {
    chats()->addInstantMessageForContactWithIdentity(message, identity);
  };
  // The one callback in this table that hands a result back to the backend; the others only pass a
  // call on.
  seams.chatWithContact = [chats](const model::VLContactPtr& contact) { return chats()->chatWithContact(contact); };
  seams.addInstantMessageToChatShouldArchiveAndNotify =
      [chats](const model::VLInstantMessagePtr& message, const std::shared_ptr<model::VLChat>& chat, bool archive,
              bool notify) { chats()->addInstantMessageToChatShouldArchiveAndNotify(message, chat, archive, notify); };
  seams.setSelfStatusMessagePresenceState = [chats](const model::VLStatusMessagePtr& message, int32_t availability) {
    chats()->setSelfStatusMessagePresenceState(message, availability);
  };
  seams.markAllChatsAsRead = [chats] { chats()->markAllChatsAsRead(); };
  seams.addAuthorizationMessageForContactWithIdentity = [chats](const model::VLInstantMessageAuthorizationPtr& request,
                                                                const VLIdentityPtr& identity) {
    chats()->addAuthorizationMessageForContactWithIdentity(request, identity);
  };
  seams.removeAuthorizationMessageForContactWithIdentity = [chats](const VLIdentityPtr& identity) {
    chats()->removeAuthorizationMessageForContactWithIdentity(identity);
  };
  seams.handleError = [chats](const fnd::ErrorPtr& error) { chats()->handleError(error); };
}

// The backend must not be null, because its file transfers are reached without a check at the end.
void connectFileTransfersToChatController(const std::shared_ptr<VLBackendIMKorvi>& backend) {
  auto chats = [] { return VLChatController::sharedController(); };
  // The callbacks end up stored in the backend's own file transfers. A shared pointer captured
  // there could make the backend keep itself alive, so they hold a weak one.
  std::weak_ptr<VLBackendIMKorvi> weak = backend;
  VLFileTransferSeams seams;
  seams.fileTransferWithSessionID = [chats](const std::string& sessionId) {
    return chats()->fileTransferWithSessionID(sessionId);
  };
  seams.addDocumentMessageForContactWithIdentity = [chats](const model::VLInstantMessageDocumentPtr& document,
                                                           const VLIdentityPtr& identity) {
    chats()->addDocumentMessageForContactWithIdentity(document, identity);
  };
  seams.removeDocumentMessageForContactWithIdentity = [chats](const model::VLInstantMessageDocumentPtr& document,
                                                              const VLIdentityPtr& identity) {
    chats()->removeDocumentMessageForContactWithIdentity(document, identity);
  };
  // The offer's question, when the screen still shows it, closes as if its
  // first button had been pressed.
  seams.dismissQuestionForDocument = [](const model::VLInstantMessageDocumentPtr& document) {
    // A null document is ignored. Otherwise the stored alert is cleared even when none was
    // showing, so a second call for the same document finds nothing left to dismiss.
    if (!document) return;
    if (auto alert = document->alertView()) alert->dismissWithClickedButtonIndex(0, true);
    document->setAlertView(nullptr);
  };
  // Locking gives a shared pointer that keeps the backend alive until the call returns. Once the
  // backend is gone the lock yields null and the request is dropped silently, as in the two
  // callbacks below.
  seams.pollSoon = [weak] {
    if (auto self = weak.lock()) self->resetPollingScheduleForFileTransferEvent();
  };
  seams.resetPollingScheduleForActivityEvent = [weak] {
    if (auto self = weak.lock()) self->resetPollingScheduleForActivityEvent();
  };
  seams.pollOftenFor = [weak](double seconds) {
    if (auto self = weak.lock()) self->pollOftenForFileTransferFor(seconds);
  };
  // Comes last because the move empties the local table; a callback assigned after this line would
  // not reach the file transfers.
  backend->fileTransfers().setSeams(std::move(seams));
}

}  // namespace messaging
