// The contact store's contacts, identities, favourites and lookups, and the
// rule that every value is bound: quotes, "%", "_" and non-ASCII text
// round-trip unchanged.
#include "model/vl_data_cache_contacts.h"

#include <algorithm>
#include <thread>

#include "store_test_support.h"

namespace model {
namespace {

using testing::email;
using testing::identifiersOf;
using testing::kim;
using testing::msn;
using testing::newContact;
using testing::phone;
using testing::RawDatabase;
using testing::ContactStoreTest;

// Tests that store contacts through dictionaries and read them back by contact, by identity or by
// a set of identities. information builds the usual dictionary, with fixed display name and
// titles, so a test varies just the identities, group labels and names. Rows the store's own
// methods would not produce are inserted through RawDatabase, which works on the same file, and
// the last test adds a second thread and a second user's store.
class VLDataCacheContactsTest : public ContactStoreTest {
 protected:

  fnd::Dict information(std::vector<VLIdentityPtr> identities, std::vector<std::string> labels = {},
                        const char* first = "Ann", const char* last = "Lee") {
    fnd::Array groups;
    for (auto& label : labels) groups.emplace_back(label);
    // The identity and label entries are present even when their lists are empty, so the default
    // call describes a named contact with no identities and no groups.
    return fnd::Dict{{vlci_firstName, first},
                     {vlci_lastName, last},
                     {vlci_displayName, "Annie"},
                     {vlci_CorpTitle, "Pilot"},
                     {vlci_CompanyTitle, "Air"},
                     {vlci_otherIdentites, valueWithIdentities(identities)},
                     {vlci_labels, fnd::Value(std::move(groups))}};
  }

};

TEST_F(VLDataCacheContactsTest, ContactRoundTripsWithIdentitiesAndGroups) {
  VLIdentityPtr contact = newContact();
  VLIdentityPtr work = email("ann@work.example");
  // The label is set before the contact is stored, since it is saved along with the identity.
  work->setLabel("work");
  store->addContactIdentityWithInformation(contact, information({kim("ann"), work, phone("4155550100")}, {"Family"}));

  // The second argument asks for titles and identities as well as names; the call without it,
  // further down, returns neither.
  auto info = store->cachedContactInformationForContactIdentity(contact, true);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->get(vlci_displayName), fnd::Value("Annie"));
  EXPECT_EQ(info->get(vlci_lastName), fnd::Value("Lee"));
  EXPECT_EQ(info->get(vlci_CorpTitle), fnd::Value("Pilot"));
  EXPECT_EQ(info->get(vlci_CompanyTitle), fnd::Value("Air"));
  std::vector<VLIdentityPtr> identities = identitiesInValue(info->get(vlci_otherIdentites));
  ASSERT_EQ(identities.size(), 3u);
  for (const VLIdentityPtr& identity : identities) {
    if (identity->identifier() == work->identifier()) {
      EXPECT_EQ(identity->label(), "work");
    }
    // The three identities are of different kinds, and each must lead back to the same contact.
    EXPECT_EQ(store->contactIdentityForIdentity(identity)->identifier(), contact->identifier());
  }
  EXPECT_EQ(store->groupNamesForContactIdentity(contact), std::set<std::string>{"Family"});
  // Without identities asked for: names only.
  auto names = store->cachedContactInformationForContactIdentity(contact);
  EXPECT_FALSE(names->contains(vlci_CorpTitle));
  EXPECT_FALSE(names->contains(vlci_otherIdentites));
  // This is a new object with the same identifier, so the lookup goes by value and not by the
  // object that was stored.
  EXPECT_EQ(store->contactInformationForIdentity(kim("ann"))->get(vlci_firstName), fnd::Value("Ann"));

