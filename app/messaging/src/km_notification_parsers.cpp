// KMNotificationProcessor's parsers of buddy requests, presence, display
// images, the user's own state, buddy-list changes and file transfers.
#include "km_notification_processor.h"

#include "base/session_logger.h"
#include "messaging/km_service_keys.h"
#include "notification_fields.h"

namespace messaging {

using namespace notification_fields;
using Callback = KMServiceCallback;

// Turns single server notifications into service callbacks, one parser per kind, called from
// dispatch() in sequence order. A parser reads its fields, builds the identities and then either
// reports at once or adds to presenceUpdates_, clientCapabilities_, displayImageUpdates_ or
// buddyMoves_. sendCollected() reports those after the last notification, so a callback made
// directly here comes before the collected ones of the same poll, even when its sequence is
// higher. Notifications that lack what they need are dropped, some silently and some with a log
// line through this helper.
void KMNotificationProcessor::skipped(std::string_view kind, std::string_view why) {
  KM_SESSION_LOG(1, "Skipping ", kind, " notification: ", why);
}

// Reports only the echo of a successful add: a notification with an error code, or without "echo",
// ends here without a log line.
void KMNotificationProcessor::processNotificationAddResponse(const fnd::Dict& n) {
  if (!has(n, "buddy")) return;
  if (integer(n, "errorCode") != 0 || !has(n, "echo")) return;
  KMIdentityPtr buddy = identityOf(text(n, "buddy"), text(n, "network"));
  if (!buddy) return skipped("addResponse", "no buddy");
  service_.report<Callback::DidReceivePendingBuddyResponse>(buddy);
}

// State 0 is a new request and carries the names and message; 1 and 2 are answers, and the state
// is passed on so the receiver can tell them apart. Other states are ignored. When a reply holds
// several of these, process() has already taken out requests paired with their answer, so such
// pairs do not arrive here.
void KMNotificationProcessor::processNotificationBuddyAuthorize(const fnd::Dict& n) {
  KMIdentityPtr from = identityOf(text(n, "sender"), text(n, "network"));
  KMIdentityPtr to = ownIdentityOf(text(n, "receiver"));
  // The sender is tested first in the log text, so when both identities are missing it says "no
  // sender".
  if (!from || !to) return skipped("buddyAuthorize", from ? "no receiver" : "no sender");
  long state = integer(n, "authState");
  if (state == 0) {
    std::string first = text(n, "fname"), last = text(n, "lname"), message = text(n, "msg");
    service_.report<Callback::DidReceiveAddRequestFromIdentityToIdentityFirstNameLastNameMessage>(from, to, first, last,
                                                                                                  message);
  } else if (state == 1 || state == 2) {
    bool echo = integer(n, "echo") == 1;
    service_.report<Callback::DidReceiveAddRequestResponseFromIdentityToIdentityIsEcho>(state, from, to, echo);
  }
}

void KMNotificationProcessor::processNotificationBuddyStatus(const fnd::Dict& n) {
  KMPresencePtr presence = presenceOf(n, false);
  // An echo describes the user's own presence and is reported at once. Anything else is a buddy's
  // and waits in presenceUpdates_ for the end of the poll.
  if (n.get("echo").toBool()) {
    service_.report<Callback::DidReceiveSelfPresenceUpdate>(presence);
    return;
  }
  if (KMIdentityPtr buddy = identityOf(text(n, "sender"), text(n, "network"))) {
    presenceUpdates_.set(std::move(buddy), std::move(presence));
  }
}

void KMNotificationProcessor::processNotificationLogOff(const fnd::Dict& n) {
  KMIdentityPtr buddy = identityOf(text(n, "buddy"), text(n, "network"));
  if (!buddy) return;
  // Sets presence along with capabilities because sendCollected() sends both maps in one callback
  // and looks only at whether presenceUpdates_ is empty. Capabilities stored without any presence
  // update in the poll would not be reported.
  presenceUpdates_.set(buddy, KMPresence::initWithState(kKMPresenceOffline));
  clientCapabilities_.set(buddy, fnd::Value(0));
}

// Handles a list of contacts, each on its own: an element that is not a map or has no usable
// identity is passed over and the rest still count.
void KMNotificationProcessor::processNotificationBuddyInfo(const fnd::Dict& n) {
  const fnd::Array* contacts = n.get("contact").asArray();
  if (!contacts) return;
  const fnd::Value* network = n.find("network");
  // A network on the notification itself wins over the one in each contact. With "msn" outside and
  // "aim" in a contact, the buddy is looked up under "msn"; the contact's value is used only when
  // the outer one is missing or null.
  const bool ownNetwork = network && !network->isNull();
  for (const fnd::Value& element : *contacts) {
    const fnd::Dict* c = element.asDict();
    if (!c) continue;
    KMIdentityPtr buddy =
        identityOf(text(*c, "sender"), ownNetwork ? KMServiceTextValue(*network) : text(*c, "network"));
    if (!buddy) continue;
    presenceUpdates_.set(buddy, presenceOf(*c, true));
    if (const fnd::Value* capabilities = c->find("clientCapabilities")) clientCapabilities_.set(buddy, *capabilities);
    // Three cases: a null preference is logged and gives no image update, a present one starts an
    // update, and a missing one does nothing, even if a checksum or hash is there. The presence
    // and capabilities stored above stay in all three.
    if (const fnd::Value* preference = c->find("avatarPreference"); preference && preference->isNull()) {
      skipped("buddyInfo display image", "avatarPreference is null");
    } else if (preference) {
      fnd::Dict update;
      update.set(KMServicePreferenceDisplayImageKey, *preference);
      if (const fnd::Value* checksum = c->find("checksum")) update.set(KMServiceDisplayImageChecksumKey, *checksum);
      if (const fnd::Value* hash = c->find("avatarHash")) update.set(KMServiceDisplayImageAvatarHashKey, *hash);
      displayImageUpdates_.set(buddy, std::move(update));
    }
  }
}

// Carries only a checksum, so the update has no preference key; without the checksum there is
// nothing to store.
void KMNotificationProcessor::processNotificationDisplayImage(const fnd::Dict& n) {
  KMIdentityPtr buddy = identityOf(text(n, "sender"), text(n, "network"));
  const fnd::Value* checksum = n.find("checksum");
  if (!buddy || !checksum) return;
  fnd::Dict update;
  update.set(KMServiceDisplayImageChecksumKey, *checksum);
  displayImageUpdates_.set(std::move(buddy), std::move(update));
}

void KMNotificationProcessor::processNotificationDisplayImagePrefences(const fnd::Dict& n) {
  KMIdentityPtr buddy = identityOf(text(n, "sender"), text(n, "network"));
  const fnd::Value* preference = n.find("avatarPreference");
  // Tested before the buddy, so a notification without a preference leaves silently, and only one
  // that has a preference but no sender is logged.
  if (!preference) return;
  if (!buddy) return skipped("displayImagePrefs", "no sender");
  if (preference->isNull()) return skipped("displayImagePrefs", "avatarPreference is null");
  fnd::Dict update;
  update.set(KMServicePreferenceDisplayImageKey, *preference);
  if (const fnd::Value* checksum = n.find("checksum")) update.set(KMServiceDisplayImageChecksumKey, *checksum);
  if (const fnd::Value* hash = n.find("avatarHash")) update.set(KMServiceDisplayImageAvatarHashKey, *hash);
  displayImageUpdates_.set(std::move(buddy), std::move(update));
}

// Lets through only echoes of type 0, which is why the callback gets the constants 0 and true
// instead of values read again.
void KMNotificationProcessor::processNotificationVisibilityState(const fnd::Dict& n) {
  if (!n.get("echo").toBool() || integer(n, "type") != 0) return;
  long state = integer(n, "state");
  service_.report<Callback::DidReceiveVisibilityStateTypeEcho>(state, 0, true);
}

void KMNotificationProcessor::processNotificationEndpointState(const fnd::Dict& n) {
  const fnd::Dict* info = n.get("endPointInfo").asDict();
  if (!info) return;
  // The server's state value is mapped by KMService first; the callback receives the mapped
  // number, not the raw one.
  long state = KMService::endpointStateForMpopState(info->get("state"));
  long endpoints = integer(*info, "numberOfEndPoints");
  service_.report<Callback::DidReceiveEndpointStateNumberOfEndpoints>(state, endpoints);
}

void KMNotificationProcessor::processNotificationMobileIdle(const fnd::Dict& n) {
  long state = integer(n, "state");
  service_.report<Callback::DidReceiveTriggerMobileIdle>(state);
}

// Reports only type 1 with error code 0. The presence of "type" is checked on its own, so a
// missing field is turned away before its value is read.
void KMNotificationProcessor::processNotificationRemoveBuddy(const fnd::Dict& n) {
  if (!has(n, "type") || integer(n, "type") != 1 || integer(n, "errorCode") != 0) return;
  KMIdentityPtr buddy = identityOf(text(n, "buddy"), text(n, "network"));
  if (!buddy) return skipped("removeBuddy", "no buddy");
  std::string group = text(n, "groupName");
  service_.report<Callback::DidDeleteBuddyFromGroupName>(buddy, group);
}

void KMNotificationProcessor::processNotificationRenameGroup(const fnd::Dict& n) {
  if (!has(n, "type") || integer(n, "type") != 1 || integer(n, "errorCode") != 0) return;
  std::string from = text(n, "groupName"), to = text(n, "newGroupName");
  service_.report<Callback::DidReceiveRenameGroupNewGroupName>(from, to);
}

void KMNotificationProcessor::processNotificationBuddyMove(const fnd::Dict& n) {
  if (!has(n, "type") || integer(n, "type") != 1 || integer(n, "echo") != 1) return;
  const fnd::Array* moves = n.get("buddyInfo").asArray();
  // The empty check must come before front(), which is undefined on an empty array.
  if (!moves || moves->empty()) return;
  const fnd::Dict* first = moves->front().asDict();
  // Only the first entry is used, and its own error code decides; later entries in the list are
  // not read.
  if (!first || integer(*first, "errorCode") != 0) return;
  KMIdentityPtr buddy = identityOf(text(*first, "buddy"), text(*first, "network"));
  if (!buddy) return;
  fnd::Dict move;
  move.set(KMServiceBuddyMoveIdentifierKey, buddy);
  move.set(KMServiceBuddyMoveToGroupKey, text(*first, "targetGroup"));
  move.set(KMServiceBuddyMoveFromGroupKey, text(*first, "group"));
  // Collected rather than reported, so several move notifications in one poll reach the service as
  // one list, in the order they were processed.
  buddyMoves_.emplace_back(std::move(move));
}

void KMNotificationProcessor::processNotificationFileTransferInvite(const fnd::Dict& n) {
  KMIdentityPtr from = identityOf(text(n, "sender"), text(n, "network"));
  KMIdentityPtr to = ownIdentityOf(text(n, "receiver"));
  std::string session = text(n, "sessionId");
  bool echo = integer(n, "echo") == 1;
  long action = integer(n, "action");
  // Comes before the identity check, so an unknown action is dropped without a log line. It also
  // means the switch below sees only 1 to 4.
  if (action < 1 || action > 4) return;
  if (!from || !to) return skipped("fileTransferInvite", from ? "no receiver" : "no sender");
  switch (action) {
    case 1: {
      const fnd::Value& files = n.get("fileInfo");
      service_.report<Callback::DidReceiveFileTransferInvite>(from, to, session, files, echo);
      break;
    }
    case 2:
      service_.report<Callback::DidReceiveFileTransferCancel>(from, to, session, echo);
      break;
    case 3:
      service_.report<Callback::DidReceiveFileTransferAccept>(from, to, session, echo);
      break;
    case 4:
      service_.report<Callback::DidReceiveFileTransferDecline>(from, to, session, echo);
      break;
    default:
      break;
  }
}

// The direction flips between notification and callback: a "fileTransferSend" (isSend true) is
// reported as an incoming transfer, a "fileTransferReceive" as an outgoing one. dispatch() lets
// sends through with or without an echo, but receives only without one.
void KMNotificationProcessor::processNotificationFileTransferSendReceive(const fnd::Dict& n, bool isSend) {
  KMIdentityPtr from = identityOf(text(n, "sender"), text(n, "network"));
  KMIdentityPtr to = ownIdentityOf(text(n, "receiver"));
  std::string session = text(n, "sessionId"), fileName = text(n, "fileName");
  std::string relay = text(n, "transferTag"), token = text(n, "token");
  long type = integer(n, "transferType"), errorCode = integer(n, "errorCode");
  // A missing status counts as success. Only 1 and -1 go further, so the four branches below cover
  // every case that is left.
  long status = has(n, "status") ? integer(n, "status") : 1;
  if (status != 1 && status != -1) return;
  if (!from || !to) {
    return skipped(isSend ? "fileTransferSend" : "fileTransferReceive", from ? "no receiver" : "no sender");
  }
  // Only this success branch passes the relay tag on. For a failure just the session and error
  // code go out: status -1 with errorCode 5 and isSend false ends in
  // DidReceiveOutgoingFileTransferError with 5.
  if (status == 1 && isSend) {
    service_.report<Callback::DidReceiveIncomingFileTransfer>(from, to, session, fileName, type, relay, token);
  } else if (status == 1) {
    service_.report<Callback::DidReceiveOutgoingFileTransfer>(from, to, session, fileName, type, token);
  } else if (status == -1 && isSend) {
    service_.report<Callback::DidReceiveIncomingFileTransferError>(from, to, session, errorCode);
  } else if (status == -1) {
    service_.report<Callback::DidReceiveOutgoingFileTransferError>(from, to, session, errorCode);
  }
}

}  // namespace messaging
