// The per-user object store: file per user, capability rules, add requests,
// clearing, and a store file that cannot be opened.
#include "base/core_data_manager.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fnd/clock.h"
#include "fnd/paths.h"
#include "base/mistrel_model.h"
#include "base/user_name_source.h"

namespace base {
namespace {

namespace fs = std::filesystem;

// Takes the shared manager of a per-user object store through its life: the file is opened on
// first use under the signed-in name, changed through a context, saved, and closed by dispose().
// The manager outlives each test, so SetUp closes it and removes the old store files before naming
// alice. signIn() decides which file the next use belongs to. recordsIn() opens a file separately,
// which tells saved records from those that exist only in the manager's context.
class CoreDataManagerTest : public ::testing::Test {
 protected:
  // The manager is closed before the files are removed, because dispose() saves and has to be done
  // with its file by then. Only names containing the store suffix are deleted, so other documents
  // stay.
  void SetUp() override {
    manager().dispose();
    for (const auto& entry : fs::directory_iterator(fnd::Paths::documents())) {
      if (entry.path().string().find("_mistrel.sqlite") != std::string::npos) fs::remove(entry.path());
    }
    signIn("alice");
  }
  // The store is closed while the name source still answers; the source goes afterwards because it
  // captures this fixture.
  void TearDown() override {
    manager().dispose();
    setUserNameSource(nullptr);
  }

  static VLCoreDataManager& manager() { return VLCoreDataManager::sharedManager(); }
  void signIn(std::optional<std::string> name) {
    user_ = std::move(name);
    setUserNameSource([this] { return user_; });
  }
  static fs::path storeOf(const std::string& user) {
    return fnd::Paths::documents() / (user + "_mistrel.sqlite");
  }
  // Reads a store file directly, as another process would.
  static size_t recordsIn(const fs::path& file, const char* entity) {
    auto store = objstore::Store::open(file, mistrel::model());
    // A file that does not open counts as 0 records, the same as an empty one.
    if (!store) return 0;
    objstore::Context context(store.value());
    auto all = context.fetch({entity, {}});
    return all ? all.value().size() : 0;
  }

