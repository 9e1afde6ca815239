// Listings, counts and searches of the contact store: the sectioned list
// under both sort preferences, name-prefix search and chat-candidate search.
#include "model/vl_data_cache_contacts.h"

#include "store_test_support.h"

namespace model {
namespace {

using testing::email;
using testing::identifiersOf;
using testing::kim;
using testing::msn;
using testing::newContact;
using testing::phone;
using testing::ContactStoreTest;

// Tests that fill the store through add and compare what its listings and searches return by short
// tags instead of generated identifiers. The tags map is the shared state: add fills it, and
// tagsOf and sections read it, so a contact stored in another way would show up with an empty tag.
class VLDataCacheListingsTest : public ContactStoreTest {
 protected:

  // A contact with the names given (nullptr: absent) and identities; its
  // identifier is remembered under `tag`.
  void add(const char* tag, const char* first, const char* last, const char* display = nullptr,
           std::vector<VLIdentityPtr> identities = {}) {
    VLIdentityPtr contact = newContact();
    fnd::Dict info{{vlci_otherIdentites, valueWithIdentities(identities)}};
    // An absent name leaves its key out, while "" stores an empty one. The two sort differently by
    // last name, so the distinction must survive.
    if (first) info.set(vlci_firstName, first);
    if (last) info.set(vlci_lastName, last);
    if (display) info.set(vlci_displayName, display);
    store->addContactIdentityWithInformation(contact, info);
    tags[contact->identifier()] = tag;
  }

  template <class List>
  std::vector<std::string> tagsOf(const List& contacts) {
    std::vector<std::string> out;
    // Lookup goes by identifier, so it also works when the store returns a different object for
    // the same contact.
    for (const auto& contact : contacts) out.push_back(tags[contact->identifier()]);
    return out;
  }

  std::vector<std::string> sections() {
    std::vector<std::string> out;
    for (const VLContactGroupEntry& entry : store->allContactGroupIdentities()) {
      out.push_back(entry.groupName + ":" + tags[entry.identity->identifier()]);
    }
    return out;
  }

