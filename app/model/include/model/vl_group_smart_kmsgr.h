// The messenger buddy-list group: the buddy list sectioned by messenger group
// name (a buddy is listed in every group it belongs to), the in-memory cache
// of every buddy's presence, and the queues through which buddy-list changes
// are written behind to the contact store, 3 s after the first change of a
// burst, on a background pass.
//
// Threads: the presence thread changes it, the main thread reads and changes
// it, the write pass reads it. One mutex guards every list, cache, queue and
// flag, and also the availability and status fields of the identities the
// group holds. The group never calls the store while holding it (the store's
// bulk writer calls back into the group under the store's lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "fnd/notification.h"
#include "fnd/run_loop.h"
#include "fnd/thread.h"
#include "model/vl_data_cache_messenger.h"
#include "model/vl_group.h"
#include "model/vl_identity_im.h"

namespace model {

inline constexpr const char* kVLIdentityAvailabilityDidChange = "VLIdentityAvailabilityDidChange";
inline constexpr const char* kVLContactRenameGroupNotification = "VLContactRenameGroupNotification";
inline constexpr const char* kVLContactMoveBuddiesNotification = "VLContactMoveBuddiesNotification";
inline constexpr const char* kConnectorIMKorviDisconnected = "connectorIMKorviDisconnected";

class VLDataCacheContacts;
class VLGroupSmartKMsgr;

// One messenger group: every member (offline ones too) and the displayed ones.
// Members are added and removed through addMember/removeMember, which keep
// an index by identity hash, so finding a held member does not scan the list.
struct VLGroupSmartKMsgrSection {
  std::string name;
  std::vector<VLIdentityIMPtr> members;    // distinct by identity equality
  std::vector<VLIdentityIMPtr> displayed;  // in display order
  VLIdentityIMPtr heldMember(const VLIdentityIM& identity) const;
  void addMember(const VLIdentityIMPtr& identity);
  void removeMember(const VLIdentityIMPtr& identity);
  std::string description() const;

 private:
  std::unordered_multimap<size_t, VLIdentityIMPtr> memberIndex_;
};

// A queued group-membership change.
struct VLGroupCommand {
  enum class Kind { Membership, Delete, Rename };
  Kind kind = Kind::Membership;
  VLIdentityIMPtr identity;         // membership, delete
  std::vector<std::string> groups;  // membership
  std::string group;                // delete
  std::string oldGroupName, newGroupName;
  uint64_t sequence = 0;  // its place among the commands queued, set when queued
};

class VLGroupSmartKMsgr : public VLGroup, public VLDataCacheMessenger {
 public:
  // Made with its observers registered.
  static std::shared_ptr<VLGroupSmartKMsgr> create(std::string name);
  explicit VLGroupSmartKMsgr(std::string name);
  ~VLGroupSmartKMsgr() override;

  // While one lives on a thread, the announcements the groups make on that
  // thread wait, and the outermost one makes them, in order, as it ends: a
  // caller that holds a lock of its own across changes to the group declares
  // one before taking the lock, so that no observer runs under it.
  class HeldAnnouncements {
   public:
    HeldAnnouncements();
    ~HeldAnnouncements();
    HeldAnnouncements(const HeldAnnouncements&) = delete;
    HeldAnnouncements& operator=(const HeldAnnouncements&) = delete;
  };
  // Posts now, or when the thread's outermost HeldAnnouncements ends. Off
  // the main thread the posts are handed to it, in order: the observers are
  // screens.
  static void announceOrHold(std::function<void()> post);

  // ---- reading (main thread) ----
  bool supportsSections() const override { return true; }
  size_t numberOfSections() override;
  std::optional<std::string> nameForSection(size_t section) override;
  size_t countForSection(size_t section) override;
  VLIdentityPtr identityForSectionIndex(size_t section, size_t row) override;
  std::vector<VLIdentityPtr> contactIdentitiesForSection(size_t section) override;
  VLContactPtr contactForSectionIndexForce(size_t section, size_t row, bool force) override;
  std::set<std::string> messengerGroupNames() override;
  std::set<std::string> messengerGroupNamesForIdentity(const VLIdentityPtr& identity) override;
  bool holdsIdentity(const VLIdentityPtr& identity) override;
  bool hasUnwrittenPresenceForIdentity(const VLIdentityPtr& identity) const override;
  int32_t availabilityForIdentity(const VLIdentityPtr& identity) override;
  VLStatusMessagePtr statusMessageForIdentity(const VLIdentityPtr& identity) override;
  int64_t clientCapabilityForIdentity(const VLIdentityPtr& identity) override;
  bool hasPendingWrites() const override;
  bool displaysOfflineContacts() const;
  bool useAddressBookInfo() const;
  // Names of all sections (visible or not), in order; for tests and logs.
  std::vector<std::string> allSectionNames();
  std::vector<std::string> visibleSectionNames();

