/*
 * Serves the messenger buddy list as named sections, each with its full membership and the part of
 * it on show. The list is read from the contacts cache on first use, and the section readers call
 * ensureLoaded() and then copy their answer out under mutex_. sections_ owns the sections, while
 * visibleSections_ points at those with somebody on show and has to be rebuilt after changes to
 * either. Announcements are delivered on the main thread and can be held back until the outermost
 * holder on a thread closes.
 */
#include "model/vl_group_smart_kmsgr.h"

#include <algorithm>
#include <cstdio>

#include "base/app_preferences.h"
#include "base/core_data_manager.h"
#include "base/preference_keys.h"
#include "model/vl_contact_controller.h"
#include "model/vl_data_cache_contacts.h"
#include "utf8_text.h"

namespace model {

namespace {

// The announcements held on this thread, and how many holders are open.
struct HeldOnThread {
  int holders = 0;
  std::vector<std::function<void()>> posts;
};
// One per thread, so it needs no lock, and a holder on one thread does not delay the announcements
// of another.
thread_local HeldOnThread tHeld;


}  // namespace

// Equal identities have equal hashes (both go by the lower-cased identifier),
// so only the members of one bucket are compared.
VLIdentityIMPtr VLGroupSmartKMsgrSection::heldMember(const VLIdentityIM& identity) const {
  auto [first, last] = memberIndex_.equal_range(identity.hash());
  for (auto it = first; it != last; ++it) {
    // What comes back is the section's own object, which may differ from the caller's. Removal and
    // display compare pointers, so they have to use this one.
    if (it->second.get() == &identity || it->second->isEqual(identity)) return it->second;
  }
  return nullptr;
}

// Does not look for duplicates: the caller asks heldMember() first. The index keeps the hash taken
// here, so an identity's hash must not change while it is a member, or removeMember() will not
// find its entry.
void VLGroupSmartKMsgrSection::addMember(const VLIdentityIMPtr& identity) {
  members.push_back(identity);
  memberIndex_.emplace(identity->hash(), identity);
}

void VLGroupSmartKMsgrSection::removeMember(const VLIdentityIMPtr& identity) {
  std::erase(members, identity);
  auto [first, last] = memberIndex_.equal_range(identity->hash());
  for (auto it = first; it != last; ++it) {
    // Several members can share a bucket, so only the entry with this very pointer goes.
    if (it->second == identity) {
      memberIndex_.erase(it);
      break;
    }
  }
}

std::string VLGroupSmartKMsgrSection::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  std::string text = "<VLGroupSmartKMsgrSection: " + std::string(address) + " name: " + name + ", identities: (";
  // Lists those on show, so a member hidden for being offline does not appear in the text.
  for (size_t i = 0; i < displayed.size(); ++i) text += (i ? ", " : "") + displayed[i]->identifier();
  return text + ")>";
}

// Groups must be made here to hear notifications: the observers need a weak pointer, which exists
// only once a shared pointer owns the group. Being weak, it lets the group die while still
// registered, and lock() keeps it alive for the length of a handler.
std::shared_ptr<VLGroupSmartKMsgr> VLGroupSmartKMsgr::create(std::string name) {
  auto group = std::make_shared<VLGroupSmartKMsgr>(std::move(name));
  std::weak_ptr<VLGroupSmartKMsgr> weak = group;
  auto& center = fnd::NotificationCenter::defaultCenter();
  group->observers_.emplace_back(center, center.addObserver(base::prefs::kUpdateNotification, nullptr, [weak](const fnd::Notification& n) {
    if (auto self = weak.lock()) self->preferencesUpdated(n);
  }));
  group->observers_.emplace_back(center, center.addObserver(kConnectorIMKorviDisconnected, nullptr, [weak](const fnd::Notification&) {
    if (auto self = weak.lock()) self->resetForSignOut();
  }));
  group->observers_.emplace_back(center, center.addObserver(kVLContactDidChangeNotification, nullptr, [weak](const fnd::Notification& n) {
    if (auto self = weak.lock()) self->contactDidChange(n);
  }));
  return group;
}

