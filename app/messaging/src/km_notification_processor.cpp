// KMNotificationProcessor: ordering, buddy-request joining, and the parser of
// every notification kind.
#include "km_notification_processor.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "messaging/km_record_conversions.h"
#include "messaging/km_service_errors.h"
#include "messaging/km_service_keys.h"

namespace messaging {

namespace {

using Callback = KMServiceCallback;

std::string text(const fnd::Dict& n, std::string_view key) { return KMServiceTextValue(n.get(key)); }
long integer(const fnd::Dict& n, std::string_view key) { return static_cast<long>(n.get(key).toInteger()); }
bool has(const fnd::Dict& n, std::string_view key) { return n.contains(key); }

// An integer "sequence": a number, else nothing.
std::optional<int64_t> sequenceOf(const fnd::Dict& n) {
  const fnd::Value& s = n.get("sequence");
  if (!s.isNumber()) return std::nullopt;
  return s.toInteger();
}

// The identity of a uid and a network name; nothing for an empty uid.
KMIdentityPtr identityOf(const std::string& uid, const std::string& network) {
  if (uid.empty()) return nullptr;
  return KMIdentity::initWithUidCloudIdentifier(uid, network);
}

KMIdentityPtr ownIdentityOf(const std::string& uid) {
  return uid.empty() ? nullptr : KMIdentity::initWithUidCloud(uid, kKMCloudKorvi);
}

// A buddy's presence; a custom state (99) is read through "customDNDStatus",
// and only a custom state brings its text unless keepText says otherwise.
KMPresencePtr presenceOf(const fnd::Dict& n, bool alwaysKeepText) {
  int32_t state = static_cast<int32_t>(integer(n, "presenceState"));
  bool custom = state == kKMPresenceCustom;
  if (custom) {
    switch (integer(n, "customDNDStatus")) {
      case 2: state = kKMPresenceIdle; break;
      case 1: state = kKMPresenceBusy; break;
      case 0: state = kKMPresenceAvailable; break;
      default: break;
    }
  }
  return KMPresence::initWithStateMessage(state, custom || alwaysKeepText ? text(n, "presenceMessage") : "");
}

struct Item {
  const fnd::Value* item;
  uint32_t key;
  std::string type;
  const fnd::Dict* notification;  // null when the item's notification is not a map
};

}  // namespace

int64_t KMNotificationProcessor::process(const fnd::Dict& reply) {
  std::vector<Item> items;
  if (const fnd::Array* responses = reply.get("responses").asArray()) {
    items.reserve(responses->size());
    for (const fnd::Value& element : *responses) {
      Item item{&element, 0, {}, nullptr};
      if (const fnd::Dict* map = element.asDict()) {
        item.type = KMServiceTextValue(map->get("type"));
        item.notification = map->get(item.type).asDict();
        if (item.notification) item.key = static_cast<uint32_t>(sequenceOf(*item.notification).value_or(0));
      }
      items.push_back(std::move(item));
    }
  }
  // Stable, so equal sequences keep their reply order.
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.key < b.key; });

  int64_t highest = -1;
  if (std::count_if(items.begin(), items.end(), [](const Item& i) { return i.type == "buddyAuthorize"; }) > 1) {
    // A request and the answer the user already gave on another endpoint
    // cancel out; an answer without its request stays.
    std::unordered_map<std::string, size_t> bySender;
    std::vector<bool> removed(items.size(), false);
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].type != "buddyAuthorize" || !items[i].notification) continue;
      const fnd::Dict& n = *items[i].notification;
      if (has(n, "authState") && has(n, "echo")) {
        auto request = bySender.find(text(n, "receiver"));
        if (request != bySender.end()) removed[request->second] = removed[i] = true;
      } else {
        bySender[text(n, "sender")] = i;
      }
    }
    std::vector<Item> kept;
    for (size_t i = 0; i < items.size(); ++i) {
      if (!removed[i]) {
        kept.push_back(std::move(items[i]));
      } else if (auto sequence = sequenceOf(*items[i].notification); sequence && *sequence > highest) {
        // A joined pair was still seen: the next poll starts after it, or the
        // pair would come back with every poll.
        highest = *sequence;
      }
    }
    items = std::move(kept);
  }

  for (const Item& item : items) {
    const fnd::Dict* map = item.item->asDict();
    if (!map) continue;
    for (const auto& [kind, value] : *map) {
      const fnd::Dict* notification = value.asDict();
      if (!notification) continue;
      if (auto sequence = sequenceOf(*notification); sequence && *sequence > highest) highest = *sequence;
      dispatch(kind, *notification);
    }
  }
  sendCollected();
  return highest;
}

