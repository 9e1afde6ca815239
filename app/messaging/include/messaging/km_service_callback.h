// The one list of KMServiceDelegate's callbacks. Everything that names the
// callbacks is built from KM_SERVICE_CALLBACKS: the KMServiceCallback names a
// delegate answers respondsToCallback() with, the delegate's virtual methods
// (empty by default), the table the client reports through
// (KMServiceCallbackMethod) and the tests' recording delegate. Adding a
// callback means adding one line here.
#pragma once

namespace messaging {

// X(name, method, argument types after the client...): `name` is the
// KMServiceCallback, `method` the KMServiceDelegate method. The types are
// those of km_service_delegate.h, where the list is expanded.
// clang-format off
#define KM_SERVICE_CALLBACKS(X) \
  /* ---- session ---- */ \
  X(DidReceiveCrumb, messengerServiceDidReceiveCrumb, const std::string& /*crumb, "" for none*/) \
  X(DidCheckForExistingLogin, messengerServiceDidCheckForExistingLogin, bool /*loggedIn*/) \
  X(DidFailCheckForExistingLogin, messengerServiceDidFailCheckForExistingLogin, const fnd::ErrorPtr&) \
  X(DidBeginLogin, messengerServiceDidBeginLogin, const fnd::Dict& /*result*/) \
  X(DidFailBeginLogin, messengerServiceDidFailBeginLogin, const fnd::ErrorPtr& /*null: no crumb*/) \
  X(DidReceiveLoginInfo, messengerServiceDidReceiveLoginInfo, const fnd::Dict&) \
  X(DidFailReceiveLoginInfo, messengerServiceDidFailReceiveLoginInfo, const fnd::ErrorPtr&) \
  X(DidSendKeepAlive, messengerServiceDidSendKeepAlive) \
  X(DidFailSendKeepAlive, messengerServiceDidFailSendKeepAlive, const fnd::ErrorPtr&) \
  X(DidLogout, messengerServiceDidLogout) \
  X(DidFailLogout, messengerServiceDidFailLogout, const fnd::ErrorPtr&) \
  /* ---- end of a notification poll, in this order ---- */ \
  X(DidReceiveMessages, messengerServiceDidReceiveMessages, const KMMessageList&) \
  X(DidReceivePresenceUpdatesClientCapabilities, messengerServiceDidReceivePresenceUpdatesClientCapabilities, \
    const KMPresenceUpdates&, const KMClientCapabilityUpdates&) \
  X(DidReceiveDisplayImageUpdates, messengerServiceDidReceiveDisplayImageUpdates, const KMDisplayImageUpdates&) \
  /* maps {"identifier": KMIdentity, "toGroup": text, "fromGroup": text} */ \
  X(DidReceiveBuddyMoves, messengerServiceDidReceiveBuddyMoves, const fnd::Array&) \
  /* the whole reply, or null after a reply that could not be read */ \
  X(DidReceiveNotifications, messengerServiceDidReceiveNotifications, const fnd::Dict* /*reply*/) \
  X(DidFailReceiveNotifications, messengerServiceDidFailReceiveNotifications, const fnd::ErrorPtr&) \
  /* ---- one notification of a poll, while the reply is parsed ---- */ \
  X(DidReceiveSelfPresenceUpdate, messengerServiceDidReceiveSelfPresenceUpdate, const KMPresencePtr&) \
  X(DidReceiveVisibilityStateTypeEcho, messengerServiceDidReceiveVisibilityStateTypeEcho, \
    long /*state*/, long /*type*/, bool /*echo*/) \
  X(DidReceiveTriggerMobileIdle, messengerServiceDidReceiveTriggerMobileIdle, long /*state*/) \
  X(DidReceiveEndpointStateNumberOfEndpoints, messengerServiceDidReceiveEndpointStateNumberOfEndpoints, \
    long /*state 0 or 1*/, long /*endpoints*/) \
  X(DidReceivePendingBuddyResponse, messengerServiceDidReceivePendingBuddyResponse, const KMIdentityPtr&) \
  X(DidReceiveAddRequestFromIdentityToIdentityFirstNameLastNameMessage, \
    messengerServiceDidReceiveAddRequestFromIdentityToIdentityFirstNameLastNameMessage, \
    const KMIdentityPtr& /*from*/, const KMIdentityPtr& /*to*/, const std::string& /*firstName*/, \
    const std::string& /*lastName*/, const std::string& /*message*/) \
  X(DidReceiveAddRequestResponseFromIdentityToIdentityIsEcho, \
    messengerServiceDidReceiveAddRequestResponseFromIdentityToIdentityIsEcho, \
    long /*response 1 or 2*/, const KMIdentityPtr& /*from*/, const KMIdentityPtr& /*to*/, bool /*isEcho*/) \
  /* also the success of removing a buddy from a group */ \
  X(DidDeleteBuddyFromGroupName, messengerServiceDidDeleteBuddyFromGroupName, \
    const KMIdentityPtr&, const std::string& /*group*/) \
  X(DidReceiveRenameGroupNewGroupName, messengerServiceDidReceiveRenameGroupNewGroupName, \
    const std::string& /*old*/, const std::string& /*new*/) \
  X(DidReceiveMessageErrorForIdentity, messengerServiceDidReceiveMessageErrorForIdentity, \
    const fnd::ErrorPtr&, const KMIdentityPtr&) \
  X(DidReceiveSMSErrorForIdentity, messengerServiceDidReceiveSMSErrorForIdentity, \
    const fnd::ErrorPtr&, const KMIdentityPtr&) \
  X(DidReceiveFileTransferInvite, messengerServiceDidReceiveFileTransferInviteFromIdentityToSessionIdFilesIsEcho, \
    const KMIdentityPtr& /*from*/, const KMIdentityPtr& /*to*/, const std::string& /*sessionId*/, \
    const fnd::Value& /*files*/, bool /*isEcho*/) \
  X(DidReceiveFileTransferCancel, messengerServiceDidReceiveFileTransferCancelFromIdentityToSessionIdIsEcho, \
    const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, bool) \
  X(DidReceiveFileTransferAccept, messengerServiceDidReceiveFileTransferAcceptFromIdentityToSessionIdIsEcho, \
    const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, bool) \
  X(DidReceiveFileTransferDecline, messengerServiceDidReceiveFileTransferDeclineFromIdentityToSessionIdIsEcho, \
    const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, bool) \
  X(DidReceiveIncomingFileTransfer, \
    messengerServiceDidReceiveIncomingFileTransferFromIdentityToSessionIdFileNameTypeRelayServerToken, \
    const KMIdentityPtr& /*from*/, const KMIdentityPtr& /*to*/, const std::string& /*sessionId*/, \
    const std::string& /*fileName*/, long /*type*/, const std::string& /*relayServer*/, \
    const std::string& /*token*/) \
  X(DidReceiveIncomingFileTransferError, \
    messengerServiceDidReceiveIncomingFileTransferErrorFromIdentityToSessionIdError, \
    const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, long /*errorCode*/) \
  X(DidReceiveOutgoingFileTransfer, \
    messengerServiceDidReceiveOutgoingFileTransferFromIdentityToSessionIdFileNameTypeToken, \
    const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, const std::string& /*fileName*/, \
    long /*type*/, const std::string& /*token*/) \
  X(DidReceiveOutgoingFileTransferError, \
    messengerServiceDidReceiveOutgoingFileTransferErrorFromIdentityToSessionIdError, \
    const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, long /*errorCode*/) \
  /* ---- messages, presence and conversations ---- */ \
  X(DidSendMessage, messengerServiceDidSendMessage, const KMMessagePtr&) \
  X(DidFailSendMessageError, messengerServiceDidFailSendMessageError, const KMMessagePtr&, const fnd::ErrorPtr&) \
  X(DidAckConversation, messengerServiceDidAckConversationWithParticipantsFrom, \
    const KMIdentityList&, const KMIdentityPtr&) \
  X(DidFailAckConversation, messengerServiceDidFailAckConversationWithParticipantsFrom, \
    const KMIdentityList&, const KMIdentityPtr&) \
  X(DidCloseConversation, messengerServiceDidCloseConversationWithParticipantsFrom, \
    const KMIdentityList&, const KMIdentityPtr&) \
  X(DidFailCloseConversation, messengerServiceDidFailCloseConversationWithParticipantsFrom, \
    const KMIdentityList&, const KMIdentityPtr&) \
  X(DidSetPresence, messengerServiceDidSetPresence, const KMPresencePtr&) \
  X(DidFailSetPresenceState, messengerServiceDidFailSetPresenceState, const fnd::ErrorPtr&) \
  X(DidReceivePresence, messengerServiceDidReceivePresence, const KMPresencePtr&) \
  X(DidFailReceivePresence, messengerServiceDidFailReceivePresence, const fnd::ErrorPtr&) \
  X(DidFailSubscribePresence, messengerServiceDidFailSubscribePresence, const fnd::ErrorPtr&) \
  /* ---- contacts and groups (contact and group dictionaries: KMService...Key) ---- */ \
  X(DidReceiveContacts, messengerServiceDidReceiveContacts, const fnd::Array& /*contact dictionaries*/) \
  X(DidFailReceiveContacts, messengerServiceDidFailReceiveContacts, const fnd::ErrorPtr&) \
  X(DidReceiveContactInfoForIdentity, messengerServiceDidReceiveContactInfoForIdentity, \
    const fnd::Dict&, const KMIdentityPtr&) \
  X(DidFailReceiveContactInfoError, messengerServiceDidFailReceiveContactInfoError, \
    const KMIdentityPtr&, const fnd::ErrorPtr&) \
  X(DidSetContactInfoForIdentity, messengerServiceDidSetContactInfoForIdentity, \
    const fnd::Dict* /*info*/, const KMIdentityPtr&) \
  X(DidFailSetContactInfoForIdentityError, messengerServiceDidFailSetContactInfoForIdentityError, \
    const fnd::Dict*, const KMIdentityPtr&, const fnd::ErrorPtr&) \
  X(DidDeleteBuddy, messengerServiceDidDeleteBuddy, const KMIdentityPtr&) \
  X(DidFailDeleteBuddyError, messengerServiceDidFailDeleteBuddyError, const KMIdentityPtr&, const fnd::ErrorPtr&) \
  X(DidFailDeleteBuddyFromGroupNameError, messengerServiceDidFailDeleteBuddyFromGroupNameError, \
    const KMIdentityPtr&, const std::string&, const fnd::ErrorPtr&) \
  X(DidAddBuddyFromGroupName, messengerServiceDidAddBuddyFromGroupName, \
    const KMIdentityPtr&, const KMIdentityPtr& /*own*/, const std::string& /*group*/) \
  X(DidFailAddBuddyFromGroupNameError, messengerServiceDidFailAddBuddyFromGroupNameError, \
    const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, const fnd::ErrorPtr&) \
  X(DidReceiveGroups, messengerServiceDidReceiveGroups, const fnd::Array& /*group dictionaries*/) \
  X(DidFailReceiveGroups, messengerServiceDidFailReceiveGroups, const fnd::ErrorPtr&) \
  X(DidReceiveGroupInfoGroupName, messengerServiceDidReceiveGroupInfoGroupName, \
    const fnd::Dict&, const std::string&) \
  X(DidFailReceiveGroupInfoError, messengerServiceDidFailReceiveGroupInfoError, \
    const std::string&, const fnd::ErrorPtr&) \
  X(DidCreateGroup, messengerServiceDidCreateGroup, const std::string&) \
  X(DidFailCreateGroupError, messengerServiceDidFailCreateGroupError, const std::string&, const fnd::ErrorPtr&) \
  X(DidDeleteGroup, messengerServiceDidDeleteGroup, const std::string&) \
  X(DidFailDeleteGroupError, messengerServiceDidFailDeleteGroupError, const std::string&, const fnd::ErrorPtr&) \
  X(DidRenameGroupTo, messengerServiceDidRenameGroupTo, const std::string&, const std::string&) \
  X(DidFailRenameGroupToError, messengerServiceDidFailRenameGroupToError, \
    const std::string&, const std::string&, const fnd::ErrorPtr&) \
  /* ---- buddy requests and the ignore list ---- */ \
  X(DidAcceptBuddyAuthorization, messengerServiceDidAcceptBuddyAuthorization, const KMIdentityPtr& /*asker*/) \
  X(DidFailAcceptBuddyAuthorizationError, messengerServiceDidFailAcceptBuddyAuthorizationError, \
    const KMIdentityPtr&, const fnd::ErrorPtr&) \
  X(DidDenyBuddyAuthorization, messengerServiceDidDenyBuddyAuthorization, const KMIdentityPtr&) \
  X(DidFailDenyBuddyAuthorizationError, messengerServiceDidFailDenyBuddyAuthorizationError, \
    const KMIdentityPtr&, const fnd::ErrorPtr&) \
  X(DidAddToIgnoreList, messengerServiceDidAddToIgnoreList, const KMIdentityPtr&) \
  X(DidFailAddToIgnoreListError, messengerServiceDidFailAddToIgnoreListError, \
    const KMIdentityPtr&, const fnd::ErrorPtr&) \
  X(DidAddUsersToIgnoreList, messengerServiceDidAddUsersToIgnoreList, const KMIdentityList&) \
  X(DidFailAddUsersToIgnoreListError, messengerServiceDidFailAddUsersToIgnoreListError, \
    const KMIdentityList&, const fnd::ErrorPtr&) \
  X(DidDeleteFromIgnoreList, messengerServiceDidDeleteFromIgnoreList, const KMIdentityPtr&) \
  X(DidFailDeleteFromIgnoreListError, messengerServiceDidFailDeleteFromIgnoreListError, \
    const KMIdentityPtr&, const fnd::ErrorPtr&) \
  X(DidReceiveIgnoreList, messengerServiceDidReceiveIgnoreList, const KMIdentityList&) \
  X(DidFailReceiveIgnoreList, messengerServiceDidFailReceiveIgnoreList, const fnd::ErrorPtr&) \
  /* ---- preferences, reports, push channel and endpoints ---- */ \
  X(DidReceivePreferences, messengerServiceDidReceivePreferences, const fnd::Dict&) \
  X(DidFailReceivePreferences, messengerServiceDidFailReceivePreferences, const fnd::ErrorPtr&) \
  X(DidSetPreferences, messengerServiceDidSetPreferences, const fnd::Dict&) \
  X(DidFailSetPreferences, messengerServiceDidFailSetPreferences, const fnd::ErrorPtr&) \
  X(DidReportSpamFrom, messengerServiceDidReportSpamFrom, const KMIdentityPtr&) \
  X(DidFailReportSpamFromError, messengerServiceDidFailReportSpamFromError, \
    const KMIdentityPtr&, const fnd::ErrorPtr&) \
  X(DidRegisterForNotifications, messengerServiceDidRegisterForNotifications, const fnd::Data& /*token*/) \
  X(DidFailRegisterForNotifications, messengerServiceDidFailRegisterForNotifications, const fnd::ErrorPtr&) \
  X(DidFailRequestStateTransfer, messengerServiceDidFailRequestStateTransfer, const fnd::ErrorPtr&) \
  X(DidFailMpopActivate, messengerServiceDidFailMpopActivate, const fnd::ErrorPtr&) \
  /* ---- file transfers through the relay ---- */ \
  X(DidFailSendFileTransferInvitation, \
    messengerServiceDidFailSendFileTransferInvitationToIdentityFromSessionIdFilesError, \
    const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, const fnd::Value&, const fnd::ErrorPtr&) \
  X(DidFailSendFileTransferResponse, \
    messengerServiceDidFailSendFileTransferResponseToIdentityFromSessionIdAcceptError, \
    const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, bool, const fnd::ErrorPtr&) \
  X(DidFailSendFileTransfer, messengerServiceDidFailSendFileTransferToIdentityFromSessionIdFileNameError, \
    const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, const std::string&, const fnd::ErrorPtr&) \
  X(DidFailReceiveFileTransfer, \
    messengerServiceDidFailReceiveFileTransferFromIdentityToSessionIdFileNameTokenError, \
    const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, const std::string&, const std::string&, \
    const fnd::ErrorPtr&) \
  X(DidFailCancelFileTransfer, messengerServiceDidFailCancelFileTransferToIdentityFromSessionIdError, \
    const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, const fnd::ErrorPtr&) \
  X(DidTimeoutOnFileTransferInit, messengerServiceDidTimeoutOnFileTransferInit, const std::string& /*sessionId*/)
// clang-format on

// One name per callback of KMServiceDelegate, so a delegate can say which
// callbacks it answers.
enum class KMServiceCallback {
// Keeps just the first argument of a list entry and adds a comma, so X(DidLogout,
// messengerServiceDidLogout) becomes "DidLogout,". The "..." takes in the method name and however
// many argument types follow, from none to seven, and drops them unexpanded. That is why this
// header compiles without declaring KMIdentityPtr, fnd::ErrorPtr or the other types in the list,
// and needs no includes. The comma has to come from here because the list puts nothing between its
// entries; without it the enumerators would run together, and the last one would run into Count.
#define KM_SERVICE_CALLBACK_NAME(name, ...) name,
  // The enumerators take their values from the order of the list, starting at 0: DidReceiveCrumb
  // is 0, DidCheckForExistingLogin is 1, and so on. Count, coming last without a value of its own,
  // therefore equals the number of callbacks and can never match a real one, which lets KMService
  // use it as kNoCallback. A line inserted or moved in the list renumbers those after it, so code
  // should use the names and not keep the numbers. Two entries with the same name do not compile,
  // since an enumerator cannot be defined twice.
  KM_SERVICE_CALLBACKS(KM_SERVICE_CALLBACK_NAME)
#undef KM_SERVICE_CALLBACK_NAME
  Count  // not a callback
};

}  // namespace messaging
