#include "model/vl_group_smart_kmsgr.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>

#include "base/core_data_manager.h"
#include "base/mistrel_model.h"
#include "contacts_test_support.h"
#include "fnd/loop_wait.h"
#include "fnd/thread.h"
#include "model/kp_add_request.h"

namespace model::testing {
namespace {

class BuddyGroupTest : public ContactsTest {
 protected:
  void SetUp() override {
    ContactsTest::SetUp();
    group = VLGroupController::korviMessengerGroup();
  }
  void TearDown() override {
    group.reset();
    ContactsTest::TearDown();
  }
  std::vector<std::string> rawIDs(size_t section) {
    std::vector<std::string> ids;
    for (const auto& i : group->contactIdentitiesForSection(section)) ids.push_back(i->rawID());
    return ids;
  }
  std::shared_ptr<VLGroupSmartKMsgr> group;
};

TEST_F(BuddyGroupTest, BuddyInTwoGroupsIsTwoMembersAndOneChangeUpdatesBoth) {
  auto ann = buddy("ann", 1);
  group->setMessengerGroupNamesForIdentity(std::vector<std::string>{"Work", "Friends"}, ann);
  EXPECT_EQ(group->visibleSectionNames(), (std::vector<std::string>{"Friends", "Work"}));
  group->setAvailabilityStatusForIdentity(1, nullptr, ann);
  group->setAvailabilityStatusForIdentity(3, nullptr, buddy("ann", 3));
  EXPECT_EQ(group->availabilityForIdentity(ann), 3);
  for (size_t s = 0; s < 2; ++s)
    EXPECT_EQ(std::static_pointer_cast<VLIdentityIM>(group->identityForSectionIndex(s, 0))->availability(), 3);
  // The value given wins over the one a fresh identity object carries, as
  // when the own availability is set at sign-in for someone already cached.
  group->setAvailabilityStatusForIdentity(2, nullptr, buddy("ann"));
  EXPECT_EQ(group->availabilityForIdentity(ann), 2);
  EXPECT_EQ(group->availabilityForIdentity(buddy("never")), 0);
  EXPECT_EQ(group->statusMessageForIdentity(buddy("never")), nullptr);
  // Out of range answers none or 0.
  EXPECT_EQ(group->nameForSection(7), std::nullopt);
  EXPECT_EQ(group->countForSection(7), 0u);
  EXPECT_EQ(group->identityForSectionIndex(0, 7), nullptr);
  EXPECT_EQ(group->identityForSectionIndex(7, 0), nullptr);
  EXPECT_TRUE(group->contactIdentitiesForSection(7).empty());
}

TEST_F(BuddyGroupTest, OfflineBuddiesHiddenAndShown) {
  base::VLAppPreferences::sharedPreferences()->setDisplayOfflineContacts(false);
  auto ann = buddy("ann", 1), bob = buddy("bob", 1);
  group->setMessengerGroupNamesForIdentity(std::vector<std::string>{"Work"}, ann);
  group->setMessengerGroupNamesForIdentity(std::vector<std::string>{"Solo"}, bob);
  group->setAvailabilityStatusForIdentity(1, nullptr, ann);
  group->setAvailabilityStatusForIdentity(1, nullptr, bob);
  EXPECT_EQ(group->visibleSectionNames(), (std::vector<std::string>{"Solo", "Work"}));
  bob->setAvailability(5);
  group->setAvailabilityStatusForIdentity(5, nullptr, bob);
  EXPECT_EQ(group->visibleSectionNames(), (std::vector<std::string>{"Work"})) << "its last shown buddy went offline";
  bob->setAvailability(1);
  group->setAvailabilityStatusForIdentity(1, nullptr, bob);
  EXPECT_EQ(group->visibleSectionNames(), (std::vector<std::string>{"Solo", "Work"}));
  bob->setAvailability(5);
  group->setAvailabilityStatusForIdentity(5, nullptr, bob);
  base::VLAppPreferences::sharedPreferences()->setDisplayOfflineContacts(true);
  EXPECT_EQ(group->visibleSectionNames(), (std::vector<std::string>{"Solo", "Work"})) << "preference change rebuilds";
  base::VLAppPreferences::sharedPreferences()->setDisplayOfflineContacts(false);
  EXPECT_EQ(group->visibleSectionNames(), (std::vector<std::string>{"Work"}));
}

TEST_F(BuddyGroupTest, IdentityOrderBySortPreference) {
  auto ann = buddy("zz1", 1, "Ann", "Zed"), bob = buddy("aa2", 1, "Bob", "Able");
  struct Case {
    bool loaded;
    long sortOrder;
    std::vector<std::string> order;
  };
  const std::vector<Case> cases = {
      {false, 0, {"aa2", "zz1"}},  // raw IDs alone before the first load
      {true, 0, {"zz1", "aa2"}},   // Ann before Bob
      {true, 1, {"aa2", "zz1"}},   // Able before Zed
  };
  for (const Case& c : cases) {
    group->willRefreshBuddyList();  // drops the sections
    group->setUseAddressBookInfo(c.loaded);
    base::VLAppPreferences::sharedPreferences()->setContactsSortOrdering(c.sortOrder);
    group->setMessengerGroupNamesForIdentityDoSort({"G"}, ann, false);
    group->setMessengerGroupNamesForIdentityDoSort({"G"}, bob, false);
    group->didRefreshBuddyList();
    EXPECT_EQ(rawIDs(0), c.order) << c.loaded << " " << c.sortOrder;
  }
}

TEST_F(BuddyGroupTest, ForcedReAddsNeverListTwice) {
  auto ann = buddy("ann", 1, "Ann");
  group->setMessengerGroupNamesForIdentity(std::vector<std::string>{"G"}, ann);
  for (int i = 0; i < 3; ++i) group->setAvailabilityStatusForIdentity(1, nullptr, ann);
  auto contact = VLContact::initWithIdentity(VLIdentityContact::init());
  contact->setIdentities({ann});
  contact->setDetails([&] {
    fnd::Dict d = contact->details();
    d.set(vlci_firstName, "Anna");
    return d;
  }());
  fnd::NotificationCenter::defaultCenter().post(kVLContactDidChangeNotification, nullptr, {}, contact);
  EXPECT_EQ(rawIDs(0), (std::vector<std::string>{"ann"}));
  EXPECT_EQ(ann->firstName(), "Anna");
}

TEST_F(BuddyGroupTest, RefreshDropsMissingBuddysMembershipsAtTheNextPassButKeepsAvailability) {
  auto ann = buddy("ann", 1), bob = buddy("bob", 3);
  for (const auto& b : {ann, bob}) {
    group->setAvailabilityStatusForIdentity(b->availability(), nullptr, b);
    group->setMessengerGroupNamesForIdentity(std::vector<std::string>{"G"}, b);
  }
  runWritePass(group);
  EXPECT_EQ(store->messengerGroupNamesForIdentity(bob), (std::set<std::string>{"G"}));

  group->willRefreshBuddyList();
  group->setAvailabilityStatusForIdentity(1, nullptr, ann);
  group->setMessengerGroupNamesForIdentityDoSort({"G"}, ann, true);
  EXPECT_EQ(group->pendingDeleteCount(), 1u);
  group->didRefreshBuddyList();
  EXPECT_EQ(group->queuedDeletes(), 1u);
  EXPECT_EQ(store->messengerGroupNamesForIdentity(bob), (std::set<std::string>{"G"})) << "not before the pass";
  runWritePass(group);
  EXPECT_TRUE(store->messengerGroupNamesForIdentity(bob).empty());
  EXPECT_EQ(group->availabilityForIdentity(bob), 3);
}

TEST_F(BuddyGroupTest, MovesAndRenames) {
  auto ann = buddy("ann"), bob = buddy("bob");
  group->setMessengerGroupNamesForIdentity(std::vector<std::string>{"Work"}, ann);
  group->setMessengerGroupNamesForIdentity(std::vector<std::string>{"Zoo"}, bob);
  runWritePass(group);
  group->renameGroupNewGroupName("Zoo", "Art");
  EXPECT_EQ(group->visibleSectionNames(), (std::vector<std::string>{"Art", "Work"}));
  EXPECT_EQ(notes->count(kVLContactRenameGroupNotification), 1);
  EXPECT_EQ(store->messengerGroupNamesForIdentity(bob), (std::set<std::string>{"Zoo"})) << "store written next pass";
  runWritePass(group);
  EXPECT_EQ(store->messengerGroupNamesForIdentity(bob), (std::set<std::string>{"Art"}));

  group->moveBuddies(
      {fnd::Dict{{"identifier", fnd::Value(fnd::ObjectPtr(ann))}, {"fromGroup", "Work"}, {"toGroup", "Art"}},
       fnd::Dict{{"identifier", 7}, {"fromGroup", "Work"}}});
  EXPECT_EQ(notes->count(kVLContactMoveBuddiesNotification), 1);
  EXPECT_EQ(group->visibleSectionNames(), (std::vector<std::string>{"Art"}));
  runWritePass(group);
  EXPECT_EQ(store->messengerGroupNamesForIdentity(ann), (std::set<std::string>{"Art"}));
}

TEST_F(BuddyGroupTest, TenChangesInOneSecondGiveOnePassAndOneNotification) {
  for (int i = 0; i < 10; ++i) {
    group->setAvailabilityStatusForIdentity(1, nullptr, buddy("b" + std::to_string(i)));
    clock->advance(fnd::Ms(100));
    drainMain();
  }
  EXPECT_EQ(group->writePasses(), 0u);
  clock->advance(fnd::Ms(1899));
  drainMain();
  EXPECT_FALSE(group->processingInBackground());
  EXPECT_EQ(group->writePasses(), 0u) << "not before 3 s after the first change";
  notes->clear();
  runWritePass(group);
  EXPECT_EQ(group->writePasses(), 1u);
  EXPECT_EQ(notes->count(kVLContactPresenceValuesChangedNotification), 1);
  EXPECT_EQ(store->availabilityForIdentity(buddy("b9")), 1);
}

TEST_F(BuddyGroupTest, ThreeDeletesTakeThreePasses) {
  auto ann = buddy("ann");
  group->setMessengerGroupNamesForIdentity(std::vector<std::string>{"A", "B", "C", "D"}, ann);
  runWritePass(group);
  uint64_t before = group->writePasses();
  for (const char* g : {"A", "B", "C"}) group->deleteIdentityFromGroup(ann, g);
  runWritePass(group);
  EXPECT_EQ(group->writePasses() - before, 3u);
  EXPECT_EQ(store->messengerGroupNamesForIdentity(ann), (std::set<std::string>{"D"}));
}

TEST_F(BuddyGroupTest, NoGroupNamesRemovesAtOnceAndDropsQueuedMemberships) {
  auto ann = buddy("ann");
  group->setMessengerGroupNamesForIdentity(std::vector<std::string>{"G"}, ann);
  runWritePass(group);
  group->setMessengerGroupNamesForIdentity(std::vector<std::string>{"H"}, ann);
  group->setMessengerGroupNamesForIdentity(std::nullopt, ann);
  EXPECT_TRUE(store->messengerGroupNamesForIdentity(ann).empty()) << "at once";
  EXPECT_EQ(group->numberOfSections(), 0u);
  runWritePass(group);
  EXPECT_TRUE(store->messengerGroupNamesForIdentity(ann).empty()) << "a queued membership must not bring it back";
}

// A group whose pending-writes check, which the write pass asks between its
// steps, can run an action once: it stands for another thread changing the
// group at that moment.
class InterruptedGroup : public VLGroupSmartKMsgr {
 public:
  using VLGroupSmartKMsgr::VLGroupSmartKMsgr;
  bool hasPendingWrites() const override {
    if (interrupt && interrupt()) interrupt = nullptr;
    return VLGroupSmartKMsgr::hasPendingWrites();
  }
  // Runs at each check until it answers true.
  mutable std::function<bool()> interrupt;
};

TEST_F(BuddyGroupTest, ACommandTakenOutDuringAPassLeavesTheLaterOnesQueued) {
  auto interrupted = std::make_shared<InterruptedGroup>("Korvi! Zevavorad");
  auto ann = buddy("ann"), bob = buddy("bob");
  interrupted->setMessengerGroupNamesForIdentity(std::vector<std::string>{"A", "B"}, bob);
  interrupted->flushWritesNow();
  interrupted->setMessengerGroupNamesForIdentity(std::vector<std::string>{"A"}, ann);
  interrupted->deleteIdentityFromGroup(bob, "A");
  // Once the pass has written ann's membership, ann is taken out of every
  // group, which also takes her queued membership out of the queue.
  interrupted->interrupt = [&] {
    if (store->messengerGroupNamesForIdentity(ann).empty()) return false;
    interrupted->removeIdentityFromAllGroups(ann);
    return true;
  };
  interrupted->flushWritesNow();
  EXPECT_FALSE(interrupted->interrupt) << "the pass never reached the moment";
  EXPECT_EQ(store->messengerGroupNamesForIdentity(bob), std::set<std::string>{"B"}) << "bob's delete went unwritten";
  EXPECT_TRUE(store->messengerGroupNamesForIdentity(ann).empty());
  EXPECT_FALSE(interrupted->hasPendingWrites());
}

TEST_F(BuddyGroupTest, ARefreshDuringAPassKeepsItsDeparturesQueued) {
  auto interrupted = std::make_shared<InterruptedGroup>("Korvi! Zevavorad");
  std::vector<VLIdentityIMPtr> buddies;
  for (const char* name : {"ann", "bob", "cid", "dan", "eve", "fay", "gus"}) buddies.push_back(buddy(name));
  for (const auto& b : buddies) {
    interrupted->setAvailabilityStatusForIdentity(1, nullptr, b);
    interrupted->setMessengerGroupNamesForIdentity(std::vector<std::string>{"G"}, b);
  }
  interrupted->flushWritesNow();
  // A refresh without cid and dan queues their departures.
  interrupted->willRefreshBuddyList();
  for (size_t i : {0, 1, 4, 5, 6}) interrupted->setAvailabilityStatusForIdentity(1, nullptr, buddies[i]);
  interrupted->didRefreshBuddyList();
  ASSERT_EQ(interrupted->queuedDeletes(), 2u);
  // Once the first of them is written, another refresh finds only ann: the
  // queue is refilled with every other buddy.
  interrupted->interrupt = [&] {
    size_t written = 0;
    for (size_t i : {2, 3}) written += store->messengerGroupNamesForIdentity(buddies[i]).empty() ? 1 : 0;
    if (written == 0) return false;
    interrupted->willRefreshBuddyList();
    interrupted->setAvailabilityStatusForIdentity(1, nullptr, buddies[0]);
    interrupted->didRefreshBuddyList();
    return true;
  };
  interrupted->flushWritesNow();
  EXPECT_FALSE(interrupted->interrupt) << "the pass never reached the moment";
  EXPECT_EQ(store->messengerGroupNamesForIdentity(buddies[0]), std::set<std::string>{"G"});
  for (size_t i = 1; i < buddies.size(); ++i)
    EXPECT_TRUE(store->messengerGroupNamesForIdentity(buddies[i]).empty())
        << buddies[i]->identifier() << "'s departure was dropped";
  EXPECT_FALSE(interrupted->hasPendingWrites());
}

TEST_F(BuddyGroupTest, SignOutEmptiesEverythingAndTheNextReadReloads) {
  auto ann = buddy("ann", 1), bob = buddy("bob", 1);
  for (const auto& b : {ann, bob}) {
    group->setAvailabilityStatusForIdentity(1, nullptr, b);
    group->setMessengerGroupNamesForIdentity(std::vector<std::string>{"G"}, b);
  }
  runWritePass(group);
  group->willRefreshBuddyList();
  group->setAvailabilityStatusForIdentity(1, nullptr, ann);
  group->didRefreshBuddyList();
  EXPECT_EQ(group->queuedDeletes(), 1u);
  fnd::NotificationCenter::defaultCenter().post(kConnectorIMKorviDisconnected);
  EXPECT_EQ(group->queuedDeletes(), 0u);
  EXPECT_EQ(group->queuedPresenceWrites(), 0u);
  EXPECT_FALSE(group->hasPendingWrites());
  // The same user's store reloads the same sections.
  EXPECT_EQ(group->visibleSectionNames(), (std::vector<std::string>{"G"}));
  EXPECT_EQ(group->countForSection(0), 2u) << "bob's delete was dropped with the queues";
  EXPECT_EQ(group->availabilityForIdentity(bob), 1);

  // The next user's first pass leaves the previous user's departed buddy alone.
  fnd::NotificationCenter::defaultCenter().post(kConnectorIMKorviDisconnected);
  VLDataCacheContacts::dispose();
  setUser("zed");
  auto zedStore = VLDataCacheContacts::defaultCache();
  zedStore->setMessengerGroupNamesForIdentity({"Z"}, bob);
  group->setAvailabilityStatusForIdentity(1, nullptr, buddy("zoe"));
  runWritePass(group);
  EXPECT_EQ(zedStore->messengerGroupNamesForIdentity(bob), (std::set<std::string>{"Z"}));
}

// The buddy list arrives and the user signs out at once, before the write
// delay has passed. What the list brought is written to that user's store
// all the same, and nothing of it to the store of whoever signs in next:
// her next sign-in, with the service not answering, lists her buddies.
TEST_F(BuddyGroupTest, ABuddyListReceivedJustBeforeASignOutIsInThatUsersStoreAtTheNextSignIn) {
  const auto bob = buddy("bob"), cy = buddy("cy");
  setUser("ann");
  group->setAvailabilityStatusForIdentity(1, nullptr, bob);
  group->setMessengerGroupNamesForIdentity(std::vector<std::string>{"Friends"}, bob);
  group->setMessengerGroupNamesForIdentity(std::vector<std::string>{"Friends", "Work"}, cy);
  ASSERT_EQ(group->queuedGroupCommands(), 2u);
  fnd::NotificationCenter::defaultCenter().post(kConnectorIMKorviDisconnected);
  VLDataCacheContacts::dispose();
  setUser("zed");
  group->waitForWritePass();
  drainMain();
  auto zedStore = VLDataCacheContacts::defaultCache();
  EXPECT_TRUE(zedStore->messengerGroupNamesForIdentity(bob).empty());
  EXPECT_TRUE(zedStore->messengerGroupNamesForIdentity(cy).empty());
  zedStore.reset();

  fnd::NotificationCenter::defaultCenter().post(kConnectorIMKorviDisconnected);
  VLDataCacheContacts::dispose();
  setUser("ann");
  auto annStore = VLDataCacheContacts::defaultCache();
  EXPECT_EQ(annStore->messengerGroupNamesForIdentity(bob), (std::set<std::string>{"Friends"}));
  EXPECT_EQ(annStore->messengerGroupNamesForIdentity(cy), (std::set<std::string>{"Friends", "Work"}));
  EXPECT_EQ(group->visibleSectionNames(), (std::vector<std::string>{"Friends", "Work"}));
  EXPECT_EQ(rawIDs(0), (std::vector<std::string>{bob->rawID(), cy->rawID()}));
}

// What a user's object-store file holds, read as another process would:
// capability bits by identifier, and the local identity of each add request.
struct ObjectStoreFile {
  std::map<std::string, int64_t> capabilities;
  std::vector<std::string> addRequestsTo;
};

ObjectStoreFile objectStoreFileOf(const std::string& user) {
  ObjectStoreFile file;
  const auto path = fnd::Paths::documents() / (user + "_mistrel.sqlite");
  if (!std::filesystem::exists(path)) return file;
  auto store = objstore::Store::open(path, base::mistrel::model());
  if (!store) return file;
  objstore::Context context(store.value());
  if (auto records = context.fetch({base::mistrel::kIdentityFeatures, {}})) {
    for (const auto& r : records.value())
      file.capabilities[r->stringValue(base::mistrel::kIdentifier).value_or("")] =
          r->integerValue(base::mistrel::kClientCapabilities).value_or(0);
  }
  if (auto records = context.fetch({base::mistrel::kAddRequest, {}})) {
    for (const auto& r : records.value()) file.addRequestsTo.push_back(r->stringValue(base::mistrel::kLocalIdentity).value_or(""));
  }
  return file;
}

// A presence thread posts a buddy's capabilities just before a sign-out and
// the write runs after it, before or after the next person signs in. Her
// capabilities and add requests go to her own file; the file of the person
// who left keeps what it held at the sign-out.
TEST_F(BuddyGroupTest, AWritePostedBeforeASignOutReachesNeitherTheNextUsersFileNorTheLeftOne) {
  auto& objects = base::VLCoreDataManager::sharedManager();
  const auto fromPresenceThread = [this](int64_t bits, const std::string& id) {
    fnd::Thread::start("presence", [&] { group->setClientCapabilityForIdentity(bits, buddy(id)); });  // joined here
  };
  // The sign-out, as the program makes it.
  const auto signOut = [&objects] {
    fnd::NotificationCenter::defaultCenter().post(kConnectorIMKorviDisconnected);
    objects.dispose();
  };
  for (bool runsAfterTheNextSignIn : {false, true}) {
    SCOPED_TRACE(runsAfterTheNextSignIn ? "runs after the next sign-in" : "runs before the next sign-in");
    objects.dispose();
    for (const char* user : {"ann", "zed"}) std::filesystem::remove(fnd::Paths::documents() / (std::string(user) + "_mistrel.sqlite"));
    setUser("ann");
    group->setClientCapabilityForIdentity(5, buddy("kept"));
    fromPresenceThread(9, "late");
    signOut();
    const ObjectStoreFile annAtSignOut = objectStoreFileOf("ann");
    EXPECT_EQ(annAtSignOut.capabilities, (std::map<std::string, int64_t>{{buddy("kept")->identifier(), 5}}));

    if (!runsAfterTheNextSignIn) drainMain();
    setUser("zed");
    KPAddRequest::addRequestFromIdentityToIdentityMessageTimestampFirstNameLastName(
        buddy("asker")->identifier(), buddy("zed")->identifier(), "hi", fnd::Date{0}, "", "");
    fromPresenceThread(7, "hers");
    drainMain();
    signOut();

    const ObjectStoreFile ann = objectStoreFileOf("ann");
    EXPECT_EQ(ann.capabilities, annAtSignOut.capabilities);
    EXPECT_EQ(ann.addRequestsTo, annAtSignOut.addRequestsTo);
    const ObjectStoreFile zed = objectStoreFileOf("zed");
    EXPECT_EQ(zed.capabilities, (std::map<std::string, int64_t>{{buddy("hers")->identifier(), 7}}));
    EXPECT_EQ(zed.addRequestsTo, std::vector<std::string>{buddy("zed")->identifier()});
  }
}

// A store is still open for whoever used it last (nobody signed in yet, or
// someone whose sign-out did not close it) when a presence thread posts the
// signed-in user's capabilities. The write closes that store and is kept in
// her file; the file left open keeps what it held.
TEST_F(BuddyGroupTest, AWriteThatFindsAnotherUsersStoreOpenIsKeptInTheSignedInUsersFile) {
  auto& objects = base::VLCoreDataManager::sharedManager();
  objects.dispose();
  const auto kept = buddy("kept"), hers = buddy("hers");
  for (const std::optional<std::string>& owner : {std::optional<std::string>(), std::optional<std::string>("ann")}) {
    const std::string left = owner.value_or("(null)");
    SCOPED_TRACE("a store left open for " + left);
    for (const std::string& user : {left, std::string("zed")})
      std::filesystem::remove(fnd::Paths::documents() / (user + "_mistrel.sqlite"));
    setUser(owner);
    objects.setClientCapabilitiesForIdentity(5, kept->identifier());
    setUser("zed");
    fnd::Thread::start("presence", [&] { group->setClientCapabilityForIdentity(7, hers); });  // joined here
    drainMain();
    fnd::NotificationCenter::defaultCenter().post(kConnectorIMKorviDisconnected);
    objects.dispose();
    EXPECT_EQ(objectStoreFileOf("zed").capabilities, (std::map<std::string, int64_t>{{hers->identifier(), 7}}));
    EXPECT_EQ(objectStoreFileOf(left).capabilities, (std::map<std::string, int64_t>{{kept->identifier(), 5}}));
  }
}

// Whether this process holds the file open (a store left open on it).
bool isOpenInThisProcess(const std::filesystem::path& file) {
  std::error_code ec;
  const auto wanted = std::filesystem::weakly_canonical(file, ec);
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code linkError;
    if (std::filesystem::read_symlink(it->path(), linkError) == wanted) return true;
  }
  return false;
}

// Starts body on a presence thread and returns once the main loop has work
// from it (its call to the main thread, not yet run) or body has returned.
// The main loop is not served meanwhile.
std::unique_ptr<fnd::Thread> startPresenceThreadUntilItWaitsForTheMainThread(std::function<void()> body) {
  struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    bool mainLoopHasWork = false;
    bool returned = false;
  };
  auto progress = std::make_shared<Progress>();
  const auto mark = [progress](bool Progress::*what) {
    {
      std::lock_guard lock(progress->mutex);
      (*progress).*what = true;
    }
    progress->changed.notify_all();
  };
  fnd::setWakeObserver(fnd::RunLoop::main(), [mark] { mark(&Progress::mainLoopHasWork); });
  auto thread = fnd::Thread::start("presence", [body = std::move(body), mark] {
    body();
    mark(&Progress::returned);
  });
  {
    std::unique_lock lock(progress->mutex);
    progress->changed.wait(lock, [&] { return progress->mainLoopHasWork || progress->returned; });
  }
  fnd::setWakeObserver(fnd::RunLoop::main(), {});
  return thread;
}