  // Update: names replaced (an absent one becomes empty), identities kept and
  // updated, groups replaced.
  VLIdentityPtr relabelled = kim("ann");
  relabelled->setLabel("work");
  // The dictionary has one identity and no last name. Names and groups are replaced as a whole,
  // but identities are merged, so the two not mentioned remain.
  store->updateContactIdentityWithInformation(
      contact, fnd::Dict{{vlci_firstName, "Anne"},
                         {vlci_otherIdentites, valueWithIdentities({relabelled})},
                         {vlci_labels, fnd::Value(fnd::Array{fnd::Value("Friends")})}});
  info = store->cachedContactInformationForContactIdentity(contact, true);
  EXPECT_EQ(info->get(vlci_firstName), fnd::Value("Anne"));
  // A cleared name is left out of the answer, so callers see a missing key and not an empty
  // string.
  EXPECT_FALSE(info->contains(vlci_lastName));
  EXPECT_EQ(store->identitiesForContactIdentity(contact).size(), 3u);
  // The label given with the update reached the stored row, so an identity already present is
  // updated and not skipped.
  EXPECT_EQ(store->identityOfClassForContactID("VLIdentityKIM", contact)->label(), "work");
  EXPECT_EQ(store->groupNamesForContactIdentity(contact), std::set<std::string>{"Friends"});
}

TEST_F(VLDataCacheContactsTest, EmptyOrUnknownContactsWriteAndAnswerNothing) {
  VLIdentityPtr contact = newContact();
  // An empty dictionary creates no contact row, so the identifier stays unknown to the lookups
  // that follow.
  store->addContactIdentityWithInformation(contact, fnd::Dict{});
  EXPECT_EQ(store->numberOfContactIdentities(), 0);
  EXPECT_FALSE(store->cachedContactInformationForContactIdentity(contact, true));
  EXPECT_FALSE(store->cachedContactInformationForContactIdentity(nullptr));
  EXPECT_EQ(store->contactIdentityForIdentity(nullptr), nullptr);
  // The dictionary has names but an empty identity list. Names play no part in this lookup, so
  // there is nothing to match.
  EXPECT_EQ(store->contactIdentityForUniqueIdentifiersFromDictionary(information({})), nullptr);
}

TEST_F(VLDataCacheContactsTest, ValuesWithQuotesWildcardsAndNonAsciiRoundTripUnchanged) {
  // Each text would change a statement or a pattern if it were pasted into SQL: quotes end a
  // literal, "%" and "_" are LIKE wildcards, and one entry is a complete statement of its own.
  const char* texts[] = {"O'Brien", "say \"hi\"", "100%", "snake_case", "Zoë 日本語 🙂", "'); DROP TABLE contacts; --",
                         "back\\slash"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    VLIdentityPtr contact = newContact();
    VLIdentityPtr identity = kim(text);
    identity->setLabel(text);
    // The same text serves as identifier, label, group, first name and last name, so one pass
    // sends it through several tables and columns.
    store->addContactIdentityWithInformation(contact, information({identity}, {text}, text, text));
    auto info = store->cachedContactInformationForContactIdentity(contact, true);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->get(vlci_firstName), fnd::Value(text));
    EXPECT_EQ(store->groupNamesForContactIdentity(contact), std::set<std::string>{text});
    EXPECT_EQ(store->contactIdentityForIdentity(identity)->identifier(), contact->identifier());
    identity->setIsFavorite(true);
    // Marking the identity as favourite writes the text once more, and the label read back
    // afterwards must still be unchanged.
    store->updateIdentity(identity);
    EXPECT_EQ(store->identityOfClassForContactID("VLIdentityKIM", contact)->label(), text);

    store->setMessengerGroupNamesForIdentity({text}, identity);
    EXPECT_EQ(store->messengerGroupNamesForIdentity(identity), std::set<std::string>{text});
    store->setStatusMessageWithDateForIdentityWithContactID(std::string(text), fnd::Date{1}, identity, contact);
    EXPECT_EQ(store->statusMessageForIdentity(identity), text);
    store->blockIdentity(identity);
    EXPECT_TRUE(store->isIdentityBlocked(identity));
    EXPECT_EQ(store->contactIdentitiesForGroupName(text).size(), 1u);

    // Searches take the text literally: "%" and "_" are no wildcards.
    auto found = store->identitiesForDisplayNameSearchStringLimit(text, 0);
    // Contacts from earlier passes are still stored, so a single hit means the text found its own
    // contact and no other.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front()->identifier(), contact->identifier());
  }
  // The count equals the number of texts, which also shows that the entry with the DROP statement
  // left the table in place.
  EXPECT_EQ(store->numberOfContactIdentities(), static_cast<int64_t>(std::size(texts)));
  // As a wildcard, "_" would match any name with at least one character. Taken literally it
  // matches none, because no stored name starts with it.
  EXPECT_TRUE(store->identitiesForDisplayNameSearchStringLimit("_", 0).empty());
  EXPECT_EQ(store->identitiesForDisplayNameSearchStringLimit("snake_", 0).size(), 1u);
}

