// The backend's outgoing side: the queue of messages and transfer items, the
// results of sending and the delivery errors the service reports later, the
// account operations and push registration.
#include "messaging/vl_backend_im_korvi.h"

#include <utility>

#include "base/app_preferences.h"
#include "base/session_logger.h"
#include "fnd/bundle.h"
#include "fnd/run_loop.h"
#include "messaging/km_service_errors.h"
#include "messaging/km_service_keys.h"
#include "messaging/vl_backend_conversions.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "model/vl_instant_message_document.h"

namespace messaging {
namespace {

constexpr int kRemoteNotificationTypes = 7;  // badge, sound and alert

// One row maps a service error code to an alert. The strings are localized when an error is built,
// not here.
struct DeliveryError {
  long code;
  const char* title;
  const char* text;  // "%@": the recipient's uid
};

// A code without a row, such as 37, produces no error for the user at all.
constexpr DeliveryError kMessageErrors[] = {
    {34, "Message Rejected", "Your message was rejected by the destination service."},
    {35, "Message Rejected", "Your message was rejected by the destination service."},
    {36, "Message Limit Exceeded", "You cannot send any more messages until your friend responds."},
};

// Codes 20 and 21 have no row and are therefore not shown. Rows 16 and 22 name the recipient
// through the placeholder.
constexpr DeliveryError kSMSErrors[] = {
    {15, "SMS Delivery Failed", "Your SMS message could not be delivered at this time."},
    {16, "Couldn't Send SMS", "%@ is not able to receive SMS messages."},
    {17, "SMS Service Unavailable", "SMS messages cannot be sent at this time. Please try again later."},
    {18, "SMS Service Unavailable", "SMS messages cannot be sent at this time. Please try again later."},
    {19, "SMS Limit Exceeded", "You cannot send any more SMS messages until your friend responds."},
    {22, "Invalid Number", "%@ is not a valid mobile number."},
};

// The backend's error for a delivery error the service reported; null for
// codes outside the table.
template <size_t N>
fnd::ErrorPtr deliveryError(const DeliveryError (&table)[N], const char* domain, const fnd::ErrorPtr& error,
                            const KMIdentityPtr& recipient) {
  if (!error) return nullptr;
  // The first row with a matching code wins. For code 22 and a recipient with the uid "5550100",
  // the SMS table gives the title "Invalid Number" and the text "5550100 is not a valid mobile
  // number.", before localization.
  for (const DeliveryError& entry : table) {
    if (entry.code != error->code()) continue;
    std::string text = fnd::localized(entry.text);
    // The placeholder is looked for after localization, so a translation may put it anywhere. Only
    // the first one is replaced, and a null recipient puts in an empty string.
    if (size_t at = text.find("%@"); at != std::string::npos) text.replace(at, 2, recipient ? recipient->uid() : "");
    fnd::Dict info;
    // The title travels under the failure reason and the text under the description, so whoever
    // shows the error has to read both keys.
    info.set(kLocalizedFailureReasonErrorKey, fnd::localized(entry.title));
    info.set(fnd::kLocalizedDescriptionKey, text);
    // The identity is optional in the result: it is left out for a null recipient, an empty uid or
    // an identity that does not convert.
    if (recipient && !recipient->uid().empty()) {
      if (auto identity = vlIdentityForKMIdentity(recipient)) info.set("identity", identity);
    }
    // Keeps the service's code but puts it under the caller's domain, which tells message errors
    // and SMS errors apart.
    return fnd::Error::make(domain, error->code(), std::move(info));
  }
  return nullptr;
}

// Identities that do not convert are dropped, so the result can be shorter than the input and
// positions need not match.
std::vector<KMIdentityPtr> converted(const std::vector<model::VLIdentityPtr>& identities) {
  std::vector<KMIdentityPtr> result;
  result.reserve(identities.size());
  for (const auto& identity : identities) {
    if (auto one = kmIdentityForVLIdentity(identity)) result.push_back(std::move(one));
  }
  return result;
}

}  // namespace

// ---- queue ----

void VLBackendIMKorvi::sendInstantMessage(const model::VLInstantMessagePtr& item) {
  if (!item) return;
  // Each item goes through the queue, even when connected, so it cannot overtake one that is
  // already waiting. Without a connection it stays there until connectedWithPendingItems() runs.
  pendingMessages_.push_back(item);
  if (isConnected()) sendPendingMessages();
}

// Hands the queue to the service and then tells the poll schedule about it. With nothing queued it
// still resets the schedule, which is why connectedWithPendingItems() checks for an empty queue
// first.
void VLBackendIMKorvi::sendPendingMessages() {
  const size_t count = pendingMessages_.size();
  if (count == 0) {
    schedule_.resetPollingScheduleForActivityEvent();
    return;
  }
  // Exactly the items queued now go out; anything queued while they are
  // handed over waits for the next run.
  std::vector<model::VLInstantMessagePtr> sending(pendingMessages_.begin(), pendingMessages_.begin() + count);
  // Taken off the queue before the first one is sent. If a hook called below queues something and
  // gets back into this function, it finds only the new item and sends nothing twice.
  pendingMessages_.erase(pendingMessages_.begin(), pendingMessages_.begin() + count);
  bool invitationSent = false;
  for (const model::VLInstantMessagePtr& item : sending) {
    // Documents are not sent as messages: they go out as a transfer invitation, through the hook
    // if one is set, and play no sound here. The successful dynamic_cast is what makes the static
    // cast below valid.
    if (dynamic_cast<const model::VLInstantMessageDocument*>(item.get())) {
      if (seams_.sendFileTransferInvitation) {
        seams_.sendFileTransferInvitation(item);
      } else {
        fileTransfers_->sendFileTransferInvitation(std::static_pointer_cast<model::VLInstantMessageDocument>(item));
      }
      invitationSent = true;
      continue;
    }
    // The item is no longer queued at this point. A failure is reported through
    // messengerServiceDidFailSendMessageError() and does not put it back.
    if (messengerService_) messengerService_->sendMessage(kmMessageForVLMessage(item));
    // A buzz asks for two sounds, its own and the ordinary one for a sent message.
    if (item->isBuzz()) playSound("buzz.aif");
    playSound("send_message.aif");
  }
  // The schedule is reset once for the whole batch, and a single invitation among many messages is
  // enough to choose the file transfer variant.
  if (invitationSent) {
    schedule_.resetPollingScheduleForFileTransferEvent();
  } else {
    schedule_.resetPollingScheduleForActivityEvent();
  }
}

void VLBackendIMKorvi::connectedWithPendingItems() {
  // Items queued before the connection would otherwise sit unsent until the
  // user sends something else.
  if (isConnected() && !pendingMessages_.empty()) sendPendingMessages();
}

// ---- results of sending ----

void VLBackendIMKorvi::messengerServiceDidFailSendMessageError(KMService&, const KMMessagePtr& message,
                                                               const fnd::ErrorPtr& error) {
  fnd::Dict info;
  // The message is converted back to the model's type for observers. If that yields nothing the
  // notification is still posted with its error, so observers must cope with an absent "message"
  // entry.
  if (auto failed = vlMessageForKMMessage(message, smsSelf())) info.set("message", failed);
  fnd::NotificationCenter::defaultCenter().post(kVLBackendIMKorviSendIMFailure, nullptr, std::move(info), error);
}

void VLBackendIMKorvi::messengerServiceDidReceiveMessageErrorForIdentity(KMService&, const fnd::ErrorPtr& error,
                                                                         const KMIdentityPtr& identity) {
  // The result is null for a null error or a code outside the table, and nothing is then reported.
  auto made = deliveryError(kMessageErrors, kVLBackendIMKorviErrorDomain, error, identity);
  if (made && seams_.handleError) seams_.handleError(made);
}

void VLBackendIMKorvi::messengerServiceDidReceiveSMSErrorForIdentity(KMService&, const fnd::ErrorPtr& error,
                                                                     const KMIdentityPtr& identity) {
  // Uses the SMS table and domain, so the same code could mean something else here than for an
  // instant message.
  auto made = deliveryError(kSMSErrors, kVLBackendIMKorviSMSErrorDomain, error, identity);
  if (made && seams_.handleError) seams_.handleError(made);
}

// ---- account operations ----

void VLBackendIMKorvi::setPresenceWithMessage(int32_t availability, const std::string& message) {
  // Only the latest presence is kept: a new one replaces a waiting one, and its cleared inFlight
  // lets it go out at once even if an earlier request is unanswered.
  pendingPresence_ = PendingPresence{availability, message, false};
  sendPendingPresence();
}

// Called for a new presence, after a login and after each answered poll. The inFlight mark stops
// those calls from repeating a request that has no answer yet; without a service the presence just
// waits.
void VLBackendIMKorvi::sendPendingPresence() {
  if (!pendingPresence_ || pendingPresence_->inFlight || !messengerService_) return;
  pendingPresence_->inFlight = true;
  messengerService_->setPresence(presenceForAvailability(pendingPresence_->availability, pendingPresence_->message));
}

void VLBackendIMKorvi::messengerServiceDidSetPresence(KMService&, const KMPresencePtr&) {
  // A newer presence asked for meanwhile is still on its way and stays.
  if (pendingPresence_ && pendingPresence_->inFlight) pendingPresence_.reset();
}

void VLBackendIMKorvi::messengerServiceDidFailSetPresenceState(KMService&, const fnd::ErrorPtr& error) {
  if (!pendingPresence_) return;
  // The service's own refusal would only be refused again.
  if (VLCredentialManagerKorvi::isServiceRefusal(error)) {
    pendingPresence_.reset();
    return;
  }
  // With the mark cleared, the next answered poll sends the presence again through
  // sendPendingPresence().
  pendingPresence_->inFlight = false;
}

void VLBackendIMKorvi::setPresenceWithMessageSyncronous(int32_t availability, const std::string& message,
                                                        bool synchronous) {
  // Goes to the service directly and leaves pendingPresence_ untouched, so a presence set this way
  // is not sent again after a failure.
  if (messengerService_)
    messengerService_->setPresenceSyncronous(presenceForAvailability(availability, message), synchronous);
}

void VLBackendIMKorvi::addBuddySenderToGroupMessageContactInfo(const model::VLIdentityPtr& buddy,
                                                               const model::VLIdentityPtr& sender,
                                                               const std::string& group, const std::string& message,
                                                               const std::optional<fnd::Dict>& contactInfo) {
  // This and the operations up to setContactInfoForIdentity() share one pattern: convert the
  // identities, call the service if there is one, then reset the poll schedule as for user
  // activity. The reset happens even without a service.
  if (messengerService_)
    messengerService_->addBuddyFromGroupNameMessageContactInfo(
        kmIdentityForVLIdentity(buddy), kmIdentityForVLIdentity(sender), group, message, contactInfo);
  schedule_.resetPollingScheduleForActivityEvent();
}

void VLBackendIMKorvi::removeBuddyFromGroup(const model::VLIdentityPtr& buddy, const std::string& group) {
  if (messengerService_) messengerService_->deleteBuddyFromGroupName(kmIdentityForVLIdentity(buddy), group);
  schedule_.resetPollingScheduleForActivityEvent();
}

void VLBackendIMKorvi::acceptBuddyAuthorizationSender(const model::VLIdentityPtr& requester,
                                                      const model::VLIdentityPtr& sender) {
  // Accepting carries no reason, so the last argument is empty;
  // denyBuddyAuthorizationSenderMessage() passes the user's text in that place.
  if (messengerService_)
    messengerService_->acceptBuddyAuthorizationFromReason(kmIdentityForVLIdentity(requester),
                                                          kmIdentityForVLIdentity(sender), {});
  schedule_.resetPollingScheduleForActivityEvent();
}

void VLBackendIMKorvi::denyBuddyAuthorizationSenderMessage(const model::VLIdentityPtr& requester,
                                                           const model::VLIdentityPtr& sender,
                                                           const std::string& message) {
  if (messengerService_)
    messengerService_->denyBuddyAuthorizationFromReason(kmIdentityForVLIdentity(requester),
                                                        kmIdentityForVLIdentity(sender), message);
  schedule_.resetPollingScheduleForActivityEvent();
}

void VLBackendIMKorvi::denyBuddyAuthorizationForUsersSender(const std::vector<model::VLIdentityPtr>& requesters,
                                                            const model::VLIdentityPtr& sender) {
  // One request covers all requesters; those that do not convert are left out of it by
  // converted().
  if (messengerService_)
    messengerService_->denyBuddyAuthorizationForUsersFrom(converted(requesters), kmIdentityForVLIdentity(sender));
  schedule_.resetPollingScheduleForActivityEvent();
}

void VLBackendIMKorvi::ignoreUser(const model::VLIdentityPtr& identity) {
  if (messengerService_) messengerService_->addToIgnoreList(kmIdentityForVLIdentity(identity));
  schedule_.resetPollingScheduleForActivityEvent();
}

void VLBackendIMKorvi::unignoreUser(const model::VLIdentityPtr& identity) {
  if (messengerService_) messengerService_->deleteFromIgnoreList(kmIdentityForVLIdentity(identity));
  schedule_.resetPollingScheduleForActivityEvent();
}

void VLBackendIMKorvi::ignoreUsersMarkAsSpim(const std::vector<model::VLIdentityPtr>& identities, bool markAsSpim) {
  if (messengerService_) messengerService_->addUsersToIgnoreListMarkAsSpim(converted(identities), markAsSpim);
  schedule_.resetPollingScheduleForActivityEvent();
}

void VLBackendIMKorvi::setContactInfoForIdentity(const std::optional<fnd::Dict>& info,
                                                 const model::VLIdentityPtr& identity) {
  if (messengerService_) messengerService_->setContactInfoForIdentity(info, kmIdentityForVLIdentity(identity));
  schedule_.resetPollingScheduleForActivityEvent();
}

void VLBackendIMKorvi::reportSpamFromSpammedAsMessages(const model::VLIdentityPtr& spammer,
                                                       const model::VLIdentityPtr& own,
                                                       const std::vector<model::VLInstantMessagePtr>& messages) {
  // Returns early, as there is no schedule reset to do here, and the message list would be built
  // for nothing.
  if (!messengerService_) return;
  KMMessageList list;
  list.reserve(messages.size());
  for (const auto& message : messages) {
    // Messages that do not convert are skipped, so the report can hold fewer messages than were
    // passed in.
    if (auto one = kmMessageForVLMessage(message)) list.push_back(std::move(one));
  }
  messengerService_->reportSpamFromSpammedAsInitiatedBySpammerMessages(kmIdentityForVLIdentity(spammer),
                                                                       kmIdentityForVLIdentity(own), true, list);
}

void VLBackendIMKorvi::closeConversationWithParticipantsLocalIdentity(
    const std::vector<model::VLIdentityPtr>& participants, const model::VLIdentityPtr& local) {
  // Participants go through kmIdentitiesForChatParticipants() and not converted(), as in the
  // acknowledgement below. Neither call resets the poll schedule.
  if (messengerService_)
    messengerService_->closeConversationWithParticipantsFrom(kmIdentitiesForChatParticipants(participants),
                                                             kmIdentityForVLIdentity(local));
}

void VLBackendIMKorvi::ackConversationWithParticipantsLocalIdentity(
    const std::vector<model::VLIdentityPtr>& participants, const model::VLIdentityPtr& local) {
  if (messengerService_)
    messengerService_->ackConversationWithParticipantsFrom(kmIdentitiesForChatParticipants(participants),
                                                           kmIdentityForVLIdentity(local));
}

void VLBackendIMKorvi::updateFilterNonBuddyIMsPreference() {
  if (!messengerService_) return;
  // Only the one changed key is sent, so the call says nothing about the other preferences.
  fnd::Dict preferences;
  preferences.set(KMServiceFilterIMNonBuddiesKey, base::VLAppPreferences::sharedPreferences()->filterNonBuddyIMs());
  messengerService_->setPreferences(std::move(preferences));
}

// Also called when an upload of the own picture has finished, even if the chosen state is the same
// as before; the value must therefore be sent without checking whether it changed.
void VLBackendIMKorvi::updateDisplayImagePreference() {
  if (!messengerService_) return;
  fnd::Dict preferences;
  // The state is widened to a 64-bit integer, the form in which the dictionary takes it.
  preferences.set(KMServicePreferenceDisplayImageKey,
                  static_cast<int64_t>(base::VLAppPreferences::sharedPreferences()->displayImageState()));
  messengerService_->setPreferences(std::move(preferences));
}

// ---- push ----

void VLBackendIMKorvi::registerForRemoteNotifications() {
  // With a hook set, the outcome is expected later through one of the two did... methods below.
  if (seams_.registerForRemoteNotificationTypes) {
    seams_.registerForRemoteNotificationTypes(kRemoteNotificationTypes);
    return;
  }
  // No platform push channel here: the answer is the one a device without it
  // gives, which is not reported.
  std::weak_ptr<VLBackendIMKorvi> weak = weak_from_this();
  // The answer comes from the run loop, not from inside this call, so a login that is still being
  // processed finishes first.
  fnd::RunLoop::main().perform([weak] {
    if (auto self = weak.lock())
      self->didFailToRegisterForRemoteNotificationsWithError(fnd::Error::make(
          "NSCocoaErrorDomain", kRemoteNotificationsUnavailableCode, "remote notifications are not supported"));
  });
}

void VLBackendIMKorvi::didReceiveRemoteNotification(const fnd::Dict&) {
  // The payload is not read: a push only prompts the schedule, and the news itself arrives with a
  // poll. Without a connection there is nothing to speed up.
  if (isConnected()) schedule_.resetPollingScheduleForPushNotification();
}

void VLBackendIMKorvi::didRegisterForRemoteNotificationsWithDeviceToken(const fnd::Data& token) {
  // An empty token is turned into an error and takes the failure path, so it is never registered
  // with the service.
  if (token.empty()) {
    didFailToRegisterForRemoteNotificationsWithError(
        fnd::Error::make(kKMServiceErrorDomain, -1, "Invalid token; zero bytes"));
    return;
  }
  KM_SESSION_LOG(3, "Successfully acquired APNS device token");
  if (messengerService_) messengerService_->registerForNotifications(token);
}

void VLBackendIMKorvi::didFailToRegisterForRemoteNotificationsWithError(const fnd::ErrorPtr& error) {
  // The unavailable code is what registerForRemoteNotifications() produces without a hook, so it
  // ends here quietly. Other errors are logged and also sent to the service as a problem report.
  if (!error || error->code() == kRemoteNotificationsUnavailableCode) return;
  std::string text = "Failed to acquire APNS device token: " + error->description();
  KM_SESSION_LOG(3, text);
  if (messengerService_) messengerService_->reportProblemComment(text, "registerForRemoteNotificationTypes failure");
}

}  // namespace messaging