VLGroupSmartKMsgr::HeldAnnouncements::HeldAnnouncements() { ++tHeld.holders; }

VLGroupSmartKMsgr::HeldAnnouncements::~HeldAnnouncements() {
  // Holders nest, and only the closing of the outermost one sends the posts.
  if (--tHeld.holders > 0) return;
  // The observers are screens: announcements made off the main thread (a
  // presence batch applied on its own thread) reach them there, in order.
  if (!fnd::RunLoop::isMainThread()) {
    if (tHeld.posts.empty()) return;
    // One task carries the whole list, so nothing else posted to the main thread can slip in
    // between.
    fnd::MainThread::post([posts = std::move(tHeld.posts)] {
      for (const auto& post : posts) post();
    });
    // The list must be empty here, or the next holder on this thread would send the same posts
    // again.
    tHeld.posts.clear();
    return;
  }
  // An observer may announce again: taken one at a time until none is left.
  while (!tHeld.posts.empty()) {
    // The post leaves the list before it runs, because an observer that opens and closes a holder
    // of its own drains this same list.
    std::function<void()> post = std::move(tHeld.posts.front());
    tHeld.posts.erase(tHeld.posts.begin());
    post();
  }
}

// On the main thread with no holder open, the observers run inside this call, so callers leave
// their mutex_ block first.
void VLGroupSmartKMsgr::announceOrHold(std::function<void()> post) {
  if (tHeld.holders > 0) {
    tHeld.posts.push_back(std::move(post));
  } else if (!fnd::RunLoop::isMainThread()) {
    fnd::MainThread::post(std::move(post));
  } else {
    post();
  }
}

VLGroupSmartKMsgr::VLGroupSmartKMsgr(std::string name) : VLGroup(std::move(name)) {
  availabilityCache_.reserve(500);
  // Both preferences are copied here and renewed in preferencesUpdated(), so filtering and sorting
  // need no preference lookup.
  displaysOfflineContacts_ = base::VLAppPreferences::sharedPreferences()->displayOfflineContacts();
  sortOrder_ = static_cast<int>(base::VLAppPreferences::sharedPreferences()->contactsSortOrdering());
}

VLGroupSmartKMsgr::~VLGroupSmartKMsgr() {
  // Observers and timer go first, so that they start no new work while the rest is taken down.
  observers_.clear();
  if (writeTimer_) writeTimer_->invalidate();
  {
    Lock lock(mutex_);
    hasPendingWrites_ = false;
  }
  std::unique_ptr<fnd::Thread> thread;
  {
    std::lock_guard guard(passThreadMutex_);
    thread = std::move(passThread_);
  }
  // The thread must have ended before the members are destroyed. It is joined with
  // passThreadMutex_ already released, so a wait for that mutex cannot block the join.
  if (thread) thread->join();
}

// ---- identity order ----

VLGroupSmartKMsgr::OrderKeys VLGroupSmartKMsgr::orderKeys() const {
  // Takes mutex_ itself, so callers fetch the keys before they lock. The copy keeps one sort on
  // the same settings from start to end.
  OrderKeys keys;
  Lock lock(mutex_);
  keys.sortOrder = sortOrder_;
  keys.useNames = useAddressBookInfo_;
  return keys;
}

// Compares the primary name, then the other name, then the raw ID, ignoring ASCII case, and a
// missing name is replaced by the raw ID. For first name Ann and last name Zed, sort order 0 goes
// by Ann first, any other value by Zed. Zero means that all three are equal.
int VLGroupSmartKMsgr::compareIdentities(const VLIdentityIM& a, const VLIdentityIM& b, const OrderKeys& keys) const {
  auto key = [&](const VLIdentityIM& identity, bool first) -> const std::string& {
    if (!keys.useNames) return identity.rawID();
    const std::string& name = first ? identity.firstName() : identity.lastName();
    return name.empty() ? identity.rawID() : name;
  };
  bool firstIsPrimary = keys.sortOrder == 0;
  if (int c = text::compareIgnoringAsciiCase(key(a, firstIsPrimary), key(b, firstIsPrimary))) return c;
  if (int c = text::compareIgnoringAsciiCase(key(a, !firstIsPrimary), key(b, !firstIsPrimary))) return c;
  return text::compareIgnoringAsciiCase(a.rawID(), b.rawID());
}