TEST_F(VLDataCacheContactsTest, LookupByIdentityIsExactAndContactIdentitiesAnswerThemselves) {
  VLIdentityPtr contact = newContact();
  store->addContactIdentityWithInformation(contact, information({kim("ann")}));
  auto itself = store->contactIdentityForIdentity(contact);
  // A contact identity is answered with the very object passed in, so the pointers are compared
  // and not just the identifiers.
  EXPECT_EQ(itself.get(), contact.get());
  // The same messenger name in capitals is a different identifier and must not find ann's contact.
  VLIdentityPtr otherCase = VLIdentityKIM::identityWithRawIdentifier("kmsgr:ANN ;korvi");
  ASSERT_TRUE(otherCase);
  EXPECT_EQ(store->contactIdentityForIdentity(otherCase), nullptr);
}

TEST_F(VLDataCacheContactsTest, MatchOnAnyOfASetFollowsTheTableOrder) {
  VLIdentityPtr byEmail = newContact();
  VLIdentityPtr byMessenger = newContact();
  store->addContactIdentityWithInformation(byEmail, information({email("o'hara@example.org")}));
  store->addContactIdentityWithInformation(byMessenger, information({kim("o'hara")}));

  // The email address comes first in the set and its contact was stored first, yet the messenger
  // match wins, because the messenger table is searched earlier.
  auto match = store->contactIdentityForUniqueIdentitiesFromSetMatchedOnIdentity(
      {email("o'hara@example.org"), kim("o'hara")});
  ASSERT_TRUE(match.contact);
  EXPECT_EQ(match.contact->identifier(), byMessenger->identifier());
  EXPECT_EQ(match.matchedIdentity->identifier(), kim("o'hara")->identifier());

  match = store->contactIdentityForUniqueIdentitiesFromSetMatchedOnIdentity({email("o'hara@example.org")});
  EXPECT_EQ(match.contact->identifier(), byEmail->identifier());
  // An empty set gives a result without a contact, so callers must test the contact before using
  // it.
  EXPECT_FALSE(store->contactIdentityForUniqueIdentitiesFromSetMatchedOnIdentity({}).contact);

  // Address parts never match; a set larger than one statement's limits still works.
  VLIdentityPtr street = newContact();
  store->addContactIdentityWithInformation(street, information({}));
  // The address row is linked to a real contact through that contact's rowid, so a plain
  // identifier search would find it. The class name is what must keep it from matching.
  RawDatabase(store->databasePath())
      .exec("INSERT INTO identities (identifier, label, masterrowid, classname) SELECT 'none:Main St', '', rowid,"
            " 'VLIdentityStreet1' FROM contacts WHERE identifier='" + street->identifier() + "'");
  std::vector<VLIdentityPtr> many;
  // These identifiers are unknown to the store and serve to make the set too large for one
  // statement.
  for (int i = 0; i < 1200; ++i) many.push_back(kim(("x" + std::to_string(i)).c_str()));
  many.push_back(VLIdentity::identityWithRawIdentifier("none:Main St"));
  EXPECT_FALSE(store->contactIdentityForUniqueIdentitiesFromSetMatchedOnIdentity(many).contact);
  // The one real match is the last of 1202 entries, so a search that works in portions has to
  // reach the final one.
  many.push_back(email("o'hara@example.org"));
  EXPECT_EQ(store->contactIdentityForUniqueIdentitiesFromSetMatchedOnIdentity(many).contact->identifier(),
            byEmail->identifier());
}

