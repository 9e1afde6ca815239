// IM identities: dispatch by network when rebuilding, the factory by network,
// network answers, and messenger IDs typed by a user.
#include "model/vl_identity_im.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "model/config.h"
#include "model/vl_identity_im_networks.h"

namespace model {
namespace {

using Parse = std::function<VLIdentityIMPtr(std::string_view)>;

// One row: the text given to a class's parser and what the rebuilt identity must report. The
// receiver is only a label for failure messages; the parse function decides which class is asked.
struct DispatchCase {
  const char* receiver;
  Parse parse;
  const char* input;
  const char* className;  // nullptr: no identity
  const char* identifier;
  const char* rawID;
  const char* network;
};

TEST(VLIdentityIM, RawIdentifiersDispatchByNetwork) {
  const Parse im = VLIdentityIM::identityWithRawIdentifier;
  const Parse aim = VLIdentityAIM::identityWithRawIdentifier;
  const Parse kim = VLIdentityKIM::identityWithRawIdentifier;
  const DispatchCase cases[] = {
      {"IM", im, "kmsgr:ann ;korvi", "VLIdentityKIM", "kmsgr:ann ;korvi", "ann", "korvi"},
      {"IM", im, "aim:ann ;aim", "VLIdentityAIM", "aim:ann ;aim", "ann", "aim"},
      {"IM", im, "msn:bob ;msn", "VLIdentityMSN", "msn:bob@msn.com ;msn", "bob@msn.com", "msn"},
      {"IM", im, "lotus:carl ;lotus", "VLIdentityLotus", "lotus:carl@korvi.com ;lotus", "carl@korvi.com",
       "lotus"},
      {"IM", im, "lcs:dana@x.org ;lcs", "VLIdentityLCS", "lcs:dana@x.org ;lcs", "dana@x.org", "lcs"},
      {"IM", im, "im:bob ;jabber", "VLIdentityIM", "im:bob ;jabber", "bob", "jabber"},
      {"IM", im, "im:a;b ;icq", "VLIdentityIM", "im:a;b ;icq", "a;b", "icq"},
      {"IM", im, "im:ann ;Korvi", "VLIdentityIM", "im:ann ;Korvi", "ann", "Korvi"},  // networks match exactly
      // the class follows a known network whatever class was asked...
      {"KIM", kim, "im:ann ;aim", "VLIdentityAIM", "aim:ann ;aim", "ann", "aim"},
      // ...and an unknown network stays with the class that was asked
      {"AIM", aim, "im:bob ;jabber", "VLIdentityAIM", "aim:bob ;jabber", "bob", "jabber"},
      // not an identifier of this family
      {"IM", im, "garbage", nullptr, "", "", ""},
      {"IM", im, "im:bob", nullptr, "", "", ""},
      {"IM", im, "im:;x", nullptr, "", "", ""},
      {"IM", im, "korvi;im:x", nullptr, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.receiver) + " " + c.input);
    VLIdentityIMPtr identity = c.parse(c.input);
    // A refused row has no identity to inspect, so the loop must move on before the dereferences
    // below.
    if (!c.className) {
      EXPECT_FALSE(identity);
      continue;
    }
    ASSERT_TRUE(identity);
    EXPECT_STREQ(identity->className(), c.className);
    EXPECT_EQ(identity->identifier(), c.identifier);
    EXPECT_EQ(identity->rawID(), c.rawID);
    EXPECT_EQ(identity->networkSpecifier(), c.network);
    // Availability and label are not part of the identifier text, so a rebuilt identity starts
    // with these defaults whatever its class.
    EXPECT_EQ(identity->availability(), 0);
    EXPECT_EQ(identity->label(), "home");
  }
}

TEST(VLIdentityIM, RebuiltMessengerIdentityEqualsTheOriginal) {
  auto ann = VLIdentityKIM::identityWithIdentifier("ann");
  // The call goes through the base class on purpose: the identifier "kmsgr:ann ;korvi" alone must
  // be enough to get the messenger class back.
  VLIdentityIMPtr rebuilt = VLIdentityIM::identityWithRawIdentifier(ann->identifier());
  ASSERT_TRUE(rebuilt);
  // Equality is asked from both sides because each call runs on a different object. Equal
  // identities must also have equal hashes, or hashed containers would treat them as two.
  EXPECT_TRUE(rebuilt->isEqual(*ann));
  EXPECT_TRUE(ann->isEqual(*rebuilt));
  EXPECT_EQ(rebuilt->hash(), ann->hash());
  EXPECT_TRUE(std::dynamic_pointer_cast<VLIdentityKIM>(rebuilt));
}

TEST(VLIdentityIM, FactoryByNetwork) {
  // Called on the base class, the factory picks the class from the network and applies that
  // class's ID rules, so "bob" on msn gains its domain. An unknown network, including "Korvi" with
  // a capital, stays with the base class.
  auto kim = VLIdentityIM::identityWithIdentifierAndNetworkSpecifier("ann", "korvi");
  EXPECT_STREQ(kim->className(), "VLIdentityKIM");
  auto msn = VLIdentityIM::identityWithIdentifierAndNetworkSpecifier("bob", "msn");
  EXPECT_EQ(msn->identifier(), "msn:bob@msn.com ;msn");
  auto other = VLIdentityIM::identityWithIdentifierAndNetworkSpecifier("ann", "Korvi");
  EXPECT_STREQ(other->className(), "VLIdentityIM");
  EXPECT_EQ(other->identifier(), "im:ann ;Korvi");
  // Building on a network directly never adds a mail domain.
  auto lotus = VLIdentityLotus::identityWithIdentifierAndNetworkSpecifier("x", "jabber");
  // Called on a subclass, the class stays as asked: the prefix "lotus:" comes from the class and
  // "jabber" from the argument.
  EXPECT_STREQ(lotus->className(), "VLIdentityLotus");
  EXPECT_EQ(lotus->identifier(), "lotus:x ;jabber");
  EXPECT_EQ(VLIdentityMSN::initWithIdentifierAndNetworkSpecifier("bob", "msn")->rawID(), "bob");
}

TEST(VLIdentityIM, NetworkNamesAndIcons) {
  struct Row {
    const char* network;
    const char* displayName;
    const char* iconName;
  };
  // An empty icon name means the network has no icon. An unknown network such as "gadu" has an
  // empty display name too, and lotus and lcs share the korvi picture.
  const Row rows[] = {{"korvi", "Korvi!", "network_icon_korvi.png"},
                      {"aim", "AIM", "network_icon_aim.png"},
                      {"msn", "MSN", "network_icon_msn.png"},
                      {"jabber", "Jabber", ""},
                      {"icq", "ICQ", ""},
                      {"lotus", "Lotus", "network_icon_korvi.png"},
                      {"lcs", "LCS", "network_icon_korvi.png"},
                      {"gadu", "", ""}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.network);
    // The ID is the same in each row, so any difference in names and icons comes from the network
    // string.
    auto identity = VLIdentityIM::initWithIdentifierAndNetworkSpecifier("x", row.network);
    EXPECT_EQ(identity->networkDisplayName(), row.displayName);
    EXPECT_EQ(identity->networkIconName(), row.iconName);
    std::optional<std::filesystem::path> icon = identity->networkIcon();
    // This tests the first character, so an empty name takes the branch that expects no path.
    if (*row.iconName) {
      ASSERT_TRUE(icon);
      EXPECT_EQ(icon->filename(), row.iconName);
      // The file must exist on disk, so this test needs the icon resources to be reachable where
      // it runs.
      EXPECT_TRUE(std::filesystem::is_regular_file(*icon));
    } else {
      EXPECT_FALSE(icon);
    }
    EXPECT_EQ(identity->userID(), "x");
  }
}