void KMNotificationProcessor::dispatch(const std::string& kind, const fnd::Dict& n) {
  if (kind == "message") return processMessage(n, false, false);
  if (kind == "sms") return processMessage(n, true, false);
  if (kind == "addResponse") return processNotificationAddResponse(n);
  if (kind == "buddyAuthorize") return processNotificationBuddyAuthorize(n);
  if (kind == "buddyStatus") return processNotificationBuddyStatus(n);
  if (kind == "setVisibilityState") return processNotificationVisibilityState(n);
  if (kind == "removeBuddy") return processNotificationRemoveBuddy(n);
  if (kind == "renameGroup") return processNotificationRenameGroup(n);
  if (kind == "buddyMove") return processNotificationBuddyMove(n);
  if (kind == "stateTransfer") return processMessageList(n.get("messageList"), false);
  if (kind == "fileTransferInvite") return processNotificationFileTransferInvite(n);
  if (kind == "fileTransferSend") return processNotificationFileTransferSendReceive(n, true);
  // The kinds below report only what happened elsewhere, never an echo.
  if (has(n, "echo")) return;
  if (kind == "fileTransferReceive") return processNotificationFileTransferSendReceive(n, false);
  if (kind == "offlineMessage") return processMessageList(n.get("messages"), true);
  if (kind == "sysMsg") {
    messages_.push_back(messageFromDictionaryIsSMSIsOfflineIsSystem(n, false, false, true));
    return;
  }
  if (kind == "buddyInfo") return processNotificationBuddyInfo(n);
  if (kind == "displayImage") return processNotificationDisplayImage(n);
  if (kind == "displayImagePrefs") return processNotificationDisplayImagePrefences(n);
  if (kind == "logOff") return processNotificationLogOff(n);
  if (kind == "endPointState") return processNotificationEndpointState(n);
  if (kind == "triggerMobileIdle") return processNotificationMobileIdle(n);
  // "buddyList", "userSendMesg", "emailAlert", "vitality", "chatUserJoin",
  // "chatUserLeave" and unknown kinds are ignored.
}

void KMNotificationProcessor::processMessage(const fnd::Dict& n, bool isSMS, bool isOffline) {
  if (has(n, "errorCode")) return processMessageError(n, isSMS);
  messages_.push_back(messageFromDictionaryIsSMSIsOfflineIsSystem(n, isSMS, isOffline, false));
}

void KMNotificationProcessor::processMessageList(const fnd::Value& list, bool isOffline) {
  const fnd::Array* elements = list.asArray();
  if (!elements) return;
  for (const fnd::Value& element : *elements) {
    if (const fnd::Dict* message = element["message"].asDict()) processMessage(*message, false, isOffline);
    if (const fnd::Dict* sms = element["sms"].asDict()) processMessage(*sms, true, isOffline);
  }
}

void KMNotificationProcessor::processMessageError(const fnd::Dict& n, bool isSMS) {
  fnd::ErrorPtr error = KMServiceMakeError(integer(n, "errorCode"));
  std::string sender = text(n, "sender");
  KMService& s = service_;
  if (isSMS) {
    KMIdentityPtr from = sender.empty() ? nullptr : KMIdentity::initWithUidCloud(sender, kKMCloudPhone);
    s.tell(Callback::DidReceiveSMSErrorForIdentity,
           [&](KMServiceDelegate& d) { d.messengerServiceDidReceiveSMSErrorForIdentity(s, error, from); });
  } else {
    KMIdentityPtr from = identityOf(sender, text(n, "network"));
    s.tell(Callback::DidReceiveMessageErrorForIdentity,
           [&](KMServiceDelegate& d) { d.messengerServiceDidReceiveMessageErrorForIdentity(s, error, from); });
  }
}

