// The one entry to contacts: turns any identity into a contact, coalescing
// the identities that different sources report for one person into one
// stored contact; answers presence questions through the buddy-list group;
// handles buddy-request answers and merges; owns the import queue and the
// presence processing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fnd/notification.h"
#include "fnd/operation_queue.h"
#include "fnd/value.h"
#include "model/vl_contact.h"
#include "model/vl_contact_data_source.h"
#include "model/vl_data_cache_contacts.h"
#include "model/vl_data_cache_messenger.h"
#include "model/vl_status_message.h"

namespace model {

// Notification names.
inline constexpr const char* kVLContactDidChangeNotification = "VLContactDidChangeNotification";
inline constexpr const char* kVLContactWasCreatedNotification = "VLContactWasCreatedNotification";
inline constexpr const char* kVLContactWasDeletedNotification = "VLContactWasDeletedNotification";
inline constexpr const char* kVLContactsWereMergedNotification = "VLContactsWereMergedNotification";
inline constexpr const char* kVLContactControllerResetNotification = "VLContactControllerResetNotification";
inline constexpr const char* kVLContactPresenceValuesChangedNotification =
    "VLContactPresenceValuesChangedNotification";
inline constexpr const char* kVLContactImportOperationDidStart = "VLContactImportOperationDidStart";
inline constexpr const char* kVLContactImportOperationDidStop = "VLContactImportOperationDidStop";
inline constexpr const char* kVLContactInitialImportCompletedNotification =
    "VLContactInitialImportCompletedNotification";
inline constexpr const char* kVLAppWillResetAllData = "AppWillResetAllData";
inline constexpr const char* kVLAccountSettingsInitialCreationComplete = "Account Settings Initial Creation Complete";
inline constexpr const char* kVLApplicationDidFinishLaunching = "UIApplicationDidFinishLaunchingNotification";

// Import modes: 0 full, 1 new and updated identities, 2 updated only.
using VLContactImportMode = int;

// Interactions asked of identitySupportsInteraction.
enum VLInteraction : int { kVLInteractionIM = 0, kVLInteractionVoice = 1, kVLInteractionFileTransfer = 2,
                           kVLInteractionVideo = 3 };

// One buddy of a presence batch: its messenger identity (availability,
// status and names already set) and its map ("vlci_labels", a list of group
// names; "vlci_clientCapabilities", a number).
using VLPresenceEntry = std::pair<VLIdentityPtr, fnd::Dict>;
using VLPresenceBatch = std::vector<VLPresenceEntry>;

class VLContactController : public VLContactAsynchronousDataDelegate,
                            public std::enable_shared_from_this<VLContactController> {
 public:
  // Calls into the layers above the model. Each has a safe answer while it is
  // not installed: not connected, no picture, no device features, no removal
  // from the backend, no icon name.
  struct Seams {
    std::function<bool()> isMessengerConnected;
    std::function<std::optional<fnd::Data>(const VLIdentityPtr&)> displayImageForIdentity;
    std::function<int()> deviceFeatures;  // 1 voice, 2 video
    std::function<void(const VLIdentityPtr&)> removeBuddyFromAllGroups;
    std::function<std::string(int32_t)> iconNameForAvailability;
    // Where sources come from; the connector registry's contact sources when unset.
    std::function<std::vector<VLContactDataSourcePtr>()> dataSources;
    // Where the buddy-list group comes from; the group controller's messenger
    // group when unset.
    std::function<std::shared_ptr<VLDataCacheMessenger>()> messengerCache;
  };
  static void setSeams(Seams seams);
  static Seams seams();

  // Made on first call. Main thread.
  static std::shared_ptr<VLContactController> sharedController();
  // Tells the instance to reset when there is one; makes none.
  static void reset();
  // Drops the instance (tests).
  static void disposeForTesting();

  VLContactController();
  ~VLContactController() override;
  VLContactController(const VLContactController&) = delete;
  VLContactController& operator=(const VLContactController&) = delete;

  std::vector<VLContactDataSourcePtr> dataSources() const;
  // The queue the main thread resets with the messenger: a thread other than
  // the main one holds it with sharedImportQueue() for as long as it uses it.
  fnd::OperationQueue* importQueue() const { return sharedImportQueue().get(); }
  fnd::OperationQueue* contactOperationsQueue() const { return importQueue(); }
  std::shared_ptr<fnd::OperationQueue> sharedImportQueue() const;
  std::shared_ptr<VLDataCacheMessenger> messengerCache();
  bool importOperationInProgress() const { return importOperationInProgress_; }

  // ---- lookup ----
  VLContactPtr contactWithIdentityCoalescedAllowCreate(const VLIdentityPtr& identity, bool coalesced, bool allowCreate);
  VLContactPtr contactWithIdentity(const VLIdentityPtr& identity);
  VLContactPtr coalescedContactWithIdentity(const VLIdentityPtr& identity);
  std::vector<VLContactPtr> chatContactsForSearchStringLimit(std::string_view text, int limit);
  std::vector<VLIdentityPtr> allIdentitiesOfClass(const std::string& identityClass);
  std::vector<VLIdentityContactPtr> contactIdentities();
  std::vector<VLIdentityPtr> favoriteIdentities();
  std::vector<VLContactPtr> favoriteContacts();
  std::vector<VLIdentityPtr> availableIdentitiesForSync();
  std::vector<VLIdentityPtr> availableIdentities();
  void populateAvailabilityAndStatusMessageForIdentities(fnd::Dict* availability, fnd::Dict* statusMessages,
                                                         const std::vector<VLIdentityPtr>& contactIdentities);

  // ---- changing contacts and identities ----
  VLContactPtr addContactWithIdentityAndInformation(const VLIdentityPtr& contactIdentity, const fnd::Dict& information);
  void updateContactWithIdentityAndInformation(const VLIdentityPtr& contactIdentity, const fnd::Dict& information);
  void removeContactWithIdentity(const VLIdentityPtr& identity);
  void removeContactWithIdentityAndSetAvailabilityUnknown(const VLIdentityPtr& identity);
  void addIdentityForContactIdentity(const VLIdentityPtr& identity, const VLIdentityPtr& contactIdentity);
  void removeIdentity(const VLIdentityPtr& identity);
  void updateIdentity(const VLIdentityPtr& identity);
  // Keeps `kept`, removes `other`; preferred maps an information key to the
  // contact whose value wins. A contact merged with itself is left as it is.
  VLContactPtr mergedContactWithOtherContact(const VLContactPtr& kept, const VLContactPtr& other,
                                             const std::vector<std::pair<std::string, VLContactPtr>>& preferred);
  void blockIdentity(const VLIdentityPtr& identity);
  void unblockIdentity(const VLIdentityPtr& identity);
  bool isIdentityBlocked(const VLIdentityPtr& identity);
  void handleAddBuddyRequest(const VLIdentityPtr& from, const VLIdentityPtr& to, const fnd::Dict& requestInfo,
                             int status, bool shouldSendAddBuddy);

  // Collects one identity into a contact (import mode, option bits); the
  // resulting contact through `contact` when asked for.
  void collectContactWithIdentity(const VLIdentityPtr& identity, const std::optional<fnd::Dict>& information,
                                  VLContactDataSource* source, VLContactImportMode mode, VLContactPtr* contact,
                                  unsigned options);

  // ---- presence and capabilities ----
  int32_t availabilityForIdentity(const VLIdentityPtr& identity);
  void setAvailabilityForIdentity(int32_t availability, const VLIdentityPtr& identity);
  int32_t availabilityForContact(const VLContactPtr& contact);
  static std::string availabilityDisplayStringForAvailability(int32_t availability);
  std::string availabilityDisplayStringForIdentity(const VLIdentityPtr& identity);
  std::string availabilityDisplayStringForContact(const VLContactPtr& contact);
  // The availability icon's name (from the installed namer); empty without one.
  std::string availabilityIconForIdentity(const VLIdentityPtr& identity);
  std::string availabilityIconForContact(const VLContactPtr& contact);
  VLStatusMessagePtr statusMessageForIdentity(const VLIdentityPtr& identity);
  VLStatusMessagePtr statusMessageForContact(const VLContactPtr& contact);
  int64_t clientCapabilitiesForIdentity(const VLIdentityPtr& identity);
  void resetClientCapabilitiesForIdentity(const VLIdentityPtr& identity);
  bool identitySupportsInteraction(const VLIdentityPtr& identity, int interaction);
  bool isIdentityInBuddyList(const VLIdentityPtr& identity);
  std::optional<fnd::Data> iconForContact(const VLContactPtr& contact);
  std::set<std::string> messengerGroupNames();
  std::set<std::string> messengerGroupNamesForIdentity(const VLIdentityPtr& identity);
  void setMessengerGroupNamesForIdentity(const std::optional<std::vector<std::string>>& names,
                                         const VLIdentityPtr& identity);
  void moveBuddies(const std::vector<fnd::Dict>& moves);
  void renameGroupNewGroupName(const std::string& oldName, const std::string& newName);

  // ---- presence processing ----
  // Batches are applied in the order they were handed in, each in its turn,
  // so that an older batch whose thread runs late never overwrites a newer
  // one. A caller that hands a batch to a thread of its own takes its turn
  // first, where the batch arrived.
  uint64_t takePresenceTurn() { return nextPresenceTurn_++; }
  // On the main thread: runs the batch on a new detached thread and returns
  // at once; on any other thread: runs it in place.
  void processPresenceAndGroupsForIdentities(VLPresenceBatch batch);
  void processPresenceAndGroupsForIdentitiesAsync(const VLPresenceBatch& batch);
  // Runs the batch in place in the turn taken for it, then posts the
  // presence-changed notification on the main thread.
  void processPresenceAndGroupsForIdentitiesInTurn(const VLPresenceBatch& batch, uint64_t turn);
  // Runs the batch in place, then posts the presence-changed notification on
  // the main thread and waits until it has been delivered. Not on the main thread.
  void processPresenceAndGroupsForIdentitiesAndWait(const VLPresenceBatch& batch);
  // Posts the presence-changed notification with the batch as user
  // information (identifier to the buddy's map).
  void postContactPresenceValuesChangedNotification(const VLPresenceBatch& batch);
  // Batches run by now (tests wait on it without sleeping).
  uint64_t processedBatches() const { return processedBatches_; }

  // ---- imports ----
  // Queues an import of the source through the installed import handler
  // (installContactImports); without one nothing runs.
  void dataSourceInformOfIdentities(VLContactDataSource& source, const std::vector<VLIdentityPtr>& identities) override;
  void dataSourceUpdateToContactInformationFromIdentity(VLContactDataSource& source, const fnd::Dict& information,
                                                        const VLIdentityPtr& identity) override;
  // What to do with an informed source; tests and the import layer install it.
  static void setImportRequestHandler(std::function<void(VLContactController&, VLContactDataSource&)> handler);
  // Starts the first import (on launch and when the account's first set-up
  // is complete); the import layer installs what it does.
  void shouldStartInitialImport();
  static void setInitialImportHandler(std::function<void(VLContactController&)> handler);
  // The first-import operation of the last start-up, recorded by the import layer.
  std::shared_ptr<fnd::Operation> initialMetaOperation() const;
  void setInitialMetaOperation(std::shared_ptr<fnd::Operation> operation);
  // Cancels queued imports, turns the run loop while one runs, and replaces
  // the queue with a fresh one.
  void messengerWillReset();
  // Rebuilds sources and the queue, disposes of the store, announces it.
  void resetInstance();

 private:
  void rebuildDataSources();
  void replaceImportQueue(std::shared_ptr<fnd::OperationQueue> queue);
  void applyPresenceBatch(const VLPresenceBatch& batch, uint64_t turn);
  void registerObservers();
  void contactDidChange(const fnd::Notification& note);
  VLContactPtr searchForCachedContact(const VLIdentityPtr& identity, bool coalesced);
  std::optional<fnd::Dict> dumbSearchForIdentityInformation(const VLIdentityPtr& identity);

  mutable std::mutex sourcesMutex_;
  std::vector<VLContactDataSourcePtr> dataSources_;
  mutable std::mutex importQueueMutex_;  // guards importQueue_ (not the queue)
  std::shared_ptr<fnd::OperationQueue> importQueue_;
  mutable std::mutex metaMutex_;
  std::shared_ptr<fnd::Operation> initialMetaOperation_;
  std::mutex messengerCacheMutex_;
  std::shared_ptr<VLDataCacheMessenger> messengerCache_;
  std::atomic<bool> importOperationInProgress_{false};
  // Batches exclude each other and go in their turns.
  std::mutex batchLock_;
  std::condition_variable batchTurns_;
  std::atomic<uint64_t> nextPresenceTurn_{0};
  uint64_t appliedTurns_ = 0;  // guarded by batchLock_
  std::atomic<uint64_t> processedBatches_{0};
  std::vector<fnd::ObserverHandle> observers_;
};

using VLContactControllerPtr = std::shared_ptr<VLContactController>;

}  // namespace model