TEST_F(VLDataCacheContactsTest, MatchOnASetIgnoresTheSetsOrder) {
  VLIdentityPtr byHigherNumber = newContact();
  VLIdentityPtr byLowerNumber = newContact();
  VLIdentityPtr byEmail = newContact();
  VLIdentityPtr byMessenger = newContact();
  // The higher number is stored first, so a lower number that wins does so by its identifier and
  // not by its age in the table.
  store->addContactIdentityWithInformation(byHigherNumber, information({phone("4155550199")}));
  store->addContactIdentityWithInformation(byLowerNumber, information({phone("4155550100")}));
  store->addContactIdentityWithInformation(byEmail, information({email("ann@example.org")}));
  // Same address as the email contact but of another kind, so the two differ in the table that
  // holds them.
  store->addContactIdentityWithInformation(byMessenger, information({msn("ann@example.org")}));
  // Read together, the cases fix the order messenger, email, number. Within one table ...0100
  // beats ...0199 whichever way round the set is given, and an unknown or repeated entry changes
  // nothing.
  struct Case {
    const char* name;
    std::vector<VLIdentityPtr> set;
    VLIdentityPtr contact;
  } cases[] = {
      // One table: the smaller identifier decides.
      {"numbers", {phone("4155550199"), phone("4155550100")}, byLowerNumber},
      {"numbers reversed", {phone("4155550100"), phone("4155550199")}, byLowerNumber},
      // Across tables the table order decides, whichever identifier sorts first.
      {"email then messenger", {email("ann@example.org"), msn("ann@example.org")}, byMessenger},
      {"messenger then email", {msn("ann@example.org"), email("ann@example.org")}, byMessenger},
      {"number and email", {phone("4155550100"), email("ann@example.org")}, byEmail},
      {"repeats and unknowns", {phone("4155550000"), phone("4155550199"), phone("4155550199")}, byHigherNumber},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto match = store->contactIdentityForUniqueIdentitiesFromSetMatchedOnIdentity(c.set);
    ASSERT_TRUE(match.contact);
    EXPECT_EQ(match.contact->identifier(), c.contact->identifier());
  }
}

TEST_F(VLDataCacheContactsTest, ContactForIdentitiesSearchesThePlainTableOnly) {
  VLIdentityPtr contact = newContact();
  VLIdentityPtr book = VLIdentity::identityWithRawIdentifier("none:record-7");
  store->addContactIdentityWithInformation(contact, information({book, kim("ann")}));
  // The unknown first identity does not stop the search; the second one still finds the contact.
  EXPECT_EQ(store->contactIdentityForIdentities({kim("zed"), book})->identifier(), contact->identifier());
  // Ann is stored for this same contact, but as a messenger identity she is not in the table this
  // method reads.
  EXPECT_EQ(store->contactIdentityForIdentities({kim("ann")}), nullptr);
}

