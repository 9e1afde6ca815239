// The owner of the signed-in user's object store "<user>_mistrel.sqlite":
// capability bits per messenger identity and pending add requests.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "objstore/objstore.h"

namespace base {

// One instance for the process (sharedManager). It opens the store of whoever
// is signed in on first use and closes it on dispose(), so the next use opens
// the store of the user signed in then. A use while someone other than the
// store's owner is signed in saves and closes the owner's store first, so
// one person's records never reach another person's file. Main thread only,
// apart from the creation of the instance and term().
//
// Identities are passed by their identifier text (the identity's
// `identifier()`, "%@:%@ ;%@" for messenger identities).
//
// A store that cannot be opened (unreadable or not a database) is reported
// once on standard error and left as it is; until dispose() the manager then
// works without a store: capability lookups answer -1, allAddRequests answers
// nothing, and insertions and removals are dropped.
class VLCoreDataManager {
 public:
  static VLCoreDataManager& sharedManager();
  // The class operation removeAllAddRequests: removes every add request of
  // the shared manager, when it was made, and saves.
  static void sharedRemoveAllAddRequests();

  VLCoreDataManager(const VLCoreDataManager&) = delete;
  VLCoreDataManager& operator=(const VLCoreDataManager&) = delete;

  // Saves, then closes the store and forgets the capability cache; ends the
  // store's term.
  void dispose();

  // The store's term: a number that every closing of the store changes. Any
  // thread may read it. Work that another thread posts to the main thread
  // takes the term of its time and passes it along, so that work meant for a
  // store closed meanwhile (a sign-out came first) is dropped instead of
  // reaching whichever store is open when it runs.
  using Term = uint64_t;
  Term term() const { return term_.load(std::memory_order_relaxed); }
  // Saves when the store is open and has changes; a failed save is dropped.
  void saveChanges();

  // Keeps one capability record per identifier: bits 0 or -1 delete it (and
  // create none); other bits update it or create it. Nothing changes when
  // several records match. Saved by the next saveChanges().
  void setClientCapabilitiesForIdentity(int64_t capabilities, const std::string& identifier);
  // The same for work posted under `term`: dropped when the term has ended.
  // A store still open for someone other than the user signed in now is
  // closed first, and the write goes to the signed-in user's store.
  void setClientCapabilitiesForIdentity(int64_t capabilities, const std::string& identifier, Term term);
  // The bits of the one matching record; -1 when none or several match.
  int64_t clientCapabilitiesForIdentity(const std::string& identifier);
  // The same for a read asked under `term`: -1, and no store opened, when the
  // term has ended (the store it was meant for is closed).
  int64_t clientCapabilitiesForIdentity(const std::string& identifier, Term term);

  // Inserts an add request with both identifiers and the current time as its
  // timestamp (the caller then sets message, names and the request's own
  // time). Not saved. Null without a store.
  objstore::ManagedObjectPtr addRequestFromIdentityToIdentity(const std::string& remoteIdentifier,
                                                              const std::string& localIdentifier);
  // Every add request, saved or not; nothing when the fetch fails.
  std::optional<std::vector<objstore::ManagedObjectPtr>> allAddRequests();
  // Deletes every request with exactly these two identifiers.
  void removeAddRequestFromIdentityToIdentity(const std::string& remoteIdentifier,
                                              const std::string& localIdentifier);
  void removeAllAddRequests();
  // Deletes every record and saves; does nothing (opens nothing) while the
  // store is closed.
  void clearData();

  // "<user>_mistrel.sqlite" for the user signed in now ("(null)_mistrel.sqlite"
  // when nobody is).
  std::string databaseFileName() const;
  std::optional<std::string> userName() const;
  static std::filesystem::path applicationDocumentsDirectory();

  // The capability records (loaded on first use; empty without a store).
  const std::vector<objstore::ManagedObjectPtr>& clientCapabilities();
  // Opened on first use; null when the store cannot be opened.
  std::shared_ptr<objstore::Context> managedObjectContext();
  std::shared_ptr<const objstore::Model> managedObjectModel();
  std::shared_ptr<objstore::Store> persistentStoreCoordinator();
  static objstore::FetchRequest identityCapabilityFetchRequest();
  static objstore::FetchRequest addRequestFetchRequest();

  // Only sharedManager() makes the key, so only it constructs the manager.
  class Key {
    friend class VLCoreDataManager;
    Key() = default;
  };
  explicit VLCoreDataManager(Key) {}

 private:
  std::vector<objstore::ManagedObjectPtr> capabilityRecordsFor(const std::string& identifier);
  // Closes the store (or forgets a failed opening) when it was opened for
  // someone other than the user signed in now.
  void closeIfOpenedForAnotherUser();

  std::optional<std::vector<objstore::ManagedObjectPtr>> clientCapabilities_;
  // The capability records by identifier, kept with clientCapabilities_, so a
  // lookup does not walk every record (a buddy list sets thousands).
  std::unordered_map<std::string, std::vector<objstore::ManagedObjectPtr>> capabilityIndex_;
  std::shared_ptr<objstore::Context> managedObjectContext_;
  std::shared_ptr<const objstore::Model> managedObjectModel_;
  std::shared_ptr<objstore::Store> persistentStoreCoordinator_;
  bool storeFailed_ = false;  // set when opening failed; cleared by dispose()
  std::string storeUser_;      // whose store is open or failed to open
  std::atomic<Term> term_{0};
};

}  // namespace base