// ---- sections ----

void VLGroupSmartKMsgr::ensureLoaded() {
  if (loaded_.load(std::memory_order_acquire)) return;
  {
    // loadMutex_ is taken before mutex_, and the cache is read with only loadMutex_ held by this
    // method, so the read does not keep others from mutex_.
    std::lock_guard load(loadMutex_);
    {
      Lock lock(mutex_);
      // Another thread may have finished the load while this one waited for loadMutex_; without
      // the second check the list would be read twice.
      if (loaded_) return;
    }
    readSectionsAndIdentities();
  }
  // Announced once the load lock is let go: an observer may read the group.
  announceLoaded();
}

// Makes the identity a member and, if it may be seen, puts it on show. For someone already a
// member, force decides: without it nothing happens, with it the held object is placed on show
// again. The caller holds mutex_ and rebuilds visibleSections_ afterwards.
void VLGroupSmartKMsgr::addIdentityToSection(VLGroupSmartKMsgrSection& section, const VLIdentityIMPtr& identity,
                                             bool sorted, bool force, const OrderKeys& keys) {
  VLIdentityIMPtr subject = identity;
  if (VLIdentityIMPtr held = section.heldMember(*identity)) {
    if (!force) return;
    subject = held;
  } else {
    section.addMember(identity);
  }
  // Availability 5 is the offline value: such a buddy stays a member and is merely left out of
  // displayed.
  if (subject->availability() == 5 && !displaysOfflineContacts_) return;
  // A held member already on show is never listed twice.
  if (std::find(section.displayed.begin(), section.displayed.end(), subject) != section.displayed.end()) return;
  if (!sorted || section.displayed.empty()) {
    section.displayed.push_back(subject);
    return;
  }
  // The binary search relies on displayed being sorted by these same keys. With A and C on show, B
  // goes in at index 1.
  auto position = std::upper_bound(section.displayed.begin(), section.displayed.end(), subject,
                                   [&](const VLIdentityIMPtr& a, const VLIdentityIMPtr& b) {
                                     return compareIdentities(*a, *b, keys) < 0;
                                   });
  // upper_bound lands behind equal entries, so looking at the one just before is enough to find an
  // equal. The newcomer then stays a member without being shown.
  if (position != section.displayed.begin() && compareIdentities(**(position - 1), *subject, keys) == 0) return;
  section.displayed.insert(position, subject);
}

void VLGroupSmartKMsgr::removeIdentityFromSection(VLGroupSmartKMsgrSection& section, const VLIdentityIM& identity) {
  // A copy of the pointer, so the object outlives its removal from members and can still be looked
  // up in displayed.
  VLIdentityIMPtr held = section.heldMember(identity);
  if (!held) return;
  section.removeMember(held);
  std::erase(section.displayed, held);
}

void VLGroupSmartKMsgr::sortSection(VLGroupSmartKMsgrSection& section, const OrderKeys& keys) {
  std::stable_sort(section.displayed.begin(), section.displayed.end(),
                   [&](const VLIdentityIMPtr& a, const VLIdentityIMPtr& b) { return compareIdentities(*a, *b, keys) < 0; });
}

void VLGroupSmartKMsgr::updateSectionContacts(VLGroupSmartKMsgrSection& section, const OrderKeys& keys) {
  if (!displaysOfflineContacts_) {
    // While announcements are off, presence changes do not touch displayed. Someone who came
    // online in that time is missing from it, so a dirty group starts again from all members
    // before the offline ones are taken out.
    if (isDirty_) section.displayed = section.members;
    std::erase_if(section.displayed, [&](const VLIdentityIMPtr& identity) { return cachedAvailability(*identity) == 5; });
  } else {
    // With offline buddies on show the two lists must hold the same people. If 3 of 5 members are
    // displayed, the sizes differ and all 5 are taken over, to be sorted below.
    bool same = section.displayed.size() == section.members.size() &&
                std::all_of(section.members.begin(), section.members.end(), [&](const VLIdentityIMPtr& m) {
                  return std::find(section.displayed.begin(), section.displayed.end(), m) != section.displayed.end();
                });
    if (!same) section.displayed = section.members;
  }
  sortSection(section, keys);
}

