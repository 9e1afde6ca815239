/*
 * Keeps the list of group names and hands out group objects through one shared instance.
 * groupWithName() tries the smart groups, then the plain ones, each kind with its own small cache,
 * and builds an object on a miss. Adding, renaming and deleting work on groupNames_, and
 * updateGroupsFromSet() replaces that list and passes it to the contacts cache.
 */
#include "model/vl_group_controller.h"

#include <algorithm>

#include "fnd/bundle.h"
#include "model/vl_data_cache_contacts.h"
#include "model/vl_group_smart_kmsgr.h"

namespace model {

namespace {

std::mutex gSharedMutex;
std::shared_ptr<VLGroupController> gShared;

std::shared_ptr<fnd::Error> nameTakenError() {
  return fnd::Error::make(kVLGroupControllerErrorDomain, kVLGroupControllerErrorNameTaken,
                          fnd::localized("A group with this name already exists."));
}

}  // namespace

// The constructor runs while gSharedMutex is held, and that mutex is not recursive, so nothing it
// calls may come back to sharedGroupController().
std::shared_ptr<VLGroupController> VLGroupController::sharedGroupController() {
  std::lock_guard lock(gSharedMutex);
  if (!gShared) gShared = std::make_shared<VLGroupController>();
  return gShared;
}

// Whoever still holds the old pointer keeps that instance alive; the next sharedGroupController()
// call builds a new one.
void VLGroupController::disposeForTesting() {
  std::lock_guard lock(gSharedMutex);
  gShared.reset();
}

std::shared_ptr<VLGroupSmartKMsgr> VLGroupController::korviMessengerGroup() {
  return std::dynamic_pointer_cast<VLGroupSmartKMsgr>(sharedGroupController()->smartGroupWithName(messengerName()));
}

VLGroupPtr VLGroupController::allContactsGroup() { return sharedGroupController()->smartGroupWithName(allContactsName()); }

std::string VLGroupController::allContactsName() { return fnd::localized("All Contacts"); }
std::string VLGroupController::recentContactsName() { return fnd::localized("Recent Contacts"); }
std::string VLGroupController::messengerName() { return fnd::localized("Korvi! Zevavorad"); }

VLGroupController::VLGroupController()
    : smartGroupNames_{allContactsName(), recentContactsName(), messengerName()} {
  for (const std::string& name : VLDataCacheContacts::defaultCache()->groupNames()) groupNames_.push_back(name);
}

VLGroupPtr VLGroupController::smartGroupWithName(const std::string& name) {
  if (VLGroupPtr cached = retrieveFromCacheByName(name, true)) return cached;
  VLGroupPtr group;
  if (name == allContactsName()) {
    group = std::make_shared<VLGroupSmartAll>(name);
  } else if (name == messengerName()) {
    group = VLGroupSmartKMsgr::create(name);
  } else {
    // Null tells groupWithName() to go on to the plain groups.
    return nullptr;
  }
  addToCache(group, true);
  return group;
}

// The result is never null: a name on no list still gets a new VLGroup, so existence has to be
// asked of groupExistsWithName().
VLGroupPtr VLGroupController::groupWithName(const std::string& name) {
  if (VLGroupPtr smart = smartGroupWithName(name)) return smart;
  if (VLGroupPtr cached = retrieveFromCacheByName(name, false)) return cached;
  auto group = std::make_shared<VLGroup>(name);
  addToCache(group, false);
  return group;
}

bool VLGroupController::groupExistsWithName(const std::string& name) const {
  return std::find(groupNames_.begin(), groupNames_.end(), name) != groupNames_.end();
}

bool VLGroupController::addGroup(const VLGroupPtr& group, std::shared_ptr<fnd::Error>* error) {
  // A null group is refused without setting an error; the error is reserved for a name already
  // taken.
  if (!group) return false;
  if (groupExistsWithName(group->name())) {
    if (error) *error = nameTakenError();
    return false;
  }
  groupNames_.push_back(group->name());
  return true;
}

bool VLGroupController::renameGroupToName(const VLGroupPtr& group, const std::string& newName,
                                          std::shared_ptr<fnd::Error>* error) {
  if (!group) return false;
  // The group's own listed name counts as taken too, so renaming a group to the name it already
  // has fails.
  if (groupExistsWithName(newName)) {
    if (error) *error = nameTakenError();
    return false;
  }
  // The old name is read from the group, so it must leave the list before setName() replaces it.
  // The new name goes to the end of the list.
  std::erase(groupNames_, group->name());
  groupNames_.push_back(newName);
  group->setName(newName);
  return true;
}

void VLGroupController::deleteGroupAtIndex(size_t index) {
  if (index >= groupNames_.size()) return;
  std::string name = groupNames_[index];
  // Without this, a group made later under the same name would get the deleted group's object from
  // the cache.
  removeFromCacheByName(name);
  groupNames_.erase(groupNames_.begin() + static_cast<std::ptrdiff_t>(index));
}

void VLGroupController::updateGroupsFromSet(const std::vector<std::string>& names) {
  groupNames_.clear();
  for (const std::string& name : names) {
    // The first of several equal names wins and the order is kept: Work, Home, Work becomes Work,
    // Home.
    if (!groupExistsWithName(name)) groupNames_.push_back(name);
  }
  VLDataCacheContacts::defaultCache()->setGroupNames(groupNames_);
}

// Each cache holds at most two groups: the one added first is dropped to make room for a third.
// Callers holding a dropped group keep it, but the next lookup of its name builds another object.
void VLGroupController::addToCache(const VLGroupPtr& group, bool smart) {
  std::vector<VLGroupPtr>& cache = smart ? smartGroupsCache_ : groupsCache_;
  while (cache.size() >= 2) cache.erase(cache.begin());
  cache.push_back(group);
}

VLGroupPtr VLGroupController::retrieveFromCacheByName(const std::string& name, bool smart) const {
  const std::vector<VLGroupPtr>& cache = smart ? smartGroupsCache_ : groupsCache_;
  for (const VLGroupPtr& group : cache) {
    // A hit does not move the group within the cache, so eviction goes by time of adding, not by
    // last use.
    if (group->name() == name) return group;
  }
  return nullptr;
}

void VLGroupController::removeFromCacheByName(const std::string& name) {
  auto it = std::find_if(groupsCache_.begin(), groupsCache_.end(), [&](const VLGroupPtr& g) { return g->name() == name; });
  if (it != groupsCache_.end()) groupsCache_.erase(it);
}

}  // namespace model