void KMNotificationProcessor::processNotificationAddResponse(const fnd::Dict& n) {
  if (!has(n, "buddy")) return;
  if (integer(n, "errorCode") != 0 || !has(n, "echo")) return;
  KMIdentityPtr buddy = identityOf(text(n, "buddy"), text(n, "network"));
  KMService& s = service_;
  s.tell(Callback::DidReceivePendingBuddyResponse,
         [&](KMServiceDelegate& d) { d.messengerServiceDidReceivePendingBuddyResponse(s, buddy); });
}

void KMNotificationProcessor::processNotificationBuddyAuthorize(const fnd::Dict& n) {
  KMIdentityPtr from = identityOf(text(n, "sender"), text(n, "network"));
  KMIdentityPtr to = ownIdentityOf(text(n, "receiver"));
  long state = integer(n, "authState");
  KMService& s = service_;
  if (state == 0) {
    std::string first = text(n, "fname"), last = text(n, "lname"), message = text(n, "msg");
    s.tell(Callback::DidReceiveAddRequestFromIdentityToIdentityFirstNameLastNameMessage, [&](KMServiceDelegate& d) {
      d.messengerServiceDidReceiveAddRequestFromIdentityToIdentityFirstNameLastNameMessage(s, from, to, first, last,
                                                                                           message);
    });
  } else if (state == 1 || state == 2) {
    bool echo = integer(n, "echo") == 1;
    s.tell(Callback::DidReceiveAddRequestResponseFromIdentityToIdentityIsEcho, [&](KMServiceDelegate& d) {
      d.messengerServiceDidReceiveAddRequestResponseFromIdentityToIdentityIsEcho(s, state, from, to, echo);
    });
  }
}

void KMNotificationProcessor::processNotificationBuddyStatus(const fnd::Dict& n) {
  KMPresencePtr presence = presenceOf(n, false);
  if (n.get("echo").toBool()) {
    KMService& s = service_;
    s.tell(Callback::DidReceiveSelfPresenceUpdate,
           [&](KMServiceDelegate& d) { d.messengerServiceDidReceiveSelfPresenceUpdate(s, presence); });
    return;
  }
  if (KMIdentityPtr buddy = identityOf(text(n, "sender"), text(n, "network"))) {
    presenceUpdates_.set(std::move(buddy), std::move(presence));
  }
}

void KMNotificationProcessor::processNotificationLogOff(const fnd::Dict& n) {
  KMIdentityPtr buddy = identityOf(text(n, "buddy"), text(n, "network"));
  if (!buddy) return;
  presenceUpdates_.set(buddy, KMPresence::initWithState(kKMPresenceOffline));
  clientCapabilities_.set(buddy, fnd::Value(0));
}

void KMNotificationProcessor::processNotificationBuddyInfo(const fnd::Dict& n) {
  const fnd::Array* contacts = n.get("contact").asArray();
  if (!contacts) return;
  const fnd::Value* network = n.find("network");
  const bool ownNetwork = network && !network->isNull();
  for (const fnd::Value& element : *contacts) {
    const fnd::Dict* c = element.asDict();
    if (!c) continue;
    KMIdentityPtr buddy = identityOf(text(*c, "sender"), ownNetwork ? KMServiceTextValue(*network) : text(*c, "network"));
    if (!buddy) continue;
    presenceUpdates_.set(buddy, presenceOf(*c, true));
    if (const fnd::Value* capabilities = c->find("clientCapabilities")) clientCapabilities_.set(buddy, *capabilities);
    if (const fnd::Value* preference = c->find("avatarPreference")) {
      fnd::Dict update;
      update.set(KMServicePreferenceDisplayImageKey, *preference);
      if (const fnd::Value* checksum = c->find("checksum")) update.set(KMServiceDisplayImageChecksumKey, *checksum);
      if (const fnd::Value* hash = c->find("avatarHash")) update.set(KMServiceDisplayImageAvatarHashKey, *hash);
      displayImageUpdates_.set(buddy, std::move(update));
    }
  }
}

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
  if (!buddy || !preference) return;
  fnd::Dict update;
  update.set(KMServicePreferenceDisplayImageKey, *preference);
  if (const fnd::Value* checksum = n.find("checksum")) update.set(KMServiceDisplayImageChecksumKey, *checksum);
  if (const fnd::Value* hash = n.find("avatarHash")) update.set(KMServiceDisplayImageAvatarHashKey, *hash);
  displayImageUpdates_.set(std::move(buddy), std::move(update));
}

