// KMService buddy requests and the ignore list: accept, deny (one or many at
// low priority), ignore one or many users, stop ignoring, read the list.
#include "messaging/km_service.h"

#include "json_body.h"
#include "messaging/km_record_conversions.h"

namespace messaging {

// Without an asker nothing is queued and no callback comes, since the operation needs the identity
// for its path. own may be null and reason may be empty.
void KMService::acceptBuddyAuthorizationFromReason(KMIdentityPtr asker, KMIdentityPtr own, std::string reason) {
  if (!asker) return;
  enqueue([asker = std::move(asker), own = std::move(own), reason = std::move(reason)](KMService& client) {
    client.operationAcceptOrDenyBuddyAuthorization(true, asker, own, reason);
  });
}

// Shares its operation with accepting; the false flag selects the HTTP method and the pair of
// callbacks.
void KMService::denyBuddyAuthorizationFromReason(KMIdentityPtr asker, KMIdentityPtr own, std::string reason) {
  if (!asker) return;
  enqueue([asker = std::move(asker), own = std::move(own), reason = std::move(reason)](KMService& client) {
    client.operationAcceptOrDenyBuddyAuthorization(false, asker, own, reason);
  });
}

void KMService::denyBuddyAuthorizationForUsersFrom(KMIdentityList askers, KMIdentityPtr own) {
  // Low priority: denials in bulk wait behind whatever else the user asks for.
  for (KMIdentityPtr& asker : askers) {
    if (!asker) continue;
    // One operation for each asker, so each denial has its own request and result. The asker is
    // moved out of the list, which is this method's own copy, while own is copied because later
    // rounds still need it. The empty reason leaves "authReason" out of the body.
    enqueue([asker = std::move(asker),
             own](KMService& client) { client.operationAcceptOrDenyBuddyAuthorization(false, asker, own, {}); },
            fnd::Operation::Low);
  }
}

// Accepting and denying use the same path and body and differ in the method: POST accepts, DELETE
// denies.
void KMService::operationAcceptOrDenyBuddyAuthorization(bool accept, const KMIdentityPtr& asker,
                                                        const KMIdentityPtr& own, const std::string& reason) {
  JsonBody body = JsonBody::object();
  // "authAs" names which of the user's own identities answers; it is left out when that is null or
  // has no uid.
  if (own && !own->uid().empty()) body["authAs"] = own->uid();
  if (!reason.empty()) body["authReason"] = reason;
  fnd::HttpRequest request =
      resourceRequest("/buddyrequest/" + identityPath(*asker), accept ? "POST" : "DELETE", jsonText(body));
  // The callbacks are template arguments and must be known at compile time, so the choice needs
  // two separate calls.
  if (accept) {
    executeThenReport<Callback::DidAcceptBuddyAuthorization, Callback::DidFailAcceptBuddyAuthorizationError>(request,
                                                                                                             asker);
  } else {
    executeThenReport<Callback::DidDenyBuddyAuthorization, Callback::DidFailDenyBuddyAuthorizationError>(request,
                                                                                                         asker);
  }
}

// Ignores a single user, named in the path, so the request needs no body. A null identity is
// dropped without a callback, because the closure dereferences it.
void KMService::addToIgnoreList(KMIdentityPtr identity) {
  if (!identity) return;
  enqueue([identity = std::move(identity)](KMService& client) {
    client.executeThenReport<Callback::DidAddToIgnoreList, Callback::DidFailAddToIgnoreListError>(
        client.resourceRequest("/ignorelist/" + identityPath(*identity), "PUT"), identity);
  });
}

// Puts the whole list into one request, unlike the bulk denial, so there is one result for all.
// Null entries need no check here, as the operation skips them.
void KMService::addUsersToIgnoreListMarkAsSpim(KMIdentityList identities, bool markAsSpim) {
  enqueue([identities = std::move(identities), markAsSpim](KMService& client) {
    client.operationAddUsersToIgnoreListMarkAsSpim(identities, markAsSpim);
  });
}

void KMService::operationAddUsersToIgnoreListMarkAsSpim(const KMIdentityList& identities, bool markAsSpim) {
  JsonBody members = JsonBody::array();
  for (const KMIdentityPtr& identity : identities) {
    if (!identity) continue;
    JsonBody member = JsonBody::object();
    member["id"] = identity->uid();
    // Users of the maker's own network go without a network name.
    auto network = identity->cloudIdentifier();
    // An identity that has no cloud identifier also goes without a network.
    if (network && identity->cloud() != kKMCloudKorvi) member["network"] = *network;
    members.push_back(std::move(member));
  }
  JsonBody body = JsonBody::object();
  body["members"] = std::move(members);
  // The tail begins with "&" as resourceUrl requires; without the mark no type is sent.
  std::string url = resourceUrl("/ignorelist", "", markAsSpim ? "&type=spim" : "", Rand::WithL);
  // The report gets the list as the caller gave it, null entries included, and not the members
  // actually sent.
  executeThenReport<Callback::DidAddUsersToIgnoreList, Callback::DidFailAddUsersToIgnoreListError>(
      requestForUrlStringMethodBody(url, "PUT", jsonText(body)), identities);
}

// The counterpart of addToIgnoreList: the same path with DELETE in place of PUT, and its own pair
// of callbacks.
void KMService::deleteFromIgnoreList(KMIdentityPtr identity) {
  if (!identity) return;
  enqueue([identity = std::move(identity)](KMService& client) {
    client.executeThenReport<Callback::DidDeleteFromIgnoreList, Callback::DidFailDeleteFromIgnoreListError>(
        client.resourceRequest("/ignorelist/" + identityPath(*identity), "DELETE"), identity);
  });
}

void KMService::requestIgnoreList() {
  enqueue([](KMService& client) { client.operationRequestIgnoreList(); });
}

// Runs on the queue and fetches the list there. Exactly one of the two callbacks is reported: the
// error, or the identities read.
void KMService::operationRequestIgnoreList() {
  KMServiceReply reply =
      fetchDictionaryForRequest(requestForUrlString(resourceUrl("/ignorelist", "", "", Rand::WithL)));
  if (reply.error) {
    report<Callback::DidFailReceiveIgnoreList>(reply.error);
    return;
  }
  KMIdentityList ignored;
  // A reply without the array is treated as an empty list, not as a failure.
  if (const fnd::Array* list = reply.object["ignoredUsers"].asArray()) {
    for (const fnd::Value& element : *list) {
      // Each element wraps its user in an "ignoredUser" object.
      const fnd::Value& user = element["ignoredUser"];
      std::string id = KMServiceTextValue(user["id"]);
      // Entries without an id are skipped, since the identity could not be named. A numeric id is
      // accepted, as KMServiceTextValue turns it into text.
      if (!id.empty())
        ignored.push_back(KMIdentity::initWithUidCloudIdentifier(id, KMServiceTextValue(user["network"])));
    }
  }
  // Sent for an empty list too, so the delegate can tell that nobody is ignored from a fetch that
  // failed.
  report<Callback::DidReceiveIgnoreList>(ignored);
}

}  // namespace messaging
