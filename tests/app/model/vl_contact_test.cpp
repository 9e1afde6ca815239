// Contacts: display-name rules, identity lists and their order, adding
// identities, equality and hash, and the signed-in user's own contact.
#include "model/vl_contact.h"

#include <gtest/gtest.h>

#include <regex>

#include "model/vl_contact_self.h"

namespace model {
namespace {

// Checks contacts built in memory from a details dictionary, and the holder of the signed-in
// user's contact. Small helpers make identities, contactWith puts them into a contact, and the
// tests read names, lists, equality and order back from it. The own-contact tests work
// differently: they go through a provider and a kept contact that belong to VLContactSelf as a
// whole, so their fixture installs the provider first and clears both at the end.
VLIdentityPtr kimIdentity(const char* id) { return VLIdentityKIM::identityWithIdentifier(id); }
VLIdentityPtr emailIdentity(const char* address) { return VLIdentityEmail::identityWithIdentifier(address); }
VLIdentityPtr phoneIdentity(const char* number) { return VLIdentityTelephone::identityWithIdentifier(number); }

// Each contact gets a new contact identity here, so two results with the same details do not share
// one. The equality test relies on this: its contacts can match only through what the details
// hold.
VLContactPtr contactWith(fnd::Dict details) {
  auto contact = VLContact::initWithIdentity(VLIdentityContact::init());
  contact->setDetails(std::move(details));
  return contact;
}

TEST(VLContact, DisplayNameRules) {
  struct Case {
    const char* what;
    fnd::Dict details;
    const char* displayName;
    const char* fullName;
  };
  // The rows give the order of fallbacks: chosen name, first and last name, messenger ID, e-mail
  // address, telephone number, then an empty text. The full name comes from the first and last
  // names alone, so "Annie" still has the full name "Ann Lee", and rows with only identities
  // expect an empty one.
  const Case cases[] = {
      {"chosen name wins",
       {{vlci_displayName, "Annie"}, {vlci_firstName, "Ann"}, {vlci_lastName, "Lee"}},
       "Annie",
       "Ann Lee"},
      {"first and last", {{vlci_firstName, "Ann"}, {vlci_lastName, "Lee"}}, "Ann Lee", "Ann Lee"},
      {"empty chosen name", {{vlci_displayName, ""}, {vlci_lastName, "Lee"}}, "Lee", "Lee"},
      {"chosen name not a text", {{vlci_displayName, 42}, {vlci_firstName, "Ann"}}, "Ann", "Ann"},
      {"e-mail before telephone",
       {{vlci_otherIdentites, valueWithIdentities({phoneIdentity("555-1234"), emailIdentity("ann@example.org")})}},
       "ann@example.org",
       ""},
      {"messenger ID first",
       {{vlci_otherIdentites,
         valueWithIdentities({phoneIdentity("555-1234"), emailIdentity("ann@example.org"), kimIdentity("ann.k")})}},
       "ann.k",
       ""},
      {"empty raw IDs are skipped",
       {{vlci_otherIdentites, valueWithIdentities({kimIdentity(""), emailIdentity("ann@example.org")})}},
       "ann@example.org",
       ""},
      {"telephone shows the normalised number",
       {{vlci_otherIdentites, valueWithIdentities({phoneIdentity("(555) 123-4567")})}},
       "+15551234567",
       ""},
      {"nothing to show", {}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto contact = contactWith(c.details);
    EXPECT_EQ(contact->displayName(), c.displayName);
    EXPECT_EQ(contact->fullName(), c.fullName);
  }
}

TEST(VLContact, IdentityListsByClass) {
  auto apple = VLIdentityAppleAB::identityWithIdentifier("7");
  auto jabber = VLIdentityIM::initWithIdentifierAndNetworkSpecifier("carl", "jabber");
  // The messenger identities are stored unsorted with zed in front, so a lookup by stored order
  // answers zed while the sorted list starts with Amy.
  auto contact = contactWith(
      {{vlci_otherIdentites, valueWithIdentities({kimIdentity("zed"), phoneIdentity("555-1234"), kimIdentity("Amy"), emailIdentity("a@b.org"),
                                                  jabber, kimIdentity("bob"), phoneIdentity("555-9999"), apple})},
       {vlci_CorpTitle, "Engineer"},
       {vlci_CompanyTitle, "Example Ltd"}});
  std::vector<std::string> im;
  for (const auto& account : contact->IMAccounts()) im.push_back(account->rawID());
  // The list takes in the jabber account as well as the messenger ones and compares raw IDs by
  // character code: 'A' is 65 and 'b' is 98, so Amy precedes bob.
  EXPECT_EQ(im, (std::vector<std::string>{"Amy", "bob", "carl", "zed"}));  // capitals first
  ASSERT_EQ(contact->phoneNumbers().size(), 2u);
  // The raw ID holds the number without its punctuation, so 555-1234 reads back as 5551234.
  EXPECT_EQ(contact->phoneNumbers()[0]->rawID(), "5551234");
  EXPECT_EQ(contact->phoneNumbers()[1]->rawID(), "5559999");
  ASSERT_EQ(contact->emailAddresses().size(), 1u);
  EXPECT_EQ(contact->KIMAccount()->rawID(), "zed");
  EXPECT_EQ(contact->appleAB(), apple);
  EXPECT_FALSE(contact->korviAB());
  // A lookup by the general IM class also accepts a messenger identity. It returns the first
  // stored match, zed, not the sorted front Amy.
  EXPECT_EQ(contact->identityOfClass<VLIdentityIM>()->rawID(), "zed");
  EXPECT_EQ(contact->title(), "Engineer");
  EXPECT_EQ(contact->organizationName(), "Example Ltd");

  EXPECT_EQ(contact->numberOfFavoriteIdentities(), 0u);
  jabber->setIsFavorite(true);  // identities are shared: the contact sees the change
  ASSERT_EQ(contact->favoriteIdentities().size(), 1u);
  EXPECT_EQ(contact->favoriteIdentities()[0], jabber);
}

// The first IM account is the front of the sorted list: the least raw ID,
// the earliest of equal ones, none without IM identities.
TEST(VLContact, FirstIMAccountIsTheFrontOfTheList) {
  // This has the same raw ID as the messenger identity amy but is another object. In the second
  // row it is stored earlier, so comparing pointers shows which of the two equals came out in
  // front.
  auto sameOnJabber = VLIdentityIM::initWithIdentifierAndNetworkSpecifier("amy", "jabber");
  struct Case {
    const char* what;
    std::vector<VLIdentityPtr> identities;
  };
  const std::vector<Case> cases = {
      {"capitals first", {kimIdentity("zed"), phoneIdentity("555-1234"), kimIdentity("Amy"), kimIdentity("bob")}},
      {"equal raw IDs keep their order", {kimIdentity("zed"), sameOnJabber, kimIdentity("amy")}},
      {"one account", {emailIdentity("a@b.org"), kimIdentity("solo")}},
      {"no IM identities", {phoneIdentity("555-9999"), emailIdentity("a@b.org")}},
      {"nothing", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto contact = contactWith({{vlci_otherIdentites, valueWithIdentities(c.identities)}});
    const auto accounts = contact->IMAccounts();
    // The expected value comes from IMAccounts itself, so this proves that the two methods agree.
    // The sort order is pinned down in IdentityListsByClass.
    EXPECT_EQ(contact->firstIMAccount(), accounts.empty() ? nullptr : accounts.front());
  }
}

TEST(VLContact, SetIdentitiesOnlyAdds) {
  auto contact =
      contactWith({{vlci_firstName, "Ann"}, {vlci_otherIdentites, valueWithIdentities({kimIdentity("ann")})}});
  fnd::Dict before = contact->details();

  // An empty list removes nothing: the identity ann stays.
  contact->setIdentities({});
  EXPECT_EQ(contact->identities().size(), 1u);
  contact->setIdentities({kimIdentity("ANN")});  // equal ignoring case
  EXPECT_EQ(contact->identities().size(), 1u);
  // Only the e-mail address is new here. It is appended at index 1 behind ann, which makes two
  // identities rather than three.
  contact->setIdentities({emailIdentity("ann@example.org"), kimIdentity("ann")});
  ASSERT_EQ(contact->identities().size(), 2u);
  EXPECT_EQ(contact->identities()[1]->identifier(), "mailto:ann@example.org");
  EXPECT_EQ(contact->firstName(), "Ann");
  EXPECT_EQ(before.get(vlci_otherIdentites).size(), 1u);  // earlier details are a copy

  // This contact was never given details, so reading must cope with a missing identity list and
  // adding must start one.
  auto bare = VLContact::initWithIdentity(VLIdentityContact::init());
  EXPECT_TRUE(bare->identities().empty());
  bare->setIdentities({phoneIdentity("555-1234")});
  EXPECT_EQ(bare->phoneNumbers().size(), 1u);
  EXPECT_EQ(bare->availability(), 0);
}

TEST(VLContact, EqualByContactIdentityOrMessengerIdentity) {
  auto sharedKey = VLIdentityContact::init();
  auto a = contactWith({{vlci_otherIdentites, valueWithIdentities({kimIdentity("ann")})}});
  auto b = contactWith({{vlci_otherIdentites, valueWithIdentities({kimIdentity("Ann"), emailIdentity("x@y.org")})}});
  auto c = contactWith({{vlci_otherIdentites, valueWithIdentities({kimIdentity("bob")})}});
  auto d = contactWith({{vlci_otherIdentites, valueWithIdentities({emailIdentity("x@y.org")})}});
  auto e = contactWith({{vlci_otherIdentites, valueWithIdentities({emailIdentity("x@y.org")})}});
  // Two separate contacts around one contact identity and without details: only the shared key can
  // make them equal.
  auto sameKey1 = VLContact::initWithIdentity(sharedKey), sameKey2 = VLContact::initWithIdentity(sharedKey);

  EXPECT_TRUE(a->isEqual(*b));  // both hold the messenger identity ann
  EXPECT_TRUE(b->isEqual(*a));
  EXPECT_FALSE(a->isEqual(*c));
  EXPECT_FALSE(d->isEqual(*e));  // no messenger identity: only the contact identity counts
  EXPECT_TRUE(sameKey1->isEqual(*sameKey2));
  EXPECT_EQ(sameKey1->hash(), sharedKey->hash());
  // The contact holds ann, yet it does not equal an identity object for ann.
  EXPECT_FALSE(a->isEqual(*kimIdentity("ann")));
}

TEST(VLContact, OrderAndDescription) {
  // The mixed case matters. By character code "Bob" would precede "ann" and "Zorn" would precede
  // "adams"; both expectations below are the reverse, so case must be ignored.
  auto ann = contactWith({{vlci_firstName, "ann"}, {vlci_lastName, "Zorn"}});
  auto bob = contactWith({{vlci_firstName, "Bob"}, {vlci_lastName, "adams"}});
  auto ANN = contactWith({{vlci_firstName, "ANN"}});
  EXPECT_TRUE(ann->compareByFirstName(*bob) < 0);
  EXPECT_TRUE(ann->compareByLastName(*bob) > 0);
  EXPECT_TRUE(ann->compareByFirstName(*ANN) == 0);
  EXPECT_TRUE(ann->compareDistance(*bob) == 0);
  // The address differs from run to run, so the pattern accepts any hexadecimal number there.
  EXPECT_TRUE(std::regex_match(ann->description(), std::regex("<VLContact 0x[0-9a-f]+: ann Zorn>")))
      << ann->description();
}

// Stands in for the credential manager and the contact controller.
class FakeSelfProvider : public VLContactSelf::Provider {
 public:
  std::string currentUserName() override { return userName; }
  // Refused lookups are counted too. A successful one builds a new contact each time, so an
  // unchanged pointer in a test means that the contact was kept and not looked up again.
  VLContactPtr contactWithIdentity(const VLIdentityPtr& identity) override {
    ++lookups;
    asked = identity;
    if (!answer) return nullptr;
    auto contact = VLContact::initWithIdentity(VLIdentityContact::init());
    contact->setIdentities({identity});
    return contact;
  }
  std::string userName = "ann";
  bool answer = true;
  int lookups = 0;
  VLIdentityPtr asked;
};

class OwnContact : public ::testing::Test {
 protected:
  OwnContact() : provider_(std::make_shared<FakeSelfProvider>()) { VLContactSelf::setProvider(provider_); }
  // Provider and kept contact outlive a single test. Without this cleanup the next test could be
  // handed the contact of the previous one.
  ~OwnContact() override {
    VLContactSelf::dispose();
    VLContactSelf::setProvider({});
  }
  std::shared_ptr<FakeSelfProvider> provider_;
};

TEST_F(OwnContact, KeptUntilDisposed) {
  VLContactPtr first = VLContactSelf::currentUser();
  ASSERT_TRUE(first);
  EXPECT_EQ(provider_->asked->identifier(), "kmsgr:ann ;korvi");
  EXPECT_EQ(VLContactSelf::currentUser(), first);
  EXPECT_EQ(provider_->lookups, 1);

  // The kept contact has to go before the name changes, or currentUser would go on returning ann.
  VLContactSelf::dispose();
  provider_->userName = "bob";
  VLContactPtr second = VLContactSelf::currentUser();
  ASSERT_TRUE(second);
  // The test still holds the first contact, so its address cannot be reused and the pointers
  // differ only if a new one was made.
  EXPECT_NE(second, first);
  EXPECT_EQ(second->KIMAccount()->rawID(), "bob");
}

TEST_F(OwnContact, NothingKeptWithoutAUserOrContact) {
  provider_->userName = "";
  EXPECT_FALSE(VLContactSelf::currentUser());
  provider_->userName = "ann";
  provider_->answer = false;
  EXPECT_FALSE(VLContactSelf::currentUser());
  provider_->answer = true;
  EXPECT_TRUE(VLContactSelf::currentUser());
  // The empty user name never reached the provider. The two lookups are the refused one and the
  // successful one, which also shows that a refusal is not remembered.
  EXPECT_EQ(provider_->lookups, 2);

  // With the kept contact gone, currentUser needs the provider again, and the fixture's pointer
  // was the last one keeping that alive.
  VLContactSelf::dispose();
  provider_.reset();  // held weakly
  EXPECT_FALSE(VLContactSelf::currentUser());
}

TEST(VLContactSelf, AlwaysAvailable) {
  VLContactSelf self(VLIdentityContact::init());
  // Setting a value has no effect here: 5 goes in and 1 still comes out, whereas a plain contact
  // starts at 0.
  self.setAvailability(5);
  EXPECT_EQ(self.availability(), 1);
}

}  // namespace
}  // namespace model
