// Lookup and collecting: an identity becomes the stored contact that holds
// it, or a new one built from what the sources know of it.
#include <algorithm>
#include <cctype>

#include "base/app_preferences.h"
#include "model/vl_contact_controller.h"
#include "model/vl_contact_controller_truth_source.h"
#include "utf8_text.h"

namespace model {

namespace {

// An identity of exactly the contact-identity class.
bool isContactIdentity(const VLIdentityPtr& identity) {
  // Compares the class name instead of casting, so a class reporting another name does not pass.
  // collectContactWithIdentity() relies on this for its static_pointer_cast.
  return identity && std::string_view(identity->className()) == "VLIdentityContact";
}


}  // namespace

// Reads the store only and never creates. The identity is first resolved to the contact that holds
// it, then the details are loaded; a contact without stored details gets an empty dictionary.
VLContactPtr VLContactController::searchForCachedContact(const VLIdentityPtr& identity, bool coalesced) {
  auto store = VLDataCacheContacts::defaultCache();
  VLIdentityContactPtr contactIdentity = store->contactIdentityForIdentity(identity);
  if (!contactIdentity) return nullptr;
  auto contact = VLContact::initWithIdentity(contactIdentity);
  contact->setDetails(store->cachedContactInformationForContactIdentity(contactIdentity, coalesced).value_or(fnd::Dict{}));
  if (!coalesced) {
    fnd::Dict details = contact->details();
    // An uncoalesced contact stands for the one identity asked about, so the list of all its
    // identities is replaced by that one.
    details.set(vlci_otherIdentites, valueWithIdentities({identity}));
    contact->setDetails(std::move(details));
  }
  return contact;
}

// Asks the sources in preferred order and stops at the first answer, without combining several. If
// none knows the identity, its raw ID becomes the display name. The result therefore holds a value
// in either case, which lets collectContactWithIdentity() create a contact from it.
std::optional<fnd::Dict> VLContactController::dumbSearchForIdentityInformation(const VLIdentityPtr& identity) {
  for (const VLContactDataSourcePtr& source : dataSources()) {
    if (auto information = source->contactInformationForIdentity(identity)) return information;
  }
  return fnd::Dict{{vlci_displayName, identity->rawID()}};
}

VLContactPtr VLContactController::contactWithIdentityCoalescedAllowCreate(const VLIdentityPtr& identity, bool coalesced,
                                                                          bool allowCreate) {
  // An identity with an empty raw ID is refused before the store is asked, the same test
  // collectContactWithIdentity() makes.
  if (!identity || identity->rawID().empty()) return nullptr;
  if (VLContactPtr found = searchForCachedContact(identity, coalesced)) return found;
  if (!allowCreate) return nullptr;
  std::optional<fnd::Dict> information = dumbSearchForIdentityInformation(identity);
  VLContactPtr contact;
  // No source is passed, so the information found above is used as it stands. Mode 1 with no
  // options permits matching to an existing contact by its other identities, and creation if there
  // is no match.
  collectContactWithIdentity(identity, information, nullptr, 1, &contact, 0);
  return contact;
}

VLContactPtr VLContactController::contactWithIdentity(const VLIdentityPtr& identity) {
  return contactWithIdentityCoalescedAllowCreate(identity, false, true);
}

VLContactPtr VLContactController::coalescedContactWithIdentity(const VLIdentityPtr& identity) {
  return contactWithIdentityCoalescedAllowCreate(identity, true, true);
}

// Each row becomes a contact with a newly made contact identity, so that identity must not be used
// to find the contact in the store. The row's primary ID is the link to the real one.
std::vector<VLContactPtr> VLContactController::chatContactsForSearchStringLimit(std::string_view text, int limit) {
  std::vector<VLContactPtr> contacts;
  for (const fnd::Dict& row : VLDataCacheContacts::defaultCache()->chatIdentitiesForSearchStringLimit(text, limit)) {
    auto contact = VLContact::initWithIdentity(VLIdentityContact::init());
    contact->setDetails(row);
    // A row with a primary ID lists it as its only identity. Without one the row's details stay as
    // they came.
    if (auto primary = row.get(vlci_primaryID).asObjectOf<VLIdentity>()) {
      fnd::Dict details = row;
      details.set(vlci_otherIdentites, valueWithIdentities({primary}));
      contact->setDetails(std::move(details));
    }
    contacts.push_back(contact);
  }
  return contacts;
}

std::vector<VLIdentityPtr> VLContactController::allIdentitiesOfClass(const std::string& identityClass) {
  return VLDataCacheContacts::defaultCache()->allIdentitiesOfType(identityClass);
}

std::vector<VLIdentityContactPtr> VLContactController::contactIdentities() {
  return VLDataCacheContacts::defaultCache()->allContactIdentities();
}

std::vector<VLIdentityPtr> VLContactController::favoriteIdentities() {
  std::vector<VLIdentityPtr> favorites = VLDataCacheContacts::defaultCache()->favorites();
  std::stable_sort(favorites.begin(), favorites.end(),
                   [](const VLIdentityPtr& a, const VLIdentityPtr& b) { return text::compareIgnoringAsciiCase(a->label(), b->label()) > 0; });
  return favorites;
}

std::vector<VLContactPtr> VLContactController::favoriteContacts() {
  auto store = VLDataCacheContacts::defaultCache();
  std::vector<VLContactPtr> contacts;
  for (const VLIdentityContactPtr& contactIdentity : store->favoriteContactIdentities()) {
    VLContactPtr contact = contactWithIdentity(contactIdentity);
    if (!contact) continue;
    fnd::Dict details = contact->details();
    // Narrows the contact to its favourite identities, so one with three identities of which one
    // is a favourite lists just that one. This changes the returned object, not the store.
    details.set(vlci_otherIdentites, valueWithIdentities(store->favoriteIdentiesForContactWithIdentity(contactIdentity)));
    contact->setDetails(std::move(details));
    contacts.push_back(contact);
  }
  std::stable_sort(contacts.begin(), contacts.end(), [](const VLContactPtr& a, const VLContactPtr& b) {
    return text::compareIgnoringAsciiCase(a->firstName(), b->firstName()) < 0;
  });
  return contacts;
}

namespace {

// Equality is by isEqual(), not by pointer, and the first one met is kept. With A in the list,
// adding B, null and another object equal to A gives A, B. Duplicates within the added list are
// caught too. Each addition scans the whole list, so the cost grows with the square of its length.
void addUnique(std::vector<VLIdentityPtr>& into, const std::vector<VLIdentityPtr>& from) {
  for (const VLIdentityPtr& identity : from) {
    if (!identity) continue;
    bool held = std::any_of(into.begin(), into.end(), [&](const VLIdentityPtr& i) { return i->isEqual(*identity); });
    if (!held) into.push_back(identity);
  }
}

}  // namespace

std::vector<VLIdentityPtr> VLContactController::availableIdentitiesForSync() {
  std::vector<VLIdentityPtr> identities;
  for (const VLContactDataSourcePtr& source : dataSources()) {
    // Only sources that can also be written to count for sync; availableIdentities() below takes
    // them all.
    if (std::dynamic_pointer_cast<VLContactDataDestination>(source)) addUnique(identities, source->allUniqueIdentities());
  }
  return identities;
}

std::vector<VLIdentityPtr> VLContactController::availableIdentities() {
  std::vector<VLIdentityPtr> identities;
  for (const VLContactDataSourcePtr& source : dataSources()) addUnique(identities, source->allUniqueIdentities());
  return identities;
}

// Either output may be null when the caller does not want it. Results are keyed by identifier and
// added to what the dictionaries already hold. An identity without a stored text gets no entry, so
// an old entry under that key stays.
void VLContactController::populateAvailabilityAndStatusMessageForIdentities(
    fnd::Dict* availability, fnd::Dict* statusMessages, const std::vector<VLIdentityPtr>& identities) {
  auto store = VLDataCacheContacts::defaultCache();
  for (const VLIdentityPtr& identity : identities) {
    if (!identity) continue;
    if (availability) availability->set(identity->identifier(), store->availabilityForContactIdentity(identity));
    if (statusMessages) {
      if (auto text = store->statusMessageForContactID(identity)) statusMessages->set(identity->identifier(), *text);
    }
  }
}

// Finds or makes the stored contact for an identity in four steps: get the information, look for
// an existing contact, then create, merge or split off, and last report. The source may be null,
// in which case givenInformation is used whatever the mode. Through contact, which may also be
// null, the caller gets the result; it is left untouched when no contact comes out or
// kVLImportOptionNeverCreate is set.
void VLContactController::collectContactWithIdentity(const VLIdentityPtr& identity,
                                                     const std::optional<fnd::Dict>& givenInformation,
                                                     VLContactDataSource* source, VLContactImportMode mode,
                                                     VLContactPtr* contact, unsigned options) {
  if (!identity || identity->rawID().empty()) return;
  auto store = VLDataCacheContacts::defaultCache();
  VLIdentityContactPtr contactIdentity = store->contactIdentityForIdentity(identity);
  bool creationAllowed = !(options & kVLImportOptionNeverCreate);

  std::optional<fnd::Dict> information;
  // Mode 2 asks the source only for changes since its last import, whose date is kept in a
  // preference per source title. Changing a title would therefore lose that date. No information
  // means that the steps below neither create nor update a contact.
  if (mode == 2 && source) {
    fnd::Value last = base::VLAppPreferences::sharedPreferences()->objectForUserKey(
        "VLContactController Last Import of " + source->title());
    information = source->updatedContactInformationForIdentitySinceDate(identity, last.asDate());
  } else if (!source) {
    information = givenInformation;
  } else {
    information = source->contactInformationForIdentity(identity);
  }

  VLIdentityPtr matched = identity;
  // Tried only when the identity itself is not in the store yet. If new identity B comes with
  // information listing A and B, and A belongs to contact C, then C is chosen and A is remembered
  // as the match. The option turns this off in mode 0 only.
  if (!contactIdentity && information && (mode != 0 || !(options & kVLImportOptionNoOverlapInFullImport))) {
    std::vector<VLIdentityPtr> others = identitiesInValue(information->get(vlci_otherIdentites));
    if (!others.empty()) {
      auto match = store->contactIdentityForUniqueIdentitiesFromSetMatchedOnIdentity(others);
      if (match.contact) {
        contactIdentity = match.contact;
        if (match.matchedIdentity) matched = match.matchedIdentity;
      }
    }
  }

  bool announce = false;
  fnd::Dict result = information.value_or(fnd::Dict{});
  // Unknown and unmatched: a new contact is stored with the information as given. The contact is
  // added before the identity is linked to it.
  if (!contactIdentity && creationAllowed && information) {
    contactIdentity = VLIdentityContact::init();
    store->addContactIdentityWithInformation(contactIdentity, *information);
    store->addIdentityForContactIdentity(identity, contactIdentity);
  } else if (contactIdentity && information) {
    std::vector<fnd::Dict> candidates;
    // The stored record goes in front of the incoming one. The announcement test further down
    // compares the merged result with that first entry.
    if (auto stored = store->cachedContactInformationForContactIdentity(contactIdentity, true, false)) {
      candidates.push_back(*stored);
    }
    candidates.push_back(*information);
    std::vector<VLContactDataSourcePtr> sources{store};
    std::shared_ptr<VLContactDataSource> sourceHandle;
    if (source) {
      // Not owned here: the caller keeps the source alive for the call.
      sourceHandle = std::shared_ptr<VLContactDataSource>(std::shared_ptr<void>(), source);
      // The handle does not keep the source alive, so it must not be held beyond this call.
      sources.push_back(sourceHandle);
    }
    auto truth = VLContactControllerTruthSource::sharedTruthSource();
    // The truth source decides whether the identity really belongs to the contact found. If so,
    // the records are merged and the identity is linked to that contact; if not, it gets a contact
    // of its own below.
    if (truth->shouldAttemptMatchFromIdentityOverlapWithInformationFromSourcesForContactWithIdentity(
            matched, candidates, sources, contactIdentity)) {
      result = truth->preferredContactInformationForFromSourcesForContactWithIdentity(candidates, sources, contactIdentity)
                   .value_or(*information);
      store->updateContactIdentityWithInformation(contactIdentity, result);
      store->addIdentityForContactIdentity(identity, contactIdentity);
      // Only a real change is announced: when the merge equals the stored record, nothing is
      // posted. Mode 0 never announces, which spares a notification for each contact in such an
      // import.
      announce = !(options & kVLImportOptionNeverAnnounce) && mode != 0 && !(result == candidates.front());
    } else {
      // The separate contact is, in order, the identity itself if it is a contact identity, one
      // the store finds from identifiers in the information, or a new one. In this branch result
      // stays the incoming information, unmerged.
      VLIdentityContactPtr own;
      if (isContactIdentity(identity)) {
        own = std::static_pointer_cast<VLIdentityContact>(identity);
      } else if (auto byName = store->contactIdentityForUniqueIdentifiersFromDictionary(*information)) {
        own = byName;
      } else {
        own = VLIdentityContact::init();
      }
      store->addContactIdentityWithInformation(own, *information);
      store->addIdentityForContactIdentity(identity, own);
      contactIdentity = own;
    }
  }

  // Lets the source finish its side after the store has been written, and passes the merged
  // details where a merge took place. Without information it receives an empty dictionary.
  if ((contactIdentity || creationAllowed) && (options & kVLImportOptionPostProcess) && source) {
    source->postProcessIdentityWithInformation(identity, result);
  }

  // Built once for both uses. The details list only the identity that was collected, not all of
  // the contact's identities. The posted object is what contactDidChange() receives, and that
  // method reads the full list from the store again.
  if (creationAllowed && contactIdentity && (contact || announce)) {
    auto built = VLContact::initWithIdentity(contactIdentity);
    fnd::Dict details = result;
    details.set(vlci_otherIdentites, valueWithIdentities({identity}));
    built->setDetails(std::move(details));
    if (contact) *contact = built;
    if (announce) fnd::NotificationCenter::defaultCenter().post(kVLContactDidChangeNotification, nullptr, {}, built);
  }
}

}  // namespace model