void KMNotificationProcessor::processNotificationVisibilityState(const fnd::Dict& n) {
  if (!n.get("echo").toBool() || integer(n, "type") != 0) return;
  long state = integer(n, "state");
  KMService& s = service_;
  s.tell(Callback::DidReceiveVisibilityStateTypeEcho,
         [&](KMServiceDelegate& d) { d.messengerServiceDidReceiveVisibilityStateTypeEcho(s, state, 0, true); });
}

void KMNotificationProcessor::processNotificationEndpointState(const fnd::Dict& n) {
  const fnd::Dict* info = n.get("endPointInfo").asDict();
  if (!info) return;
  long state = KMService::endpointStateForMpopState(info->get("state"));
  long endpoints = integer(*info, "numberOfEndPoints");
  KMService& s = service_;
  s.tell(Callback::DidReceiveEndpointStateNumberOfEndpoints, [&](KMServiceDelegate& d) {
    d.messengerServiceDidReceiveEndpointStateNumberOfEndpoints(s, state, endpoints);
  });
}

void KMNotificationProcessor::processNotificationMobileIdle(const fnd::Dict& n) {
  long state = integer(n, "state");
  KMService& s = service_;
  s.tell(Callback::DidReceiveTriggerMobileIdle,
         [&](KMServiceDelegate& d) { d.messengerServiceDidReceiveTriggerMobileIdle(s, state); });
}

void KMNotificationProcessor::processNotificationRemoveBuddy(const fnd::Dict& n) {
  if (!has(n, "type") || integer(n, "type") != 1 || integer(n, "errorCode") != 0) return;
  KMIdentityPtr buddy = identityOf(text(n, "buddy"), text(n, "network"));
  std::string group = text(n, "groupName");
  KMService& s = service_;
  s.tell(Callback::DidDeleteBuddyFromGroupName,
         [&](KMServiceDelegate& d) { d.messengerServiceDidDeleteBuddyFromGroupName(s, buddy, group); });
}

void KMNotificationProcessor::processNotificationRenameGroup(const fnd::Dict& n) {
  if (!has(n, "type") || integer(n, "type") != 1 || integer(n, "errorCode") != 0) return;
  std::string from = text(n, "groupName"), to = text(n, "newGroupName");
  KMService& s = service_;
  s.tell(Callback::DidReceiveRenameGroupNewGroupName,
         [&](KMServiceDelegate& d) { d.messengerServiceDidReceiveRenameGroupNewGroupName(s, from, to); });
}

void KMNotificationProcessor::processNotificationBuddyMove(const fnd::Dict& n) {
  if (!has(n, "type") || integer(n, "type") != 1 || integer(n, "echo") != 1) return;
  const fnd::Array* moves = n.get("buddyInfo").asArray();
  if (!moves || moves->empty()) return;
  const fnd::Dict* first = moves->front().asDict();
  if (!first || integer(*first, "errorCode") != 0) return;
  KMIdentityPtr buddy = identityOf(text(*first, "buddy"), text(*first, "network"));
  if (!buddy) return;
  fnd::Dict move;
  move.set(KMServiceBuddyMoveIdentifierKey, buddy);
  move.set(KMServiceBuddyMoveToGroupKey, text(*first, "targetGroup"));
  move.set(KMServiceBuddyMoveFromGroupKey, text(*first, "group"));
  buddyMoves_.emplace_back(std::move(move));
}