// A presence thread asks for a buddy's capabilities just before a sign-out
// and the read runs on the main thread after it, before or after the next
// person signs in. The read answers nothing and opens no store, so the file
// of the person who left stays shut, and the next person reads her own bits,
// not the ones of the person who left.
TEST_F(BuddyGroupTest, AReadAskedBeforeASignOutOpensNoStoreAndLeavesNoValueForTheNextUser) {
  auto& objects = base::VLCoreDataManager::sharedManager();
  const auto signOut = [&objects] {
    fnd::NotificationCenter::defaultCenter().post(kConnectorIMKorviDisconnected);
    objects.dispose();
  };
  const auto fileOf = [](const std::string& user) { return fnd::Paths::documents() / (user + "_mistrel.sqlite"); };
  const auto late = buddy("late");
  // A store an earlier test left open (in its own home) is closed first, so
  // the files looked at are the ones this test's users open.
  signOut();
  for (const auto& [user, bits] : {std::pair<std::string, int64_t>{"ann", 9}, {"zed", 3}}) {
    setUser(user);
    objects.setClientCapabilitiesForIdentity(bits, late->identifier());
    ASSERT_TRUE(isOpenInThisProcess(fileOf(user))) << "an open store is seen";
    signOut();
  }
  for (bool runsAfterTheNextSignIn : {false, true}) {
    SCOPED_TRACE(runsAfterTheNextSignIn ? "runs after the next sign-in" : "runs before the next sign-in");
    setUser("ann");
    int64_t asked = 0;
    auto presence = startPresenceThreadUntilItWaitsForTheMainThread([&] { asked = group->clientCapabilityForIdentity(late); });
    signOut();
    if (runsAfterTheNextSignIn) setUser("zed");
    presence->join();  // serves the read
    EXPECT_EQ(asked, -1);
    EXPECT_FALSE(isOpenInThisProcess(fileOf("ann")));

    setUser("zed");
    EXPECT_EQ(group->clientCapabilityForIdentity(late), 3);
    signOut();
  }
  EXPECT_EQ(objectStoreFileOf("ann").capabilities, (std::map<std::string, int64_t>{{late->identifier(), 9}}));
}

