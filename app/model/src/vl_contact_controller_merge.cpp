// Changing contacts: store forwards, merges and buddy-request answers.
#include <algorithm>

#include "fnd/bundle.h"
#include "model/vl_contact_controller.h"
#include "model/vl_contact_controller_truth_source.h"
#include "model/vl_group_controller.h"
#include "model/vl_group_smart_kmsgr.h"

namespace model {

// Stores first and then reads back, so the returned contact shows what the store now holds, which
// after a merge can differ from the information passed in.
VLContactPtr VLContactController::addContactWithIdentityAndInformation(const VLIdentityPtr& contactIdentity,
                                                                       const fnd::Dict& information) {
  if (!contactIdentity) return nullptr;
  collectContactWithIdentity(contactIdentity, information, nullptr, 1, nullptr, 0);
  return coalescedContactWithIdentity(contactIdentity);
}

void VLContactController::updateContactWithIdentityAndInformation(const VLIdentityPtr& contactIdentity,
                                                                  const fnd::Dict& information) {
  VLDataCacheContacts::defaultCache()->updateContactIdentityWithInformation(contactIdentity, information);
}

void VLContactController::removeContactWithIdentity(const VLIdentityPtr& identity) {
  if (!identity) return;
  auto store = VLDataCacheContacts::defaultCache();
  // Any kind of identity may be passed. One that is not a contact identity is resolved to the
  // contact holding it, and that whole contact goes, not just the one identity. If no contact
  // holds it, nothing happens.
  VLIdentityPtr contactIdentity = identity;
  if (std::string_view(identity->className()) != "VLIdentityContact") contactIdentity = store->contactIdentityForIdentity(identity);
  if (contactIdentity) store->removeContactIdentityAndAllData(contactIdentity, true);
}

// Works on the messenger cache and the identity object only; the contact in the store is not
// deleted here. The status text is read and passed back, so just the availability becomes 0. The
// identity object is set as well because it carries its own copy of that value.
void VLContactController::removeContactWithIdentityAndSetAvailabilityUnknown(const VLIdentityPtr& identity) {
  if (!identity) return;
  auto cache = messengerCache();
  cache->removeIdentityFromAllGroups(identity);
  cache->setAvailabilityStatusForIdentity(0, cache->statusMessageForIdentity(identity), identity);
  if (auto im = std::dynamic_pointer_cast<VLIdentityIM>(identity)) im->setAvailability(0);
  resetClientCapabilitiesForIdentity(identity);
}

void VLContactController::addIdentityForContactIdentity(const VLIdentityPtr& identity, const VLIdentityPtr& contactIdentity) {
  VLDataCacheContacts::defaultCache()->addIdentityForContactIdentity(identity, contactIdentity);
}

void VLContactController::removeIdentity(const VLIdentityPtr& identity) {
  VLDataCacheContacts::defaultCache()->removeIdentity(identity);
}

void VLContactController::updateIdentity(const VLIdentityPtr& identity) {
  VLDataCacheContacts::defaultCache()->updateIdentity(identity);
}

void VLContactController::blockIdentity(const VLIdentityPtr& identity) {
  if (!identity) return;
  Seams current = seams();
  // Leaving the buddy groups depends on a hook; without it the identity is still blocked in the
  // store but keeps its groups.
  if (current.removeBuddyFromAllGroups) current.removeBuddyFromAllGroups(identity);
  VLDataCacheContacts::defaultCache()->blockIdentity(identity);
}

void VLContactController::unblockIdentity(const VLIdentityPtr& identity) {
  VLDataCacheContacts::defaultCache()->unblockIdentity(identity);
}

bool VLContactController::isIdentityBlocked(const VLIdentityPtr& identity) {
  return VLDataCacheContacts::defaultCache()->isIdentityBlocked(identity);
}

// Folds other into kept and returns kept. The order counts: favourites are noted while both
// contacts still exist, the merged details are stored, other is removed, and then the favourite
// marks are set again on the surviving identities. If either contact or its identity is null, kept
// comes back unchanged, which may itself be null.
VLContactPtr VLContactController::mergedContactWithOtherContact(
    const VLContactPtr& kept, const VLContactPtr& other,
    const std::vector<std::pair<std::string, VLContactPtr>>& preferred) {
  if (!kept || !other || !kept->identity() || !other->identity()) return kept;
  // Merging a contact into itself would remove the very contact it keeps.
  if (kept == other || kept->identity()->isEqual(*other->identity())) return kept;
  auto store = VLDataCacheContacts::defaultCache();

  // Held as identifier strings, since the identities read from the merged details later need not
  // be the same objects as these.
  std::vector<std::string> favorites;
  for (const VLContactPtr& contact : {kept, other}) {
    for (const VLIdentityPtr& identity : contact->identities()) {
      if (identity->isFavorite()) favorites.push_back(identity->identifier());
    }
  }

  // The store appears twice because there are two records and both come from it.
  std::vector<VLContactDataSourcePtr> sources{store, store};
  fnd::Dict merged = VLContactControllerTruthSource::sharedTruthSource()
                         ->preferredContactInformationForFromSourcesForContactWithIdentity(
                             {kept->details(), other->details()}, sources, kept->identity())
                         .value_or(kept->details());
  // Explicit choices override the truth source key by key. If kept has the first name "Ann", other
  // has "Anna" and the pair names vlci_firstName with other, the result is "Anna". A null contact,
  // or one without that key, leaves the merged value alone.
  for (const auto& [key, chosen] : preferred) {
    if (!chosen) continue;
    if (const fnd::Value* value = chosen->details().find(key)) merged.set(key, *value);
  }

  store->updateContactIdentityWithInformation(kept->identity(), merged);
  removeContactWithIdentity(other->identity());

  for (const VLIdentityPtr& identity : identitiesInValue(merged.get(vlci_otherIdentites))) {
    if (std::find(favorites.begin(), favorites.end(), identity->identifier()) != favorites.end()) {
      identity->setIsFavorite(true);
      store->updateIdentity(identity);
    }
  }

  fnd::Dict info{{"mergedContact", fnd::Value(fnd::ObjectPtr(kept))}, {"deletedContact", fnd::Value(fnd::ObjectPtr(other))}};
  fnd::NotificationCenter::defaultCenter().post(kVLContactsWereMergedNotification, nullptr, info, kept);
  kept->setDetails(merged);
  return kept;
}

// For a known contact, status 1 continues to the buddy list step and status 2 removes it from the
// list, provided it is in no group besides "Friends". Other values end the call. For an unknown
// sender only status 1 has an effect.
void VLContactController::handleAddBuddyRequest(const VLIdentityPtr& from, const VLIdentityPtr&, const fnd::Dict&,
                                                int status, bool) {
  if (!from || from->rawID().empty()) return;
  const std::string friends = fnd::localized("Friends");
  // Looks without creating, so an answer from an unknown sender does not leave a contact behind.
  if (VLContactPtr contact = contactWithIdentityCoalescedAllowCreate(from, false, false)) {
    std::set<std::string> groups = messengerGroupNamesForIdentity(from);
    groups.erase("Friends");
    // Someone who is in other groups keeps those and loses only "Friends": from "Friends" and
    // "Work", "Work" remains. An empty set is not written here but handled by the status cases
    // below.
    if (!groups.empty()) {
      setMessengerGroupNamesForIdentity(std::vector<std::string>(groups.begin(), groups.end()), from);
      if (status != 1) return;
    } else if (status == 1) {
      // Sets both the identity object and the messenger cache, so the two agree.
      if (auto im = std::dynamic_pointer_cast<VLIdentityIM>(from)) im->setAvailability(5);
      setAvailabilityForIdentity(5, from);
    } else if (status == 2) {
      removeContactWithIdentityAndSetAvailabilityUnknown(from);
      fnd::NotificationCenter::defaultCenter().post(kVLContactWasDeletedNotification, nullptr, {}, contact);
      return;
    } else {
      return;
    }
  } else if (status != 1) {
    return;
  }

  // Only status 1 gets this far. A sender already stored skips creation and goes straight to the
  // buddy list check.
  if (!contactWithIdentityCoalescedAllowCreate(from, false, false)) {
    std::string first, last;
    if (auto im = std::dynamic_pointer_cast<VLIdentityIM>(from)) {
      first = im->firstName();
      last = im->lastName();
    }
    fnd::Dict information;
    if (!first.empty()) information.set(vlci_firstName, first);
    if (!last.empty()) information.set(vlci_lastName, last);
    // Uses both names joined by a space, else whichever one is there, else the raw ID, so a sender
    // without names still gets a label to show.
    std::string display = !first.empty() && !last.empty() ? first + " " + last
                          : !first.empty()                ? first
                          : !last.empty()                 ? last
                                                          : from->rawID();
    information.set(vlci_displayName, display);
    VLIdentityContactPtr contactIdentity = VLIdentityContact::init();
    // The contact is stored before the sender is linked to it, so the link has a record to point
    // to. The notification follows both, and observers can then find the contact through the
    // sender's identity.
    addContactWithIdentityAndInformation(contactIdentity, information);
    addIdentityForContactIdentity(from, contactIdentity);
    fnd::NotificationCenter::defaultCenter().post(kVLContactWasCreatedNotification);
  }

  // Existing members keep their groups; without this check the single group written below would
  // replace them.
  if (isIdentityInBuddyList(from)) return;
  std::set<std::string> names = messengerGroupNames();
  // Takes the localized "Friends" when there are no groups yet or it already exists, otherwise the
  // first name in the set's sort order. With "Family" and "Work" the buddy goes into "Family".
  std::string group = (names.empty() || names.count(friends)) ? friends : *names.begin();
  auto messenger = VLGroupController::korviMessengerGroup();
  // The messenger group is preferred, and messengerCache() serves only when there is none.
  std::shared_ptr<VLDataCacheMessenger> target = messenger ? std::shared_ptr<VLDataCacheMessenger>(messenger) : messengerCache();
  target->setMessengerGroupNamesForIdentity(std::vector<std::string>{group}, from);
}

}  // namespace model
