// Conversions of contact records and message maps between wire and values.
#include "messaging/km_record_conversions.h"

#include "fnd/clock.h"
#include "messaging/km_presence.h"
#include "messaging/km_service_keys.h"

namespace messaging {

namespace {

// Empty text leaves the key out, so a reader of the dictionary tests for presence and does not
// meet an empty string from here.
void setText(fnd::Dict& out, const char* key, const fnd::Value& value) {
  std::string text = KMServiceTextValue(value);
  if (!text.empty()) out.set(key, std::move(text));
}

// Phone numbers are stored as identities in the phone cloud, not as text;
// rawContactForInfoDictionary turns them back into their uid.
void setPhone(fnd::Dict& out, const char* key, const fnd::Value& value) {
  std::string number = KMServiceTextValue(value);
  if (!number.empty()) out.set(key, KMIdentity::initWithUidCloud(number, kKMCloudPhone));
}

// Wire times count seconds from 1970 and fnd::Date counts from 2001, so the gap is subtracted: a
// time one minute into 2001 becomes 60.
fnd::Date dateFrom1970(double seconds) { return fnd::Date{seconds - fnd::kSecondsFrom1970To2001}; }

}  // namespace

// Ids and phone numbers may arrive as strings or as numbers, and both give text here. Other kinds
// of value give an empty string, which callers treat as "not there".
std::string KMServiceTextValue(const fnd::Value& value) {
  if (const std::string* s = value.asString()) return *s;
  if (value.isNumber()) return value.toString();
  return {};
}

// Collects one bit for each known capability name. Malformed elements, unknown names and names not
// marked readFromContacts are passed over, a repeated name changes nothing, and a value that is
// not an array gives 0.
uint32_t capabilitiesFromClientCapabilityList(const fnd::Value& list) {
  const fnd::Array* elements = list.asArray();
  if (!elements) return 0;
  uint32_t bits = 0;
  for (const fnd::Value& element : *elements) {
    if (!element.isDict()) continue;
    const std::string* name = element["clientCapability"].asString();
    if (!name) continue;
    for (const auto& capability : kKMCapabilityNames) {
      if (capability.readFromContacts && *name == capability.name) bits |= capability.bit;
    }
  }
  return bits;
}

// Gives nullopt only when the record has no "contact" dictionary. Missing fields inside the
// contact mostly just leave their key out; the capabilities key is set regardless, and presence
// depends on the flags.
std::optional<fnd::Dict> infoDictionaryForRawContactAccordingToContactInfoFlags(const fnd::Value& record,
                                                                                uint32_t flags) {
  const fnd::Dict* contact = record["contact"].asDict();
  if (!contact) return std::nullopt;
  const fnd::Dict& c = *contact;
  fnd::Dict info;

  std::string uid = KMServiceTextValue(c.get("id"));
  if (!uid.empty()) {
    info.set(KMServiceIdentityKey, KMIdentity::initWithUidCloudIdentifier(uid, KMServiceTextValue(c.get("network"))));
  }
  // The value is passed on with its wire type; null is treated like a missing field.
  if (const fnd::Value* authorized = c.find("authorized"); authorized && !authorized->isNull()) {
    info.set(KMServiceAuthorizedKey, *authorized);
  }
  if (flags & kKMContactInfoPresence) {
    KMPresencePtr presence;
    if (const fnd::Dict* p = c.get("presence").asDict()) {
      presence = KMPresence::initWithStateMessage(static_cast<int32_t>(p->get("presenceState").toInteger()),
                                                  KMServiceTextValue(p->get("presenceMessage")));
    } else {
      // When presence was asked for, a contact without a presence dictionary counts as offline, so
      // the key is set either way.
      presence = KMPresence::initWithState(kKMPresenceOffline);
    }
    info.set(KMServicePresenceKey, presence);
  }
  // Set even when the list is missing, in which case the value is 0.
  info.set(KMServiceCapabilitiesKey,
           static_cast<int64_t>(capabilitiesFromClientCapabilityList(c.get("clientCapabilities"))));

  if (const fnd::Dict* book = c.get("addressbook").asDict()) {
    setText(info, KMServiceAddressBookIdKey, book->get("id"));
    setText(info, KMServiceFirstNameKey, book->get("firstname"));
    setText(info, KMServiceLastNameKey, book->get("lastname"));
    setText(info, KMServiceNickNameKey, book->get("nickname"));
    setPhone(info, KMServiceMobilePhoneKey, book->get("mobileno"));
    setPhone(info, KMServiceHomePhoneKey, book->get("homeno"));
    setPhone(info, KMServiceWorkPhoneKey, book->get("workno"));
    setText(info, KMServiceEmailKey, book->get("email"));
    const fnd::Value& modified = book->get("lastModified");
    if (modified.isNumber()) info.set(KMServiceLastModifiedKey, dateFrom1970(modified.toReal()));
  }

  if (const fnd::Array* groups = c.get("groups").asArray()) {
    fnd::Array names;
    for (const fnd::Value& group : *groups) {
      const fnd::Dict* g = group.asDict();
      if (!g) continue;
      const fnd::Value* name = g->find("name");
      // "group" is read only when the "name" key is missing. A "name" that is there but gives
      // empty text drops the group.
      std::string text = KMServiceTextValue(name ? *name : g->get("group"));
      if (!text.empty()) names.emplace_back(std::move(text));
    }
    if (!names.empty()) info.set(KMServiceGroupsKey, std::move(names));
  }
  return info;
}

// The way back from an info dictionary to wire names, limited to names, phones and email. Fields
// that are missing or null are left out of the result.
fnd::Dict rawContactForInfoDictionary(const fnd::Dict& info) {
  static constexpr std::pair<const char*, const char*> kFields[] = {
      {"firstname", KMServiceFirstNameKey},  {"lastname", KMServiceLastNameKey}, {"nickname", KMServiceNickNameKey},
      {"mobileno", KMServiceMobilePhoneKey}, {"homeno", KMServiceHomePhoneKey},  {"workno", KMServiceWorkPhoneKey},
      {"email", KMServiceEmailKey},
  };
  fnd::Dict raw;
  for (const auto& [wire, key] : kFields) {
    const fnd::Value* value = info.find(key);
    if (!value || value->isNull()) continue;
    // Phones held as identities go out as their bare uid. Other objects, data and dates are
    // skipped, while plain values, an empty string included, pass through unchanged.
    if (auto identity = value->asObjectOf<KMIdentity>()) {
      raw.set(wire, identity->uid());
    } else if (!value->isObject() && !value->isData() && !value->isDate()) {
      raw.set(wire, *value);
    }
  }
  return raw;
}

KMMessagePtr messageFromDictionaryIsSMSIsOfflineIsSystem(const fnd::Dict& map, bool isSMS, bool isOffline,
                                                         bool isSystem) {
  KMMessage::Fields fields;
  std::string sender = KMServiceTextValue(map.get("sender"));
  if (!sender.empty()) {
    // An SMS sender is a phone number whatever "network" says; for other messages the network text
    // goes into the identity.
    fields.source = isSMS ? KMIdentity::initWithUidCloud(sender, kKMCloudPhone)
                          : KMIdentity::initWithUidCloudIdentifier(sender, KMServiceTextValue(map.get("network")));
  }
  std::string receiver = KMServiceTextValue(map.get("receiver"));
  if (!receiver.empty()) fields.target = KMIdentity::initWithUidCloud(receiver, kKMCloudKorvi);
  // Without a time stamp the date is left as Fields sets it up.
  if (const fnd::Value* stamp = map.find("timeStamp"); stamp && !stamp->isNull()) {
    fields.date = dateFrom1970(static_cast<double>(static_cast<uint32_t>(stamp->toInteger())));
  }
  // Offline wins when both flags are set; isSystem matters only for a message that is not offline.
  fields.type = isOffline ? kKMMessageOffline : (isSystem ? kKMMessageSystem : kKMMessageNormal);
  fields.content = KMServiceTextValue(map.get("msg"));
  fields.externalHash = KMServiceTextValue(map.get("hash"));
  fields.messageId = KMServiceTextValue(map.get("msgContext"));
  // An echo is marked as local too, both from the one wire flag.
  fields.local = fields.echo = map.get("echo").toBool();
  return KMMessage::initWithFields(std::move(fields));
}

}  // namespace messaging
