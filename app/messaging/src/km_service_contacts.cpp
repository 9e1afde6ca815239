// KMService contacts and groups: the buddy list, one contact's information,
// buddies in groups, and group reading, creation, deletion and renaming.
#include "messaging/km_service.h"

#include "fnd/clock.h"
#include "json_body.h"
#include "messaging/km_record_conversions.h"
#include "messaging/km_service_errors.h"
#include "messaging/km_service_keys.h"

namespace messaging {

namespace {

// The "&fields=" texts of the flags; groups ask with bit 1, contacts with bit 2.
std::string fieldsText(uint32_t flags, uint32_t firstBit) {
  // The pieces are joined in a fixed order, one "&fields=" parameter per flag, and no matching
  // flag gives an empty string. "%2B" is an encoded "+", since a bare plus in a query can be read
  // as a space.
  std::string out;
  // The triple "&" holds only where the same bit is in both flags and firstBit, so a caller gets
  // its own first field and not the other one. With the groups and presence flags set and the
  // groups bit as firstBit, the result is "&fields=%2Bgroups&fields=%2Bpresence"; a contacts flag
  // in the same value would add nothing.
  if (flags & firstBit & kKMContactInfoContacts) out += "&fields=%2Bcontacts";
  if (flags & firstBit & kKMContactInfoGroups) out += "&fields=%2Bgroups";
  if (flags & kKMContactInfoAddressBook) out += "&fields=%2Baddressbook";
  if (flags & kKMContactInfoPresence) out += "&fields=%2Bpresence";
  if (flags & kKMContactInfoCapabilities) out += "&fields=%2Bclientcap";
  return out;
}

// Shared by the contact list, the group list and the single group. Records the converter gives
// nothing for are left out, so the result can be shorter than the input and positions in the two
// need not match.
fnd::Array convertContacts(const fnd::Value& records, uint32_t flags) {
  fnd::Array contacts;
  // Anything other than an array gives an empty result, so callers can pass a reply's entry
  // without checking its type first.
  if (const fnd::Array* list = records.asArray()) {
    for (const fnd::Value& record : *list) {
      if (auto info = infoDictionaryForRawContactAccordingToContactInfoFlags(record, flags)) {
        contacts.emplace_back(std::move(*info));
      }
    }
  }
  return contacts;
}

}  // namespace

// Adds a ready-made operation to the queue. The making is a method of its own because
// requestBuddyListAndPresence needs the operation itself, to hang a dependency on it.
void KMService::requestContactsChangedSinceFlags(KMIdentityList identities, std::optional<fnd::Date> since,
                                                 uint32_t flags) {
  queue_->add(requestContactsOperationChangedSinceFlags(std::move(identities), since, flags));
}

// Builds the operation without starting it: the caller must put it in the queue. The date and
// flags are captured by value because the body runs after this call has returned.
std::shared_ptr<fnd::Operation> KMService::requestContactsOperationChangedSinceFlags(KMIdentityList,
                                                                                     std::optional<fnd::Date> since,
                                                                                     uint32_t flags) {
  return makeOperation(
      [since, flags](KMService& client) { client.operationRequestContactsChangedSinceFlags(since, flags); });
}

// Runs inside the operation and ends in one report, either the failure with its error or the
// converted list.
void KMService::operationRequestContactsChangedSinceFlags(std::optional<fnd::Date> since, uint32_t flags) {
  std::string tail = fieldsText(flags, kKMContactInfoGroups);
  if (since) {
    // The date counts from 2001 and the service is sent a count from 1970, hence the added
    // constant. The step through int64_t drops the fraction and keeps a negative sum defined,
    // which a direct conversion from floating point to an unsigned type would not. A sum of 1000.9
    // becomes 1000 and goes out as "&time=1000l". Without a date the parameter is left out.
    auto seconds = static_cast<uint32_t>(static_cast<int64_t>(since->secondsSince2001 + fnd::kSecondsFrom1970To2001));
    tail += "&time=" + std::to_string(seconds) + "l";
  }
  // Sent whatever the flags are, so the tail is not empty even for flags of 0.
  tail += "&fields=-uri";
  KMServiceReply reply =
      fetchDictionaryForRequest(requestForUrlString(resourceUrl("/contacts", "", tail, Rand::WithL)));
  if (reply.error) {
    report<Callback::DidFailReceiveContacts>(reply.error);
    return;
  }
  // A "contacts" entry that is not an array is reported as an empty list through the success
  // callback, not as a failure. The flags that shaped the request also steer the conversion and
  // must be the same value in both places.
  fnd::Array contacts = convertContacts(reply.object["contacts"], flags);
  report<Callback::DidReceiveContacts>(contacts);
}

// A null identity is dropped here without a callback, so the operation below may dereference its
// identity unchecked.
void KMService::requestContactInfoFlags(KMIdentityPtr identity, uint32_t flags) {
  if (!identity) return;
  enqueue([identity = std::move(identity), flags](KMService& client) {
    client.operationRequestContactInfoFlags(identity, flags);
  });
}

// Needs a non-null identity. The answer is reported with the identity that was asked for, so a
// receiver can match it to its request even when the record names none.
void KMService::operationRequestContactInfoFlags(const KMIdentityPtr& identity, uint32_t flags) {
  std::string url =
      resourceUrl("/contact/" + identityPath(*identity), "", fieldsText(flags, kKMContactInfoGroups), Rand::WithL);
  KMServiceReply reply = fetchDictionaryForRequest(requestForUrlString(url));
  if (reply.error) {
    report<Callback::DidFailReceiveContactInfoError>(identity, reply.error);
    return;
  }
  // A map without a "contact" record converts as an empty record: no
  // identity, capabilities 0 (and offline when presence was asked for).
  std::optional<fnd::Dict> info = infoDictionaryForRawContactAccordingToContactInfoFlags(reply.object, flags);
  if (!info) info = infoDictionaryForRawContactAccordingToContactInfoFlags(fnd::Dict{{"contact", fnd::Dict{}}}, flags);
  report<Callback::DidReceiveContactInfoForIdentity>(*info, identity);
}

// Replaces the address book entry of one contact. Without info the PUT still goes out, with an
// empty object as its body.
void KMService::setContactInfoForIdentity(std::optional<fnd::Dict> info, KMIdentityPtr identity) {
  if (!identity) return;
  enqueue([info = std::move(info), identity = std::move(identity)](KMService& client) {
    JsonBody body = JsonBody::object();
    if (info) body["addressbook"] = jsonFromValue(fnd::Value(rawContactForInfoDictionary(*info)));
    // The pointer leads into the closure's own copy of the info and is valid only as long as that
    // closure lives. Null tells the callbacks that no info was given.
    const fnd::Dict* given = info ? &*info : nullptr;
    client.executeThenReport<Callback::DidSetContactInfoForIdentity, Callback::DidFailSetContactInfoForIdentityError>(
        client.resourceRequest("/contact/" + identityPath(*identity), "PUT", jsonText(body)), given, identity);
  });
}

// The two callbacks are template arguments, success first and failure second; what follows the
// request is handed on to them.
void KMService::deleteBuddy(KMIdentityPtr identity) {
  if (!identity) return;
  enqueue([identity = std::move(identity)](KMService& client) {
    client.executeThenReport<Callback::DidDeleteBuddy, Callback::DidFailDeleteBuddyError>(
        client.resourceRequest("/contact/" + identityPath(*identity), "DELETE"), identity);
  });
}

// Addresses the contact below the group, where deleteBuddy addresses the contact itself. The name
// is encoded for the path only; the callbacks get the text as it was passed in.
void KMService::deleteBuddyFromGroupName(KMIdentityPtr identity, std::string group) {
  if (!identity) return;
  enqueue([identity = std::move(identity), group = std::move(group)](KMService& client) {
    std::string path = "/group/" + encodeQuery(group) + "/contact/" + identityPath(*identity);
    client.executeThenReport<Callback::DidDeleteBuddyFromGroupName, Callback::DidFailDeleteBuddyFromGroupNameError>(
        client.resourceRequest(path, "DELETE"), identity, group);
  });
}

// Puts a contact into a group. The three body entries are independent of each other, and one with
// nothing to say is left out rather than sent empty, so the body can be a bare object.
void KMService::addBuddyFromGroupNameMessageContactInfo(KMIdentityPtr identity, KMIdentityPtr own, std::string group,
                                                        std::string message, std::optional<fnd::Dict> info) {
  if (!identity) return;
  enqueue([identity = std::move(identity), own = std::move(own), group = std::move(group), message = std::move(message),
           info = std::move(info)](KMService& client) {
    JsonBody body = JsonBody::object();
    // Both a missing sender and one with an empty user id leave "addAs" out.
    if (own && !own->uid().empty()) body["addAs"] = own->uid();
    if (!message.empty()) body["message"] = message;
    if (info) body["addressbook"] = jsonFromValue(fnd::Value(rawContactForInfoDictionary(*info)));
    std::string path = "/group/" + encodeQuery(group) + "/contact/" + identityPath(*identity);
    // Success is reported for the networks that confirm an added buddy only.
    fnd::ErrorPtr error = client.executeThenReport<kNoCallback, Callback::DidFailAddBuddyFromGroupNameError>(
        client.resourceRequest(path, "PUT", jsonText(body)), identity, own, group);
    // A failure has already been reported by executeThenReport, so testing the error keeps a
    // success from following it. On other networks a request that went well ends here without a
    // callback, and a caller must not wait for one.
    if (!error && (identity->cloud() == kKMCloudKorvi || identity->cloud() == kKMCloudMsn)) {
      client.report<Callback::DidAddBuddyFromGroupName>(identity, own, group);
    }
  });
}

void KMService::requestGroupsFlags(std::vector<std::string> names, uint32_t flags) {
  enqueue([names = std::move(names), flags](KMService& client) { client.operationRequestGroupsFlags(names, flags); });
}

// Asks for groups by name. When no usable name is left, "groupnames" is missing from the URL
// altogether.
void KMService::operationRequestGroupsFlags(const std::vector<std::string>& names, uint32_t flags) {
  std::string groupNames;
  for (const std::string& name : names) {
    if (name.empty()) continue;
    // The separator depends on what has been collected so far, not on the position, so skipped
    // names leave no stray comma: "a", "" and "b" give "&groupnames=a,b". Names are encoded one at
    // a time, which leaves the separating commas as they are.
    groupNames += (groupNames.empty() ? "&groupnames=" : ",") + encodeQuery(name);
  }
  std::string tail = fieldsText(flags, kKMContactInfoContacts) + groupNames;
  KMServiceReply reply = fetchDictionaryForRequest(requestForUrlString(resourceUrl("/groups", "", tail, Rand::WithL)));
  if (reply.error) {
    report<Callback::DidFailReceiveGroups>(reply.error);
    return;
  }
  fnd::Array groups;
  if (const fnd::Array* list = reply.object["groups"].asArray()) {
    for (const fnd::Value& element : *list) {
      const fnd::Value& group = element["group"];
      std::string name = KMServiceTextValue(group["name"]);
      fnd::Dict entry;
      // A group without a name becomes an empty entry and its contacts are not converted. It is
      // still appended, so the reported array has one entry for each element of the reply, in the
      // same order; receivers have to expect entries without a name key.
      if (!name.empty()) {
        entry.set(KMServiceGroupNameKey, name);
        entry.set(KMServiceContactsKey, convertContacts(group["contacts"], flags));
      }
      groups.emplace_back(std::move(entry));
    }
  }
  report<Callback::DidReceiveGroups>(groups);
}

void KMService::requestGroupInfoFlags(std::string group, uint32_t flags) {
  enqueue(
      [group = std::move(group), flags](KMService& client) { client.operationRequestGroupInfoFlags(group, flags); });
}

// The reported name is the one asked for, not one read from the reply.
void KMService::operationRequestGroupInfoFlags(const std::string& group, uint32_t flags) {
  std::string url =
      resourceUrl("/group/" + encodeQuery(group), "", fieldsText(flags, kKMContactInfoContacts), Rand::WithL);
  KMServiceReply reply = fetchDictionaryForRequest(requestForUrlString(url));
  if (reply.error) {
    report<Callback::DidFailReceiveGroupInfoError>(group, reply.error);
    return;
  }
  fnd::Dict info;
  const fnd::Value& contents = reply.object["group"];
  // The contacts key is set in either case, so a receiver finds an array there, empty when "group"
  // is not a map.
  info.set(KMServiceContactsKey, contents.isDict() ? convertContacts(contents["contacts"], flags) : fnd::Array());
  report<Callback::DidReceiveGroupInfoGroupName>(info, group);
}

// Create, delete and rename share the path "/group/" plus the encoded name and differ by method:
// PUT, DELETE and POST.
void KMService::createGroupName(std::string group) {
  enqueue([group = std::move(group)](KMService& client) {
    client.executeThenReport<Callback::DidCreateGroup, Callback::DidFailCreateGroupError>(
        client.resourceRequest("/group/" + encodeQuery(group), "PUT"), group);
  });
}

void KMService::deleteGroupName(std::string group) {
  enqueue([group = std::move(group)](KMService& client) {
    client.executeThenReport<Callback::DidDeleteGroup, Callback::DidFailDeleteGroupError>(
        client.resourceRequest("/group/" + encodeQuery(group), "DELETE"), group);
  });
}

// The old name goes into the path to say which group is meant, the new one into the JSON body,
// where it needs no URL encoding. Both are handed to the callbacks.
void KMService::renameGroupNameTo(std::string group, std::string newName) {
  enqueue([group = std::move(group), newName = std::move(newName)](KMService& client) {
    JsonBody body = JsonBody::object();
    body["groupName"] = newName;
    client.executeThenReport<Callback::DidRenameGroupTo, Callback::DidFailRenameGroupToError>(
        client.resourceRequest("/group/" + encodeQuery(group), "POST", jsonText(body)), group, newName);
  });
}

}  // namespace messaging
