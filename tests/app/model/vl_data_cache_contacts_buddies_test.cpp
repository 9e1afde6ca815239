// The buddy list with presence, the lowest-availability rule, the bulk
// presence write, named groups, blocked identities and call records.
#include "model/vl_data_cache_contacts.h"

#include "store_test_support.h"

namespace model {
namespace {

using testing::identifiersOf;
using testing::kim;
using testing::newContact;
using testing::RawDatabase;
using testing::ContactStoreTest;

// These tests write through the store that ContactStoreTest provides, then read back through its
// other methods, or through a RawDatabase on the same file where a column or row count must be
// seen directly. The helpers build the starting state: contactFor ties an identity to a stored
// contact, presence adds availability and status for the pair, and listing flattens the grouped
// buddy list into strings, so one comparison covers content and order. Group membership, not
// presence, puts an identity in that list, so a test must set group names before it reads the
// list.
class VLDataCacheBuddiesTest : public ContactStoreTest {
 protected:

  // A stored contact holding the messenger identity.
  VLIdentityPtr contactFor(const VLIdentityPtr& identity, const char* first, const char* last) {
    // The contact is returned rather than the identity, so a call can stand directly as the
    // contact argument of a presence write. Both name keys are set even when the text is "", which
    // gives a contact that exists but counts as unnamed.
    VLIdentityPtr contact = newContact();
    store->addContactIdentityWithInformation(
        contact, fnd::Dict{{vlci_firstName, first},
                           {vlci_lastName, last},
                           {vlci_otherIdentites, valueWithIdentities({identity})}});
    return contact;
  }

  void presence(const VLIdentityPtr& identity, const VLIdentityPtr& contact, int32_t availability,
                const char* status) {
    // Availability and status are two separate writes. A test that makes just the first one gets a
    // buddy with an availability and no status message.
    store->setAvailabilityForIdentityWithContactID(availability, identity, contact);
    // The date is the same for each call, so when a test calls this twice for one identity, the
    // later write has to win without the help of a newer date.
    store->setStatusMessageWithDateForIdentityWithContactID(std::string(status), fnd::Date{1}, identity, contact);
  }