  // ---- changing ----
  void setAvailabilityStatusForIdentity(int32_t availability, const VLStatusMessagePtr& status,
                                        const VLIdentityPtr& identity) override;
  void setMessengerGroupNamesForIdentityDoSort(const std::vector<std::string>& names, const VLIdentityPtr& identity,
                                               bool sort) override;
  void setMessengerGroupNamesForIdentity(const std::optional<std::vector<std::string>>& names,
                                         const VLIdentityPtr& identity) override;
  void removeIdentityFromAllGroups(const VLIdentityPtr& identity) override;
  void deleteIdentityFromGroup(const VLIdentityPtr& identity, const std::string& group);
  void renameGroupNewGroupName(const std::string& oldName, const std::string& newName) override;
  void moveBuddies(const std::vector<fnd::Dict>& moves) override;
  void setClientCapabilityForIdentity(int64_t bits, const VLIdentityPtr& identity) override;
  void willRefreshBuddyList() override;
  void didRefreshBuddyList() override;
  void setShouldNotify(bool notify) override;
  std::vector<VLGroupSection> loadSectionsAndIdentities() override;
  void setDisplaysOfflineContacts(bool display);
  void setUseAddressBookInfo(bool use);
  void updateAfterAddressBookImport();
  void setStatusMessageWithDateForIdentity(const std::string& text, fnd::Date date,
                                           const VLIdentityPtr& identity) override;

  // ---- observers ----
  void preferencesUpdated(const fnd::Notification& note);
  void resetForSignOut();
  void contactDidChange(const fnd::Notification& note);

  // ---- write-behind, for tests and benchmarks ----
  size_t queuedPresenceWrites() const;
  size_t queuedGroupCommands() const;
  size_t queuedDeletes() const;
  size_t pendingDeleteCount() const;
  uint64_t writePasses() const { return writePasses_; }
  bool processingInBackground() const { return processingInBackground_; }
  // Waits until no pass runs (the main thread keeps serving calls meanwhile).
  void waitForWritePass();
  // Runs the queued writes now, on the calling thread, to the end.
  void flushWritesNow();

 private:
  using Lock = std::unique_lock<std::recursive_mutex>;

  // Identity order.
  struct OrderKeys {
    int sortOrder = 0;
    bool useNames = false;
  };
  OrderKeys orderKeys() const;
  int compareIdentities(const VLIdentityIM& a, const VLIdentityIM& b, const OrderKeys& keys) const;

  // Under the lock.
  void ensureLoaded();
  // The stored sections read in (under the group's lock), and their announcement.
  void readSectionsAndIdentities();
  void announceLoaded();
  void addIdentityToSection(VLGroupSmartKMsgrSection& section, const VLIdentityIMPtr& identity, bool sorted,
                            bool force, const OrderKeys& keys);
  void removeIdentityFromSection(VLGroupSmartKMsgrSection& section, const VLIdentityIM& identity);
  void sortSection(VLGroupSmartKMsgrSection& section, const OrderKeys& keys);
  void updateSectionContacts(VLGroupSmartKMsgrSection& section, const OrderKeys& keys);
  void updateDisplayedContacts(const VLIdentityIM& announced, const OrderKeys& keys);
  void updateVisibleSections();
  void updateAllContacts();
  VLGroupSmartKMsgrSection* sectionNamed(const std::string& name);
  void sortSectionsByName();
  int32_t cachedAvailability(const VLIdentityIM& identity) const;
  void setHasPendingWritesLocked(bool pending);
  // Numbers the command and queues it; the lock is held.
  void queueCommandLocked(VLGroupCommand command);

  // Write-behind.
  // What a session queued and no pass has written, taken at its sign-out.
  struct SessionWrites;
  std::shared_ptr<SessionWrites> takeQueuedWritesLocked() const;
  // Writes them to the store of the session that ended, on a thread of
  // their own after the pass before them, so the sign-out waits for neither.
  void writeAfterSignOut(std::shared_ptr<VLDataCacheContacts> store, std::shared_ptr<SessionWrites> writes);
  void beginWritingToDB();
  void processEntireQueue();
  void processWriteQueuesWithLimit(size_t limit);
  void finishedWritingToDB();

  mutable std::recursive_mutex mutex_;
  // Taken around a first load, never while mutex_ is held, so two first
  // reads load once and a change made meanwhile is not wiped by a late load.
  std::mutex loadMutex_;
  std::unordered_map<std::string, VLIdentityIMPtr> availabilityCache_;
  // Client capability bits as last set or read. The Core Data manager that
  // keeps them is confined to the main thread, so it is read there on a miss
  // and written there, after the fact, only when the bits change.
  std::unordered_map<std::string, int64_t> capabilityCache_;
  // Sign-outs seen (resetForSignOut); a read that started before one is not
  // kept in capabilityCache_, which belongs to the next session by then.
  uint64_t signOuts_ = 0;
  std::optional<std::unordered_map<std::string, VLIdentityIMPtr>> pendingDeleteCache_;
  std::vector<std::unique_ptr<VLGroupSmartKMsgrSection>> sections_;
  std::vector<VLGroupSmartKMsgrSection*> visibleSections_;
  // Written under mutex_; read without it where only "loaded yet?" is asked,
  // as every read of the group does first.
  std::atomic<bool> loaded_ = false;
  std::vector<VLIdentityIMPtr> opiAndStatusMessageWriteQueue_;
  std::vector<VLGroupCommand> groupInfoWriteQueue_;
  uint64_t commandsQueued_ = 0;
  std::vector<VLIdentityIMPtr> identityDeleteQueue_;
  bool displaysOfflineContacts_ = true;
  // The sort-order preference, read at creation and on each change of it.
  int sortOrder_ = 0;
  bool useAddressBookInfo_ = false;
  bool hasPendingWrites_ = false;
  std::atomic<bool> processingInBackground_{false};
  bool shouldNotify_ = true;
  bool isDirty_ = false;
  std::atomic<uint64_t> writePasses_{0};
  std::shared_ptr<fnd::Timer> writeTimer_;
  std::unique_ptr<fnd::Thread> passThread_;
  std::mutex passThreadMutex_;
  std::vector<fnd::ObserverHandle> observers_;
};

}  // namespace model