  std::optional<std::string> user_;
};

TEST_F(CoreDataManagerTest, StoreFileIsNamedAfterTheSignedInUser) {
  EXPECT_EQ(manager().databaseFileName(), "alice_mistrel.sqlite");
  EXPECT_EQ(manager().userName(), "alice");
  EXPECT_EQ(VLCoreDataManager::applicationDocumentsDirectory(), fnd::Paths::documents());
  EXPECT_FALSE(fs::exists(storeOf("alice")));  // nothing opens before first use
  manager().clientCapabilitiesForIdentity("korvi:bob ;korvi");
  EXPECT_TRUE(fs::exists(storeOf("alice")));
  // The name is worked out from the current user on each call, so it changes although alice's
  // store is still open.
  signIn(std::nullopt);
  EXPECT_EQ(manager().databaseFileName(), "(null)_mistrel.sqlite");
}

TEST_F(CoreDataManagerTest, CapabilityRecordsFollowTheBitsRules) {
  const std::string bob = "korvi:bob ;korvi", carol = "korvi:carol ;korvi";
  EXPECT_EQ(manager().clientCapabilitiesForIdentity(bob), -1);  // never seen

  manager().setClientCapabilitiesForIdentity(0, bob);  // 0 and -1 create nothing
  manager().setClientCapabilitiesForIdentity(-1, bob);
  EXPECT_TRUE(manager().clientCapabilities().empty());
  // Checks the context as well as the result, since an insert followed by a delete could also
  // leave the list empty.
  EXPECT_FALSE(manager().managedObjectContext()->hasChanges());

  manager().setClientCapabilitiesForIdentity(5, bob);
  EXPECT_EQ(manager().clientCapabilitiesForIdentity(bob), 5);
  manager().setClientCapabilitiesForIdentity(7, bob);  // updates the one record
  EXPECT_EQ(manager().clientCapabilitiesForIdentity(bob), 7);
  EXPECT_EQ(manager().clientCapabilities().size(), 1u);
  manager().setClientCapabilitiesForIdentity(3, carol);
  manager().saveChanges();
  // Counted from the file, so this shows that saveChanges() wrote both records, bob's and carol's.
  EXPECT_EQ(recordsIn(storeOf("alice"), mistrel::kIdentityFeatures), 2u);

  manager().setClientCapabilitiesForIdentity(0, bob);  // 5-then-0 leaves no record
  EXPECT_EQ(manager().clientCapabilitiesForIdentity(bob), -1);
  manager().setClientCapabilitiesForIdentity(-1, carol);
  manager().dispose();  // saves
  EXPECT_EQ(recordsIn(storeOf("alice"), mistrel::kIdentityFeatures), 0u);
  // Asking after dispose() opens the store again, and the deletion is still in effect.
  EXPECT_EQ(manager().clientCapabilitiesForIdentity(bob), -1);
}

TEST_F(CoreDataManagerTest, SeveralRecordsForOneIdentityAnswerMinusOneAndAreLeftAlone) {
  const std::string bob = "korvi:bob ;korvi";
  // Duplicates are made through the context because the manager's setter updates an existing
  // record and would not create a second one.
  auto context = manager().managedObjectContext();
  for (int64_t bits : {1, 2}) {
    auto record = context->insertNewObject(mistrel::kIdentityFeatures);
    record->setValue(mistrel::kIdentifier, bob);
    record->setValue(mistrel::kClientCapabilities, bits);
  }
  // Saved first so that the context is unchanged; hasChanges() below then speaks only for the two
  // setter calls.
  manager().saveChanges();
  EXPECT_EQ(manager().clientCapabilitiesForIdentity(bob), -1);
  // Neither an update nor a removal picks one of the duplicates: 9 is not written and 0 deletes
  // nothing.
  manager().setClientCapabilitiesForIdentity(9, bob);
  manager().setClientCapabilitiesForIdentity(0, bob);
  EXPECT_FALSE(context->hasChanges());
  EXPECT_EQ(manager().clientCapabilities().size(), 2u);
}

TEST_F(CoreDataManagerTest, AddRequestsAreInsertedFetchedAndRemovedByBothIdentities) {
  // Fixes the time given to new requests: 1700000000 seconds after 1970 is 721692800 after 2001,
  // the form in which it is stored.
  fnd::ManualClock clock(1'000'000, 1'700'000'000.0);
  const std::string me = "korvi:alice ;korvi", alt = "korvi:alice2 ;korvi", bob = "korvi:bob ;korvi";
  auto first = manager().addRequestFromIdentityToIdentity(bob, me);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->stringValue(mistrel::kRemoteIdentity), bob);
  EXPECT_EQ(first->stringValue(mistrel::kLocalIdentity), me);
  EXPECT_EQ(first->realValue(mistrel::kTimestamp), 1'700'000'000.0 - fnd::kSecondsFrom1970To2001);
  // The returned record belongs to the manager's context, so changes made to it here are saved
  // with it and are found again after the reopening.
  first->setValue(mistrel::kMessage, std::string("add me"));
  first->setValue(mistrel::kFirstName, std::string("Bob"));
  first->setValue(mistrel::kLastName, std::string("Builder"));
  first->setValue(mistrel::kTimestamp, 123.0);  // the request's own time
  manager().addRequestFromIdentityToIdentity(bob, me);  // a duplicate is not looked for
  manager().addRequestFromIdentityToIdentity(bob, alt);

  auto all = manager().allAddRequests();
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 3u);  // unsaved ones included
  manager().saveChanges();
  manager().dispose();

  all = manager().allAddRequests();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0]->stringValue(mistrel::kMessage), "add me");
  EXPECT_EQ((*all)[0]->stringValue(mistrel::kLastName), "Builder");
  EXPECT_EQ((*all)[0]->realValue(mistrel::kTimestamp), 123.0);

  // Both identities must match: two of the three requests go, and the one from bob to the other
  // local identity stays.
  manager().removeAddRequestFromIdentityToIdentity(bob, me);  // both copies
  all = manager().allAddRequests();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0]->stringValue(mistrel::kLocalIdentity), alt);

  // The class operation removes the rest and saves without a dispose.
  VLCoreDataManager::sharedRemoveAllAddRequests();
  // Read from the file while the manager is still open, so the removal must have been saved by the
  // call itself.
  EXPECT_EQ(recordsIn(storeOf("alice"), mistrel::kAddRequest), 0u);
  EXPECT_FALSE(manager().managedObjectContext()->hasChanges());
}

TEST_F(CoreDataManagerTest, ClearDataBeforeUseOpensNothing) {
  manager().clearData();
  EXPECT_FALSE(fs::exists(storeOf("alice")));
}

TEST_F(CoreDataManagerTest, ClearDataDeletesEveryRecordAndSaves) {
  manager().setClientCapabilitiesForIdentity(5, "korvi:bob ;korvi");
  manager().addRequestFromIdentityToIdentity("korvi:bob ;korvi", "korvi:alice ;korvi");
  manager().saveChanges();
  // Left unsaved so that clearing has to cover records that exist only in the context as well as
  // those in the file.
  manager().addRequestFromIdentityToIdentity("korvi:eve ;korvi", "korvi:alice ;korvi");  // unsaved
  manager().clearData();
  EXPECT_EQ(recordsIn(storeOf("alice"), mistrel::kIdentityFeatures), 0u);
  EXPECT_EQ(recordsIn(storeOf("alice"), mistrel::kAddRequest), 0u);
  EXPECT_EQ(manager().clientCapabilitiesForIdentity("korvi:bob ;korvi"), -1);
  auto all = manager().allAddRequests();
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty());
}

