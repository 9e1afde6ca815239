// The identity family: identifier formats per class, rebuilding from stored
// identifiers, answers per class, equality, hash, copy and description.
#include "model/vl_identity.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "fnd/bundle.h"
#include "fnd/error.h"
#include "model/vl_identity_address_book.h"
#include "model/vl_identity_contact.h"
#include "model/vl_identity_email.h"
#include "model/vl_identity_im_networks.h"
#include "model/vl_identity_telephone.h"

namespace model {
namespace {

// Exercises the identity classes through their public factories. In the first test a table drives
// the work: each row builds an identity, compares its getters with the row's strings, then hands
// the class name and identifier to the generic rebuild call, which must give an equal object or,
// for the row marked so, null. Later tests follow one rule at a time: which stored text is
// accepted, how record numbers relate to the raw ID, what equality, hash and ordering look at, and
// that a copy shares its state. Localised strings are overridden through static calls, so the test
// that sets them also resets them.
struct FormatCase {
  std::function<VLIdentityPtr()> make;
  const char* className;
  const char* service;
  const char* identifier;
  const char* rawID;
  const char* network;  // "" for identities without one
  const char* displayID;
  const char* iconName;
  const char* capability;
  const char* capabilityText;
  bool rebuilds;  // whether the stored class name and identifier give it back
};

// Expected back unchanged as the contact's raw ID and display ID, and after the colon in its
// identifier.
const char* kUuid = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// The cast gives null for classes outside the IM protocol, and these report "". Telephone
// identities pass the cast too: their row expects "SMS".
std::string networkOf(const VLIdentity& identity) {
  auto im = dynamic_cast<const VLIdentityIMProtocol*>(&identity);
  return im ? im->networkSpecifier() : "";
}

// The stored form is "<service>:<raw ID>", with " ;<network>" added for the network classes. A
// telephone identity has a network but does not write it into its identifier.
TEST(VLIdentity, EveryClassBuildsItsIdentifierFormat) {
  const char* im = kVLCapabilitySendInstantMessage;
  const FormatCase cases[] = {
      {[] { return VLIdentity::identityWithIdentifier("x"); }, "VLIdentity", "none", "none:x", "x", "", "x",
       "", "", "Generic Capability", true},
      {[] { return VLIdentityEmail::identityWithIdentifier("ann@example.org"); }, "VLIdentityEmail", "mailto",
       "mailto:ann@example.org", "ann@example.org", "", "ann@example.org", "", kVLCapabilitySendEmail,
       "Send Mail", true},
      {[] { return VLIdentityTelephone::identityWithIdentifier("(555) 123-4567"); }, "VLIdentityTelephone",
       "tel", "tel:+15551234567", "+15551234567", "SMS", "+1 (555) 123-4567", "network_icon_sms.png",
       kVLCapabilityCallTelephone, "Call Home", true},
      {[] { return VLIdentityAppleAB::identityWithIdentifier("42"); }, "VLIdentityAppleAB", "-apple-ab-ref",
       "-apple-ab-ref:42", "42", "", "42", "", "", "Generic Capability", true},
      {[] { return VLIdentityKorviAB::identityWithIdentifier("7"); }, "VLIdentityKorviAB", "-korvi-ab-ref",
       "-korvi-ab-ref:7", "7", "", "7", "", "", "Generic Capability", true},
      {[] { return VLIdentityContact::identityWithIdentifier(kUuid); }, "VLIdentityContact", "VLContact",
       "VLContact:E621E1F8-C36C-495A-93FC-0C247A3E6E5F", kUuid, "", kUuid, "", "", "Generic Capability",
       true},
      // A plain IM identity without a network has no " ;" to rebuild from.
      {[] { return VLIdentityIM::identityWithIdentifier("bob"); }, "VLIdentityIM", "im", "im:bob", "bob", "",
       "bob", "", im, "Send Message", false},
      {[] { return VLIdentityIM::initWithIdentifierAndNetworkSpecifier("bob", "jabber"); }, "VLIdentityIM",
       "im", "im:bob ;jabber", "bob", "jabber", "bob", "", im, "Send Message", true},
      {[] { return VLIdentityKIM::identityWithIdentifier("ann"); }, "VLIdentityKIM", "kmsgr",
       "kmsgr:ann ;korvi", "ann", "korvi", "ann", "network_icon_korvi.png", im, "Send Message", true},
      {[] { return VLIdentityAIM::identityWithIdentifier("ann"); }, "VLIdentityAIM", "aim", "aim:ann ;aim",
       "ann", "aim", "ann", "network_icon_aim.png", im, "Send Message", true},
      {[] { return VLIdentityMSN::identityWithIdentifier("bob"); }, "VLIdentityMSN", "msn",
       "msn:bob@msn.com ;msn", "bob@msn.com", "msn", "bob@msn.com", "network_icon_msn.png", im,
       "Send Message", true},
      {[] { return VLIdentityMSN::identityWithIdentifier("bob@live.example"); }, "VLIdentityMSN", "msn",
       "msn:bob@live.example ;msn", "bob@live.example", "msn", "bob@live.example", "network_icon_msn.png", im,
       "Send Message", true},
      {[] { return VLIdentityLotus::identityWithIdentifier("carl"); }, "VLIdentityLotus", "lotus",
       "lotus:carl@korvi.com ;lotus", "carl@korvi.com", "lotus", "carl@korvi.com", "network_icon_korvi.png",
       im, "Send Message", true},
      {[] { return VLIdentityLCS::identityWithIdentifier("dana"); }, "VLIdentityLCS", "lcs",
       "lcs:dana@korvi.com ;lcs", "dana@korvi.com", "lcs", "dana@korvi.com", "network_icon_korvi.png", im,
       "Send Message", true},
  };
  for (const auto& c : cases) {
    VLIdentityPtr identity = c.make();
    // The rows share the same expectations, so a failure is only traceable to its row through the
    // identifier printed here.
    SCOPED_TRACE(c.identifier);
    // Must be an ASSERT, because the lines below dereference the pointer. A failure here ends the
    // whole test, not only this row.
    ASSERT_TRUE(identity);
    EXPECT_STREQ(identity->className(), c.className);
    EXPECT_EQ(identity->serviceIdentifier(), c.service);
    EXPECT_EQ(identity->identifier(), c.identifier);
    EXPECT_EQ(identity->rawID(), c.rawID);
    EXPECT_EQ(networkOf(*identity), c.network);
    EXPECT_EQ(identity->displayID(), c.displayID);
    EXPECT_EQ(identity->label(), "home");
    EXPECT_FALSE(identity->isFavorite());
    EXPECT_EQ(identity->iconName(), c.iconName);
    EXPECT_EQ(identity->defaultCapability(), c.capability);
    // For rows whose default capability is "", this also shows that an empty capability still
    // yields a text.
    EXPECT_EQ(identity->localizedStringForCapability(identity->defaultCapability()), c.capabilityText);

    // Goes through the root class with the class name as a string, so it also checks that the name
    // selects the right subclass.
    VLIdentityPtr rebuilt = VLIdentity::identityWithClassNameAndRawIdentifier(c.className, c.identifier);
    if (!c.rebuilds) {
      // The same class with a network, "im:bob ;jabber", does rebuild two rows' worth of
      // expectations later, so it is the network part and not the class that decides.
      EXPECT_FALSE(rebuilt);
      continue;
    }
    ASSERT_TRUE(rebuilt);
    EXPECT_STREQ(rebuilt->className(), c.className);
    EXPECT_EQ(rebuilt->identifier(), c.identifier);
    EXPECT_EQ(rebuilt->rawID(), c.rawID);
    EXPECT_TRUE(rebuilt->isEqual(*identity));
  }
  // A class name that is not among the rows gives null, even though the text has the usual service
  // and network parts.
  EXPECT_FALSE(VLIdentity::identityWithClassNameAndRawIdentifier("VLIdentityICQ", "im:x ;icq"));
}

TEST(VLIdentity, CapabilityTextsAreLocalised) {
  fnd::Bundle::setLocalized("Localizable", "Send Mail", "E-Mail senden");
  fnd::Bundle::setLocalized("Localizable", "Send Message", "Nachricht senden");
  fnd::Bundle::setLocalized("Localizable", "Call Mobile", "Handy anrufen");
  // Overridden on purpose: the root class must go on answering in English below although a
  // translation exists.
  fnd::Bundle::setLocalized("Localizable", "Generic Capability", "nie");
  auto phone = VLIdentityTelephone::identityWithIdentifier("555-1234");
  // The label chooses the text to look up: "mobile" leads to "Call Mobile", where the default
  // label "home" gave "Call Home" in the table above.
  phone->setLabel("mobile");
  EXPECT_EQ(VLIdentityEmail::identityWithIdentifier("a@b.org")->localizedStringForCapability(
                kVLCapabilitySendEmail),
            "E-Mail senden");
  // An empty capability is enough here, since the IM class answers with its message text for it.
  EXPECT_EQ(VLIdentityKIM::identityWithIdentifier("ann")->localizedStringForCapability(""),
            "Nachricht senden");
  EXPECT_EQ(phone->localizedStringForCapability(kVLCapabilityCallTelephone), "Handy anrufen");
  // The root class's text is not localised.
  EXPECT_EQ(VLIdentity::identityWithIdentifier("x")->localizedStringForCapability(""), "Generic Capability");
  // Without this the German texts would stay in force for tests run later in the same process, and
  // the format table expects the English ones.
  fnd::Bundle::resetOverrides();
}

TEST(VLIdentity, RebuildingKeepsTheStoredIdentifier) {
  // The raw ID is the text after the first "<service>:"; the identifier stays.
  auto email = VLIdentityEmail::initWithRawIdentifier("x mailto:ann@example.org");
  ASSERT_TRUE(email);
  EXPECT_EQ(email->identifier(), "x mailto:ann@example.org");
  EXPECT_EQ(email->rawID(), "ann@example.org");
  EXPECT_EQ(email->label(), "home");

  // A stored MSN identifier keeps whatever it holds; building from the raw ID adds the domain.
  auto msn = VLIdentityMSN::initWithRawIdentifier("msn:bob ;msn");
  ASSERT_TRUE(msn);
  EXPECT_EQ(msn->rawID(), "bob");
  // Read from the stored text after " ;", just as "bob" is what stands between "msn:" and that
  // separator.
  EXPECT_EQ(msn->networkSpecifier(), "msn");
  // Availability is not part of the stored text, so a rebuilt identity starts at 0.
  EXPECT_EQ(msn->availability(), 0);

  // Telephone raw IDs are normalised again; the stored identifier is kept.
  auto phone = VLIdentityTelephone::initWithRawIdentifier("tel:1-800-FLOWERS");
  ASSERT_TRUE(phone);
  EXPECT_EQ(phone->identifier(), "tel:1-800-FLOWERS");
  // The letters FLOWERS become the keypad digits 3569377. Together with 1800 that makes eleven
  // digits, which get a "+" in front.
  EXPECT_EQ(phone->rawID(), "+18003569377");

  // Text this family did not produce gives no identity.
  EXPECT_FALSE(VLIdentityEmail::initWithRawIdentifier("ann@example.org"));
  // The service prefix is right but the " ;" part is absent, and a network identity is not rebuilt
  // without it.
  EXPECT_FALSE(VLIdentityKIM::initWithRawIdentifier("kmsgr:ann"));
  EXPECT_FALSE(VLIdentity::identityWithRawIdentifier(""));
}

// The two address book classes keep their record number differently. One reads it from the raw ID
// and writes it back there; the other holds it beside the raw ID, so either can change without the
// other.
TEST(VLIdentity, AddressBookRecordNumbers) {
  auto apple = VLIdentityAppleAB::identityWithIdentifier("17");
  EXPECT_EQ(apple->recordID(), 17);
  // Changes the raw ID but leaves the identifier as built, so from here on the two disagree: 42
  // against 17.
  apple->setRecordID(42);
  EXPECT_EQ(apple->rawID(), "42");
  EXPECT_EQ(apple->identifier(), "-apple-ab-ref:17");  // not rebuilt
  // Parsing skips leading blanks, takes a sign and stops at the first character that is not a
  // digit, so " -12abc" gives -12.
  EXPECT_EQ(VLIdentityAppleAB::identityWithIdentifier(" -12abc")->recordID(), -12);
  // A number too large for 32 bits is held at the largest signed value instead of wrapping round.
  EXPECT_EQ(VLIdentityAppleAB::identityWithIdentifier("99999999999")->recordID(), 2147483647);

  auto korvi = VLIdentityKorviAB::identityWithIdentifier("99");
  EXPECT_EQ(korvi->recordID(), 99);
  korvi->setRecordID(5);
  EXPECT_EQ(korvi->rawID(), "99");  // a field of its own
  // Rebuilding from stored text does not fill the separate field: the raw ID is 99 here but the
  // record number stays 0. Only the factory used above sets both.
  EXPECT_EQ(VLIdentityKorviAB::initWithRawIdentifier("-korvi-ab-ref:99")->recordID(), 0);
}

TEST(VLIdentity, ContactIdentitiesGetFreshUuids) {
  auto a = VLIdentityContact::init(), b = VLIdentityContact::init();
  // The usual text form of a UUID: 32 hexadecimal digits and four hyphens.
  EXPECT_EQ(a->rawID().size(), 36u);
  EXPECT_EQ(a->identifier(), "VLContact:" + a->rawID());
  // Two calls in a row must not share a UUID, or separate contacts would compare equal.
  EXPECT_NE(a->rawID(), b->rawID());
  EXPECT_FALSE(a->isEqual(*b));
}

// Holds an expected result for each direction, because isEqual() depends on the class of the
// object it is called on and need not be symmetric.
struct EqualityCase {
  const char* what;
  VLIdentityPtr a, b;
  bool aEqualsB, bEqualsA;
};

// Equality needs the other object to be of the receiver's class or a subclass, and the identifiers
// to match with the case of the ID ignored but that of the network respected.
TEST(VLIdentity, EqualityIgnoresCaseWithinTheReceiversClass) {
  // This text contains two service prefixes, so two classes accept it. The root class finds
  // "none:" and the e-mail class finds "mailto:" further in. Both keep the whole text as
  // identifier, which leaves the class and the case of "x" as the only differences.
  auto base = VLIdentity::initWithRawIdentifier("none:mailto:X");
  auto email = VLIdentityEmail::initWithRawIdentifier("none:mailto:x");
  // The sibling row uses the same device: "-apple-ab-ref:mailto:1" is accepted by both classes, so
  // only the class check can make them unequal. In the row on different services the ID and
  // network agree, and "im:" against "kmsgr:" decides.
  const EqualityCase cases[] = {
      {"same ID in other case", VLIdentityKIM::identityWithIdentifier("Ann"),
       VLIdentityKIM::identityWithIdentifier("ann"), true, true},
      {"non-ASCII letters in other case", VLIdentityKIM::identityWithIdentifier("\xC3\x84RGER"),
       VLIdentityKIM::identityWithIdentifier("\xC3\xA4rger"), true, true},
      {"network compared exactly", VLIdentityIM::initWithIdentifierAndNetworkSpecifier("ann", "Korvi"),
       VLIdentityIM::initWithIdentifierAndNetworkSpecifier("ann", "korvi"), false, false},
      {"different services", VLIdentityIM::initWithIdentifierAndNetworkSpecifier("ann", "korvi"),
       VLIdentityKIM::identityWithIdentifier("ann"), false, false},
      {"subclass equals its base, not the reverse", base, email, true, false},
      {"sibling classes with one identifier",
       VLIdentityEmail::initWithRawIdentifier("-apple-ab-ref:mailto:1"),
       VLIdentityAppleAB::initWithRawIdentifier("-apple-ab-ref:mailto:1"), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a->isEqual(*c.b), c.aEqualsB);
    EXPECT_EQ(c.b->isEqual(*c.a), c.bEqualsA);
    // Holds for every left-hand object, whatever the row expects of the pair.
    EXPECT_TRUE(c.a->isEqual(*c.a));
    // Identifiers equal ignoring case always hash alike.
    if (c.aEqualsB || c.bEqualsA) {
      // Equal objects must hash alike or hashed lookups would miss them. Equality in one direction
      // is enough to demand it, as in the row with a base and its subclass. Unequal pairs are left
      // unchecked, since they may collide.
      EXPECT_EQ(c.a->hash(), c.b->hash());
    }
  }
  // An object from outside the identity family: comparing with it must give false, not fail.
  auto error = fnd::Error::make("x", 1);
  EXPECT_FALSE(email->isEqual(*error));
}

TEST(VLIdentity, CopyIsTheSameSharedObject) {
  auto identity = VLIdentityKIM::identityWithIdentifier("ann");
  VLIdentityPtr copy = identity->copy();
  // Compares addresses, so an equal but separate object would not pass.
  EXPECT_EQ(copy.get(), identity.get());
  // Set through the copy and read through the original. Anyone who copies an identity in order to
  // change it changes the original as well.
  copy->setLabel("work");
  copy->setIsFavorite(true);
  EXPECT_EQ(identity->label(), "work");
  // isWork() and isHome() follow the label, so the new label moves both answers at once.
  EXPECT_TRUE(identity->isWork());
  EXPECT_FALSE(identity->isHome());
  EXPECT_TRUE(identity->isFavorite());
}

TEST(VLIdentity, DescriptionNamesClassAddressAndIdentifier) {
  auto email = VLIdentityEmail::identityWithIdentifier("a@b.org");
  // The address differs from run to run, so a pattern stands in for it.
  EXPECT_TRUE(
      std::regex_match(email->description(), std::regex("<VLIdentityEmail:0x[0-9a-f]+ mailto:a@b.org>")))
      << email->description();
  auto kim = VLIdentityKIM::identityWithIdentifier("ann");
  kim->setFirstName("Ann");
  kim->setLastName("Lee");
  // Names and availability are shown by the IM class only: the full name in quotes, then the
  // number in square brackets. The e-mail description above ends after its identifier.
  kim->setAvailability(3);
  EXPECT_TRUE(std::regex_match(
      kim->description(), std::regex("<VLIdentityKIM:0x[0-9a-f]+ kmsgr:ann ;korvi \"Ann Lee\" \\[3\\]>")))
      << kim->description();
}

// Ordering is stricter than equality: isEqual() ignores the case of an ID, while compare() goes by
// character codes.
TEST(VLIdentity, CompareOrdersRawIDsCaseSensitively) {
  auto amy = VLIdentityKIM::identityWithIdentifier("Amy"), bob = VLIdentityKIM::identityWithIdentifier("bob");
  auto zed = VLIdentityKIM::identityWithIdentifier("Zed");
  EXPECT_TRUE(amy->compare(*bob) < 0);
  // "Z" has code 90 and "b" has 98, so "Zed" sorts first although z follows b in the alphabet.
  EXPECT_TRUE(zed->compare(*bob) < 0);  // capitals before small letters
  EXPECT_TRUE(bob->compare(*bob) == 0);
}

}  // namespace
}  // namespace model
