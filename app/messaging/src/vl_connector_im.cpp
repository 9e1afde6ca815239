// VLConnectorIM: the own identity, the contact list swapped whole under a
// lock, and the delegate that hears of new identities.
#include "messaging/vl_connector_im_korvi.h"

#include <unordered_map>

#include "fnd/run_loop.h"
#include "model/vl_contact_info.h"
#include "model/vl_identity.h"

namespace messaging {

using model::VLIdentityPtr;

// Goes from the identity's hash to a bucket of positions in entries, then lets isEqual decide,
// since different identities may share a hash. The returned pointer points into this list, so the
// caller must keep the list alive while using it.
const model::VLPresenceEntry* VLConnectorIM::ContactList::find(const VLIdentityPtr& identity) const {
  if (!identity) return nullptr;
  auto bucket = byHash.find(identity->hash());
  if (bucket == byHash.end()) return nullptr;
  for (size_t index : bucket->second) {
    if (entries[index].first->isEqual(*identity)) return &entries[index];
  }
  return nullptr;
}

// Starts with an empty list instead of a null pointer, so readers can dereference contactList()
// before the first batch arrives.
VLConnectorIM::VLConnectorIM() : contactList_(std::make_shared<ContactList>()) {
  setCapabilities({model::kVLCapabilitySendInstantMessage});
}

VLConnectorIM::~VLConnectorIM() = default;

void VLConnectorIM::performCapabilityWithIdentity(const std::string& capability, const VLIdentityPtr& identity) {
  if (capability != model::kVLCapabilitySendInstantMessage || !identity) return;
  // The hooks are a copy taken under the shared lock, so openChat runs with that lock released.
  VLConnectorIMKorviSeams hooks = VLConnectorIMKorvi::seamsForConnectors();
  if (hooks.openChat) hooks.openChat(me(), {identity});
}

std::shared_ptr<model::VLIdentityIM> VLConnectorIM::me() const {
  std::lock_guard lock(mutex_);
  return me_;
}

void VLConnectorIM::setMe(std::shared_ptr<model::VLIdentityIM> identity) {
  std::lock_guard lock(mutex_);
  me_ = std::move(identity);
}

// Hands out the current list as a snapshot. A later batch puts a new list in its place and does
// not alter this one, so a reader may walk it without the lock.
std::shared_ptr<const VLConnectorIM::ContactList> VLConnectorIM::contactList() const {
  std::lock_guard lock(mutex_);
  return contactList_;
}

std::vector<VLIdentityPtr> VLConnectorIM::allUniqueIdentities() {
  std::shared_ptr<const ContactList> list = contactList();
  std::vector<VLIdentityPtr> identities;
  identities.reserve(list->entries.size());
  for (const model::VLPresenceEntry& entry : list->entries) identities.push_back(entry.first);
  return identities;
}

int64_t VLConnectorIM::numberOfUniqueIdentities() { return static_cast<int64_t>(contactList()->entries.size()); }

bool VLConnectorIM::dealsIn(const VLIdentityPtr& identity) const {
  // The cast of a null pointer gives null, so a null identity is refused here and callers may
  // dereference after a true result.
  return std::dynamic_pointer_cast<model::VLIdentityIM>(identity) != nullptr;
}

fnd::Value VLConnectorIM::contactInformationValueForKeyForIdentity(std::string_view key,
                                                                   const VLIdentityPtr& identity) {
  if (key == model::vlci_displayName && dealsIn(identity)) return identity->rawID();
  return {};
}

std::optional<fnd::Dict> VLConnectorIM::contactInformationForIdentity(const VLIdentityPtr& identity) {
  if (!dealsIn(identity)) return std::nullopt;
  fnd::Dict information;
  for (const char* key : {model::vlci_firstName, model::vlci_lastName, model::vlci_labels}) {
    fnd::Value value = contactInformationValueForKeyForIdentity(key, identity);
    // Null values are left out, and a dictionary that stays empty becomes nullopt below, so a
    // caller never receives an empty one.
    if (!value.isNull()) information.set(key, value);
  }
  if (information.empty()) return std::nullopt;
  return information;
}

model::VLContactAsynchronousDataDelegate* VLConnectorIM::asynchronousDataDelegate() const {
  std::lock_guard lock(mutex_);
  return delegate_;
}

// Once this returns, no delivery to the previous delegate is running, so its owner may destroy it.
// A delegate must not call this from inside its own delivery: the count cannot reach zero while
// that delivery is waiting here.
void VLConnectorIM::setAsynchronousDataDelegate(model::VLContactAsynchronousDataDelegate* delegate) {
  std::unique_lock lock(mutex_);
  // A delivery in progress still uses the old delegate: wait for it, serving
  // the main loop in case the delivery waits for the main thread.
  while (deliveries_ > 0) {
    // The lock must be free during the wait, because a finishing delivery needs it to lower the
    // count.
    lock.unlock();
    fnd::RunLoop::current().runFor(fnd::Ms(10));
    lock.lock();
  }
  delegate_ = delegate;
}

void VLConnectorIM::informOfIdentitiesAndDetails(const model::VLPresenceBatch& identitiesAndDetails) {
  // Build the new list outside the lock, dropping entries without an identity
  // and later duplicates, then swap it in whole.
  auto list = std::make_shared<ContactList>();
  list->entries.reserve(identitiesAndDetails.size());
  std::vector<VLIdentityPtr> identities;
  for (const model::VLPresenceEntry& entry : identitiesAndDetails) {
    if (!entry.first) continue;
    std::vector<size_t>& bucket = list->byHash[entry.first->hash()];
    bool seen = false;
    for (size_t index : bucket) seen = seen || list->entries[index].first->isEqual(*entry.first);
    if (seen) continue;
    // The bucket takes the index the entry is about to get, so this line has to come before the
    // push_back on entries. With two entries stored, the third is recorded as 2.
    bucket.push_back(list->entries.size());
    list->entries.push_back(entry);
    identities.push_back(entry.first);
  }
  {
    std::lock_guard lock(mutex_);
    contactList_ = std::move(list);
  }
  // Called after the swap and with the lock released, so a delegate that asks back for contact
  // details already finds the new list.
  delegateInformOfIdentities(identities);
}

void VLConnectorIM::delegateInformOfIdentities(const std::vector<VLIdentityPtr>& identities) {
  model::VLContactAsynchronousDataDelegate* delegate = nullptr;
  {
    std::lock_guard lock(mutex_);
    delegate = delegate_;
    if (!delegate) return;
    // Counted under the same lock that read the delegate, so setAsynchronousDataDelegate either
    // sees this delivery or has already replaced the pointer.
    ++deliveries_;
  }
  // Lowers the count on leaving the function, also when the delegate throws; a count left too high
  // would block every later change of delegate.
  struct Done {
    VLConnectorIM& self;
    ~Done() {
      std::lock_guard lock(self.mutex_);
      --self.deliveries_;
    }
  } done{*this};
  delegate->dataSourceInformOfIdentities(*this, identities);
}

// Serves the current run loop until the count is zero or the limit has passed.
bool VLConnectorIM::waitUntilNoDelivery(std::chrono::milliseconds limit) {
  return fnd::RunLoop::current().runUntil(
      [this] {
        std::lock_guard lock(mutex_);
        return deliveries_ == 0;
      },
      fnd::Ms(limit.count()));
}

}  // namespace messaging
