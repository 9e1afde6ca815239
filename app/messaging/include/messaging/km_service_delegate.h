// KMServiceDelegate: every outcome the web-service client reports, one
// optional callback per outcome.
#pragma once

#include <string>
#include <vector>

#include "fnd/error.h"
#include "fnd/value.h"
#include "messaging/km_identity.h"
#include "messaging/km_identity_map.h"
#include "messaging/km_message.h"
#include "messaging/km_presence.h"
#include "messaging/km_service_callback.h"

namespace messaging {

class KMService;

using KMIdentityList = std::vector<KMIdentityPtr>;
using KMMessageList = std::vector<KMMessagePtr>;
using KMPresenceUpdates = KMIdentityMap<KMPresencePtr>;
using KMClientCapabilityUpdates = KMIdentityMap<fnd::Value>;  // as received, or the number 0
using KMDisplayImageUpdates = KMIdentityMap<fnd::Dict>;

// Rules for every callback:
// - It runs on the main thread while the client's operation waits for it to
//   return; the callbacks of one operation arrive in the order they happen.
// - Before each one the client asks respondsToCallback() (on the client's
//   queue thread) and sends nothing when the answer is no.
// - The first argument is the client. Arguments are valid during the call;
//   a null identity, presence or error, or a null map pointer, means "none".
// - A "DidFail" callback carries the error: a transport error as it came
//   (domain "NSURLErrorDomain"), a JSON reader error, or one of
//   "KMServiceErrorDomain".
// Every callback has an empty default body.
class KMServiceDelegate {
 public:
  virtual ~KMServiceDelegate() = default;

  // Which callbacks this delegate answers; the default answers every one. Must
  // be safe to call from any thread.
  virtual bool respondsToCallback(KMServiceCallback) const { return true; }

  // ---- session ----
  virtual void messengerServiceDidReceiveCrumb(KMService&, const std::string& /*crumb, "" for none*/) {}
  virtual void messengerServiceDidCheckForExistingLogin(KMService&, bool /*loggedIn*/) {}
  virtual void messengerServiceDidFailCheckForExistingLogin(KMService&, const fnd::ErrorPtr&) {}
  virtual void messengerServiceDidBeginLogin(KMService&, const fnd::Dict& /*result*/) {}
  virtual void messengerServiceDidFailBeginLogin(KMService&, const fnd::ErrorPtr& /*null: no crumb*/) {}
  virtual void messengerServiceDidReceiveLoginInfo(KMService&, const fnd::Dict&) {}
  virtual void messengerServiceDidFailReceiveLoginInfo(KMService&, const fnd::ErrorPtr&) {}
  virtual void messengerServiceDidSendKeepAlive(KMService&) {}
  virtual void messengerServiceDidFailSendKeepAlive(KMService&, const fnd::ErrorPtr&) {}
  virtual void messengerServiceDidLogout(KMService&) {}
  virtual void messengerServiceDidFailLogout(KMService&, const fnd::ErrorPtr&) {}

  // ---- end of a notification poll, in this order ----
  virtual void messengerServiceDidReceiveMessages(KMService&, const KMMessageList&) {}
  virtual void messengerServiceDidReceivePresenceUpdatesClientCapabilities(KMService&, const KMPresenceUpdates&,
                                                                           const KMClientCapabilityUpdates&) {}
  virtual void messengerServiceDidReceiveDisplayImageUpdates(KMService&, const KMDisplayImageUpdates&) {}
  // Maps {"identifier": KMIdentity, "toGroup": text, "fromGroup": text}.
  virtual void messengerServiceDidReceiveBuddyMoves(KMService&, const fnd::Array&) {}
  // The whole reply, or null after a reply that could not be read.
  virtual void messengerServiceDidReceiveNotifications(KMService&, const fnd::Dict* /*reply*/) {}
  virtual void messengerServiceDidFailReceiveNotifications(KMService&, const fnd::ErrorPtr&) {}

