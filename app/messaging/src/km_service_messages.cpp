// KMService messages, conversations and presence: send a message or SMS,
// acknowledge and close conversations, set, read and subscribe to presence,
// summaries and the buddy-list-and-presence pair.
#include "messaging/km_service.h"

#include "json_body.h"
#include "messaging/km_record_conversions.h"
#include "messaging/km_service_keys.h"
#include "base/session_logger.h"

namespace messaging {

namespace {

// The network and user id under which a recipient is addressed: telephone
// numbers go to "sms" without their leading "+".
std::pair<std::string, std::string> addressOf(const KMIdentity& identity) {
  // One leading "+" is removed: "+4912" is addressed as "sms" and "4912", and "4912" gives the
  // same pair.
  if (identity.cloud() == kKMCloudPhone) {
    std::string uid = identity.uid();
    if (!uid.empty() && uid[0] == '+') uid.erase(0, 1);
    return {"sms", uid};
  }
  // A network without an identifier yields an empty name, not an error.
  return {identity.cloudIdentifier().value_or(""), identity.uid()};
}

}  // namespace

// A null message is dropped without a callback, which lets the operation use its message
// unchecked.
void KMService::sendMessage(KMMessagePtr message) {
  if (!message) return;
  enqueue([message = std::move(message)](KMService& client) { client.operationSendMessage(message); });
}

// Acknowledging and closing send the same body to "/messages" and differ in the "action" parameter
// and the callbacks. The callbacks get the list as passed in, including null participants that
// were skipped in the body.
void KMService::ackConversationWithParticipantsFrom(KMIdentityList participants, KMIdentityPtr own) {
  enqueue([participants = std::move(participants), own = std::move(own)](KMService& client) {
    std::string url = client.resourceUrl("/messages", "action=ack-conv&", "", Rand::Bare);
    client.reportOutcome<Callback::DidAckConversation, Callback::DidFailAckConversation>(
        client.sendConversationAckWithUrlStringParticipantsFrom(url, participants, own), participants, own);
  });
}

void KMService::closeConversationWithParticipantsFrom(KMIdentityList participants, KMIdentityPtr own) {
  enqueue([participants = std::move(participants), own = std::move(own)](KMService& client) {
    std::string url = client.resourceUrl("/messages", "action=close-conv&", "", Rand::Bare);
    client.reportOutcome<Callback::DidCloseConversation, Callback::DidFailCloseConversation>(
        client.sendConversationAckWithUrlStringParticipantsFrom(url, participants, own), participants, own);
  });
}

// A null presence is allowed and stands for "available"; operationSetPresence fills it in.
void KMService::setPresence(KMPresencePtr presence) {
  enqueue([presence = std::move(presence)](KMService& client) { client.operationSetPresence(presence); });
}

// The synchronous form runs the request on the calling thread and goes round the queue, so it does
// not wait for operations queued earlier and the caller is held until it is done.
void KMService::setPresenceSyncronous(KMPresencePtr presence, bool synchronous) {
  if (synchronous) {
    operationSetPresence(presence);
  } else {
    setPresence(std::move(presence));
  }
}

void KMService::requestPresence() {
  enqueue([](KMService& client) { client.operationRequestPresence(); });
}

void KMService::subscribePresenceWithRefresh(bool refresh) {
  queue_->add(subscribePresenceOperationWithRefresh(refresh));
}

// Hands the operation back unqueued, so that requestBuddyListAndPresence can make it wait for the
// contacts.
std::shared_ptr<fnd::Operation> KMService::subscribePresenceOperationWithRefresh(bool refresh) {
  return makeOperation([refresh](KMService& client) { client.operationSubscribePresenceWithRefresh(refresh); });
}

// Reads the full buddy list, with no date to narrow it, and then subscribes to presence with a
// refresh. The notification poll also calls this when a reply has "@syncStatus" 1.
void KMService::requestBuddyListAndPresence() {
  auto contacts = requestContactsOperationChangedSinceFlags(
      {}, std::nullopt,
      kKMContactInfoGroups | kKMContactInfoAddressBook | kKMContactInfoPresence | kKMContactInfoCapabilities);
  auto subscription = subscribePresenceOperationWithRefresh(true);
  // Must come before both add() calls: once queued, the subscription could start ahead of the
  // contacts.
  subscription->addDependency(contacts);
  queue_->add(contacts);
  queue_->add(subscription);
}

void KMService::requestSummaries() {
  enqueue([](KMService& client) { client.operationRequestSummaries(); });
}

void KMService::operationSendMessage(const KMMessagePtr& message) {
  auto [network, uid] = message->target() ? addressOf(*message->target()) : std::pair<std::string, std::string>();
  // Network and user id are encoded separately, so the slashes between them remain separators.
  std::string path = "/message/" + encodePathSegment(network) + "/" + encodePathSegment(uid);
  JsonBody body = JsonBody::object();
  body["message"] = message->content();
  if (const KMIdentityPtr& source = message->source(); source && !source->uid().empty()) {
    // A telephone identity with the user id "0" is not named as sender, and neither is a source
    // with an empty id; "sendAs" is then missing and the message goes out all the same.
    if (!(source->cloud() == kKMCloudPhone && source->uid() == "0")) body["sendAs"] = source->uid();
  }
  executeThenReport<Callback::DidSendMessage, Callback::DidFailSendMessageError>(
      resourceRequest(path, "POST", jsonText(body)), message);
}

// Sends one entry per participant in a single request and returns the error instead of reporting
// it, because the two callers have different callbacks. A list that is empty or holds only nulls
// still posts an empty "convs" array.
fnd::ErrorPtr KMService::sendConversationAckWithUrlStringParticipantsFrom(const std::string& url,
                                                                          const KMIdentityList& participants,
                                                                          const KMIdentityPtr& own) {
  JsonBody conversations = JsonBody::array();
  for (const KMIdentityPtr& participant : participants) {
    if (!participant) continue;
    JsonBody entry = JsonBody::object();
    if (own && !own->uid().empty()) entry["sender"] = own->uid();
    // Uses the same addressing as operationSendMessage, so a telephone number is named here in the
    // form under which messages to it are sent.
    auto [network, uid] = addressOf(*participant);
    entry["receiver"] = uid;
    entry["network"] = network;
    conversations.push_back(std::move(entry));
  }
  JsonBody body = JsonBody::object();
  body["convs"] = std::move(conversations);
  return executeUrl(requestForUrlStringMethodBody(url, "POST", jsonText(body)));
}

// The callbacks receive the presence actually used, which for a null argument is the one made
// here.
void KMService::operationSetPresence(const KMPresencePtr& given) {
  KMPresencePtr presence = given ? given : KMPresence::initWithState(kKMPresenceAvailable);
  JsonBody body = JsonBody::object();
  body["presenceState"] = presence->state();
  if (!presence->message().empty()) body["presenceMessage"] = presence->message();
  // The request is a POST that names its real method in the query, "_method=put". An empty
  // presence message is not sent at all.
  std::string url = resourceUrl("/presence", "_method=put&", "", Rand::WithL);
  executeThenReport<Callback::DidSetPresence, Callback::DidFailSetPresenceState>(
      requestForUrlStringMethodBody(url, "POST", jsonText(body)), presence);
}

void KMService::operationRequestPresence() {
  KMServiceReply reply = fetchDictionaryForRequest(requestForUrlString(resourceUrl("/presence", "", "", Rand::WithL)));
  if (reply.error) {
    report<Callback::DidFailReceivePresence>(reply.error);
    return;
  }
  // Dereferenced without a check: this relies on fetchDictionaryForRequest setting an error
  // whenever the reply is not a map. Keep the error test above it.
  const fnd::Dict& map = *reply.object.asDict();
  KMPresencePtr presence = KMPresence::initWithStateMessage(static_cast<int32_t>(map.get("presenceState").toInteger()),
                                                            KMServiceTextValue(map.get("presenceMessage")));
  report<Callback::DidReceivePresence>(presence);
}

// Only a failure is reported from here; a subscription that went well is silent. The refresh
// parameter is appended after resourceUrl has built the rest, so it stands last.
void KMService::operationSubscribePresenceWithRefresh(bool refresh) {
  std::string url = resourceUrl("/subscription/presence", "", "", Rand::Bare) + (refresh ? "&refresh=1" : "");
  KMServiceReply reply = fetchDictionaryForRequest(requestForUrlStringMethodBody(url, "PUT", {}));
  if (reply.error) {
    report<Callback::DidFailSubscribePresence>(reply.error);
  }
}

void KMService::operationRequestSummaries() {
  KMServiceReply reply = fetchDictionaryForRequest(requestForUrlString(resourceUrl("/summaries", "", "", Rand::WithL)));
  // The reply goes to the session log and nowhere else: no callback tells of success or failure.
  KM_SESSION_LOG(3, reply.object.description(), ", ", reply.error ? reply.error->description() : "(null)");
}

}  // namespace messaging