TEST_F(CoreDataManagerTest, AnotherUserAfterDisposeGetsASeparateStore) {
  const std::string peer = "korvi:peer ;korvi";
  manager().setClientCapabilitiesForIdentity(5, peer);
  manager().addRequestFromIdentityToIdentity(peer, "korvi:alice ;korvi");
  // Closes alice's store, and saves it, before the name changes; her records are looked up again
  // at the end.
  manager().dispose();

  signIn("bob");
  EXPECT_EQ(manager().clientCapabilitiesForIdentity(peer), -1);
  EXPECT_TRUE(manager().allAddRequests()->empty());
  manager().setClientCapabilitiesForIdentity(9, peer);
  manager().dispose();
  EXPECT_TRUE(fs::exists(storeOf("bob")));

  signIn("alice");
  EXPECT_EQ(manager().clientCapabilitiesForIdentity(peer), 5);
  EXPECT_EQ(manager().allAddRequests()->size(), 1u);
}

// A use after a sign-out reopens the store of the one who left, whose name is
// still the signed-in one; the next person's first use saves and closes it,
// ending its term, and opens her own.
TEST_F(CoreDataManagerTest, AStoreLeftOpenForThePreviousUserIsClosedAtTheNextUsersFirstUse) {
  const std::string peer = "korvi:peer ;korvi";
  manager().dispose();  // the sign-out
  manager().addRequestFromIdentityToIdentity(peer, "korvi:alice ;korvi");  // late, not saved
  // Taken while alice's store is open, it ties a later call to that opening of the store.
  const VLCoreDataManager::Term aliceTerm = manager().term();

  signIn("bob");
  EXPECT_EQ(manager().clientCapabilitiesForIdentity(peer), -1);
  EXPECT_TRUE(manager().allAddRequests()->empty());
  manager().setClientCapabilitiesForIdentity(9, peer);
  manager().setClientCapabilitiesForIdentity(4, "korvi:other ;korvi", aliceTerm);  // posted for alice: dropped
  manager().addRequestFromIdentityToIdentity(peer, "korvi:bob ;korvi");
  manager().dispose();

  // The late request was never saved explicitly, so finding it here shows that bob's first use
  // saved alice's store before closing it.
  EXPECT_EQ(recordsIn(storeOf("alice"), mistrel::kAddRequest), 1u);
  EXPECT_EQ(recordsIn(storeOf("alice"), mistrel::kIdentityFeatures), 0u);
  EXPECT_EQ(recordsIn(storeOf("bob"), mistrel::kAddRequest), 1u);
  // Only the 9 for the peer was kept; had the call with alice's term been accepted, there would be
  // 2.
  EXPECT_EQ(recordsIn(storeOf("bob"), mistrel::kIdentityFeatures), 1u);
}

// A file that is not a store is left as it is; the manager answers as for an
// empty store until dispose(), then tries again.
TEST_F(CoreDataManagerTest, UnreadableStoreFileLeavesTheManagerWithoutAStore) {
  const std::string junk(2048, 'j');
  // The temporary stream closes at the end of this statement, so all 2048 bytes are on disk before
  // the manager first tries to open the file.
  std::ofstream(storeOf("alice"), std::ios::binary) << junk;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(manager().clientCapabilitiesForIdentity("korvi:bob ;korvi"), -1);
  manager().setClientCapabilitiesForIdentity(5, "korvi:bob ;korvi");
  EXPECT_EQ(manager().addRequestFromIdentityToIdentity("a", "b"), nullptr);
  // No list at all, unlike the empty list that a working store without requests returns.
  EXPECT_FALSE(manager().allAddRequests());
  manager().removeAddRequestFromIdentityToIdentity("a", "b");
  manager().removeAllAddRequests();
  manager().clearData();
  manager().saveChanges();
  std::string console = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(console.find("Unresolved error"), 0u);
  EXPECT_EQ(console.find("Unresolved error", 1), std::string::npos);  // reported once
  // The size is unchanged after every kind of call, so none of them replaced or extended the file.
  EXPECT_EQ(fs::file_size(storeOf("alice")), junk.size());
  signIn("bob");  // the next person gets her own store
  manager().setClientCapabilitiesForIdentity(5, "korvi:bob ;korvi");
  EXPECT_EQ(manager().clientCapabilitiesForIdentity("korvi:bob ;korvi"), 5);
  signIn("alice");

  manager().dispose();
  // The bad file is removed only after dispose(), so the next use makes a new attempt and creates
  // a fresh store.
  fs::remove(storeOf("alice"));
  manager().setClientCapabilitiesForIdentity(5, "korvi:bob ;korvi");
  EXPECT_EQ(manager().clientCapabilitiesForIdentity("korvi:bob ;korvi"), 5);
}

}  // namespace
}  // namespace base
