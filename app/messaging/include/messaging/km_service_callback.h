// KMServiceCallback: one name per callback of KMServiceDelegate, so a delegate
// can say which callbacks it answers.
#pragma once

namespace messaging {

enum class KMServiceCallback {
  // Session.
  DidReceiveCrumb, DidCheckForExistingLogin, DidFailCheckForExistingLogin, DidBeginLogin, DidFailBeginLogin,
  DidReceiveLoginInfo, DidFailReceiveLoginInfo, DidSendKeepAlive, DidFailSendKeepAlive, DidLogout, DidFailLogout,
  // End of a notification poll.
  DidReceiveMessages, DidReceivePresenceUpdatesClientCapabilities, DidReceiveDisplayImageUpdates,
  DidReceiveBuddyMoves, DidReceiveNotifications, DidFailReceiveNotifications,
  // One notification of a poll.
  DidReceiveSelfPresenceUpdate, DidReceiveVisibilityStateTypeEcho, DidReceiveTriggerMobileIdle,
  DidReceiveEndpointStateNumberOfEndpoints, DidReceivePendingBuddyResponse,
  DidReceiveAddRequestFromIdentityToIdentityFirstNameLastNameMessage,
  DidReceiveAddRequestResponseFromIdentityToIdentityIsEcho, DidDeleteBuddyFromGroupName,
  DidReceiveRenameGroupNewGroupName, DidReceiveMessageErrorForIdentity, DidReceiveSMSErrorForIdentity,
  DidReceiveFileTransferInvite, DidReceiveFileTransferCancel, DidReceiveFileTransferAccept,
  DidReceiveFileTransferDecline, DidReceiveIncomingFileTransfer, DidReceiveIncomingFileTransferError,
  DidReceiveOutgoingFileTransfer, DidReceiveOutgoingFileTransferError,
  // Messages, presence and conversations.
  DidSendMessage, DidFailSendMessageError, DidAckConversation, DidFailAckConversation, DidCloseConversation,
  DidFailCloseConversation, DidSetPresence, DidFailSetPresenceState, DidReceivePresence, DidFailReceivePresence,
  DidFailSubscribePresence,
  // Contacts and groups.
  DidReceiveContacts, DidFailReceiveContacts, DidReceiveContactInfoForIdentity, DidFailReceiveContactInfoError,
  DidSetContactInfoForIdentity, DidFailSetContactInfoForIdentityError, DidDeleteBuddy, DidFailDeleteBuddyError,
  DidFailDeleteBuddyFromGroupNameError, DidAddBuddyFromGroupName, DidFailAddBuddyFromGroupNameError,
  DidReceiveGroups, DidFailReceiveGroups, DidReceiveGroupInfoGroupName, DidFailReceiveGroupInfoError,
  DidCreateGroup, DidFailCreateGroupError, DidDeleteGroup, DidFailDeleteGroupError, DidRenameGroupTo,
  DidFailRenameGroupToError,
  // Buddy requests and the ignore list.
  DidAcceptBuddyAuthorization, DidFailAcceptBuddyAuthorizationError, DidDenyBuddyAuthorization,
  DidFailDenyBuddyAuthorizationError, DidAddToIgnoreList, DidFailAddToIgnoreListError, DidAddUsersToIgnoreList,
  DidFailAddUsersToIgnoreListError, DidDeleteFromIgnoreList, DidFailDeleteFromIgnoreListError,
  DidReceiveIgnoreList, DidFailReceiveIgnoreList,
  // Preferences, reports, push channel and endpoints.
  DidReceivePreferences, DidFailReceivePreferences, DidSetPreferences, DidFailSetPreferences, DidReportSpamFrom,
  DidFailReportSpamFromError, DidRegisterForNotifications, DidFailRegisterForNotifications,
  DidFailRequestStateTransfer, DidFailMpopActivate,
  // File transfers through the relay.
  DidFailSendFileTransferInvitation, DidFailSendFileTransferResponse, DidFailSendFileTransfer,
  DidFailReceiveFileTransfer, DidFailCancelFileTransfer, DidTimeoutOnFileTransferInit,

  Count  // not a callback
};

}  // namespace messaging