void VLGroupSmartKMsgr::updateDisplayedContacts(const VLIdentityIM& announced, const OrderKeys& keys) {
  for (auto& section : sections_) {
    VLIdentityIMPtr held = section->heldMember(announced);
    if (!held) continue;
    // The section may hold another object for the same buddy than the one announced, so the new
    // values are copied over.
    if (held.get() != &announced) {
      held->setAvailability(announced.availability());
      held->setStatus(announced.status());
    }
    // Availability does not decide who is listed when offline buddies are shown, so the copied
    // values are all that changes.
    if (displaysOfflineContacts_) continue;
    if (held->availability() == 5) {
      std::erase(section->displayed, held);
    } else {
      // Forced because held is already a member; otherwise the call would return without showing
      // it.
      addIdentityToSection(*section, held, true, true, keys);
    }
  }
}

void VLGroupSmartKMsgr::updateVisibleSections() {
  // The pointers stay good when sections_ is sorted or grows, since each section is allocated on
  // its own, but not once a section is destroyed. Code that clears sections_ therefore clears this
  // list under the same lock.
  visibleSections_.clear();
  for (auto& section : sections_) {
    if (!section->displayed.empty()) visibleSections_.push_back(section.get());
  }
}

void VLGroupSmartKMsgr::updateAllContacts() {
  OrderKeys keys = orderKeys();
  Lock lock(mutex_);
  for (auto& section : sections_) updateSectionContacts(*section, keys);
  updateVisibleSections();
}

VLGroupSmartKMsgrSection* VLGroupSmartKMsgr::sectionNamed(const std::string& sectionName) {
  for (auto& section : sections_) {
    // The match is exact, whereas sortSectionsByName() ignores ASCII case, so "Work" and "work"
    // are two sections that sort as equals.
    if (section->name == sectionName) return section.get();
  }
  return nullptr;
}

// visibleSections_ keeps its former order until updateVisibleSections() runs.
void VLGroupSmartKMsgr::sortSectionsByName() {
  std::stable_sort(sections_.begin(), sections_.end(), [](const auto& a, const auto& b) {
    return text::compareIgnoringAsciiCase(a->name, b->name) < 0;
  });
}

int32_t VLGroupSmartKMsgr::cachedAvailability(const VLIdentityIM& identity) const {
  auto it = availabilityCache_.find(identity.identifier());
  // An unknown buddy reads 0, which is not the offline value, so updateSectionContacts() leaves it
  // on show.
  return it == availabilityCache_.end() ? 0 : it->second->availability();
}

// ---- reading ----

size_t VLGroupSmartKMsgr::numberOfSections() {
  ensureLoaded();
  Lock lock(mutex_);
  return visibleSections_.size();
}

std::optional<std::string> VLGroupSmartKMsgr::nameForSection(size_t section) {
  ensureLoaded();
  Lock lock(mutex_);
  // Indexes count the visible sections only, and a presence change between two calls can shift
  // them, so the range is checked on each call.
  if (section >= visibleSections_.size()) return std::nullopt;
  return visibleSections_[section]->name;
}

size_t VLGroupSmartKMsgr::countForSection(size_t section) {
  ensureLoaded();
  Lock lock(mutex_);
  if (section >= visibleSections_.size()) return 0;
  return visibleSections_[section]->displayed.size();
}

VLIdentityPtr VLGroupSmartKMsgr::identityForSectionIndex(size_t section, size_t row) {
  ensureLoaded();
  Lock lock(mutex_);
  if (section >= visibleSections_.size() || row >= visibleSections_[section]->displayed.size()) return nullptr;
  return visibleSections_[section]->displayed[row];
}

std::vector<VLIdentityPtr> VLGroupSmartKMsgr::contactIdentitiesForSection(size_t section) {
  ensureLoaded();
  Lock lock(mutex_);
  if (section >= visibleSections_.size()) return {};
  const auto& displayed = visibleSections_[section]->displayed;
  // A copy of the list that can be walked after the lock is gone, though the identity objects are
  // still shared with the group.
  return {displayed.begin(), displayed.end()};
}