TEST_F(VLDataCacheContactsTest, FavouritesFollowTheIdentitysFlag) {
  VLIdentityPtr contact = newContact();
  VLIdentityPtr ann = kim("ann");
  store->addContactIdentityWithInformation(contact, information({ann, phone("4155550100")}));
  // Setting the flag changes just the object. The favourite row is written, or removed further
  // down, when updateIdentity sees the flag.
  ann->setIsFavorite(true);
  store->updateIdentity(ann);
  store->updateIdentity(ann);  // a second call keeps one favourite row
  EXPECT_EQ(identifiersOf(store->favorites()), std::vector<std::string>{ann->identifier()});
  EXPECT_TRUE(store->favorites().front()->isFavorite());
  EXPECT_EQ(identifiersOf(store->favoriteContactIdentities()), std::vector<std::string>{contact->identifier()});
  EXPECT_EQ(identifiersOf(store->favoriteIdentiesForContactWithIdentity(contact)),
            std::vector<std::string>{ann->identifier()});
  // The contact also has a phone number, which must not pick up the flag from ann's favourite row.
  for (const VLIdentityPtr& identity : store->identitiesForContactIdentity(contact)) {
    EXPECT_EQ(identity->isFavorite(), identity->identifier() == ann->identifier()) << identity->identifier();
  }
  // With false the favourites are left out of account, so ann too comes back without her flag,
  // though she is still a favourite in the store.
  for (const VLIdentityPtr& identity : store->identitiesForContactIdentity(contact, false)) {
    EXPECT_FALSE(identity->isFavorite());
  }

  ann->setIsFavorite(false);
  store->updateIdentity(ann);
  EXPECT_TRUE(store->favorites().empty());

  // Ann is made a favourite again so that removeIdentity has both her plain row and her favourite
  // row to delete.
  ann->setIsFavorite(true);
  store->updateIdentity(ann);
  store->removeIdentity(ann);
  EXPECT_TRUE(store->favorites().empty());
  EXPECT_EQ(store->contactIdentityForIdentity(ann), nullptr);
  // The phone number remains: removing an identity leaves the contact and its other identities in
  // place.
  EXPECT_EQ(store->identitiesForContactIdentity(contact).size(), 1u);
}

TEST_F(VLDataCacheContactsTest, IdentitiesOfAContactComeOnceInIdentifierOrder) {
  VLIdentityPtr contact = newContact();
  VLIdentityPtr amy = kim("amy");
  // The order of storing differs from the order of identifiers, so the result cannot be right by
  // insertion order alone.
  std::vector<VLIdentityPtr> stored{phone("4155550100"), kim("zed"), email("bob@example.org"), amy};
  store->addContactIdentityWithInformation(contact, information(stored));
  amy->setIsFavorite(true);
  store->updateIdentity(amy);
  // The same identity once more in the plain table under another label, and a
  // second favourite row for it under another contact.
  RawDatabase(store->databasePath())
      .exec("INSERT INTO identities (identifier, label, masterrowid, classname) SELECT '" + amy->identifier() +
            "', 'zz-home', rowid, 'VLIdentityKIM' FROM contacts WHERE identifier='" + contact->identifier() +
            "'; INSERT INTO identities_favorite (identifier, label, masterrowid, classname) VALUES ('" +
            amy->identifier() + "', '', 99, 'VLIdentityKIM')");

  std::vector<std::string> expected = identifiersOf(stored);
  std::sort(expected.begin(), expected.end());
  for (bool withFavorites : {true, false}) {
    SCOPED_TRACE(withFavorites);
    std::vector<VLIdentityPtr> identities = store->identitiesForContactIdentity(contact, withFavorites);
    EXPECT_EQ(identifiersOf(identities), expected);
    for (const VLIdentityPtr& identity : identities) {
      bool isAmy = identity->identifier() == amy->identifier();
      // Amy is a favourite just when favourites are asked for; the others are not in either pass.
      EXPECT_EQ(identity->isFavorite(), withFavorites && isAmy) << identity->identifier();
      if (isAmy) {
        EXPECT_EQ(identity->label(), amy->label());  // the smaller label of the two rows
      }
    }
  }
}

TEST_F(VLDataCacheContactsTest, ANewContactNeverInheritsTheRowsOfARemovedOne) {
  VLIdentityPtr old = newContact();
  store->addContactIdentityWithInformation(old, information({kim("old")}, {"Old group"}));
  // Identities and groups point to their contact by rowid, and SQLite can give a freed rowid to
  // the next row. Anything left behind here could therefore attach itself to the new contact
  // below.
  store->removeContactIdentityAndAllData(old, true);
  EXPECT_EQ(store->numberOfContactIdentities(), 0);
  EXPECT_EQ(store->contactIdentityForIdentity(kim("old")), nullptr);

  VLIdentityPtr fresh = newContact();
  store->addContactIdentityWithInformation(fresh, fnd::Dict{{vlci_firstName, "New"}});
  // The new contact was stored with a name alone, so any identity found here would have come from
  // the removed one.
  EXPECT_TRUE(store->identitiesForContactIdentity(fresh).empty());
  EXPECT_EQ(store->contactIdentityForIdentity(kim("old")), nullptr);
}

