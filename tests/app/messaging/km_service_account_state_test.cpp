// Reading operations against the double's account: what the client makes of
// the contact list, groups, presence, preferences and ignore list after it
// changed them, and the failures the service reports for what does not exist.
#include <gtest/gtest.h>

#include "messaging/km_service_errors.h"
#include "messaging/km_service_keys.h"
#include "support/service_fixture.h"

namespace messaging_test {
namespace {

// Each test starts with a running session, queues several operations and calls settle to wait for
// them. The account kept by the double carries over from one step to the next within a test, so
// the order of the steps matters.
class KMServiceAccount : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    startSession();
  }
  // Runs the queued operations and answers the last event (one without a
  // name or arguments when none came).
  Event settle() {
    // The event count includes earlier events unless the delegate was cleared, in which case a new
    // one is required. Otherwise the wait ends once the queue is empty. EXPECT is used because a
    // fatal ASSERT cannot appear in a function that returns a value.
    EXPECT_TRUE(waitFor([&] { return delegate_->count() > 0 && client_->queue().pending() == 0; }));
    auto events = delegate_->events();
    return events.empty() ? Event{} : events.back();
  }
};

TEST_F(KMServiceAccount, ContactsAndGroups) {
  // These four operations are queued without waiting in between. The rename must find both
  // additions done, and the list must be read after the rename, so the test relies on the queue
  // keeping their order.
  client_->addBuddyFromGroupNameMessageContactInfo(KMIdentity::initWithUid("carol"), KMIdentity::initWithUid("ann"),
                                                   "Co workers", "", fnd::Dict{{KMServiceFirstNameKey, "Carol"}});
  client_->addBuddyFromGroupNameMessageContactInfo(KMIdentity::initWithUidCloud("dan", kKMCloudAim), nullptr,
                                                   "Co workers", "", std::nullopt);
  client_->renameGroupNameTo("Co workers", "Work");
  client_->requestContactsChangedSinceFlags({}, std::nullopt, 30);
  Event contacts = settle();
  // The addition on a network other than 0 and 2 is not reported.
  EXPECT_EQ(delegate_->names(),
            (std::vector<std::string>{"DidAddBuddyFromGroupName", "DidRenameGroupTo", "DidReceiveContacts"}));
  const fnd::Value& list = contacts.arg(0);
  // Bob is already in the double's account; Carol and Dan follow in the order they were added. The
  // indexes used below depend on this order.
  ASSERT_EQ(list.size(), 3u);
  auto bob = list[0][KMServiceIdentityKey].asObjectOf<KMIdentity>();
  auto bobPresence = list[0][KMServicePresenceKey].asObjectOf<KMPresence>();
  auto dan = list[2][KMServiceIdentityKey].asObjectOf<KMIdentity>();
  ASSERT_TRUE(bob && bobPresence && dan);
  EXPECT_EQ(bob->uid(), "bob");
  EXPECT_EQ(list[0][KMServiceCapabilitiesKey], fnd::Value(kKMCapabilityVoice));
  EXPECT_EQ(bobPresence->state(), 0);
  EXPECT_EQ(list[1][KMServiceFirstNameKey], fnd::Value("Carol"));
  // Carol was added to "Co workers", so finding only "Work" shows that the rename moved her along
  // and left no trace of the old name.
  EXPECT_EQ(list[1][KMServiceGroupsKey], fnd::Value(fnd::Array{"Work"}));
  EXPECT_EQ(dan->cloud(), kKMCloudAim);

  // Clearing makes the next settle wait for a fresh event instead of being satisfied by the
  // contact list's.
  delegate_->clear();
  client_->requestGroupsFlags({}, kKMContactInfoContacts);
  Event groups = settle();
  ASSERT_EQ(groups.name, "DidReceiveGroups");
  ASSERT_EQ(groups.arg(0).size(), 2u);
  EXPECT_EQ(groups.arg(0)[0][KMServiceGroupNameKey], fnd::Value("Friends"));
  EXPECT_EQ(groups.arg(0)[1][KMServiceGroupNameKey], fnd::Value("Work"));
  // The members are Carol and Dan. Dan's addition was not reported to the delegate, but it did
  // take effect.
  EXPECT_EQ(groups.arg(0)[1][KMServiceContactsKey].size(), 2u);

  // The delegate is not cleared here, so settle depends on the queue draining, and the failure is
  // found as the last event.
  client_->requestGroupInfoFlags("Nowhere", kKMContactInfoContacts);
  Event missingGroup = settle();
  ASSERT_EQ(missingGroup.name, "DidFailReceiveGroupInfoError");
  // The error is the second argument in this failure and in the contact one below, so it is read
  // at index 1.
  auto groupError = missingGroup.object<fnd::Error>(1);
  ASSERT_TRUE(groupError);
  EXPECT_EQ(groupError->localizedDescription(), "invalid group");

  // The request comes straight after the deletion and must already see its effect: the contact
  // existed a moment ago, and now the service reports an unknown user.
  client_->deleteBuddy(KMIdentity::initWithUid("carol"));
  client_->requestContactInfoFlags(KMIdentity::initWithUid("carol"), 0);
  Event missingContact = settle();
  ASSERT_EQ(missingContact.name, "DidFailReceiveContactInfoError");
  auto contactError = missingContact.object<fnd::Error>(1);
  ASSERT_TRUE(contactError);
  EXPECT_EQ(contactError->code(), kKMServiceErrorUserDoesNotExist);
}

