/*
 * Converts between the messaging client's KM objects and the application's VL model, for presence,
 * identities, messages, chat participants and contact lists. No state is kept between calls; the
 * message, participant and contact-list functions are built on the identity converters. A null
 * from those means an identity that cannot be used, and an incoming message without a usable
 * sender, or a contact without a usable identity, is dropped. Presence and message types do not
 * map back exactly, so a value sent both ways can change.
 */
#include "messaging/vl_backend_conversions.h"

#include <typeinfo>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/session_logger.h"
#include "messaging/km_service_keys.h"
#include "model/vl_contact_info.h"
#include "model/vl_identity_email.h"
#include "model/vl_identity_im_networks.h"
#include "model/vl_status_message.h"

namespace messaging {
namespace {

std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// A value that is not text and one that is empty give the same null, so callers need one test. The
// pointer is borrowed, not a copy: use it while the map lives.
const std::string* nonEmptyText(const fnd::Dict& map, const char* key) {
  const std::string* text = map.get(key).asString();
  return text && !text->empty() ? text : nullptr;
}

}  // namespace

int32_t vlAvailabilityForKMPresence(const KMPresence& presence) {
  const int32_t state = presence.state();
  if (state == kKMPresenceAvailable || state == kKMPresenceCustom) return 1;
  // Relies on the numeric order of the constants: whatever lies between these two, both included,
  // counts as 3. A new state placed inside the range would be taken in silently.
  if (state >= kKMPresenceBeRightBack && state <= kKMPresenceSteppedOut) return 3;
  if (state == kKMPresenceInvisible) return 6;
  if (state == kKMPresenceOffline) return 5;
  if (state == kKMPresenceIdle) return 2;
  return 0;
}

// Not the reverse of vlAvailabilityForKMPresence: a be-right-back presence becomes 3 and returns
// as busy, and an invisible one becomes 6, which has no case here and returns as offline.
KMPresencePtr presenceForAvailability(int32_t availability, std::string_view message) {
  int32_t state = kKMPresenceOffline;
  switch (availability) {
    case 1:
    case 4:
      state = kKMPresenceAvailable;
      break;
    case 2:
      state = kKMPresenceIdle;
      break;
    case 3:
      state = kKMPresenceBusy;
      break;
    default:
      break;
  }
  return KMPresence::presenceWithStateMessage(state, message);
}

// A cloud without a case gives a KIM identity, so the Ibm and Lcs clouds that
// kmIdentityForVLIdentity can produce do not come back as such. Without a label the result's own
// stays untouched; an empty label is still set.
model::VLIdentityPtr vlIdentityForKMIdentity(const KMIdentityPtr& identity, const std::optional<std::string>& label) {
  if (!identity || identity->uid().empty()) {
    KM_SESSION_LOG(1, "invalid identity value");
    return nullptr;
  }
  model::VLIdentityPtr result;
  switch (identity->cloud()) {
    case kKMCloudAim:
      result = model::VLIdentityAIM::identityWithIdentifier(identity->uid());
      break;
    case kKMCloudMsn:
      result = model::VLIdentityMSN::identityWithIdentifier(identity->uid());
      break;
    case kKMCloudPhone:
      result = model::VLIdentityTelephone::identityWithIdentifier(identity->uid());
      break;
    default:
      result = model::VLIdentityKIM::identityWithIdentifier(identity->uid());
      break;
  }
  if (result && label) result->setLabel(*label);
  return result;
}

// A network name that matches none of the four keeps the Korvi cloud, as does an identity that is
// no VLIdentityIMProtocol.
KMIdentityPtr kmIdentityForVLIdentity(const model::VLIdentityPtr& identity) {
  if (!identity) return nullptr;
  int32_t cloud = kKMCloudKorvi;
  if (const auto* im = dynamic_cast<const model::VLIdentityIMProtocol*>(identity.get())) {
    const std::string network = im->networkSpecifier();
    if (network == "msn") cloud = kKMCloudMsn;
    if (network == "aim") cloud = kKMCloudAim;
    if (network == "lotus") cloud = kKMCloudIbm;
    if (network == "lcs") cloud = kKMCloudLcs;
  }
  return KMIdentity::identityWithUidCloud(identity->rawID(), cloud);
}

// Takes off one leading plus: "+15550100" gives "15550100", and a number without it comes back
// unchanged.
std::string k_smsNumberForTelephoneIdentity(const model::VLIdentityTelephone& identity) {
  const std::string& raw = identity.rawID();
  return !raw.empty() && raw.front() == '+' ? raw.substr(1) : raw;
}

model::VLInstantMessagePtr vlMessageForKMMessage(const KMMessagePtr& message, const model::VLIdentityPtr& smsSelf) {
  if (!message) return nullptr;
  model::VLIdentityPtr sender = vlIdentityForKMIdentity(message->source());
  if (!sender) return nullptr;
  const bool fromPhone = message->source()->cloud() == kKMCloudPhone;
  model::VLIdentityPtr recipient;
  // A sender outside the phone cloud, or one equal to the own SMS number, keeps the message's
  // target as recipient. Another phone sender is someone writing to the own number, so the
  // recipient is smsSelf, which may be null.
  if (!fromPhone || (smsSelf && sender->isEqual(*smsSelf))) {
    recipient = vlIdentityForKMIdentity(message->target());
  } else {
    sender->setLabel(model::kVLIdentityLabelMobile);
    recipient = smsSelf;
  }
  std::optional<std::string> messageId;
  if (!message->messageId().empty()) messageId = message->messageId();
  auto result = model::VLInstantMessage::initWithTextFromSenderToRecipientIsLocalIsEchoMessageId(
      message->content(), std::move(sender), std::move(recipient), message->isLocal(), message->isEcho(),
      std::move(messageId));
  result->setDate(message->date());
  if (!message->externalHash().empty()) result->setExternalHash(message->externalHash());
  const int32_t type = message->type();
  // Numbers outside the range from normal to system are stored as normal, so the item gets no type
  // beyond these constants.
  result->setType(type >= kKMMessageNormal && type <= kKMMessageSystem ? type : kKMMessageNormal);
  return result;
}

namespace {

// A phone identity on cloud 999 with exactly the given number (the client's
// normalisation would rewrite it).
KMIdentityPtr phoneIdentity(std::string number) {
  auto identity = KMIdentity::identityWithUidCloud("", kKMCloudPhone);
  identity->setUid(std::move(number));
  return identity;
}

// A null identity fails the cast and comes back as null from the general converter. A telephone
// identity, derived ones included, loses its leading plus here.
KMIdentityPtr outgoingIdentity(const model::VLIdentityPtr& identity) {
  if (const auto* phone = dynamic_cast<const model::VLIdentityTelephone*>(identity.get()))
    return phoneIdentity(k_smsNumberForTelephoneIdentity(*phone));
  return kmIdentityForVLIdentity(identity);
}

}  // namespace

KMMessagePtr kmMessageForVLMessage(const model::VLInstantMessagePtr& message) {
  if (!message) return nullptr;
  int32_t type = kKMMessageNormal;
  if (message->type() == kKMMessageSystem || message->type() == kKMMessageOffline) type = message->type();
  return KMMessage::initWithContentSourceTargetDateExternalHashTypeIsLocal(
      message->text(), outgoingIdentity(message->sender()), outgoingIdentity(message->recipient()), message->date(),
      message->externalHash().value_or(std::string()), type, message->isLocal());
}

KMIdentityList kmIdentitiesForChatParticipants(const std::vector<model::VLIdentityPtr>& participants) {
  KMIdentityList result;
  for (const model::VLIdentityPtr& participant : participants) {
    if (!participant) continue;
    KMIdentityPtr converted;
    const model::VLIdentity& participant_object = *participant;
    // Exact type, unlike the cast in outgoingIdentity: a class derived from VLIdentityTelephone
    // takes the general route. The raw number keeps its plus, so "+15550100" stays "+15550100"
    // here.
    if (typeid(participant_object) == typeid(model::VLIdentityTelephone)) {
      converted = phoneIdentity(participant->rawID());
    } else {
      converted = kmIdentityForVLIdentity(participant);
    }
    bool seen = false;
    // The first of two equal identities stays, and the order of the participants is preserved.
    for (const KMIdentityPtr& earlier : result) seen = seen || earlier->isEqualToIdentity(*converted);
    if (!seen) result.push_back(std::move(converted));
  }
  return result;
}

model::VLPresenceBatch presenceBatchForContacts(const fnd::Array& contacts) {
  model::VLPresenceBatch batch;
  batch.reserve(contacts.size());
  std::unordered_map<std::string, size_t> places;
  places.reserve(contacts.size());
  for (const fnd::Value& entry : contacts) {
    const fnd::Dict* contact = entry.asDict();
    if (!contact) continue;
    auto identity = vlIdentityForKMIdentity(contact->get(KMServiceIdentityKey).asObjectOf<KMIdentity>());
    if (!identity) continue;
    if (auto* im = dynamic_cast<model::VLIdentityIM*>(identity.get())) {
      if (const std::string* first = nonEmptyText(*contact, KMServiceFirstNameKey)) im->setFirstName(*first);
      if (const std::string* last = nonEmptyText(*contact, KMServiceLastNameKey)) im->setLastName(*last);
      if (auto presence = contact->get(KMServicePresenceKey).asObjectOf<KMPresence>()) {
        im->setAvailability(vlAvailabilityForKMPresence(*presence));
        std::string display = presence->displayMessage();
        if (!display.empty()) im->setStatus(model::VLStatusMessage::initWithText(display));
      } else {
        im->setAvailability(5);
      }
    }

    fnd::Dict details;
    std::vector<model::VLIdentityPtr> others;
    const std::pair<const char*, const char*> phones[] = {{KMServiceHomePhoneKey, model::kVLIdentityLabelHome},
                                                          {KMServiceMobilePhoneKey, model::kVLIdentityLabelMobile},
                                                          {KMServiceWorkPhoneKey, model::kVLIdentityLabelWork}};
    for (const auto& [key, label] : phones) {
      auto phone = contact->get(key).asObjectOf<KMIdentity>();
      // Checked before converting, since vlIdentityForKMIdentity would log a missing phone as an
      // invalid identity.
      if (!phone) continue;
      if (auto converted = vlIdentityForKMIdentity(phone, std::string(label))) others.push_back(std::move(converted));
    }
    if (const std::string* email = nonEmptyText(*contact, KMServiceEmailKey)) {
      if (auto address = model::VLIdentityEmail::identityWithIdentifier(*email)) others.push_back(std::move(address));
    }
    // Details get a key just where there is something to store, so a reader can tell that a field
    // was not given.
    if (!others.empty()) details.set(model::vlci_otherIdentites, model::valueWithIdentities(others));
    const fnd::Value& modified = contact->get(KMServiceLastModifiedKey);
    if (!modified.isNull()) details.set(model::vlci_lastModifiedDate, modified);
    if (const fnd::Array* groups = contact->get(KMServiceGroupsKey).asArray(); groups && !groups->empty()) {
      fnd::Array names;
      std::unordered_set<std::string> seen;
      for (const fnd::Value& group : *groups) {
        const std::string* name = group.asString();
        // insert reports false for a name already taken, so repeated groups fall away; the
        // comparison is case-sensitive.
        if (name && seen.insert(*name).second) names.push_back(*name);
      }
      if (!names.empty()) details.set(model::vlci_labels, std::move(names));
    }
    const fnd::Value& capabilities = contact->get(KMServiceCapabilitiesKey);
    if (capabilities.asReal()) details.set(model::vlci_clientCapabilities, capabilities);

    // Records the index a new contact would get and changes nothing if the key exists. With "ann",
    // "bob" and "ANN", the third finds place 0, so the batch ends as ANN, bob. The later entry
    // replaces the earlier one whole; their details are not merged.
    auto [place, fresh] = places.try_emplace(lowerAscii(identity->identifier()), batch.size());
    if (fresh) {
      batch.emplace_back(std::move(identity), std::move(details));
    } else {
      batch[place->second] = {std::move(identity), std::move(details)};
    }
  }
  return batch;
}

}  // namespace messaging