  // ---- one notification of a poll, while the reply is parsed ----
  virtual void messengerServiceDidReceiveSelfPresenceUpdate(KMService&, const KMPresencePtr&) {}
  virtual void messengerServiceDidReceiveVisibilityStateTypeEcho(KMService&, long /*state*/, long /*type*/,
                                                                 bool /*echo*/) {}
  virtual void messengerServiceDidReceiveTriggerMobileIdle(KMService&, long /*state*/) {}
  virtual void messengerServiceDidReceiveEndpointStateNumberOfEndpoints(KMService&, long /*state 0 or 1*/,
                                                                        long /*endpoints*/) {}
  virtual void messengerServiceDidReceivePendingBuddyResponse(KMService&, const KMIdentityPtr&) {}
  virtual void messengerServiceDidReceiveAddRequestFromIdentityToIdentityFirstNameLastNameMessage(
      KMService&, const KMIdentityPtr& /*from*/, const KMIdentityPtr& /*to*/, const std::string& /*firstName*/,
      const std::string& /*lastName*/, const std::string& /*message*/) {}
  virtual void messengerServiceDidReceiveAddRequestResponseFromIdentityToIdentityIsEcho(KMService&,
                                                                                        long /*response 1 or 2*/,
                                                                                        const KMIdentityPtr& /*from*/,
                                                                                        const KMIdentityPtr& /*to*/,
                                                                                        bool /*isEcho*/) {}
  // Also the success of removing a buddy from a group.
  virtual void messengerServiceDidDeleteBuddyFromGroupName(KMService&, const KMIdentityPtr&,
                                                           const std::string& /*group*/) {}
  virtual void messengerServiceDidReceiveRenameGroupNewGroupName(KMService&, const std::string& /*old*/,
                                                                 const std::string& /*new*/) {}
  virtual void messengerServiceDidReceiveMessageErrorForIdentity(KMService&, const fnd::ErrorPtr&,
                                                                 const KMIdentityPtr&) {}
  virtual void messengerServiceDidReceiveSMSErrorForIdentity(KMService&, const fnd::ErrorPtr&, const KMIdentityPtr&) {}
  virtual void messengerServiceDidReceiveFileTransferInviteFromIdentityToSessionIdFilesIsEcho(
      KMService&, const KMIdentityPtr& /*from*/, const KMIdentityPtr& /*to*/, const std::string& /*sessionId*/,
      const fnd::Value& /*files*/, bool /*isEcho*/) {}
  virtual void messengerServiceDidReceiveFileTransferCancelFromIdentityToSessionIdIsEcho(KMService&,
                                                                                         const KMIdentityPtr&,
                                                                                         const KMIdentityPtr&,
                                                                                         const std::string&, bool) {}
  virtual void messengerServiceDidReceiveFileTransferAcceptFromIdentityToSessionIdIsEcho(KMService&,
                                                                                         const KMIdentityPtr&,
                                                                                         const KMIdentityPtr&,
                                                                                         const std::string&, bool) {}
  virtual void messengerServiceDidReceiveFileTransferDeclineFromIdentityToSessionIdIsEcho(KMService&,
                                                                                          const KMIdentityPtr&,
                                                                                          const KMIdentityPtr&,
                                                                                          const std::string&, bool) {}
  virtual void messengerServiceDidReceiveIncomingFileTransferFromIdentityToSessionIdFileNameTypeRelayServerToken(
      KMService&, const KMIdentityPtr& /*from*/, const KMIdentityPtr& /*to*/, const std::string& /*sessionId*/,
      const std::string& /*fileName*/, long /*type*/, const std::string& /*relayServer*/,
      const std::string& /*token*/) {}
  virtual void messengerServiceDidReceiveIncomingFileTransferErrorFromIdentityToSessionIdError(
      KMService&, const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, long /*errorCode*/) {}
  virtual void messengerServiceDidReceiveOutgoingFileTransferFromIdentityToSessionIdFileNameTypeToken(
      KMService&, const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, const std::string& /*fileName*/,
      long /*type*/, const std::string& /*token*/) {}
  virtual void messengerServiceDidReceiveOutgoingFileTransferErrorFromIdentityToSessionIdError(
      KMService&, const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, long /*errorCode*/) {}

