// KMNotificationProcessor: ordering, buddy-request joining, dispatch by kind,
// messages and the collected callbacks at the end of a poll.
#include "km_notification_processor.h"

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <vector>

#include "messaging/km_notification_reply.h"
#include "messaging/km_record_conversions.h"
#include "messaging/km_service_errors.h"
#include "messaging/km_service_keys.h"
#include "notification_fields.h"

namespace messaging {

using namespace notification_fields;
using Callback = KMServiceCallback;

namespace {

struct Item {
  const fnd::Value* item;
  uint32_t key;
  std::string type;
  const fnd::Dict* notification;  // null when the item's notification is not a map
};

}  // namespace

int64_t processNotificationReply(KMService& service, const fnd::Dict& reply) {
  return KMNotificationProcessor(service).process(reply);
}

int64_t KMNotificationProcessor::process(const fnd::Dict& reply) {
  std::vector<Item> items;
  if (const fnd::Array* responses = reply.get("responses").asArray()) {
    items.reserve(responses->size());
    for (const fnd::Value& element : *responses) {
      Item item{&element, 0, {}, nullptr};
      if (const fnd::Dict* map = element.asDict()) {
        item.type = KMServiceTextValue(map->get("type"));
        item.notification = map->get(item.type).asDict();
        if (item.notification) item.key = sequenceOf(*item.notification).value.value_or(0);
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
      } else if (auto sequence = sequenceOf(*items[i].notification).value; sequence && *sequence > highest) {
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
      Sequence sequence = sequenceOf(*notification);
      if (sequence.refused) {
        // Counting it would wrap the client's sequence (or overflow): the
        // notification is left out and the sequence moves by the others.
        skipped(kind, "sequence out of range: " + notification->get("sequence").description());
        continue;
      }
      if (sequence.value && *sequence.value > highest) highest = *sequence.value;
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
  const size_t first = messages_.size();
  for (const fnd::Value& element : *elements) {
    if (const fnd::Dict* message = element["message"].asDict()) processMessage(*message, false, isOffline);
    if (const fnd::Dict* sms = element["sms"].asDict()) processMessage(*sms, true, isOffline);
  }
  if (!isOffline) return;
  // Messages kept while the user was away are shown in the order the server
  // received them, whatever order the list gives (one without a time is
  // stamped now, so it comes last); equal times keep the list's order.
  auto timeOf = [](const KMMessagePtr& m) { return m ? m->date().secondsSince2001 : 0.0; };
  std::stable_sort(messages_.begin() + static_cast<std::ptrdiff_t>(first), messages_.end(),
                   [&](const KMMessagePtr& a, const KMMessagePtr& b) { return timeOf(a) < timeOf(b); });
}

void KMNotificationProcessor::processMessageError(const fnd::Dict& n, bool isSMS) {
  fnd::ErrorPtr error = KMServiceMakeError(integer(n, "errorCode"));
  std::string sender = text(n, "sender");
  if (isSMS) {
    KMIdentityPtr from = sender.empty() ? nullptr : KMIdentity::initWithUidCloud(sender, kKMCloudPhone);
    service_.report<Callback::DidReceiveSMSErrorForIdentity>(error, from);
  } else {
    KMIdentityPtr from = identityOf(sender, text(n, "network"));
    service_.report<Callback::DidReceiveMessageErrorForIdentity>(error, from);
  }
}

void KMNotificationProcessor::sendCollected() {
  if (!messages_.empty()) {
    service_.report<Callback::DidReceiveMessages>(messages_);
  }
  if (!presenceUpdates_.empty()) {
    service_.report<Callback::DidReceivePresenceUpdatesClientCapabilities>(presenceUpdates_, clientCapabilities_);
  }
  if (!displayImageUpdates_.empty()) {
    service_.report<Callback::DidReceiveDisplayImageUpdates>(displayImageUpdates_);
  }
  if (!buddyMoves_.empty()) {
    service_.report<Callback::DidReceiveBuddyMoves>(buddyMoves_);
  }
}

}  // namespace messaging
