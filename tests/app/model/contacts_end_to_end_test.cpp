// The buddy list as the messaging backend delivers it: from a worker thread,
// through the contact controller into the buddy-list group and the store.
#include <gtest/gtest.h>

#include "contacts_test_support.h"
#include "fnd/thread.h"

namespace model::testing {
namespace {

// Drives one buddy list from a worker thread through the contact controller into the messenger
// group and the store, in a single test whose steps build on each other. A batch is handed over on
// a thread that is joined, and then the main loop runs until one more presence notification has
// been counted. Memberships and availabilities are looked up in the store only after runWritePass,
// because writing waits for a delay on the manual clock. The totals in a step depend on the steps
// before it, so a new step can shift later numbers.
class ContactsEndToEndTest : public ContactsTest {
 protected:
  // The index decides everything: multiples of three get availability 5 and the others 1, and the
  // group is the index modulo 4. So buddy3 has 5, and buddy5 has 1 and sits in Group1. Indexes in
  // `left` are skipped without renumbering the rest, which makes a second list a true refresh of
  // the first.
  static VLPresenceBatch buddyList(int count, const std::set<int>& left = {}) {
    VLPresenceBatch batch;
    for (int i = 0; i < count; ++i) {
      if (left.count(i)) continue;
      auto b = buddy("buddy" + std::to_string(i), i % 3 ? 1 : 5, "First" + std::to_string(i), "Last");
      fnd::Dict value{{vlci_labels, fnd::Array{"Group" + std::to_string(i % 4)}}, {vlci_clientCapabilities, 0x8000}};
      batch.emplace_back(b, value);
    }
    return batch;
  }
  void deliverFromWorker(VLPresenceBatch batch) {
    // Taken before the worker starts; read later, it could already include the notification that
    // the wait below looks for.
    int before = notes->count(kVLContactPresenceValuesChangedNotification);
    auto controller = VLContactController::sharedController();
    auto worker = fnd::Thread::start("backend", [controller, batch] { controller->processPresenceAndGroupsForIdentities(batch); });
    worker->join();
    fnd::RunLoop::main().runUntil(
        [&] { return notes->count(kVLContactPresenceValuesChangedNotification) > before; }, fnd::Ms(5000));
  }
};

TEST_F(ContactsEndToEndTest, BuddyListPresenceRefreshSignOutRequestAndMerge) {
  auto controller = VLContactController::sharedController();
  auto group = VLGroupController::korviMessengerGroup();
  deliverFromWorker(buddyList(50));
  EXPECT_EQ(notes->offMainCount(kVLContactPresenceValuesChangedNotification), 0);
  EXPECT_EQ(group->visibleSectionNames(), (std::vector<std::string>{"Group0", "Group1", "Group2", "Group3"}));
  size_t rows = 0;
  for (size_t s = 0; s < group->numberOfSections(); ++s) {
    for (size_t r = 0; r < group->countForSection(s); ++r) {
      ASSERT_TRUE(group->contactForSectionIndexForce(s, r, true)) << s << "/" << r;
      ++rows;
    }
  }
  // Groups 0 and 1 hold 13 buddies each and groups 2 and 3 hold 12 each, 50 in all.
  EXPECT_EQ(rows, 50u);
  EXPECT_EQ(store->numberOfContactIdentities(), 50);
  EXPECT_TRUE(controller->identitySupportsInteraction(buddy("buddy7"), kVLInteractionFileTransfer));
  runWritePass(group);
  EXPECT_EQ(store->numberOfBuddies(), 50);
  EXPECT_EQ(store->availabilityForIdentity(buddy("buddy3")), 5);
  EXPECT_EQ(store->messengerGroupNamesForIdentity(buddy("buddy5")), (std::set<std::string>{"Group1"}));

  // Eight presence updates: announced once per batch, written next pass.
  VLPresenceBatch updates;
  for (int i = 0; i < 8; ++i) updates.emplace_back(buddy("buddy" + std::to_string(i), 3), fnd::Dict{});
  deliverFromWorker(updates);
  // buddy0 came with availability 5. The controller answers 3 right after the delivery, while the
  // store is asked only after the next pass.
  EXPECT_EQ(controller->availabilityForIdentity(buddy("buddy0")), 3);
  runWritePass(group);
  EXPECT_EQ(store->availabilityForIdentity(buddy("buddy0")), 3);

  // A refresh without two buddies drops their memberships at the next pass.
  deliverFromWorker(buddyList(50, {10, 11}));
  runWritePass(group);
  EXPECT_TRUE(store->messengerGroupNamesForIdentity(buddy("buddy10")).empty());
  EXPECT_EQ(store->numberOfBuddies(), 48);

  // Sign-out and reload: the same sections from the store.
  std::vector<std::string> sections = group->visibleSectionNames();
  // Both values are read before the disconnect is posted, as they are what the reloaded list is
  // compared with.
  size_t shown = group->countForSection(0);
  fnd::NotificationCenter::defaultCenter().post(kConnectorIMKorviDisconnected);
  EXPECT_EQ(group->visibleSectionNames(), sections);
  EXPECT_EQ(group->countForSection(0), shown);

  // A buddy-request answer and a merge reach the store.
  auto newcomer = buddy("newcomer", 1, "Nina");
  controller->handleAddBuddyRequest(newcomer, buddy("me"), {}, 1, false);
  runWritePass(group);
  // The call names no group, yet the newcomer lands in Group0, the first section shown.
  EXPECT_EQ(store->messengerGroupNamesForIdentity(newcomer), (std::set<std::string>{"Group0"}));
  auto kept = controller->coalescedContactWithIdentity(buddy("buddy1"));
  auto other = controller->coalescedContactWithIdentity(buddy("buddy2"));
  controller->mergedContactWithOtherContact(kept, other, {});
  EXPECT_TRUE(store->contactIdentityForIdentity(buddy("buddy2"))->isEqual(*kept->identity()));
  // The two buddies dropped by the refresh still have their contact identities: 50, plus the
  // newcomer, less the contact merged away, is 50 again.
  EXPECT_EQ(store->numberOfContactIdentities(), 50);
}

}  // namespace
}  // namespace model::testing