  // ---- messages, presence and conversations ----
  virtual void messengerServiceDidSendMessage(KMService&, const KMMessagePtr&) {}
  virtual void messengerServiceDidFailSendMessageError(KMService&, const KMMessagePtr&, const fnd::ErrorPtr&) {}
  virtual void messengerServiceDidAckConversationWithParticipantsFrom(KMService&, const KMIdentityList&,
                                                                      const KMIdentityPtr&) {}
  virtual void messengerServiceDidFailAckConversationWithParticipantsFrom(KMService&, const KMIdentityList&,
                                                                          const KMIdentityPtr&) {}
  virtual void messengerServiceDidCloseConversationWithParticipantsFrom(KMService&, const KMIdentityList&,
                                                                        const KMIdentityPtr&) {}
  virtual void messengerServiceDidFailCloseConversationWithParticipantsFrom(KMService&, const KMIdentityList&,
                                                                            const KMIdentityPtr&) {}
  virtual void messengerServiceDidSetPresence(KMService&, const KMPresencePtr&) {}
  virtual void messengerServiceDidFailSetPresenceState(KMService&, const fnd::ErrorPtr&) {}
  virtual void messengerServiceDidReceivePresence(KMService&, const KMPresencePtr&) {}
  virtual void messengerServiceDidFailReceivePresence(KMService&, const fnd::ErrorPtr&) {}
  virtual void messengerServiceDidFailSubscribePresence(KMService&, const fnd::ErrorPtr&) {}

  // ---- contacts and groups (contact and group dictionaries: KMService...Key) ----
  virtual void messengerServiceDidReceiveContacts(KMService&, const fnd::Array& /*contact dictionaries*/) {}
  virtual void messengerServiceDidFailReceiveContacts(KMService&, const fnd::ErrorPtr&) {}
  virtual void messengerServiceDidReceiveContactInfoForIdentity(KMService&, const fnd::Dict&, const KMIdentityPtr&) {}
  virtual void messengerServiceDidFailReceiveContactInfoError(KMService&, const KMIdentityPtr&, const fnd::ErrorPtr&) {}
  virtual void messengerServiceDidSetContactInfoForIdentity(KMService&, const fnd::Dict* /*info*/,
                                                            const KMIdentityPtr&) {}
  virtual void messengerServiceDidFailSetContactInfoForIdentityError(KMService&, const fnd::Dict*, const KMIdentityPtr&,
                                                                     const fnd::ErrorPtr&) {}
  virtual void messengerServiceDidDeleteBuddy(KMService&, const KMIdentityPtr&) {}
  virtual void messengerServiceDidFailDeleteBuddyError(KMService&, const KMIdentityPtr&, const fnd::ErrorPtr&) {}
  virtual void messengerServiceDidFailDeleteBuddyFromGroupNameError(KMService&, const KMIdentityPtr&,
                                                                    const std::string&, const fnd::ErrorPtr&) {}
  virtual void messengerServiceDidAddBuddyFromGroupName(KMService&, const KMIdentityPtr&, const KMIdentityPtr& /*own*/,
                                                        const std::string& /*group*/) {}
  virtual void messengerServiceDidFailAddBuddyFromGroupNameError(KMService&, const KMIdentityPtr&, const KMIdentityPtr&,
                                                                 const std::string&, const fnd::ErrorPtr&) {}
  virtual void messengerServiceDidReceiveGroups(KMService&, const fnd::Array& /*group dictionaries*/) {}
  virtual void messengerServiceDidFailReceiveGroups(KMService&, const fnd::ErrorPtr&) {}
  virtual void messengerServiceDidReceiveGroupInfoGroupName(KMService&, const fnd::Dict&, const std::string&) {}
  virtual void messengerServiceDidFailReceiveGroupInfoError(KMService&, const std::string&, const fnd::ErrorPtr&) {}
  virtual void messengerServiceDidCreateGroup(KMService&, const std::string&) {}
  virtual void messengerServiceDidFailCreateGroupError(KMService&, const std::string&, const fnd::ErrorPtr&) {}
  virtual void messengerServiceDidDeleteGroup(KMService&, const std::string&) {}
  virtual void messengerServiceDidFailDeleteGroupError(KMService&, const std::string&, const fnd::ErrorPtr&) {}
  virtual void messengerServiceDidRenameGroupTo(KMService&, const std::string&, const std::string&) {}
  virtual void messengerServiceDidFailRenameGroupToError(KMService&, const std::string&, const std::string&,
                                                         const fnd::ErrorPtr&) {}

