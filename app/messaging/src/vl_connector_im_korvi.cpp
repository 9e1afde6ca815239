// VLConnectorIMKorvi and VLConnectorIMMSN: the facade over the messenger
// backend, the buddy list as a contact source, and the avatar address.
#include "messaging/vl_connector_im_korvi.h"

#include "base/server_hosts.h"
#include "fnd/bundle.h"
#include "fnd/text.h"
#include "messaging/vl_backend_im_korvi.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "model/vl_connector_controller.h"
#include "model/vl_contact_info.h"
#include "model/vl_contact_self.h"
#include "model/vl_identity_im_networks.h"

namespace messaging {

using model::VLIdentityPtr;

namespace {

// The one mutex guards both the connector and the hooks. It is not recursive, so code holding it
// must not call another function here that locks it.
struct Shared {
  std::mutex mutex;
  std::shared_ptr<VLConnectorIMKorvi> connector;
  VLConnectorIMKorviSeams seams;
};

// Created once, never released: the connector lives until the process ends.
Shared& sharedConnector() {
  static Shared* instance = new Shared;
  return *instance;
}

// The id as a query value: "&", "#", "+", "%", blanks and the like are
// encoded so they cannot change the address, while "@" and ":", which a query
// may hold, stay, so ordinary ids (mail-like ones too) are sent as they are.
std::string queryValueKeepingAt(std::string_view id) {
  std::string out;
  size_t start = 0;
  // The loop runs one step past the end so that the last piece is flushed too. For "ann@x&y" the
  // pieces are "ann" and "x&y", and the result is "ann@x%26y".
  for (size_t i = 0; i <= id.size(); ++i) {
    if (i < id.size() && id[i] != '@' && id[i] != ':') continue;
    out += fnd::percentEncodeQueryValue(id.substr(start, i - start));
    if (i < id.size()) out += id[i];
    start = i + 1;
  }
  return out;
}

// An empty result stands for both no manager and no stored name; the startLoading methods take it
// as nothing to sign in with.
std::string storedUserName() {
  auto manager = VLCredentialManagerKorvi::defaultManager();
  return manager ? manager->userName() : std::string();
}

}  // namespace

// Looks under the lock, creates without it, then reads the shared slot again. Creation has to
// happen unlocked because adoptAsSharedIfFirst takes the same mutex.
std::shared_ptr<VLConnectorIMKorvi> VLConnectorIMKorvi::sharedKorviIMController() {
  {
    std::lock_guard lock(sharedConnector().mutex);
    if (sharedConnector().connector) return sharedConnector().connector;
  }
  create<VLConnectorIMKorvi>();
  std::lock_guard lock(sharedConnector().mutex);
  // Returns what the slot holds, not what this call created: if two threads get this far together,
  // both receive the connector that was adopted first.
  return sharedConnector().connector;
}

// The first connector wins; later ones leave the slot as it is.
void VLConnectorIMKorvi::adoptAsSharedIfFirst(const std::shared_ptr<VLConnectorIMKorvi>& connector) {
  std::lock_guard lock(sharedConnector().mutex);
  if (!sharedConnector().connector) sharedConnector().connector = connector;
}

void VLConnectorIMKorvi::setSeams(VLConnectorIMKorviSeams seams) {
  std::lock_guard lock(sharedConnector().mutex);
  sharedConnector().seams = std::move(seams);
}

// Returns a copy, so callers can test and run a hook without holding the mutex, and a hook may
// itself call back into this class.
VLConnectorIMKorviSeams VLConnectorIMKorvi::seamsForConnectors() {
  std::lock_guard lock(sharedConnector().mutex);
  return sharedConnector().seams;
}

// Empties the slot and the hooks, so the next sharedKorviIMController() call creates a connector
// again. Holders of the old one, such as the functions made by connectBackendSeamsToConnector,
// keep it alive.
void VLConnectorIMKorvi::resetForTesting() {
  std::lock_guard lock(sharedConnector().mutex);
  sharedConnector().connector.reset();
  sharedConnector().seams = {};
}

// Narrower than the base class: only VLIdentityKIM is accepted, and null is refused by the cast.
bool VLConnectorIMKorvi::dealsIn(const VLIdentityPtr& identity) const {
  return std::dynamic_pointer_cast<model::VLIdentityKIM>(identity) != nullptr;
}

void VLConnectorIMKorvi::startLoading() {
  // Without a stored user name nothing happens at all: the current self contact is kept and the
  // backend is not asked to sign in.
  if (storedUserName().empty()) return;
  // The self contact is dropped before the sign-in starts, so what is built during the sign-in
  // does not meet the earlier one.
  model::VLContactSelf::dispose();
  VLBackendIMKorvi::sharedBackend()->signIn();
}

bool VLConnectorIMKorvi::isConnected() const { return VLBackendIMKorvi::sharedBackend()->isConnected(); }

long VLConnectorIMKorvi::numberOfEndpoints() const { return VLBackendIMKorvi::sharedBackend()->numberOfEndpoints(); }

void VLConnectorIMKorvi::signoutFromCurrentEndpointSync(bool synchronous) {
  VLBackendIMKorvi::sharedBackend()->signOutWithTypeSynchronous(0, synchronous);
}

void VLConnectorIMKorvi::signoutFromAllEndpointsSync(bool synchronous) {
  VLBackendIMKorvi::sharedBackend()->signOutWithTypeSynchronous(2, synchronous);
}

void VLConnectorIMKorvi::sendInstantMessage(const model::VLInstantMessagePtr& message) {
  if (message) VLBackendIMKorvi::sharedBackend()->sendInstantMessage(message);
}

void VLConnectorIMKorvi::sendResponseForDocument(bool accept, const model::VLInstantMessageDocumentPtr& document) {
  auto hooks = seamsForConnectors();
  // This answer goes through a hook and not through the backend. With no document or no hook
  // installed the call does nothing.
  if (document && hooks.sendResponseForDocument) hooks.sendResponseForDocument(accept, document);
}

void VLConnectorIMKorvi::setPresenceWithMessage(int32_t availability, const std::string& message) {
  VLBackendIMKorvi::sharedBackend()->setPresenceWithMessage(availability, message);
}

// A missing sender is filled in before the request goes to the backend. The hook has precedence:
// if it is installed, its answer is used even when null, and the self contact is not asked. The
// sender may therefore still be null when it is passed on.
void VLConnectorIMKorvi::addBuddy(const VLIdentityPtr& buddy, const VLIdentityPtr& sender, const std::string& group,
                                  const std::string& message, const std::optional<fnd::Dict>& contactInfo) {
  VLIdentityPtr from = sender;
  if (!from) {
    auto hooks = seamsForConnectors();
    if (hooks.currentUserKIMAccount) {
      from = hooks.currentUserKIMAccount();
    } else if (model::VLContactPtr self = model::VLContactSelf::currentUser()) {
      from = self->KIMAccount();
    }
  }
  VLBackendIMKorvi::sharedBackend()->addBuddySenderToGroupMessageContactInfo(buddy, from, group, message, contactInfo);
}

void VLConnectorIMKorvi::removeBuddyFromGroup(const VLIdentityPtr& buddy, const std::string& group) {
  VLBackendIMKorvi::sharedBackend()->removeBuddyFromGroup(buddy, group);
}

void VLConnectorIMKorvi::acceptBuddyAuthorization(const VLIdentityPtr& buddy, const VLIdentityPtr& sender) {
  VLBackendIMKorvi::sharedBackend()->acceptBuddyAuthorizationSender(buddy, sender);
}

void VLConnectorIMKorvi::denyBuddyAuthorization(const VLIdentityPtr& buddy, const VLIdentityPtr& sender,
                                                const std::string& message) {
  VLBackendIMKorvi::sharedBackend()->denyBuddyAuthorizationSenderMessage(buddy, sender, message);
}

void VLConnectorIMKorvi::ignoreUser(const VLIdentityPtr& identity) {
  VLBackendIMKorvi::sharedBackend()->ignoreUser(identity);
}

void VLConnectorIMKorvi::unignoreUser(const VLIdentityPtr& identity) {
  VLBackendIMKorvi::sharedBackend()->unignoreUser(identity);
}

void VLConnectorIMKorvi::setContactInfoForIdentity(const std::optional<fnd::Dict>& info,
                                                   const VLIdentityPtr& identity) {
  VLBackendIMKorvi::sharedBackend()->setContactInfoForIdentity(info, identity);
}

// Reports straight to the shared contact controller. The contact list and the delegate kept by the
// base class are not involved, and neither is the delivery count.
void VLConnectorIMKorvi::processIdentities(const std::vector<VLIdentityPtr>& identities) {
  model::VLContactController::sharedController()->dataSourceInformOfIdentities(*this, identities);
}

// Builds the answer from the entry in the current list: a copy of its details, completed with
// names and identities. An identity that is not in the list gives nullopt.
std::optional<fnd::Dict> VLConnectorIMKorvi::contactInformationForIdentity(const VLIdentityPtr& identity) {
  // The snapshot must stay in a local variable, because entry points into it and a new batch may
  // replace the connector's list meanwhile.
  std::shared_ptr<const ContactList> list = contactList();
  const model::VLPresenceEntry* entry = list->find(identity);
  if (!entry) return std::nullopt;
  fnd::Dict details = entry->second;
  const VLIdentityPtr& stored = entry->first;
  // The stored identity comes first, followed by those the details already name. It is the list's
  // own object that is used, not the equal one the caller passed in.
  std::vector<VLIdentityPtr> identities{stored};
  for (const VLIdentityPtr& other : model::identitiesInValue(details.get(model::vlci_otherIdentites))) {
    identities.push_back(other);
  }
  if (auto im = std::dynamic_pointer_cast<model::VLIdentityIM>(stored)) {
    // Names held by the identity replace those in the details, but only when they are not empty,
    // so a name the details do have is not wiped out.
    if (!im->firstName().empty()) details.set(model::vlci_firstName, im->firstName());
    if (!im->lastName().empty()) details.set(model::vlci_lastName, im->lastName());
  }
  details.set(model::vlci_primaryID, fnd::Value(stored));
  details.set(model::vlci_otherIdentites, model::valueWithIdentities(identities));
  return details;
}

fnd::Value VLConnectorIMKorvi::contactInformationValueForKeyForIdentity(std::string_view key,
                                                                        const VLIdentityPtr& identity) {
  // Builds the whole dictionary for one key, so a caller that needs several values does better to
  // ask for the dictionary once. An unknown identity gives a null value.
  std::optional<fnd::Dict> information = contactInformationForIdentity(identity);
  return information ? information->get(key) : fnd::Value();
}

// Without a date, every entry that has a modification date is returned. Entries without one are
// left out in both cases.
std::vector<VLIdentityPtr> VLConnectorIMKorvi::updatedIdentitiesSinceDate(std::optional<fnd::Date> date) {
  std::vector<VLIdentityPtr> updated;
  for (const model::VLPresenceEntry& entry : contactList()->entries) {
    std::optional<fnd::Date> modified = entry.second.get(model::vlci_lastModifiedDate).asDate();
    if (!modified) continue;
    // The comparison is strict: for a date of 100 seconds, an entry modified at 100 is left out
    // and one at 101 is returned.
    if (!date || modified->secondsSince2001 > date->secondsSince2001) updated.push_back(entry.first);
  }
  return updated;
}

std::optional<std::string> VLConnectorIMKorvi::urlForIconOfIdentity(fnd::Data*, const VLIdentityPtr& identity) {
  // Refuses null and other kinds of identity before rawID() is read below.
  if (!std::dynamic_pointer_cast<model::VLIdentityKIM>(identity)) return std::nullopt;
  // The address constant is both the key looked up in the "URLs" table and the fallback text.
  std::string service = fnd::Bundle::localized(kVLAvatarServiceURL, "URLs", kVLAvatarServiceURL);
  return service + "?yids=" + queryValueKeepingAt(identity->rawID());
}

// Only sets the own identity from the stored messenger user name; unlike the Korvi connector it
// starts no sign-in. The identity is of the KIM kind, although dealsIn accepts only MSN ones.
void VLConnectorIMMSN::startLoading() {
  std::string user = storedUserName();
  if (user.empty()) return;
  setMe(model::VLIdentityKIM::identityWithIdentifier(user));
}

bool VLConnectorIMMSN::dealsIn(const VLIdentityPtr& identity) const {
  return std::dynamic_pointer_cast<model::VLIdentityMSN>(identity) != nullptr;
}

void registerMessengerConnectors() {
  using model::VLConnectorController;
  VLConnectorController::setConnectorClassForSlot(
      VLConnectorController::Slot::Messenger,
      {kVLConnectorIMKorviClassTitle, "VLIdentityKIM",
       []() -> model::VLConnectorPtr { return VLConnectorIMKorvi::sharedKorviIMController(); }});
  VLConnectorController::setConnectorClassForSlot(
      VLConnectorController::Slot::MSN,
      {kVLConnectorIMMSNClassTitle, "VLIdentityMSN", [] { return VLConnectorIMKorvi::create<VLConnectorIMMSN>(); }});
}

// Joins the backend to the connector: the backend asks it for the own identity and gives it each
// presence batch. Calling this creates the shared connector if there is none yet.
void connectBackendSeamsToConnector(VLBackendSeams& seams) {
  std::shared_ptr<VLConnectorIMKorvi> connector = VLConnectorIMKorvi::sharedKorviIMController();
  // Captured by value, so the function shares ownership and the connector lives at least as long
  // as the hooks. The identity is read at each call, so a later setMe is seen.
  seams.messengerIdentity = [connector]() -> VLIdentityPtr { return connector->me(); };
  seams.informOfIdentitiesAndDetails = [connector](const model::VLPresenceBatch& batch) {
    connector->informOfIdentitiesAndDetails(batch);
  };
}

}  // namespace messaging
