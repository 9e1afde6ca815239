// VLBackendIMKorvi's file-transfer callbacks: each one hands the web
// service's notification or failure to the backend's file-transfer steps.
#include "messaging/vl_backend_im_korvi.h"

namespace messaging {

// The one method here that works the other way round: it carries the answer to an offer out, where
// the callbacks below bring the service's news in.
void VLBackendIMKorvi::sendResponseForDocument(bool accept, const model::VLInstantMessageDocumentPtr& item) {
  fileTransfers_->sendResponseForDocument(accept, item);
}

void VLBackendIMKorvi::messengerServiceDidReceiveFileTransferInviteFromIdentityToSessionIdFilesIsEcho(
    KMService&, const KMIdentityPtr& from, const KMIdentityPtr& to, const std::string& sessionId,
    const fnd::Value& files, bool isEcho) {
  // The file list is passed on as it came; didReceiveInvite tests it and declines an offer it
  // cannot use.
  fileTransfers_->didReceiveInvite(from, to, sessionId, files, isEcho);
}

void VLBackendIMKorvi::messengerServiceDidReceiveFileTransferAcceptFromIdentityToSessionIdIsEcho(
    KMService&, const KMIdentityPtr& from, const KMIdentityPtr& to, const std::string& sessionId, bool isEcho) {
  // Accept, decline and cancel share one step and differ in the status. Accept alone leads on to
  // sending the file.
  fileTransfers_->didReceiveAnswer(kVLFileTransferAccepted, from, to, sessionId, isEcho);
}

void VLBackendIMKorvi::messengerServiceDidReceiveFileTransferDeclineFromIdentityToSessionIdIsEcho(
    KMService&, const KMIdentityPtr& from, const KMIdentityPtr& to, const std::string& sessionId, bool isEcho) {
  fileTransfers_->didReceiveAnswer(kVLFileTransferDeclined, from, to, sessionId, isEcho);
}

void VLBackendIMKorvi::messengerServiceDidReceiveFileTransferCancelFromIdentityToSessionIdIsEcho(
    KMService&, const KMIdentityPtr& from, const KMIdentityPtr& to, const std::string& sessionId, bool isEcho) {
  fileTransfers_->didReceiveAnswer(kVLFileTransferCancelled, from, to, sessionId, isEcho);
}

void VLBackendIMKorvi::messengerServiceDidReceiveOutgoingFileTransferFromIdentityToSessionIdFileNameTypeToken(
    KMService&, const KMIdentityPtr& from, const KMIdentityPtr& to, const std::string& sessionId, const std::string&,
    long, const std::string& token) {
  // File name and type are dropped: the item found by the session id already has what is to be
  // sent.
  fileTransfers_->didReceiveOutgoingTransfer(from, to, sessionId, token);
}

void VLBackendIMKorvi::messengerServiceDidReceiveIncomingFileTransferFromIdentityToSessionIdFileNameTypeRelayServerToken(
    KMService&, const KMIdentityPtr& from, const KMIdentityPtr& to, const std::string& sessionId,
    const std::string& fileName, long, const std::string& relayServer, const std::string& token) {
  // The relay address comes with this notification, whereas an upload asks the service for it.
  fileTransfers_->didReceiveIncomingTransfer(from, to, sessionId, fileName, relayServer, token);
}

void VLBackendIMKorvi::messengerServiceDidReceiveOutgoingFileTransferErrorFromIdentityToSessionIdError(
    KMService&, const KMIdentityPtr&, const KMIdentityPtr&, const std::string& sessionId, long) {
  // Identities and error number are left out, since the session id alone finds the item.
  fileTransfers_->didFail(sessionId);
}

void VLBackendIMKorvi::messengerServiceDidReceiveIncomingFileTransferErrorFromIdentityToSessionIdError(
    KMService&, const KMIdentityPtr&, const KMIdentityPtr&, const std::string& sessionId, long) {
  // Has its own step because the wait timer of this session must be stopped as well.
  fileTransfers_->didReceiveIncomingTransferError(sessionId);
}

void VLBackendIMKorvi::messengerServiceDidFailSendFileTransferInvitationToIdentityFromSessionIdFilesError(
    KMService&, const KMIdentityPtr&, const KMIdentityPtr&, const std::string& sessionId, const fnd::Value&,
    const fnd::ErrorPtr&) {
  // The item may already stand as offered by then; this turns it to failed.
  fileTransfers_->didFail(sessionId);
}

void VLBackendIMKorvi::messengerServiceDidFailSendFileTransferResponseToIdentityFromSessionIdAcceptError(
    KMService&, const KMIdentityPtr&, const KMIdentityPtr&, const std::string& sessionId, bool, const fnd::ErrorPtr&) {
  // Can also follow an automatic decline from didReceiveInvite; no item was made for that session,
  // so there is none to mark.
  fileTransfers_->didFail(sessionId);
}

void VLBackendIMKorvi::messengerServiceDidFailSendFileTransferToIdentityFromSessionIdFileNameError(
    KMService&, const KMIdentityPtr&, const KMIdentityPtr&, const std::string& sessionId, const std::string&,
    const fnd::ErrorPtr&) {
  fileTransfers_->didFail(sessionId);
}

void VLBackendIMKorvi::messengerServiceDidFailReceiveFileTransferFromIdentityToSessionIdFileNameTokenError(
    KMService&, const KMIdentityPtr&, const KMIdentityPtr&, const std::string& sessionId, const std::string&,
    const std::string&, const fnd::ErrorPtr&) {
  // A receive request reported as failed after the file has arrived leaves the item complete.
  fileTransfers_->didFail(sessionId);
}

void VLBackendIMKorvi::messengerServiceDidTimeoutOnFileTransferInit(KMService&, const std::string& sessionId) {
  // Timing out has its own status, apart from failure, but the same rule holds: a finished
  // transfer keeps its state.
  fileTransfers_->didTimeoutOnFileTransferInit(sessionId);
}

}  // namespace messaging