  std::vector<std::string> listing() {
    std::vector<std::string> rows;
    // The list has one entry per membership, not per person: an identity in two groups gives two
    // rows here.
    for (const VLBuddyEntry& entry : store->messengerGroupIdentities()) {
      rows.push_back(entry.groupName + "/" + entry.identity->rawID());
    }
    return rows;
  }

};

TEST_F(VLDataCacheBuddiesTest, BuddyListJoinsPresenceInDisplayOrder) {
  // First names run Bob, Cy, Dee while last names run Adams, Bee, Zed for cy, dee, bob, so the two
  // sort preferences give visibly different orders.
  VLIdentityPtr bob = kim("bob"), cy = kim("cy"), dee = kim("dee");
  presence(bob, contactFor(bob, "Bob", "Zed"), 1, "at work");
  presence(cy, contactFor(cy, "Cy", "Adams"), 3, "busy");
  store->setAvailabilityForIdentityWithContactID(1, dee, contactFor(dee, "Dee", "Bee"));  // no status row
  store->setMessengerGroupNamesForIdentity({"Friends", "work"}, bob);
  // The lower-case "friends" is a group of its own, yet its rows are expected to sort among those
  // of "Friends".
  store->setMessengerGroupNamesForList({{cy, {"friends"}}, {dee, {"Friends"}}});

  // Groups compare without regard to case, then members by first name: Bob, Cy, Dee, although cy's
  // group is spelled differently. A case-sensitive sort would not put friends/cy between the two
  // Friends rows. Bob's second membership follows under work.
  EXPECT_EQ(listing(), (std::vector<std::string>{"Friends/bob", "friends/cy", "Friends/dee", "work/bob"}));
  auto entries = store->messengerGroupIdentities();
  // Index 1 is cy in the first-name order just checked. The entries were read before the sort
  // preference changes, so the index stays right.
  EXPECT_EQ(entries[1].identity->availability(), 3);
  EXPECT_EQ(entries[1].identity->firstName(), "Cy");
  EXPECT_EQ(entries[1].identity->lastName(), "Adams");
  EXPECT_EQ(entries[1].statusMessage, "busy");

  // Ordering 1 sorts members by last name: Adams, Bee, Zed gives cy, dee, bob. The group still
  // decides first, so work/bob stays at the end.
  base::VLAppPreferences::sharedPreferences()->setContactsSortOrdering(1);
  EXPECT_EQ(listing(), (std::vector<std::string>{"friends/cy", "Friends/dee", "Friends/bob", "work/bob"}));
  // Asking for one group is exact about case: cy, who is in "friends", is left out, though the
  // full listing sorts the two spellings together.
  EXPECT_EQ(identifiersOf(store->messengerIdentitiesForGroupNamed("Friends")),
            (std::vector<std::string>{dee->identifier(), bob->identifier()}));

  // Memberships are counted, not people: three identities give 4 because bob is in both Friends
  // and work.
  EXPECT_EQ(store->numberOfBuddies(), 4);
  EXPECT_EQ(store->messengerGroupNames(), (std::set<std::string>{"Friends", "friends", "work"}));
  EXPECT_EQ(store->messengerGroupNamesForIdentity(bob), (std::set<std::string>{"Friends", "work"}));
  // This form removes one membership and must leave bob's other group alone; the call without a
  // group name, further down, removes what is left.
  store->deleteIdentityGroup(bob, "work");
  EXPECT_EQ(store->messengerGroupNamesForIdentity(bob), std::set<std::string>{"Friends"});
  store->deleteMessengerGroupNamesForIdentity(bob);
  EXPECT_TRUE(store->messengerGroupNamesForIdentity(bob).empty());
  // At this point cy and dee still have a membership each, so the zero shows that the reset clears
  // the groups of the whole store, not those of one identity.
  store->resetMessengerGroups();
  EXPECT_EQ(store->numberOfBuddies(), 0);
}

// A buddy added since the last sign-in has a membership but no presence yet:
// she is listed all the same, offline, by the names of the contact that
// holds her identity; so is one whose presence row names no contact.
TEST_F(VLDataCacheBuddiesTest, EveryMemberIsListedWithTheNamesOfHerContact) {
  VLIdentityPtr erin = kim("erin"), fay = kim("fay"), gus = kim("gus");
  // Fay gets no contact at all, which makes her the member with empty names in the expected rows.
  contactFor(erin, "Erin", "Ek");
  contactFor(gus, "Gus", "Ho");
  // The null contact gives gus a presence row without a contact. His names must then come from the
  // contact that stores his identity, while his availability still comes from the row.
  store->setAvailabilityForIdentityWithContactID(1, gus, nullptr);
  store->setMessengerGroupNamesForList({{erin, {"Friends"}}, {fay, {"Friends"}}, {gus, {"Friends"}}});

  // Gathering the fields in one struct lets a single comparison check order, names, availability
  // and the absence of a status together.
  struct Row {
    std::string id, first, last;
    int32_t availability;
    std::optional<std::string> status;
    // The defaulted comparison goes member by member, which is what the vector comparison below
    // needs.
    bool operator==(const Row&) const = default;
  };
  std::vector<Row> rows;
  for (const VLBuddyEntry& entry : store->messengerGroupIdentities()) {
    const auto& identity = *entry.identity;
    // Erin and fay have no presence row and are expected with availability 5, the same answer the
    // store gives for an unknown identity. Gus keeps the 1 that was written.
    rows.push_back({identity.rawID(), identity.firstName(), identity.lastName(), identity.availability(),
                    entry.statusMessage});
  }
  // Without names a member sorts first, as a contact without names does.
  EXPECT_EQ(rows, (std::vector<Row>{{"fay", "", "", 5, std::nullopt},
                                    {"erin", "Erin", "Ek", 5, std::nullopt},
                                    {"gus", "Gus", "Ho", 1, std::nullopt}}));
}

// The presence write gives a buddy's unnamed contact the names her buddy
// list gave, in whichever pass first finds it unnamed (fay's contact is made
// between two passes of the same rows); a contact with names of its own
// keeps them. Every row names its identity's contact.
TEST_F(VLDataCacheBuddiesTest, PresenceRowsNameOnlyAnUnnamedContact) {
  VLIdentityPtr erin = kim("erin"), bob = kim("bob"), fay = kim("fay");
  // Erin's contact is stored with empty names, so it may take names from the presence row. Bob's
  // has its own, and fay has no contact until after the first pass.
  const VLIdentityPtr erinsContact = contactFor(erin, "", "");
  const VLIdentityPtr bobsContact = contactFor(bob, "Bobby", "Lee");
  store->setMessengerGroupNamesForList({{erin, {"Friends"}}, {bob, {"Friends"}}, {fay, {"Friends"}}});
  // The row carries no contact and no status; the store has to find the contact from the identity.
  auto row = [](const VLIdentityPtr& identity, const char* first, const char* last) {
    VLDataCacheContacts::PresenceRow r;
    r.identity = identity;
    r.availability = 1;
    r.firstName = first;
    r.lastName = last;
    return r;
  };
  // Bob's row differs from his contact in the first name and has an empty last name. If it were
  // applied, "Bobby Lee" would lose both parts.
  const std::vector<VLDataCacheContacts::PresenceRow> rows{row(erin, "Erin", "Ek"), row(bob, "Bob", ""),
                                                           row(fay, "Fay", "Fo")};
  auto pass = [&] {
    // The position is local to the pass, so a second pass hands out the same three rows from the
    // start.
    size_t next = 0;
    // The store pulls rows one at a time until it receives nullopt, so the callback must end the
    // sequence itself; without that the write would have no end.
    return store->writePresenceRows([&]() -> std::optional<VLDataCacheContacts::PresenceRow> {
      return next < rows.size() ? std::optional(rows[next++]) : std::nullopt;
    });
  };
  auto names = [&] {
    std::vector<std::string> out;
    for (const VLBuddyEntry& entry : store->messengerGroupIdentities())
      out.push_back(entry.identity->rawID() + ": " + entry.identity->firstName() + " " + entry.identity->lastName());
    return out;
  };

  // The result counts the rows taken, fay's included, although no contact of hers exists yet to be
  // named.
  EXPECT_EQ(pass(), 3u);
  // Fay has neither name, so her entry is the ID and two spaces, and she sorts first. Bobby and
  // Erin follow by first name.
  EXPECT_EQ(names(), (std::vector<std::string>{"fay:  ", "bob: Bobby Lee", "erin: Erin Ek"}));
  // The rows named no contact, yet the availability can be read through the contact, so the write
  // must have linked the two.
  EXPECT_EQ(store->availabilityForContactIdentity(erinsContact), 1);
  EXPECT_EQ(store->availabilityForContactIdentity(bobsContact), 1);

  const VLIdentityPtr faysContact = contactFor(fay, "", "");
  // The presence values are the same as in the first pass. A write that skipped unchanged rows
  // entirely would leave fay's new contact without a name.
  EXPECT_EQ(pass(), 3u);
  EXPECT_EQ(names(), (std::vector<std::string>{"bob: Bobby Lee", "erin: Erin Ek", "fay: Fay Fo"}));
  EXPECT_EQ(store->availabilityForContactIdentity(faysContact), 1);
}

TEST_F(VLDataCacheBuddiesTest, RenameMovesEveryMemberOnce) {
  VLIdentityPtr bob = kim("bob"), cy = kim("cy");
  // Bob is already in the target group, so simply renaming his Old row would leave him with two
  // memberships in New.
  store->setMessengerGroupNamesForIdentity({"Old", "New"}, bob);
  store->setMessengerGroupNamesForIdentity({"Old"}, cy);
  store->renameGroupNewGroupName("Old", "New");
  EXPECT_EQ(store->messengerGroupNames(), std::set<std::string>{"New"});
  // One membership each for bob and cy: bob's Old and New have become one, where a plain rename
  // would have given 3.
  EXPECT_EQ(store->numberOfBuddies(), 2);
}

TEST_F(VLDataCacheBuddiesTest, ReadersSeeTheNewestPresenceAndMembership) {
  VLIdentityPtr bob = kim("bob");
  VLIdentityPtr contact = contactFor(bob, "Bob", "Zed");
  presence(bob, contact, 1, "first");
  // Both writes carry the same date, so "second" has to replace "first" because it was written
  // later.
  presence(bob, contact, 3, "second");
  store->setMessengerGroupNamesForIdentity({"Friends"}, bob);
  // Setting the same group again must not add a second membership; the count of 1 and the single
  // listing entry below depend on it.
  store->setMessengerGroupNamesForIdentity({"Friends"}, bob);
  EXPECT_EQ(store->availabilityForIdentity(bob), 3);
  EXPECT_EQ(store->statusMessageForIdentity(bob), "second");
  EXPECT_EQ(store->numberOfBuddies(), 1);
  auto entries = store->messengerGroupIdentities();
  // The size is asserted, not just expected, because the next lines index the first entry.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].identity->availability(), 3);
  EXPECT_EQ(entries[0].statusMessage, "second");
}

TEST_F(VLDataCacheBuddiesTest, ContactAvailabilityIsTheLowestOfItsIdentities) {
  struct Case {
    std::vector<int32_t> values;
    int32_t expected;
  };
  // The lowest value wins, as in 3 and 1 giving 1, or 2 and 6 giving 2. Alone, 6, 7 and -1 are
  // answered as 5. A contact without presence rows answers 7, which differs from the 5 given for a
  // null contact further down.
  const Case cases[] = {
      {{0, 1}, 0}, {{3, 1}, 1}, {{2, 6}, 2}, {{6}, 5}, {{7}, 5}, {{-1}, 5}, {{}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.values));
    // This contact is not added to the store, so the presence rows alone tie the identities to it.
    VLIdentityPtr contact = newContact();
    int n = 0;
    for (int32_t value : c.values) {
      // The counter makes the identities of a case distinct, i0, i1 and so on. With one shared
      // identity the second value would replace the first and there would be no lowest to find.
      store->setAvailabilityForIdentityWithContactID(value, kim(("i" + std::to_string(n++)).c_str()), contact);
    }
    EXPECT_EQ(store->availabilityForContactIdentity(contact), c.expected);
    // The next case uses i0 again, so presence from this one has to go first.
    store->resetAvailability();
  }
  EXPECT_EQ(store->availabilityForContactIdentity(nullptr), 5);
  EXPECT_EQ(store->availabilityForIdentity(kim("never")), 5);