// A presence thread posts capability writes and asks for reads without pause
// while the main thread signs ann and zed out and in, the two threads not
// ordered against each other: under ThreadSanitizer this shows the store's
// term read on the presence thread while sign-outs end it on the main
// thread. Whatever the interleaving, each user's reads on the main thread
// answer her own bits, never a value read for the other and kept in the
// group's cache, and neither file takes the other's bits.
TEST_F(BuddyGroupTest, PresenceWritesAndReadsRunAgainstSignOutsAndSignIns) {
  auto& objects = base::VLCoreDataManager::sharedManager();
  const auto signOut = [&objects] {
    fnd::NotificationCenter::defaultCenter().post(kConnectorIMKorviDisconnected);
    objects.dispose();
  };
  const auto asked = buddy("asked"), written = buddy("written");
  const std::map<std::string, int64_t> own = {{"ann", 9}, {"zed", 3}};
  signOut();
  for (const auto& [user, bits] : own) {
    setUser(user);
    objects.setClientCapabilitiesForIdentity(bits, asked->identifier());
    signOut();
  }
  // A bounded run: the main loop serves whatever the thread has posted each
  // time it turns, so a thread that never stopped would keep it turning.
  constexpr int kPresenceRounds = 400;
  std::atomic<bool> done{false};
  auto presence = fnd::Thread::start("presence", [&] {
    for (int i = 0; i < kPresenceRounds; ++i) {
      group->setClientCapabilityForIdentity(i % 2 ? 17 : 33, written);  // a new value each time: always posted
      group->clientCapabilityForIdentity(asked);
    }
    done = true;
  });
  int rounds = 0;
  for (; !done.load() || rounds < 10; ++rounds) {
    const std::string user = rounds % 2 ? "zed" : "ann";
    setUser(user);
    // The thread's posted writes and calls run here, between the sign-in
    // and the sign-out, and the main thread's own read comes among them.
    drainMain();
    EXPECT_EQ(group->clientCapabilityForIdentity(asked), own.at(user)) << "round " << rounds;
    drainMain();
    signOut();
  }
  presence->join();
  drainMain();
  for (const auto& [user, bits] : own) {
    const auto file = objectStoreFileOf(user).capabilities;
    const auto hers = file.find(asked->identifier());
    EXPECT_TRUE(hers != file.end() && hers->second == bits) << user;
    for (const auto& [identifier, value] : file) {
      if (identifier == asked->identifier()) continue;
      EXPECT_TRUE(value == 17 || value == 33) << user << " " << identifier;
    }
  }
}

