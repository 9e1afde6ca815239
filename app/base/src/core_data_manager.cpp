// Opening and closing the per-user store, capability records and add requests.
#include "base/core_data_manager.h"

#include <cstdio>
#include <mutex>

#include "fnd/clock.h"
#include "fnd/paths.h"
#include "base/mistrel_model.h"
#include "base/user_name_source.h"

namespace base {

namespace {

// Keeps one manager for the process, whose store file follows the current user's name. The store,
// context and capability list are opened on first use, and their accessors first call
// closeIfOpenedForAnotherUser, which disposes of everything once the name differs from storeUser_.
// Capability records are served from clientCapabilities_ and capabilityIndex_, which must change
// together, while add requests are fetched anew each time. Edits wait in the context until
// saveChanges runs, directly or through dispose or clearData. The class lock covers finding or
// creating the shared instance, not the work done on it.
std::mutex& managerClassLock() {
  static std::mutex m;
  return m;
}

std::unique_ptr<VLCoreDataManager>& sharedManagerSlot() {
  static std::unique_ptr<VLCoreDataManager> manager;
  return manager;
}

// Both values mean that no record is to be kept: setting either one deletes a sole existing record
// and never creates a new one.
bool removesRecord(int64_t capabilities) { return capabilities == 0 || capabilities == -1; }

std::string storeFileName(const std::string& user) { return user + "_mistrel.sqlite"; }

}  // namespace

VLCoreDataManager& VLCoreDataManager::sharedManager() {
  std::lock_guard<std::mutex> lock(managerClassLock());
  auto& slot = sharedManagerSlot();
  if (!slot) slot = std::make_unique<VLCoreDataManager>(Key());
  return *slot;
}

void VLCoreDataManager::sharedRemoveAllAddRequests() {
  VLCoreDataManager* manager;
  {
    // The slot is read directly, since sharedManager() would create a manager just to empty it.
    // The lock ends with this block, so the store work below does not hold up other callers of
    // sharedManager().
    std::lock_guard<std::mutex> lock(managerClassLock());
    manager = sharedManagerSlot().get();
  }
  if (!manager) return;
  manager->removeAllAddRequests();
  manager->saveChanges();
}

std::string VLCoreDataManager::databaseFileName() const { return storeFileName(userNameText()); }

std::optional<std::string> VLCoreDataManager::userName() const { return currentUserName(); }

std::filesystem::path VLCoreDataManager::applicationDocumentsDirectory() { return fnd::Paths::documents(); }

std::shared_ptr<const objstore::Model> VLCoreDataManager::managedObjectModel() {
  if (!managedObjectModel_) managedObjectModel_ = mistrel::model();
  return managedObjectModel_;
}

void VLCoreDataManager::closeIfOpenedForAnotherUser() {
  // A failed open counts as well as a successful one: without storeFailed_ here, one user's
  // failure would leave the next user without a store too.
  if ((persistentStoreCoordinator_ || storeFailed_) && userNameText() != storeUser_) dispose();
}

std::shared_ptr<objstore::Store> VLCoreDataManager::persistentStoreCoordinator() {
  closeIfOpenedForAnotherUser();
  if (persistentStoreCoordinator_ || storeFailed_) return persistentStoreCoordinator_;
  // The owner and the file name come from one reading of the user's name.
  storeUser_ = userNameText();
  auto path = applicationDocumentsDirectory() / storeFileName(storeUser_);
  auto opened = objstore::Store::open(path, managedObjectModel());
  if (!opened) {
    // The file is left untouched for inspection; the manager runs without a
    // store until dispose() rather than retrying on every call.
    storeFailed_ = true;
    std::fprintf(stderr, "Unresolved error %s, %s\n", opened.error().c_str(), path.c_str());
    return nullptr;
  }
  persistentStoreCoordinator_ = opened.value();
  return persistentStoreCoordinator_;
}

std::shared_ptr<objstore::Context> VLCoreDataManager::managedObjectContext() {
  // Checked before the shortcut below, which would otherwise hand out the previous user's context.
  // The same check inside persistentStoreCoordinator() is reached only when no context is cached.
  closeIfOpenedForAnotherUser();
  if (managedObjectContext_) return managedObjectContext_;
  if (auto store = persistentStoreCoordinator()) {
    managedObjectContext_ = std::make_shared<objstore::Context>(store);
  }
  return managedObjectContext_;
}

objstore::FetchRequest VLCoreDataManager::identityCapabilityFetchRequest() {
  return {mistrel::kIdentityFeatures, {}};
}

objstore::FetchRequest VLCoreDataManager::addRequestFetchRequest() { return {mistrel::kAddRequest, {}}; }

void VLCoreDataManager::saveChanges() {
  // Uses the field and not managedObjectContext(): the accessor could call dispose(), which calls
  // back here while the name still differs, and it would open a store only to find nothing to
  // save.
  if (managedObjectContext_ && managedObjectContext_->hasChanges()) {
    (void)managedObjectContext_->save();
  }
}

void VLCoreDataManager::dispose() {
  // Saving has to come first, while the context still exists; pending edits would be lost with it
  // after the resets below.
  saveChanges();
  clientCapabilities_.reset();
  capabilityIndex_.clear();
  managedObjectContext_.reset();
  managedObjectModel_.reset();
  persistentStoreCoordinator_.reset();
  storeFailed_ = false;
  storeUser_.clear();
  // Makes every Term taken earlier stale. If a caller holds term 3 and dispose() runs once, the
  // term is 4, so the caller's write is dropped and its read gives -1.
  term_.fetch_add(1, std::memory_order_relaxed);
}

const std::vector<objstore::ManagedObjectPtr>& VLCoreDataManager::clientCapabilities() {
  static const std::vector<objstore::ManagedObjectPtr> kNone;
  closeIfOpenedForAnotherUser();
  // Filled once per opened store. Without a store, or when the fetch fails, the cache stays unset
  // and the caller gets the empty list, so a later call tries again. The returned reference points
  // into the cache and must not be kept across dispose() or clearData(), which reset it.
  if (!clientCapabilities_) {
    auto context = managedObjectContext();
    if (!context) return kNone;
    auto fetched = context->fetch(identityCapabilityFetchRequest());
    if (!fetched) return kNone;
    clientCapabilities_ = std::move(fetched).value();
    capabilityIndex_.clear();
    for (const auto& record : *clientCapabilities_) {
      // Records sharing an identifier gather in one list, so its size tells the callers whether
      // the identifier is unique. A record without an identifier is filed under the empty string.
      capabilityIndex_[record->stringValue(mistrel::kIdentifier).value_or(std::string())].push_back(record);
    }
  }
  return *clientCapabilities_;
}

std::vector<objstore::ManagedObjectPtr> VLCoreDataManager::capabilityRecordsFor(const std::string& identifier) {
  // Called for its side effects: it fills the index, or replaces it when the user has changed. The
  // result below is a copy, so a caller can erase the index entry and still use the records it was
  // given.
  clientCapabilities();
  auto it = capabilityIndex_.find(identifier);
  return it == capabilityIndex_.end() ? std::vector<objstore::ManagedObjectPtr>{} : it->second;
}

void VLCoreDataManager::setClientCapabilitiesForIdentity(int64_t capabilities, const std::string& identifier) {
  auto matches = capabilityRecordsFor(identifier);
  if (!clientCapabilities_) return;  // no store
  // Only a sole match is changed or deleted. With two or more records for the identifier neither
  // branch applies and they all stay as they are.
  if (matches.size() == 1) {
    const auto& record = matches.front();
    if (removesRecord(capabilities)) {
      std::erase(*clientCapabilities_, record);
      capabilityIndex_.erase(identifier);
      managedObjectContext_->deleteObject(record);
    } else {
      record->setValue(mistrel::kClientCapabilities, capabilities);
    }
  } else if (matches.empty() && !removesRecord(capabilities)) {
    auto record = managedObjectContext_->insertNewObject(mistrel::kIdentityFeatures);
    record->setValue(mistrel::kIdentifier, identifier);
    record->setValue(mistrel::kClientCapabilities, capabilities);
    // The index takes its copy of the pointer before the next line moves it into the list; the
    // other way round it would store an emptied one.
    capabilityIndex_[identifier].push_back(record);
    clientCapabilities_->push_back(std::move(record));
  }
}

void VLCoreDataManager::setClientCapabilitiesForIdentity(int64_t capabilities, const std::string& identifier,
                                                        Term term) {
  // Compared before any use, as a read is: the use may close a store left
  // open for a previous user, which ends its term, and a write posted while
  // the next user is signed in is hers, to be kept in her store.
  if (term != this->term()) return;
  setClientCapabilitiesForIdentity(capabilities, identifier);
}

int64_t VLCoreDataManager::clientCapabilitiesForIdentity(const std::string& identifier) {
  auto matches = capabilityRecordsFor(identifier);
  // -1 covers no store, a failed fetch, no record and several records alike. A sole record that
  // lacks the value gives 0 instead.
  if (matches.size() != 1) return -1;
  return matches.front()->integerValue(mistrel::kClientCapabilities).value_or(0);
}

int64_t VLCoreDataManager::clientCapabilitiesForIdentity(const std::string& identifier, Term term) {
  // Compared before any use, which may close a store left open for a
  // previous user: a read asked while the next user is signed in is hers.
  if (term != this->term()) return -1;
  return clientCapabilitiesForIdentity(identifier);
}

objstore::ManagedObjectPtr VLCoreDataManager::addRequestFromIdentityToIdentity(
    const std::string& remoteIdentifier, const std::string& localIdentifier) {
  auto context = managedObjectContext();
  if (!context) return nullptr;
  // Existing requests for the same pair are not looked up, so two calls insert two records;
  // removeAddRequestFromIdentityToIdentity therefore deletes every match. The new record is not
  // saved here.
  auto request = context->insertNewObject(mistrel::kAddRequest);
  request->setValue(mistrel::kRemoteIdentity, remoteIdentifier);
  request->setValue(mistrel::kLocalIdentity, localIdentifier);
  request->setValue(mistrel::kTimestamp, fnd::Clock::secondsSince2001());
  return request;
}

std::optional<std::vector<objstore::ManagedObjectPtr>> VLCoreDataManager::allAddRequests() {
  auto context = managedObjectContext();
  if (!context) return std::nullopt;
  auto fetched = context->fetch(addRequestFetchRequest());
  // nullopt means that there is no store or the fetch failed, whereas an empty vector means that
  // the fetch worked and found no requests.
  if (!fetched) return std::nullopt;
  return std::move(fetched).value();
}

void VLCoreDataManager::removeAddRequestFromIdentityToIdentity(const std::string& remoteIdentifier,
                                                               const std::string& localIdentifier) {
  auto context = managedObjectContext();
  if (!context) return;
  auto fetched = context->fetch({mistrel::kAddRequest, objstore::Predicate::equals(mistrel::kRemoteIdentity,
                                                                                   remoteIdentifier)
                                                           .andEquals(mistrel::kLocalIdentity, localIdentifier)});
  if (!fetched) return;
  for (const auto& request : fetched.value()) context->deleteObject(request);
}

void VLCoreDataManager::removeAllAddRequests() {
  auto all = allAddRequests();
  if (!all) return;
  // A list from allAddRequests() implies that the context exists, so the field needs no check
  // here.
  for (const auto& request : *all) managedObjectContext_->deleteObject(request);
}

void VLCoreDataManager::clearData() {
  closeIfOpenedForAnotherUser();
  if (!managedObjectContext_) return;
  auto features = managedObjectContext_->fetch(identityCapabilityFetchRequest());
  // The cache is dropped before the records are deleted, so it cannot go on serving deleted
  // records; the next read fetches afresh.
  clientCapabilities_.reset();
  capabilityIndex_.clear();
  if (features) {
    for (const auto& record : features.value()) managedObjectContext_->deleteObject(record);
  }
  removeAllAddRequests();
  saveChanges();
}

}  // namespace base