  // ---- buddy requests and the ignore list ----
  virtual void messengerServiceDidAcceptBuddyAuthorization(KMService&, const KMIdentityPtr& /*asker*/) {}
  virtual void messengerServiceDidFailAcceptBuddyAuthorizationError(KMService&, const KMIdentityPtr&,
                                                                    const fnd::ErrorPtr&) {}
  virtual void messengerServiceDidDenyBuddyAuthorization(KMService&, const KMIdentityPtr&) {}
  virtual void messengerServiceDidFailDenyBuddyAuthorizationError(KMService&, const KMIdentityPtr&,
                                                                  const fnd::ErrorPtr&) {}
  virtual void messengerServiceDidAddToIgnoreList(KMService&, const KMIdentityPtr&) {}
  virtual void messengerServiceDidFailAddToIgnoreListError(KMService&, const KMIdentityPtr&, const fnd::ErrorPtr&) {}
  virtual void messengerServiceDidAddUsersToIgnoreList(KMService&, const KMIdentityList&) {}
  virtual void messengerServiceDidFailAddUsersToIgnoreListError(KMService&, const KMIdentityList&,
                                                                const fnd::ErrorPtr&) {}
  virtual void messengerServiceDidDeleteFromIgnoreList(KMService&, const KMIdentityPtr&) {}
  virtual void messengerServiceDidFailDeleteFromIgnoreListError(KMService&, const KMIdentityPtr&,
                                                                const fnd::ErrorPtr&) {}
  virtual void messengerServiceDidReceiveIgnoreList(KMService&, const KMIdentityList&) {}
  virtual void messengerServiceDidFailReceiveIgnoreList(KMService&, const fnd::ErrorPtr&) {}

  // ---- preferences, reports, push channel and endpoints ----
  virtual void messengerServiceDidReceivePreferences(KMService&, const fnd::Dict&) {}
  virtual void messengerServiceDidFailReceivePreferences(KMService&, const fnd::ErrorPtr&) {}
  virtual void messengerServiceDidSetPreferences(KMService&, const fnd::Dict&) {}
  virtual void messengerServiceDidFailSetPreferences(KMService&, const fnd::ErrorPtr&) {}
  virtual void messengerServiceDidReportSpamFrom(KMService&, const KMIdentityPtr&) {}
  virtual void messengerServiceDidFailReportSpamFromError(KMService&, const KMIdentityPtr&, const fnd::ErrorPtr&) {}
  virtual void messengerServiceDidRegisterForNotifications(KMService&, const fnd::Data& /*token*/) {}
  virtual void messengerServiceDidFailRegisterForNotifications(KMService&, const fnd::ErrorPtr&) {}
  virtual void messengerServiceDidFailRequestStateTransfer(KMService&, const fnd::ErrorPtr&) {}
  virtual void messengerServiceDidFailMpopActivate(KMService&, const fnd::ErrorPtr&) {}

  // ---- file transfers through the relay ----
  virtual void messengerServiceDidFailSendFileTransferInvitationToIdentityFromSessionIdFilesError(
      KMService&, const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, const fnd::Value&,
      const fnd::ErrorPtr&) {}
  virtual void messengerServiceDidFailSendFileTransferResponseToIdentityFromSessionIdAcceptError(
      KMService&, const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, bool, const fnd::ErrorPtr&) {}
  virtual void messengerServiceDidFailSendFileTransferToIdentityFromSessionIdFileNameError(
      KMService&, const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, const std::string&,
      const fnd::ErrorPtr&) {}
  virtual void messengerServiceDidFailReceiveFileTransferFromIdentityToSessionIdFileNameTokenError(
      KMService&, const KMIdentityPtr&, const KMIdentityPtr&, const std::string&, const std::string&,
      const std::string&, const fnd::ErrorPtr&) {}
  virtual void messengerServiceDidFailCancelFileTransferToIdentityFromSessionIdError(KMService&, const KMIdentityPtr&,
                                                                                     const KMIdentityPtr&,
                                                                                     const std::string&,
                                                                                     const fnd::ErrorPtr&) {}
  virtual void messengerServiceDidTimeoutOnFileTransferInit(KMService&, const std::string& /*sessionId*/) {}
};

}  // namespace messaging