  // Without a contact given, the identity's stored contact is looked up.
  VLIdentityPtr bob = kim("bob");
  // The contact must be stored before the availability is set, because the lookup happens during
  // that write.
  VLIdentityPtr contact = contactFor(bob, "Bob", "Zed");
  store->setAvailabilityForIdentity(2, bob);
  EXPECT_EQ(store->availabilityForContactIdentity(contact), 2);
  store->resetAvailability();
  EXPECT_EQ(store->availabilityForIdentity(bob), 5);
}

TEST_F(VLDataCacheBuddiesTest, ContactStatusIsTheNewestOfItsIdentities) {
  VLIdentityPtr contact = newContact();
  // Two identities share one contact here, so the message is chosen by date across them: 20 beats
  // 10.
  store->setStatusMessageWithDateForIdentityWithContactID(std::string("older"), fnd::Date{10}, kim("a"), contact);
  store->setStatusMessageWithDateForIdentityWithContactID(std::string("newer"), fnd::Date{20}, kim("b"), contact);
  EXPECT_EQ(store->statusMessageForContactID(contact), "newer");
  // No status is reported as an absent value, not as an empty string, for a contact and for an
  // identity alike.
  EXPECT_EQ(store->statusMessageForContactID(newContact()), std::nullopt);
  EXPECT_EQ(store->statusMessageForIdentity(kim("nobody")), std::nullopt);
}

// A buddy-list group that answers from a table.
class FakeGroupManager : public VLDataCacheMessenger {
 public:
  // Tests set this directly to choose whether the bulk write sees more work waiting.
  bool pending = true;
  bool hasPendingWrites() const override { return pending; }
  VLStatusMessagePtr statusMessageForIdentity(const VLIdentityPtr& identity) override {
    // Date 0 differs from the date in the identities' own status, so the test can tell which of
    // the two ends up in the table.
    return VLStatusMessage::initWithTextURLAndDate("status of " + identity->rawID(), std::nullopt, fnd::Date{0});
  }
  int32_t availabilityForIdentity(const VLIdentityPtr&) override { return 2; }
};

TEST_F(VLDataCacheBuddiesTest, BulkPresenceWriteStopsAtTheLimitOrWhenNothingIsPending) {
  struct Case {
    bool pending;
    size_t limit;
    size_t identities;
    size_t written;
  };
  // With nothing pending one row is still written, so the check comes after a write, not before
  // the first. A limit of 2 stops three identities at 2, a limit of 10 lets the list run out at 3,
  // and an empty list writes 0.
  const Case cases[] = {{false, 10, 3, 1}, {true, 2, 3, 2}, {true, 10, 3, 3}, {true, 10, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "pending " << c.pending << " limit " << c.limit);
    store->resetAvailability();
    // The counts below cover the whole table, and the cases reuse identifiers such as b0, so rows
    // left from an earlier case would falsify them.
    RawDatabase(store->databasePath()).exec("DELETE FROM availability; DELETE FROM status_messages;");
    std::vector<VLIdentityIMPtr> list;
    for (size_t i = 0; i < c.identities; ++i) {
      auto identity = VLIdentityKIM::identityWithIdentifier("b" + std::to_string(i));
      // The identity's own status supplies the date to be stored, while the text must come from
      // the group manager: "own" should not appear in the table.
      identity->setStatus(VLStatusMessage::initWithTextURLAndDate("own", std::nullopt, fnd::Date{77}));
      list.push_back(identity);
    }
    FakeGroupManager manager;
    manager.pending = c.pending;
    EXPECT_EQ(store->setAvailabilityAndStatusMessageForOpiListGroupManagerProcessingLimit(list, manager, c.limit),
              c.written);
    RawDatabase db(store->databasePath());
    // The manager answers 2 for everyone, so counting that value counts the rows written by this
    // call and checks the returned number against the table.
    EXPECT_EQ(db.column("SELECT COUNT(*) FROM availability WHERE availability=2"),
              std::vector<std::string>{std::to_string(c.written)});
    // The case with no identities has no list[0] to read.
    if (c.written > 0) {
      EXPECT_EQ(store->statusMessageForIdentity(list[0]), "status of b0");
      // The column is read as a floating-point number, so 77 comes back as "77.0".
      EXPECT_EQ(db.column("SELECT date FROM status_messages LIMIT 1"), std::vector<std::string>{"77.0"});
    }
  }
}

TEST_F(VLDataCacheBuddiesTest, NamedGroupsAndTheirContacts) {
  store->setGroupNames({"Family", "Work"});
  // The second call replaces the set of groups: Family stays, Work goes and Golf is new.
  store->setGroupNames({"Family", "Golf"});
  EXPECT_EQ(store->groupNames(), (std::set<std::string>{"Family", "Golf"}));

  VLIdentityPtr zed = contactFor(kim("z"), "Zed", "Ames");
  VLIdentityPtr amy = contactFor(kim("a"), "Amy", "Young");
  store->setGroupNamesForContactIdentity({"Family", "Golf"}, zed);
  store->setGroupNamesForContactIdentity({"Family"}, amy);
  // Members come in display order, Amy before Zed. After the preference changes, Ames sorts before
  // Young and the order turns round.
  EXPECT_EQ(identifiersOf(store->contactIdentitiesForGroupName("Family")),
            (std::vector<std::string>{amy->identifier(), zed->identifier()}));
  base::VLAppPreferences::sharedPreferences()->setContactsSortOrdering(1);
  EXPECT_EQ(identifiersOf(store->contactIdentitiesForGroupName("Family")),
            (std::vector<std::string>{zed->identifier(), amy->identifier()}));
  // Setting a contact's groups replaces the earlier ones, so zed leaves Family without a separate
  // removal.
  store->setGroupNamesForContactIdentity({"Golf"}, zed);
  EXPECT_EQ(store->groupNamesForContactIdentity(zed), std::set<std::string>{"Golf"});
  EXPECT_EQ(identifiersOf(store->contactIdentitiesForGroupName("Family")),
            std::vector<std::string>{amy->identifier()});
}

TEST_F(VLDataCacheBuddiesTest, BlockedIdentities) {
  VLIdentityPtr bob = kim("bob"), cy = kim("cy");
  store->blockIdentity(bob);
  // Blocking twice must leave one entry in the list, and a single unblock below must be enough to
  // lift it.
  store->blockIdentity(bob);
  store->blockIdentity(cy);
  // A row whose class names no identity class.
  VLIdentityPtr ghost = kim("ghost");
  // The row is written by SQL so that it can carry a class name the list cannot turn into an
  // identity.
  RawDatabase(store->databasePath())
      .exec("INSERT INTO blocked_identities (identifier, classname) VALUES ('" + ghost->identifier() +
            "', 'VLIdentityGhost')");
  EXPECT_EQ(identifiersOf(store->blockedIdentities()), (std::vector<std::string>{bob->identifier(), cy->identifier()}));
  // The ghost is missing from the list but still counts as blocked, so the check must not depend
  // on that list.
  EXPECT_TRUE(store->isIdentityBlocked(ghost));
  store->unblockIdentity(bob);
  EXPECT_FALSE(store->isIdentityBlocked(bob));
  EXPECT_TRUE(store->isIdentityBlocked(cy));
  store->unblockAllIdentities();
  EXPECT_TRUE(store->blockedIdentities().empty());
}

TEST_F(VLDataCacheBuddiesTest, CallRecordsAreKept) {
  // The second record has a whole-number time and no duration, so both number columns are tested
  // with and without a fraction.
  store->addCallRecords({{"ann", "bob", 1700000000.5, 62.25, 1, 3}, {"bob", "+14155550100", 1700000100, 0, 0, 2}});
  RawDatabase db(store->databasePath());
  // Time and duration come back as floating-point text, 1700000100.0 and 0.0, while type and event
  // stay whole numbers. Ordering by rowid checks that records keep the order they were given in.
  EXPECT_EQ(db.column("SELECT caller || '>' || receiver || ' ' || time || ' ' || duration || ' ' || call_type || ' ' ||"
                      " call_event FROM call_records ORDER BY rowid"),
            (std::vector<std::string>{"ann>bob 1700000000.5 62.25 1 3", "bob>+14155550100 1700000100.0 0.0 0 2"}));
}

}  // namespace
}  // namespace model