  std::map<std::string, std::string> tags;
};

TEST_F(VLDataCacheListingsTest, SectionsAreLettersAToZThenTheRestUnderBothSortPreferences) {
  // Bob is lower case, zoe has just a display name, digits starts with a number, empty has empty
  // names and elodie starts outside A to Z; each tests a different way to pick a section.
  add("amy", "Amy", "Zed");
  add("bob", "bob", "Young");
  add("zoe", nullptr, nullptr, "zoe");
  add("digits", "42", nullptr);
  add("empty", "", "");
  add("elodie", "Élodie", "Martin");

  // Lower-case bob is filed under B and zoe under the letter of her display name. É is not folded
  // into E, so elodie lands after Z with the empty and numeric sections.
  EXPECT_EQ(sections(), (std::vector<std::string>{"A:amy", "B:bob", "Z:zoe", ":empty", "4:digits", "É:elodie"}));
  // The flat list does not put the letters first: empty and digits lead here, while in the
  // sections they follow Z.
  EXPECT_EQ(tagsOf(store->allContactIdentities()),
            (std::vector<std::string>{"empty", "digits", "amy", "bob", "zoe", "elodie"}));

  base::VLAppPreferences::sharedPreferences()->setContactsSortOrdering(1);
  // Sections now follow the last name, Martin, Young, Zed. Contacts without one fall back to
  // another name: zoe stays under Z and digits under 4.
  EXPECT_EQ(sections(), (std::vector<std::string>{"M:elodie", "Y:bob", "Z:amy", "Z:zoe", ":empty", "4:digits"}));
  // No last name sorts before an empty one.
  EXPECT_EQ(tagsOf(store->allContactIdentities()),
            (std::vector<std::string>{"digits", "empty", "elodie", "bob", "amy", "zoe"}));
}

TEST_F(VLDataCacheListingsTest, CountsAndListsOfIdentities) {
  VLIdentityPtr ann = kim("ann");
  VLIdentityPtr mobile = phone("4155550100");
  add("ann", "Ann", "Lee", nullptr, {ann, email("ann@example.org"), mobile});
  add("twin", "Ann", "Twin", nullptr, {ann});  // the same identity under a second contact
  // The flag on the object changes nothing in the store until updateIdentity is called.
  ann->setIsFavorite(true);
  store->updateIdentity(ann);

  EXPECT_EQ(store->numberOfContactIdentities(), 2);
  EXPECT_EQ(store->numberOfUniqueIdentities(), 4);  // favourites not counted, two rows of ann counted twice
  // Here ann counts once although two contacts hold her: ann, the email address and the number
  // make 3. The list of messenger identities below returns her twice.
  EXPECT_EQ(store->allUniqueIdentities().size(), 3u);
  EXPECT_EQ(identifiersOf(store->allIMIdentities()), (std::vector<std::string>{ann->identifier(), ann->identifier()}));
  auto phones = store->allIdentitiesOfType("VLIdentityTelephone");
  ASSERT_EQ(phones.size(), 1u);
  EXPECT_EQ(phones[0]->label(), "mobile");
  EXPECT_FALSE(phones[0]->isFavorite());
  auto kims = store->allIdentitiesOfType("VLIdentityKIM");
  // Ann has two plain rows and a favourite row, but the list by type gives her once, with the
  // favourite flag set.
  ASSERT_EQ(kims.size(), 1u);
  EXPECT_TRUE(kims[0]->isFavorite());
}

TEST_F(VLDataCacheListingsTest, PrefixSearchMatchesTheStartOfAnyName) {
  add("annabel", "Annabel", "Lee");
  add("annson", "Bob", "Annson");
  // "Mann" contains "ann" but does not start with it, so this contact must stay out of the
  // results.
  add("mann", "Dan", "Mann");
  add("display", nullptr, nullptr, "ANNIE");
  // A limit of 0 means no limit. The matches are a first name, a display name in capitals and a
  // last name, in display order: Annabel, ANNIE, Bob.
  EXPECT_EQ(tagsOf(store->identitiesForDisplayNameSearchStringLimit("ann", 0)),
            (std::vector<std::string>{"annabel", "display", "annson"}));
  EXPECT_EQ(tagsOf(store->identitiesForDisplayNameSearchStringLimit("ANN", 1)), std::vector<std::string>{"annabel"});
  EXPECT_TRUE(store->identitiesForDisplayNameSearchStringLimit("xyz", 0).empty());
  // An empty prefix matches all four contacts.
  EXPECT_EQ(store->identitiesForDisplayNameSearchStringLimit("", 0).size(), 4u);
}

TEST_F(VLDataCacheListingsTest, ChatCandidatesMatchEveryWordOnMessengerAndMobileIdentities) {
  VLIdentityPtr annlee = kim("annlee");
  VLIdentityPtr mobile = phone("4155550100");
  // Of these four identities the messenger identity and the mobile number qualify; the email
  // address and the number labelled home do not.
  add("ann", "Ann", "Lee", "Ann L.", {annlee, email("ann@example.org"), mobile, phone("4155550111", "home")});
  add("bob", "Bob", "", nullptr, {msn("bob@msn.com"), VLIdentityAIM::identityWithIdentifier("bobaim")});
  add("pat", "Pat", "O'Neil", nullptr, {kim("pat")});

  // The words are in the opposite order to the name and two spaces part them, so each word must be
  // matched by itself and the gap must not count as a word.
  auto candidates = store->chatIdentitiesForSearchStringLimit("lee  ann", 0);
  std::vector<std::string> found;
  for (const fnd::Dict& candidate : candidates) {
    found.push_back(candidate.get(vlci_primaryID).asObjectOf<VLIdentity>()->identifier());
    EXPECT_EQ(candidate.get(vlci_displayName), fnd::Value("Ann L."));
    EXPECT_EQ(candidate.get(vlci_lastName), fnd::Value("Lee"));
  }
  // Both sides are sorted because the test makes no promise about the order of the candidates.
  std::sort(found.begin(), found.end());
  std::vector<std::string> expected = {annlee->identifier(), mobile->identifier()};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);

  candidates = store->chatIdentitiesForSearchStringLimit("bob", 0);
  ASSERT_EQ(candidates.size(), 1u);  // the MSN identity; AIM is no chat candidate
  // Bob's last name was stored as "" and his display name was not given; in both cases the key is
  // left out of the candidate.
  EXPECT_FALSE(candidates[0].contains(vlci_lastName));
  EXPECT_FALSE(candidates[0].contains(vlci_displayName));

  // A quote in a word is just a character.
  EXPECT_EQ(store->chatIdentitiesForSearchStringLimit("o'neil", 0).size(), 1u);
  // One word that matches nothing rules out the contact, even though "ann" alone would find it.
  EXPECT_TRUE(store->chatIdentitiesForSearchStringLimit("ann zzz", 0).empty());
  // No words means no filter: two candidates from Ann, one from Bob and one from Pat make 4.
  EXPECT_EQ(store->chatIdentitiesForSearchStringLimit("", 0).size(), 4u);
  EXPECT_EQ(store->chatIdentitiesForSearchStringLimit("", 2).size(), 2u);
}

}  // namespace
}  // namespace model