VLContactPtr VLGroupSmartKMsgr::contactForSectionIndexForce(size_t section, size_t row, bool force) {
  auto identity = std::dynamic_pointer_cast<VLIdentityIM>(identityForSectionIndex(section, row));
  if (!identity) return nullptr;
  // The controller is asked before mutex_ is taken, so its work does not run under the group's
  // lock.
  VLContactPtr contact =
      VLContactController::sharedController()->contactWithIdentityCoalescedAllowCreate(identity, false, force);
  if (!contact) return nullptr;
  Lock lock(mutex_);
  // Only missing names are filled in from the contact; a name the identity already has is kept.
  if (identity->firstName().empty() && !contact->firstName().empty()) identity->setFirstName(contact->firstName());
  if (identity->lastName().empty() && !contact->lastName().empty()) identity->setLastName(contact->lastName());
  return contact;
}

std::set<std::string> VLGroupSmartKMsgr::messengerGroupNames() {
  ensureLoaded();
  Lock lock(mutex_);
  std::set<std::string> names;
  for (const auto* section : visibleSections_) names.insert(section->name);
  return names;
}

std::set<std::string> VLGroupSmartKMsgr::messengerGroupNamesForIdentity(const VLIdentityPtr& identity) {
  if (!identity) return {};
  return VLDataCacheContacts::defaultCache()->messengerGroupNamesForIdentity(identity);
}

bool VLGroupSmartKMsgr::holdsIdentity(const VLIdentityPtr& identity) {
  auto im = std::dynamic_pointer_cast<VLIdentityIM>(identity);
  if (!im || im->rawID().empty()) return false;
  ensureLoaded();
  Lock lock(mutex_);
  // During a refresh the sections start out empty, so buddies not yet heard from are found here
  // and still count as held.
  if (pendingDeleteCache_ && pendingDeleteCache_->count(im->identifier())) return true;
  return std::any_of(sections_.begin(), sections_.end(),
                     [&](const auto& section) { return section->heldMember(*im) != nullptr; });
}

int32_t VLGroupSmartKMsgr::availabilityForIdentity(const VLIdentityPtr& identity) {
  if (!identity) return 0;
  ensureLoaded();
  Lock lock(mutex_);
  auto it = availabilityCache_.find(identity->identifier());
  return it == availabilityCache_.end() ? 0 : it->second->availability();
}

VLStatusMessagePtr VLGroupSmartKMsgr::statusMessageForIdentity(const VLIdentityPtr& identity) {
  if (!identity) return nullptr;
  // Does not load the group, unlike availabilityForIdentity(), so before the first load a buddy
  // may simply have no message.
  Lock lock(mutex_);
  auto it = availabilityCache_.find(identity->identifier());
  return it == availabilityCache_.end() ? nullptr : it->second->status();
}

int64_t VLGroupSmartKMsgr::clientCapabilityForIdentity(const VLIdentityPtr& identity) {
  if (!identity) return -1;
  const std::string identifier = identity->identifier();
  auto& store = base::VLCoreDataManager::sharedManager();
  if (fnd::RunLoop::isMainThread()) {
    {
      Lock lock(mutex_);
      auto it = capabilityCache_.find(identifier);
      if (it != capabilityCache_.end()) return it->second;
    }
    const int64_t bits = store.clientCapabilitiesForIdentity(identifier);
    Lock lock(mutex_);
    // The lock was released for the store read. If another thread cached a value meanwhile,
    // emplace keeps that one and it is returned instead of bits.
    return capabilityCache_.emplace(identifier, bits).first->second;
  }
  // Another thread (presence) waits for the main thread, where a sign-out may
  // run first. The store's term is taken before the sign-out count, so a
  // sign-out between the two still fails one of the checks after the call:
  // a read that runs after the store was closed opens no store (the previous
  // user's file stays shut) and reads -1, and what was read for the previous
  // user is not cached for the next one.
  const base::VLCoreDataManager::Term term = store.term();
  uint64_t signOuts = 0;
  {
    Lock lock(mutex_);
    auto it = capabilityCache_.find(identifier);
    if (it != capabilityCache_.end()) return it->second;
    signOuts = signOuts_;
  }
  int64_t bits = -1;
  // Waits for the main thread, so mutex_ must not be held here: the main thread may need it before
  // it gets to this call.
  fnd::MainThread::call([&] { bits = base::VLCoreDataManager::sharedManager().clientCapabilitiesForIdentity(identifier, term); });
  Lock lock(mutex_);
  if (signOuts != signOuts_ || term != store.term()) return bits;
  return capabilityCache_.emplace(identifier, bits).first->second;
}