// Batches on a worker, main-thread reads and a write pass at once; run under
// ThreadSanitizer to see that the group serialises them.
TEST_F(BuddyGroupTest, BatchesReadsAndAWritePassAtOnce) {
  std::atomic<bool> done{false};
  auto worker = fnd::Thread::start("batches", [&] {
    for (int round = 0; round < 20; ++round) {
      group->setShouldNotify(false);
      for (int i = 0; i < 30; ++i) {
        auto b = buddy("b" + std::to_string(i), round % 2 ? 1 : 5);
        group->setAvailabilityStatusForIdentity(b->availability(), nullptr, b);
        group->setMessengerGroupNamesForIdentityDoSort({"G" + std::to_string(i % 4)}, b, i == 29);
      }
      group->setShouldNotify(true);
    }
    done = true;
  });
  auto writer = fnd::Thread::start("writes", [&] {
    while (!done) group->flushWritesNow();
  });
  size_t reads = 0;
  while (!done) {
    for (size_t s = 0; s < group->numberOfSections(); ++s) {
      group->nameForSection(s);
      reads += group->countForSection(s);
      group->identityForSectionIndex(s, 0);
    }
    group->availabilityForIdentity(buddy("b1"));
  }
  worker->join();
  writer->join();
  group->flushWritesNow();
  EXPECT_EQ(group->visibleSectionNames().size(), 4u);
  EXPECT_EQ(store->messengerGroupNamesForIdentity(buddy("b3")), (std::set<std::string>{"G3"}));
}

}  // namespace
}  // namespace model::testing
