// Changes of the buddy-list group: presence, group names, renames, moves,
// the refresh bracket, preferences, contact changes and sign-out.
#include "model/vl_group_smart_kmsgr.h"

#include <algorithm>

#include "base/app_preferences.h"
#include "base/core_data_manager.h"
#include "base/preference_keys.h"
#include "model/vl_contact.h"
#include "model/vl_data_cache_contacts.h"

namespace model {

// Takes in one presence change: stores the values, updates the sections, queues the write and
// announces it after the lock is released. With announcements off it only marks the group dirty,
// and setShouldNotify(true) catches up later.
void VLGroupSmartKMsgr::setAvailabilityStatusForIdentity(int32_t availability, const VLStatusMessagePtr& status,
                                                         const VLIdentityPtr& identity) {
  auto im = std::dynamic_pointer_cast<VLIdentityIM>(identity);
  if (!im || im->rawID().empty()) return;
  ensureLoaded();
  OrderKeys keys = orderKeys();
  bool announce = false;
  {
    Lock lock(mutex_);
    // The buddy has been heard from during a refresh, so didRefreshBuddyList() must not count it
    // among the departed.
    if (pendingDeleteCache_) pendingDeleteCache_->erase(im->identifier());
    // The values given win over those the caller's identity object holds:
    // a fresh identity for someone already cached carries no availability.
    im->setAvailability(availability);
    im->setStatus(status);
    auto it = availabilityCache_.find(im->identifier());
    if (it != availabilityCache_.end()) {
      const VLIdentityIMPtr& cached = it->second;
      if (cached != im) {
        cached->setAvailability(availability);
        cached->setStatus(status);
      }
    } else {
      availabilityCache_[im->identifier()] = im;
    }
    if (shouldNotify_) {
      updateDisplayedContacts(*im, keys);
      // A caller that set the availability on the cached object itself hides
      // the previous value, so the visible sections are recomputed on every
      // announced change (one pass over the sections), not only when the
      // previous or new value is offline.
      updateVisibleSections();
      announce = true;
    } else {
      isDirty_ = true;
    }
    opiAndStatusMessageWriteQueue_.push_back(im);
    setHasPendingWritesLocked(true);
  }
  if (announce) {
    // The lambda holds im by value, which keeps the identity alive if the announcement is held or
    // sent to the main thread.
    VLGroupSmartKMsgr::announceOrHold(
        [im] { fnd::NotificationCenter::defaultCenter().post(kVLIdentityAvailabilityDidChange, nullptr, {}, im); });
  }
}

// Adds the identity to each named group and creates missing sections; groups not named are left as
// they are. The visible sections are not rebuilt here: setMessengerGroupNamesForIdentity() does so
// through updateAllContacts().
void VLGroupSmartKMsgr::setMessengerGroupNamesForIdentityDoSort(const std::vector<std::string>& names,
                                                                const VLIdentityPtr& identity, bool sort) {
  auto im = std::dynamic_pointer_cast<VLIdentityIM>(identity);
  if (!im || im->rawID().empty()) return;
  ensureLoaded();
  OrderKeys keys = orderKeys();
  Lock lock(mutex_);
  for (const std::string& groupName : names) {
    VLGroupSmartKMsgrSection* section = sectionNamed(groupName);
    if (!section) {
      sections_.push_back(std::make_unique<VLGroupSmartKMsgrSection>());
      section = sections_.back().get();
      section->name = groupName;
    }
    addIdentityToSection(*section, im, true, false, keys);
    if (sort) sortSectionsByName();
  }
  VLGroupCommand command;
  command.identity = im;
  command.groups = names;
  queueCommandLocked(std::move(command));
  setHasPendingWritesLocked(true);
}

void VLGroupSmartKMsgr::setMessengerGroupNamesForIdentity(const std::optional<std::vector<std::string>>& names,
                                                          const VLIdentityPtr& identity) {
  // No list and an empty list mean the same: the buddy leaves all groups.
  if (names && !names->empty()) {
    setMessengerGroupNamesForIdentityDoSort(*names, identity, true);
  } else {
    removeIdentityFromAllGroups(identity);
  }
  bool refresh;
  {
    Lock lock(mutex_);
    // The flag is copied out because updateAllContacts() takes the lock itself. While
    // moveBuddies() has announcements off, the recompute is skipped for each buddy.
    refresh = shouldNotify_;
  }
  if (refresh) updateAllContacts();
}

void VLGroupSmartKMsgr::removeIdentityFromAllGroups(const VLIdentityPtr& identity) {
  auto im = std::dynamic_pointer_cast<VLIdentityIM>(identity);
  if (!im || im->rawID().empty()) return;
  ensureLoaded();
  {
    Lock lock(mutex_);
    for (auto& section : sections_) removeIdentityFromSection(*section, *im);
    // A membership still queued would put the buddy back after the delete below.
    std::erase_if(groupInfoWriteQueue_, [&](const VLGroupCommand& c) {
      return c.kind == VLGroupCommand::Kind::Membership && c.identity && c.identity->isEqual(*im);
    });
  }
  // Asked of the store at once instead of through the command queue, and with mutex_ released.
  VLDataCacheContacts::defaultCache()->deleteMessengerGroupNamesForIdentity(im);
}

void VLGroupSmartKMsgr::deleteIdentityFromGroup(const VLIdentityPtr& identity, const std::string& group) {
  auto im = std::dynamic_pointer_cast<VLIdentityIM>(identity);
  if (!im) return;
  ensureLoaded();
  Lock lock(mutex_);
  // A group without a section changes nothing here, but the delete is still queued for the store.
  if (VLGroupSmartKMsgrSection* section = sectionNamed(group)) removeIdentityFromSection(*section, *im);
  VLGroupCommand command;
  command.kind = VLGroupCommand::Kind::Delete;
  command.identity = im;
  command.group = group;
  queueCommandLocked(std::move(command));
  setHasPendingWritesLocked(true);
}

void VLGroupSmartKMsgr::renameGroupNewGroupName(const std::string& oldName, const std::string& newName) {
  ensureLoaded();
  {
    Lock lock(mutex_);
    if (VLGroupSmartKMsgrSection* section = sectionNamed(oldName)) section->name = newName;
    // Sections are ordered by name, so the renamed one may have to move, and the visible list has
    // to follow the new order.
    sortSectionsByName();
    updateVisibleSections();
    VLGroupCommand command;
    command.kind = VLGroupCommand::Kind::Rename;
    command.oldGroupName = oldName;
    command.newGroupName = newName;
    queueCommandLocked(std::move(command));
    setHasPendingWritesLocked(true);
  }
  fnd::NotificationCenter::defaultCenter().post(kVLContactRenameGroupNotification);
}

void VLGroupSmartKMsgr::moveBuddies(const std::vector<fnd::Dict>& moves) {
  // Keeps setMessengerGroupNamesForIdentity() from recomputing all sections once per move.
  setShouldNotify(false);
  for (const fnd::Dict& move : moves) {
    auto identity = std::dynamic_pointer_cast<VLIdentityIM>(move.get("identifier").asObject());
    const std::string* from = move.get("fromGroup").asString();
    const std::string* to = move.get("toGroup").asString();
    // A move that lacks its identity or either group name is skipped, and the others go on.
    if (!identity || !from || !to) continue;
    deleteIdentityFromGroup(identity, *from);
    std::set<std::string> stored = messengerGroupNamesForIdentity(identity);
    std::vector<std::string> names;
    for (const std::string& storedName : stored) {
      // The delete above is only queued, so the store may still list the old group. With Friends
      // and Work stored, a move from Work to Family gives Friends and Family.
      if (storedName != *from) names.push_back(storedName);
    }
    // The target is added unless already there, so names is never empty and the call below cannot
    // turn into a removal from all groups.
    if (std::find(names.begin(), names.end(), *to) == names.end()) names.push_back(*to);
    setMessengerGroupNamesForIdentity(names, identity);
  }
  setShouldNotify(true);
  {
    Lock lock(mutex_);
    // setShouldNotify(true) recomputes only a dirty group, so the visible sections are rebuilt
    // here in any case.
    updateVisibleSections();
  }
  fnd::NotificationCenter::defaultCenter().post(kVLContactMoveBuddiesNotification);
}

void VLGroupSmartKMsgr::setClientCapabilityForIdentity(int64_t bits, const VLIdentityPtr& identity) {
  if (!identity || identity->rawID().empty()) return;
  const std::string identifier = identity->identifier();
  {
    Lock lock(mutex_);
    auto it = capabilityCache_.find(identifier);
    if (it != capabilityCache_.end() && it->second == bits) return;  // unchanged: nothing to write
    // 0 and -1 delete the record: read back as -1.
    capabilityCache_[identifier] = (bits == 0) ? -1 : bits;
  }
  auto& store = base::VLCoreDataManager::sharedManager();
  // The cache already has the new value, so readers see it even if the write still waits for the
  // main thread.
  if (fnd::RunLoop::isMainThread()) {
    store.setClientCapabilitiesForIdentity(bits, identifier);
  } else {
    // Dropped when the store is closed before it runs: the bits belong to the
    // user signed in now, not to whoever signs in next.
    fnd::MainThread::post([bits, identifier, term = store.term()] {
      base::VLCoreDataManager::sharedManager().setClientCapabilitiesForIdentity(bits, identifier, term);
    });
  }
}

void VLGroupSmartKMsgr::willRefreshBuddyList() {
  // Loaded first, so that availabilityCache_ knows the buddies that are compared with the
  // refreshed list.
  ensureLoaded();
  Lock lock(mutex_);
  sections_.clear();
  sections_.reserve(500);
  visibleSections_.clear();
  // Keeps ensureLoaded() from reading the stored list back into the sections just emptied, even if
  // a sign-out reset the flag in between.
  loaded_ = true;
  // Everyone known starts as a candidate for deletion, and presence strikes them off. With A, B
  // and C known and presence for A and C, B is left for didRefreshBuddyList() to queue.
  pendingDeleteCache_ = availabilityCache_;
}

void VLGroupSmartKMsgr::didRefreshBuddyList() {
  Lock lock(mutex_);
  // Without a willRefreshBuddyList() before it there are no candidates, and the delete queue stays
  // as it is.
  if (pendingDeleteCache_) {
    identityDeleteQueue_.clear();
    for (const auto& [identifier, identity] : *pendingDeleteCache_) identityDeleteQueue_.push_back(identity);
    if (!identityDeleteQueue_.empty()) setHasPendingWritesLocked(true);
  }
  // Ends the refresh for holdsIdentity() too, which from here on goes by the sections alone.
  pendingDeleteCache_.reset();
  updateVisibleSections();
}

void VLGroupSmartKMsgr::setShouldNotify(bool notify) {
  bool refresh = false;
  {
    Lock lock(mutex_);
    shouldNotify_ = notify;
    refresh = notify && isDirty_;
  }
  if (refresh) {
    updateAllContacts();
    Lock lock(mutex_);
    // Cleared only after the recompute, because updateSectionContacts() reads isDirty_ to decide
    // whether to start again from all members.
    isDirty_ = false;
  }
}

void VLGroupSmartKMsgr::setDisplaysOfflineContacts(bool display) {
  Lock lock(mutex_);
  // Sets the flag only; the lists on show follow when updateAllContacts() runs, as
  // preferencesUpdated() arranges.
  displaysOfflineContacts_ = display;
}

void VLGroupSmartKMsgr::setUseAddressBookInfo(bool use) {
  Lock lock(mutex_);
  useAddressBookInfo_ = use;
}

void VLGroupSmartKMsgr::updateAfterAddressBookImport() { updateAllContacts(); }

void VLGroupSmartKMsgr::setStatusMessageWithDateForIdentity(const std::string& text, fnd::Date date,
                                                            const VLIdentityPtr& identity) {
  auto im = std::dynamic_pointer_cast<VLIdentityIM>(identity);
  if (!im) return;
  Lock lock(mutex_);
  im->setStatus(VLStatusMessage::initWithTextAndDate(text, date));
  setHasPendingWritesLocked(true);
}

void VLGroupSmartKMsgr::preferencesUpdated(const fnd::Notification& note) {
  const std::string* changed = note.userInfo.get(base::prefs::kChangedPrefKey).asString();
  if (!changed) return;
  // Other preferences do not affect the list. For either of these two, both values are read again
  // below.
  if (*changed != base::prefs::kDisplayOfflineContacts && *changed != base::prefs::kContactsSortOrdering) return;
  auto preferences = base::VLAppPreferences::sharedPreferences();
  setDisplaysOfflineContacts(preferences->displayOfflineContacts());
  {
    Lock lock(mutex_);
    sortOrder_ = static_cast<int>(preferences->contactsSortOrdering());
  }
  updateAllContacts();
}

void VLGroupSmartKMsgr::resetForSignOut() {
  // The buddy list and presence this session received and no pass has
  // written yet still go to its user's store, asked for while that user is
  // the one signed in (outside the group's lock: a store's lock is never
  // taken under it).
  std::shared_ptr<VLDataCacheContacts> store;
  // The store is fetched only when something is queued, so a sign-out with nothing to write does
  // not ask for it.
  if (queuedGroupCommands() + queuedPresenceWrites() > 0) store = VLDataCacheContacts::defaultCache();
  std::shared_ptr<SessionWrites> left;
  Lock lock(mutex_);
  // Has to come before the queues are cleared below, or the unwritten changes would be lost.
  if (store) left = takeQueuedWritesLocked();
  setHasPendingWritesLocked(false);
  sections_.clear();
  visibleSections_.clear();
  // Makes the next reader load the list again through ensureLoaded() instead of finding an empty
  // one.
  loaded_ = false;
  availabilityCache_.clear();
  capabilityCache_.clear();
  // Tells a capability read still under way on another thread that its result belongs to the
  // previous user and must not be cached.
  ++signOuts_;
  opiAndStatusMessageWriteQueue_.clear();
  groupInfoWriteQueue_.clear();
  // The departed buddies of this user must not be deleted from the next
  // user's store.
  identityDeleteQueue_.clear();
  pendingDeleteCache_.reset();
  lock.unlock();
  if (left) writeAfterSignOut(std::move(store), std::move(left));
}

void VLGroupSmartKMsgr::contactDidChange(const fnd::Notification& note) {
  auto contact = std::dynamic_pointer_cast<VLContact>(note.object);
  if (!contact) return;
  std::vector<VLIdentityPtr> identities = contact->identities();
  std::string first = contact->firstName();
  std::string last = contact->lastName();
  OrderKeys keys = orderKeys();
  Lock lock(mutex_);
  for (auto& section : sections_) {
    // Collected first, because putting an identity back in its place changes displayed, which the
    // loop below is walking.
    std::vector<VLIdentityIMPtr> changed;
    for (const VLIdentityIMPtr& shown : section->displayed) {
      for (const VLIdentityPtr& identity : identities) {
        if (identity && identity->rawID() == shown->rawID()) {
          shown->setFirstName(first);
          shown->setLastName(last);
          changed.push_back(shown);
          break;
        }
      }
    }
    for (const VLIdentityIMPtr& identity : changed) {
      // The names are sort keys, so the identity is taken out and inserted anew. It has to go
      // first: addIdentityToSection() returns early for someone still on show.
      std::erase(section->displayed, identity);
      addIdentityToSection(*section, identity, true, true, keys);
    }
  }
}

}  // namespace model