bool VLGroupSmartKMsgr::hasPendingWrites() const {
  Lock lock(mutex_);
  return hasPendingWrites_;
}

bool VLGroupSmartKMsgr::displaysOfflineContacts() const {
  Lock lock(mutex_);
  return displaysOfflineContacts_;
}

bool VLGroupSmartKMsgr::useAddressBookInfo() const {
  Lock lock(mutex_);
  return useAddressBookInfo_;
}

std::vector<std::string> VLGroupSmartKMsgr::allSectionNames() {
  ensureLoaded();
  Lock lock(mutex_);
  std::vector<std::string> names;
  // Includes the sections with nobody on show, which visibleSectionNames() leaves out.
  for (const auto& section : sections_) names.push_back(section->name);
  return names;
}

std::vector<std::string> VLGroupSmartKMsgr::visibleSectionNames() {
  ensureLoaded();
  Lock lock(mutex_);
  std::vector<std::string> names;
  for (const auto* section : visibleSections_) names.push_back(section->name);
  return names;
}

std::vector<VLGroupSection> VLGroupSmartKMsgr::loadSectionsAndIdentities() {
  readSectionsAndIdentities();
  announceLoaded();
  // The result is empty because this group keeps its list in its own sections_, filled by the read
  // above.
  return {};
}

void VLGroupSmartKMsgr::readSectionsAndIdentities() {
  // Read before mutex_ is taken, so other threads can use the group during the store access.
  std::vector<VLBuddyEntry> rows = VLDataCacheContacts::defaultCache()->messengerGroupIdentities();
  {
    Lock lock(mutex_);
    sections_.clear();
    visibleSections_.clear();
    availabilityCache_.clear();
    useAddressBookInfo_ = true;
    VLGroupSmartKMsgrSection* current = nullptr;
    // Only fills the parameter: unsorted adds append without comparing, so rows keep the order in
    // which the cache returns them.
    OrderKeys keys{0, true};
    for (VLBuddyEntry& row : rows) {
      if (!row.identity) continue;
      if (row.statusMessage && !row.statusMessage->empty()) {
        row.identity->setStatus(VLStatusMessage::initWithText(*row.statusMessage));
      }
      // A buddy in two groups has a row for each. The last row's identity stays in this cache,
      // while a section may hold another object for the same buddy.
      availabilityCache_[row.identity->identifier()] = row.identity;
      // Only the current section is compared, so rows must come grouped by name: X, Y, X would
      // make two sections called X.
      if (!current || current->name != row.groupName) {
        sections_.push_back(std::make_unique<VLGroupSmartKMsgrSection>());
        current = sections_.back().get();
        current->name = row.groupName;
      }
      addIdentityToSection(*current, row.identity, false, false, keys);
    }
    loaded_ = true;
    updateVisibleSections();
  }
}

void VLGroupSmartKMsgr::announceLoaded() {
  // Observers are screens: the announcement reaches them on the main thread
  // also when a worker's first use loaded the group.
  if (fnd::RunLoop::isMainThread()) {
    announceOrHold([] { fnd::NotificationCenter::defaultCenter().post(kVLContactPresenceValuesChangedNotification); });
  } else {
    // Posted directly, so a holder open on the worker thread does not delay it.
    fnd::MainThread::post([] { fnd::NotificationCenter::defaultCenter().post(kVLContactPresenceValuesChangedNotification); });
  }
}

}  // namespace model