TEST_F(KMServiceAccount, PresencePreferencesAndIgnoreList) {
  client_->setPresence(KMPresence::initWithStateMessage(6, "call me"));
  client_->requestPresence();
  auto presence = settle().object<KMPresence>(0);
  ASSERT_TRUE(presence);
  EXPECT_TRUE(presence->isEqual(*KMPresence::initWithStateMessage(6, "call me")));

  client_->setPreferences(fnd::Dict{{KMServicePreferenceDisplayImageKey, 2}, {KMServiceFilterIMNonBuddiesKey, true}});
  client_->requestAllPreferences();
  // The number and the boolean have to come back with their own types, not as the texts used on
  // the wire.
  EXPECT_EQ(settle().arg(0),
            fnd::Value(fnd::Dict{{KMServicePreferenceDisplayImageKey, 2}, {KMServiceFilterIMNonBuddiesKey, true}}));
  // This scripted reply holds texts the client has to interpret. "custom" is read as 2, "YES" does
  // not count as true and gives false, and the key "theme" is left out. Comparing the whole
  // dictionary proves the last point.
  double_->script("GET", "/v1/preferences",
                  {200, R"({"preferences":[{"preference":{"key":"displayImage","value":"custom"}},
                              {"preference":{"key":"filterIMNonBuddies","value":"YES"}},
                              {"preference":{"key":"theme","value":"dark"}}]})"});
  client_->requestAllPreferences();
  EXPECT_EQ(settle().arg(0),
            fnd::Value(fnd::Dict{{KMServicePreferenceDisplayImageKey, 2}, {KMServiceFilterIMNonBuddiesKey, false}}));

  client_->addUsersToIgnoreListMarkAsSpim(
      {KMIdentity::initWithUid("x"), KMIdentity::initWithUidCloud("y", kKMCloudMsn)}, false);
  // Of the two ignored users only y stays, so the check covers both the removal and the network
  // stored with the remaining entry.
  client_->deleteFromIgnoreList(KMIdentity::initWithUid("x"));
  client_->requestIgnoreList();
  Event ignored = settle();
  ASSERT_EQ(ignored.arg(0).size(), 1u);
  auto y = ignored.arg(0)[0].asObjectOf<KMIdentity>();
  ASSERT_TRUE(y);
  EXPECT_EQ(y->uid(), "y");
  EXPECT_EQ(y->cloud(), kKMCloudMsn);

  // Neither entry has an id: one holds just a network, the other nothing. Both are dropped, and
  // the outcome is still the success event, with an empty list.
  double_->script("GET", "/v1/ignorelist", {200, R"({"ignoredUsers":[{"ignoredUser":{"network":"msn"}},{}]})"});
  client_->requestIgnoreList();
  Event empty = settle();
  EXPECT_EQ(empty.name, "DidReceiveIgnoreList");
  EXPECT_EQ(empty.arg(0).size(), 0u);
}

}  // namespace
}  // namespace messaging_test