TEST_F(VLDataCacheContactsTest, IdentitiesWithoutAContactBelongToNone) {
  store->addIdentity(msn("loner@msn.com"));
  // The contact passed here was not stored, so there is no row to link to and the identity is kept
  // as if no contact had been given.
  store->addIdentityForContactIdentity(kim("orphan"), newContact());
  EXPECT_EQ(store->contactIdentityForIdentity(msn("loner@msn.com")), nullptr);
  EXPECT_EQ(store->numberOfUniqueIdentities(), 2);
  RawDatabase db(store->databasePath());
  // Both rows carry -1 in place of a contact's rowid, which is why the lookup above finds no
  // contact while the identities still count.
  EXPECT_EQ(db.column("SELECT masterrowid FROM identities_im ORDER BY identifier"),
            (std::vector<std::string>{"-1", "-1"}));
}

TEST_F(VLDataCacheContactsTest, IndexesAreBuiltOnceAskedAlsoInsideATransaction) {
  {
    // The scope keeps the transaction open around the first build and ends it before the second,
    // so both situations are covered.
    VLDataCache::Transaction transaction(*store);
    store->buildIndexes();
  }
  // The indexes exist by now, so a repeated call must accept that and not fail or add more.
  store->buildIndexes();
  RawDatabase db(store->databasePath());
  EXPECT_EQ(db.column("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND name IN ('identity_index',"
                      " 'identity_email_index', 'identity_phone_index', 'contacts_displayname_index',"
                      " 'group_members_index')"),
            std::vector<std::string>{"5"});
}

}  // namespace
}  // namespace model

namespace model {
namespace {

// An import runs on its own thread with the store it started with: a
// sign-out that drops the shared store and a sign-in that opens the next
// user's must not send the rest of the import there, nor make the import's
// thread open a store while it holds its own.
TEST_F(VLDataCacheContactsTest, AnOperationKeepsItsStoreAcrossASignOut) {
  std::shared_ptr<VLDataCacheContacts> seenInside;
  // This copy keeps ann's store alive after the shared one is dropped, so it can still be compared
  // and queried at the end.
  std::shared_ptr<VLDataCacheContacts> annsStore = store;
  std::thread operation([&] {
    // StoreInUse ties the store to this thread while the scope lasts. It must be in place before
    // dispose, or defaultCache would have no reason to return ann's store.
    VLDataCacheContacts::StoreInUse inUse(annsStore);
    VLDataCacheContacts::dispose();  // the sign-out, while the operation runs
    seenInside = VLDataCacheContacts::defaultCache();
    // The write goes through the store that defaultCache returned, so it shows where the rest of
    // an import would end up.
    seenInside->addContactIdentityWithInformation(newContact(), information({kim("ann-friend")}));
  });
  // The join comes before the first read of seenInside, which the other thread writes without a
  // lock.
  operation.join();
  EXPECT_EQ(seenInside, annsStore);

  setUser("bob");
  auto bobsStore = VLDataCacheContacts::defaultCache();
  // The remaining checks would mean nothing if both users shared one store, so the test stops here
  // in that case.
  ASSERT_NE(bobsStore, annsStore);
  // The friend written after the sign-out must be in ann's store and not have leaked into bob's.
  EXPECT_FALSE(bobsStore->contactIdentityForIdentity(kim("ann-friend")));
  EXPECT_TRUE(annsStore->contactIdentityForIdentity(kim("ann-friend")));
  {
    // The scope takes precedence even while another user's store is the shared one, and on the
    // main thread as well.
    VLDataCacheContacts::StoreInUse inUse(annsStore);
    EXPECT_EQ(VLDataCacheContacts::defaultCache(), annsStore);
  }
  EXPECT_EQ(VLDataCacheContacts::defaultCache(), bobsStore) << "the scope ends with its block";
}

}  // namespace
}  // namespace model