class MessengerIDNormalization : public ::testing::Test {
 protected:
  // The configuration outlives a single test. GoogleTest destroys the fixture after each one, even
  // after a failed assertion, so the defaults are back before the next test starts.
  ~MessengerIDNormalization() override { setConfig(Config{}); }

  static std::string normalized(std::string_view typed) {
    auto identity = VLIdentityKIM::normalizedIdentityWithIdentifier(typed);
    // "(none)" tells a refused input apart from an identity whose raw ID is empty.
    return identity ? identity->rawID() : "(none)";
  }
};

TEST_F(MessengerIDNormalization, KeepsOnlyIDCharactersAndDropsTheMakersDomain) {
  // Lower-casing comes before the character filter, otherwise the Kelvin sign would be dropped and
  // leave "im". Both bytes of each u-umlaut vanish. The maker's name must be a whole domain label:
  // "korvi.co.uk" is cut off, but "korvinet.org" stays.
  const std::pair<const char*, const char*> cases[] = {
      {"   Ann Smith!", "annsmith"},
      {"ann_b+c.d-e@x.org", "ann_b+c.d-e@x.org"},
      {"ann@korvi.com", "ann"},
      {"ANN@KORVI.COM", "ann"},
      {"ann@korvi.co.uk", "ann"},
      {"ann@korvi.co.jp", "ann@korvi.co.jp"},  // the exempt regional domain stays
      {"ann@korvinet.org", "ann@korvinet.org"},
      {"J\xC3\xBCrgen M\xC3\xBCller", "jrgenmller"},
      {"\xE2\x84\xAAim", "kim"},  // KELVIN SIGN lower-cases to an ASCII k
      {"!!! ???", "(none)"},
      {"", "(none)"},
      {"@korvi.com", "(none)"},  // nothing left of an address at the maker's domain
  };
  for (const auto& [typed, expected] : cases) {
    SCOPED_TRACE(typed);
    EXPECT_EQ(normalized(typed), expected);
  }
  // Blank, capitals and domain are handled in one pass, and the identifier is built from the
  // cleaned ID "ann".
  auto ann = VLIdentityKIM::normalizedIdentityWithIdentifier(" Ann@Korvi.com");
  EXPECT_EQ(ann->identifier(), "kmsgr:ann ;korvi");
}

TEST_F(MessengerIDNormalization, DomainsComeFromTheConfiguration) {
  Config config;
  // The capital is deliberate: "Example" must still match the typed "example.com".
  config.makerDomainName = "Example";
  config.exemptRegionalMailDomain = "example.jp";
  config.msnDefaultMailDomain = "hotmail.example";
  config.makerMailDomain = "mail.example";
  // This has to come before the calls below, which take their domains from the configuration in
  // force.
  setConfig(config);
  EXPECT_EQ(normalized("bob@example.com"), "bob");
  EXPECT_EQ(normalized("bob@example.jp"), "bob@example.jp");
  // With another maker configured, korvi.com is an ordinary domain and is no longer removed.
  EXPECT_EQ(normalized("bob@korvi.com"), "bob@korvi.com");
  EXPECT_EQ(VLIdentityMSN::identityWithIdentifier("bob")->rawID(), "bob@hotmail.example");
  EXPECT_EQ(VLIdentityLCS::identityWithIdentifier("bob")->rawID(), "bob@mail.example");
}

}  // namespace
}  // namespace model
