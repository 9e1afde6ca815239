// The truth source: ranking of sources, the preferred information built from
// several sources, and whether a shared identity joins two contacts.
#include "model/vl_contact_controller_truth_source.h"

#include <gtest/gtest.h>

#include "model/vl_contact_info.h"
#include "model/vl_identity_email.h"
#include "model/vl_identity_im_networks.h"
#include "model/vl_identity_telephone.h"

namespace model {
namespace {

// Ranks titled sources and merges lists of information maps, then checks single keys of the merged
// map and the yes-or-no answer of the overlap rule. A source here has only a title, which is
// enough because the weight is looked up by title. Maps and sources are matched by position, so
// the order of both lists in a call matters. The tests all go through the one shared truth source.
class NamedSource : public VLContactDataSource {
 public:
  explicit NamedSource(std::string title) : title_(std::move(title)) {}
  std::string title() const override { return title_; }

 private:
  std::string title_;
};

// Makes a new object even for a title used before. A test that needs one source in two places has
// to pass the same pointer twice, as store and phoneBook do below.
VLContactDataSourcePtr source(const char* title) { return std::make_shared<NamedSource>(title); }

std::vector<std::string> titles(const std::vector<VLContactDataSourcePtr>& sources) {
  std::vector<std::string> out;
  for (const auto& s : sources) out.push_back(s->title());
  return out;
}

// 2012-05-01 and 2012-05-03, in seconds since 2001.
const fnd::Date kMay1{357523200}, kMay3{357696000};

VLContactControllerTruthSource& truth() { return *VLContactControllerTruthSource::sharedTruthSource(); }

std::optional<fnd::Dict> preferred(const std::vector<fnd::Dict>& info,
                                   const std::vector<VLContactDataSourcePtr>& sources) {
  return truth().preferredContactInformationForFromSourcesForContactWithIdentity(info, sources,
                                                                                 VLIdentityContact::init());
}

// The non-zero weights equal 5000 divided by 1 to 5 in whole numbers: 5000 / 3 gives 1666, 5000 /
// 4 gives 1250.
TEST(VLContactControllerTruthSource, RanksSourcesByTitle) {
  const std::pair<const char*, unsigned> weights[] = {{"iPhone Contacts", 5000},
                                                      {"Korvi! Contacts", 2500},
                                                      {"Korvi! Instant Zevavorad", 1666},
                                                      {"AOL Instant Zevavorad", 1250},
                                                      {"vexaLink Local AB Cache", 1000},
                                                      {"Generic IM", 0},
                                                      {"SMS", 0}};
  for (const auto& [title, weight] : weights)
    EXPECT_EQ(VLContactControllerTruthSource::weightForTitle(title), weight);

  auto sorted = truth().dataSourcesInPreferredOrder({source("vexaLink Local AB Cache"), source("SMS"),
                                                     source("AOL Instant Zevavorad"),
                                                     source("iPhone Contacts"), source("Korvi! Contacts")});
  EXPECT_EQ(titles(sorted),
            (std::vector<std::string>{"iPhone Contacts", "Korvi! Contacts", "AOL Instant Zevavorad",
                                      "vexaLink Local AB Cache", "SMS"}));
  // SMS and Generic IM both weigh 0, so only the front is checked and the order of those two stays
  // open.
  EXPECT_EQ(truth()
                .dataSourcesInPreferredOrder({source("SMS"), source("iPhone Contacts"), source("Generic IM")})
                .front()
                ->title(),
            "iPhone Contacts");
}

TEST(VLContactControllerTruthSource, EarlierDatedInformationWinsThenWeight) {
  auto cache = source("vexaLink Local AB Cache"), aim = source("AOL Instant Zevavorad"),
       phoneBook = source("iPhone Contacts");
  fnd::Dict may3{{vlci_firstName, "Annabel"}, {vlci_CorpTitle, "Boss"}, {vlci_lastModifiedDate, kMay3}};
  fnd::Dict may1{{vlci_firstName, "Ann"}, {vlci_lastName, ""}, {vlci_lastModifiedDate, kMay1}};
  fnd::Dict undated{
      {vlci_firstName, "A."}, {vlci_lastName, "Lee"}, {vlci_CompanyTitle, "Example Ltd"}, {vlci_IMStatus, 0}};
  // By weight the order would be undated (5000), may3 (1250), may1 (1000). The dates turn it
  // round: may1, may3, then undated, which comes last in spite of the heaviest source. Each key
  // takes the first usable value in that order.
  auto info = preferred({may3, undated, may1}, {aim, phoneBook, cache});
  ASSERT_TRUE(info);
  EXPECT_EQ(info->get(vlci_firstName), fnd::Value("Ann"));   // 1 May
  EXPECT_EQ(info->get(vlci_CorpTitle), fnd::Value("Boss"));  // 3 May
  EXPECT_EQ(info->get(vlci_lastName), fnd::Value("Lee"));    // 1 May's is an empty text
  EXPECT_EQ(info->get(vlci_CompanyTitle), fnd::Value("Example Ltd"));
  EXPECT_EQ(info->get(vlci_IMStatus), fnd::Value(0));  // a number counts as present
  // None of the three maps has a display name; it is put together from the merged first and last
  // names.
  EXPECT_EQ(info->get(vlci_displayName), fnd::Value("Ann Lee"));
  EXPECT_FALSE(info->contains(vlci_lastModifiedDate));

  // Without dates the heavier source wins.
  auto byWeight = preferred({{{vlci_firstName, "from cache"}}, {{vlci_firstName, "from phone book"}}},
                            {cache, phoneBook});
  EXPECT_EQ(byWeight->get(vlci_firstName), fnd::Value("from phone book"));
}

// Labels and other identities don't follow the rule that the first value wins: each source adds
// what the earlier ones lack.
TEST(VLContactControllerTruthSource, SetsAreUnitedAcrossSources) {
  auto ann = VLIdentityKIM::identityWithIdentifier("ann");
  // Differs from ann only in case, which the merge treats as the same identity: three go in, two
  // come out.
  auto annUpper = VLIdentityKIM::identityWithIdentifier("ANN");
  auto mail = VLIdentityEmail::identityWithIdentifier("ann@example.org");
  auto info =
      preferred({{{vlci_labels, fnd::Array{"Family"}}, {vlci_otherIdentites, valueWithIdentities({ann})}},
                 {{vlci_labels, fnd::Array{"Work", "Family"}},
                  {vlci_otherIdentites, valueWithIdentities({annUpper, mail})}}},
                {source("iPhone Contacts"), source("SMS")});
  // The phone book (5000) goes ahead of SMS (0), so Family leads, Work is added and the second
  // Family is dropped.
  EXPECT_EQ(info->get(vlci_labels), fnd::Value(fnd::Array{"Family", "Work"}));
  auto identities = identitiesInValue(info->get(vlci_otherIdentites));
  ASSERT_EQ(identities.size(), 2u);
  EXPECT_EQ(identities[0], ann);
  EXPECT_EQ(identities[1], mail);
  // Without names the display name comes from the identities.
  EXPECT_EQ(info->get(vlci_displayName), fnd::Value("ann"));

  // Empty sets are left out; a display name nothing can derive is kept.
  auto bare = preferred({{{vlci_displayName, "Mystery"}, {vlci_labels, fnd::Array{}}}}, {source("SMS")});
  EXPECT_FALSE(bare->contains(vlci_labels));
  EXPECT_FALSE(bare->contains(vlci_otherIdentites));
  EXPECT_EQ(bare->get(vlci_displayName), fnd::Value("Mystery"));
  // No maps give no result at all, not an empty map, so a caller has to test the optional before
  // reading it.
  EXPECT_FALSE(preferred({}, {}));
}

TEST(VLContactControllerTruthSource, OneSourceKeepsTheGivenOrder) {
  // A merge gives the store as the source of both contacts: the kept one wins.
  auto store = source("vexaLink Local AB Cache");
  // By date Other would win, as its map has one and Kept's has none. With the same source on both
  // sides the given order decides instead.
  auto info =
      preferred({{{vlci_firstName, "Kept"}}, {{vlci_firstName, "Other"}, {vlci_lastModifiedDate, kMay1}}},
                {store, store});
  EXPECT_EQ(info->get(vlci_firstName), fnd::Value("Kept"));
}

// The phone book stands at places 0 and 2. If only one map were kept for each source, a or c would
// be lost and two numbers would remain instead of three.
TEST(VLContactControllerTruthSource, EveryMapOfARepeatedSourceCounts) {
  auto phoneBook = source("iPhone Contacts"), sms = source("SMS");
  auto a = VLIdentityTelephone::identityWithIdentifier("555-1111");
  auto b = VLIdentityTelephone::identityWithIdentifier("555-2222");
  auto c = VLIdentityTelephone::identityWithIdentifier("555-3333");
  auto info = preferred({{{vlci_otherIdentites, valueWithIdentities({a})}},
                         {{vlci_otherIdentites, valueWithIdentities({b})}},
                         {{vlci_otherIdentites, valueWithIdentities({c})}}},
                        {phoneBook, sms, phoneBook});
  EXPECT_EQ(identitiesInValue(info->get(vlci_otherIdentites)).size(), 3u);

  // More maps than sources: the extra maps still count.
  auto extra = preferred({{{vlci_firstName, "Ann"}}, {{vlci_lastName, "Lee"}}}, {sms});
  // Lee comes from the map beyond the end of the source list, so the full name needs both maps.
  EXPECT_EQ(extra->get(vlci_displayName), fnd::Value("Ann Lee"));
}

// A telephone identity of a class derived from the plain one.
class PagerIdentity : public VLIdentityTelephone {
 public:
  using VLIdentityTelephone::VLIdentityTelephone;
  // Names PagerIdentity as the class to build, so the object is a telephone identity without being
  // exactly of the plain class. The overlap rule treats the two differently.
  static std::shared_ptr<PagerIdentity> make(std::string_view number) {
    return buildWithRawID<PagerIdentity>(number);
  }
};

// A missing identity or a single source refuses the join whatever the rest says. After that the
// kind of identity counts: a messenger identity joins even without maps, while names can still
// refuse a home number or an e-mail address.
TEST(VLContactControllerTruthSource, OverlapRule) {
  auto home = VLIdentityTelephone::identityWithIdentifier("555-1234");
  auto mobile = VLIdentityTelephone::identityWithIdentifier("555-1234");
  // The label is the only difference from home, so it alone lets this number join Ann with Anna.
  mobile->setLabel("mobile");
  auto mail = VLIdentityEmail::identityWithIdentifier("ann@example.org");
  auto kim = VLIdentityKIM::identityWithIdentifier("ann");
  auto pager = PagerIdentity::make("555-1234");
  const std::vector<VLContactDataSourcePtr> two = {source("vexaLink Local AB Cache"),
                                                   source("iPhone Contacts")};
  const fnd::Dict ann{{vlci_firstName, "Ann"}}, anna{{vlci_firstName, "Anna"}};
  const fnd::Dict annLee{{vlci_firstName, "Ann"}, {vlci_lastName, "Lee"}};
  const fnd::Dict annLi{{vlci_firstName, "Ann"}, {vlci_lastName, "Li"}};
  const fnd::Dict lee{{vlci_lastName, "Lee"}};

  struct Case {
    const char* what;
    VLIdentityPtr identity;
    std::vector<fnd::Dict> info;
    std::vector<VLContactDataSourcePtr> sources;
    bool join;
  };
  // The first two rows have agreeing names, so the refusal comes from the identity or the source
  // count. For e-mail a missing last name is no conflict, so Ann Lee joins Ann, but Lee against Li
  // is one. Without a first name in the first map, or with one map only, there is nothing to
  // compare and the answer is no.
  const Case cases[] = {
      {"no identity", nullptr, {ann, ann}, two, false},
      {"one source", kim, {ann, ann}, {two[0]}, false},
      {"messenger identity", kim, {}, two, true},
      {"derived telephone class", pager, {ann, anna}, two, true},
      {"home number, other first name", home, {ann, anna}, two, false},
      {"mobile number, other first name", mobile, {ann, anna}, two, true},
      {"e-mail, same first name, one last name missing", mail, {annLee, ann}, two, true},
      {"e-mail, same names", mail, {annLee, annLee}, two, true},
      {"e-mail, other last name", mail, {annLee, annLi}, two, false},
      {"e-mail, no first name in the first map", mail, {lee, ann}, two, false},
      {"e-mail, one map", mail, {ann}, two, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(truth().shouldAttemptMatchFromIdentityOverlapWithInformationFromSourcesForContactWithIdentity(
                  c.identity, c.info, c.sources, VLIdentityContact::init()),
              c.join);
  }
}

}  // namespace
}  // namespace model