void KMNotificationProcessor::processNotificationFileTransferInvite(const fnd::Dict& n) {
  KMIdentityPtr from = identityOf(text(n, "sender"), text(n, "network"));
  KMIdentityPtr to = ownIdentityOf(text(n, "receiver"));
  std::string session = text(n, "sessionId");
  bool echo = integer(n, "echo") == 1;
  KMService& s = service_;
  switch (integer(n, "action")) {
    case 1: {
      const fnd::Value& files = n.get("fileInfo");
      s.tell(Callback::DidReceiveFileTransferInvite, [&](KMServiceDelegate& d) {
        d.messengerServiceDidReceiveFileTransferInviteFromIdentityToSessionIdFilesIsEcho(s, from, to, session, files,
                                                                                         echo);
      });
      break;
    }
    case 2:
      s.tell(Callback::DidReceiveFileTransferCancel, [&](KMServiceDelegate& d) {
        d.messengerServiceDidReceiveFileTransferCancelFromIdentityToSessionIdIsEcho(s, from, to, session, echo);
      });
      break;
    case 3:
      s.tell(Callback::DidReceiveFileTransferAccept, [&](KMServiceDelegate& d) {
        d.messengerServiceDidReceiveFileTransferAcceptFromIdentityToSessionIdIsEcho(s, from, to, session, echo);
      });
      break;
    case 4:
      s.tell(Callback::DidReceiveFileTransferDecline, [&](KMServiceDelegate& d) {
        d.messengerServiceDidReceiveFileTransferDeclineFromIdentityToSessionIdIsEcho(s, from, to, session, echo);
      });
      break;
    default:
      break;
  }
}

void KMNotificationProcessor::processNotificationFileTransferSendReceive(const fnd::Dict& n, bool isSend) {
  KMIdentityPtr from = identityOf(text(n, "sender"), text(n, "network"));
  KMIdentityPtr to = ownIdentityOf(text(n, "receiver"));
  std::string session = text(n, "sessionId"), fileName = text(n, "fileName");
  std::string relay = text(n, "transferTag"), token = text(n, "token");
  long type = integer(n, "transferType"), errorCode = integer(n, "errorCode");
  long status = has(n, "status") ? integer(n, "status") : 1;
  KMService& s = service_;
  if (status == 1 && isSend) {
    s.tell(Callback::DidReceiveIncomingFileTransfer, [&](KMServiceDelegate& d) {
      d.messengerServiceDidReceiveIncomingFileTransferFromIdentityToSessionIdFileNameTypeRelayServerToken(
          s, from, to, session, fileName, type, relay, token);
    });
  } else if (status == 1) {
    s.tell(Callback::DidReceiveOutgoingFileTransfer, [&](KMServiceDelegate& d) {
      d.messengerServiceDidReceiveOutgoingFileTransferFromIdentityToSessionIdFileNameTypeToken(s, from, to, session,
                                                                                               fileName, type, token);
    });
  } else if (status == -1 && isSend) {
    s.tell(Callback::DidReceiveIncomingFileTransferError, [&](KMServiceDelegate& d) {
      d.messengerServiceDidReceiveIncomingFileTransferErrorFromIdentityToSessionIdError(s, from, to, session,
                                                                                        errorCode);
    });
  } else if (status == -1) {
    s.tell(Callback::DidReceiveOutgoingFileTransferError, [&](KMServiceDelegate& d) {
      d.messengerServiceDidReceiveOutgoingFileTransferErrorFromIdentityToSessionIdError(s, from, to, session,
                                                                                        errorCode);
    });
  }
}

void KMNotificationProcessor::sendCollected() {
  KMService& s = service_;
  if (!messages_.empty()) {
    s.tell(Callback::DidReceiveMessages, [&](KMServiceDelegate& d) { d.messengerServiceDidReceiveMessages(s, messages_); });
  }
  if (!presenceUpdates_.empty()) {
    s.tell(Callback::DidReceivePresenceUpdatesClientCapabilities, [&](KMServiceDelegate& d) {
      d.messengerServiceDidReceivePresenceUpdatesClientCapabilities(s, presenceUpdates_, clientCapabilities_);
    });
  }
  if (!displayImageUpdates_.empty()) {
    s.tell(Callback::DidReceiveDisplayImageUpdates,
           [&](KMServiceDelegate& d) { d.messengerServiceDidReceiveDisplayImageUpdates(s, displayImageUpdates_); });
  }
  if (!buddyMoves_.empty()) {
    s.tell(Callback::DidReceiveBuddyMoves, [&](KMServiceDelegate& d) { d.messengerServiceDidReceiveBuddyMoves(s, buddyMoves_); });
  }
}

}  // namespace messaging
