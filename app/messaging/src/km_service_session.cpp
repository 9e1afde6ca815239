// KMService session resources: crumb, existing-login check, log-in, log-in
// information, keep-alive and log-out.
#include "messaging/km_service.h"

#include "json_body.h"
#include "messaging/km_record_conversions.h"
#include "messaging/km_service_keys.h"

namespace messaging {

namespace {

// The profile ids and primary id of a session reply.
void addLoginIds(fnd::Dict& out, const fnd::Dict& reply) {
  // Used by both log-in and log-in information, so the two results have the same keys. The id
  // array is set even when it is empty; the primary id is set only when there is one, so receivers
  // must allow for its absence.
  fnd::Array ids;
  if (const fnd::Array* profiles = reply.get("profileLoginIds").asArray()) {
    for (const fnd::Value& profile : *profiles) {
      std::string id = KMServiceTextValue(profile["profileLoginId"]);
      // Profiles without a readable id are skipped, not passed on as empty strings.
      if (!id.empty()) ids.emplace_back(std::move(id));
    }
  }
  out.set(KMServiceProfileLoginIdsKey, std::move(ids));
  std::string primary = KMServiceTextValue(reply.get("primaryLoginId"));
  if (!primary.empty()) out.set(KMServicePrimaryLoginIdKey, std::move(primary));
}

}  // namespace

// Goes through the existing-login check, so a caller gets the crumb callback and after it the one
// about the login, or just the failure of the check.
void KMService::requestCrumb() {
  enqueue([](KMService& client) { client.operationCheckForExistingLogin(); });
}

void KMService::loginWithPresenceContactInfoFlagsClientCapabilities(KMPresencePtr presence, uint32_t contactInfoFlags,
                                                                    uint32_t clientCapabilities) {
  enqueue([presence = std::move(presence), contactInfoFlags, clientCapabilities](KMService& client) {
    client.operationLoginWithPresenceContactInfoFlagsClientCapabilities(presence, contactInfoFlags, clientCapabilities);
  });
}

void KMService::requestLoginInfo() {
  enqueue([](KMService& client) { client.operationRequestLoginInfo(); });
}

void KMService::sendKeepAlive() {
  enqueue([](KMService& client) { client.operationSendKeepAlive(); });
}

void KMService::logoutWithType(int32_t type) {
  enqueue([type](KMService& client) { client.operationLogoutWithType(type); });
}

// As with presence, the synchronous form runs on the calling thread and outside the queue;
// operations already queued are not waited for.
void KMService::logoutWithTypeSynchronous(int32_t type, bool synchronous) {
  if (synchronous) {
    operationLogoutWithType(type);
  } else {
    logoutWithType(type);
  }
}

// Fetches and stores a crumb and also says whether a login exists. An error is returned, not
// reported, since the check and the log-in have failure callbacks of their own. On an error the
// stored crumb stays as it was.
KMService::CrumbAnswer KMService::operationRequestCrumb() {
  KMServiceReply reply =
      fetchDictionaryForRequest(requestForUrlString(baseUrl() + "/session?.rand=" + randText(Rand::WithL)));
  if (reply.error) return {false, reply.error};
  const fnd::Dict& map = *reply.object.asDict();
  std::string crumb = KMServiceTextValue(map.get("crumb"));
  // Stored before it is reported, so a receiver that reads the crumb in its callback finds the new
  // one.
  setCrumb(crumb);
  report<Callback::DidReceiveCrumb>(crumb);
  return {map.get("loggedIn").toBool(), nullptr};
}

void KMService::operationCheckForExistingLogin() {
  CrumbAnswer answer = operationRequestCrumb();
  if (answer.error) {
    report<Callback::DidFailCheckForExistingLogin>(answer.error);
  } else {
    report<Callback::DidCheckForExistingLogin>(answer.loggedIn);
  }
}

// Logs in in three steps: make sure of a crumb, post the capabilities and presence, then take over
// server, session id and contacts from the reply. Server and session id are set before the report,
// so a receiver may send further requests at once.
void KMService::operationLoginWithPresenceContactInfoFlagsClientCapabilities(const KMPresencePtr& presence,
                                                                             uint32_t flags, uint32_t capabilities) {
  // A crumb already held is reused, which saves a request.
  if (crumb().empty()) {
    CrumbAnswer answer = operationRequestCrumb();
    // Tests the crumb and not the error, because a reply can come in good order and still hold
    // none. In that case the callback gets a null error.
    if (crumb().empty()) {
      report<Callback::DidFailBeginLogin>(answer.error);
      return;
    }
  }

  JsonBody capabilityList = JsonBody::array();
  // Bits without an entry in the name table are ignored. If none match, the list is sent as an
  // empty array.
  for (const auto& capability : kKMCapabilityNames) {
    if (!(capabilities & capability.bit)) continue;
    JsonBody entry = JsonBody::object();
    entry["clientCapability"] = capability.name;
    capabilityList.push_back(std::move(entry));
  }
  JsonBody body = JsonBody::object();
  body["clientCapabilities"] = std::move(capabilityList);
  body["mpopLoginInfo"]["loginType"] = 0;
  JsonBody trigger = JsonBody::object();
  trigger["loginTrigger"] = "mpopStateTransfer";
  body["loginTriggers"] = JsonBody::array();
  body["loginTriggers"].push_back(std::move(trigger));
  // Only the state goes along; a presence message is not part of the log-in body. Without a
  // presence the entry is left out.
  if (presence) body["presenceState"] = presence->state();

  std::string url = baseUrl() + "/session?c=" + encodeQuery(crumb());
  // Only the groups and address book flags change the URL here, but the full flags are used again
  // below to convert the contacts.
  if (flags & kKMContactInfoGroups) url += "&fieldsBuddyList=%2Bgroups&fieldsBuddyList=-uri";
  if (flags & kKMContactInfoAddressBook) url += "&fieldsBuddyList=%2Baddressbook";
  url += "&.rand=" + randText(Rand::WithL);

  KMServiceReply reply = fetchDictionaryForRequest(requestForUrlStringMethodBody(url, "POST", jsonText(body)));
  if (reply.error) {
    report<Callback::DidFailBeginLogin>(reply.error);
    return;
  }
  const fnd::Dict& map = *reply.object.asDict();
  // A reply without a server keeps the one in use rather than leaving no host.
  if (const std::string* server = map.get("server").asString(); server && !server->empty()) setServer(*server);
  // Replaces the id of an earlier session. It is reached only after a reply without an error, so a
  // failed log-in leaves the old id in place.
  setSessionId(KMServiceTextValue(map.get("sessionId")));

  fnd::Dict result;
  fnd::Array contacts;
  if (const fnd::Array* records = map.get("contacts").asArray()) {
    for (const fnd::Value& record : *records) {
      if (auto info = infoDictionaryForRawContactAccordingToContactInfoFlags(record, flags)) {
        contacts.emplace_back(std::move(*info));
      }
    }
  }
  result.set(KMServiceContactsKey, std::move(contacts));
  addLoginIds(result, map);
  // Passed on as received, without conversion. An entry that is absent or null leaves the key out
  // of the result.
  if (const fnd::Value* mpop = map.find("mpopInfo"); mpop && !mpop->isNull()) result.set(KMServiceMpopInfoKey, *mpop);
  report<Callback::DidBeginLogin>(result);
}

void KMService::operationRequestLoginInfo() {
  KMServiceReply reply = fetchDictionaryForRequest(requestForUrlString(resourceUrl("/session", "", "", Rand::WithL)));
  if (reply.error) {
    report<Callback::DidFailReceiveLoginInfo>(reply.error);
    return;
  }
  fnd::Dict info;
  addLoginIds(info, *reply.object.asDict());
  report<Callback::DidReceiveLoginInfo>(info);
}

// A POST with an empty body that names PUT as its method in the query, as operationSetPresence
// does.
void KMService::operationSendKeepAlive() {
  std::string url = resourceUrl("/session/keepalive", "", "&_method=put", Rand::Bare);
  executeThenReport<Callback::DidSendKeepAlive, Callback::DidFailSendKeepAlive>(
      requestForUrlStringMethodBody(url, "POST", {}));
}

// The outcome is reported for information only; the local session is given up in both cases. The
// request comes first because it belongs to the session that is cleared afterwards.
void KMService::operationLogoutWithType(int32_t type) {
  JsonBody body = JsonBody::object();
  body["logoffType"] = type;
  executeThenReport<Callback::DidLogout, Callback::DidFailLogout>(
      resourceRequest("/session", "DELETE", jsonText(body)));
  // The session ends on this side whatever the service answered.
  fields_.with([](Fields& f) {
    // With the sequence back at 0, the next notification poll asks with "seq=0" instead of a
    // number from the old session. The crumb is not touched here, so a later log-in that still
    // finds it goes straight to its post.
    f.sessionId.clear();
    f.sequence = 0;
  });
}

}  // namespace messaging
