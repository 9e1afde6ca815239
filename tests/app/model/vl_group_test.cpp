/*
 * Checks how contact groups are built, looked up and edited. Rows of heading text and identity
 * become sections, the all-contacts group gets its rows from the fixture's store, and the shared
 * controller hands out groups by name and takes additions, renames and deletions. The controller
 * tests run their calls in a fixed order, because each expectation depends on the cache or group
 * list left by the calls before it.
 */
#include "model/vl_group.h"

#include <gtest/gtest.h>

#include "contacts_test_support.h"

namespace model::testing {
namespace {

using GroupTest = ContactsTest;

TEST_F(GroupTest, AllContactsSectionsByLetterAndHash) {
  // Identities are numbered by row, "c0", "c1" and so on, so rows with equal text still carry
  // different contacts.
  auto id = [](int n) -> VLIdentityPtr { return VLIdentityContact::identityWithIdentifier("c" + std::to_string(n)); };
  struct Case {
    std::vector<std::string> texts;
    std::vector<std::pair<std::string, size_t>> sections;  // name, count
  };
  // A section is a run of neighbouring rows with the same heading. "A", "1", "B", "2" therefore
  // gives "#" twice, and only sorted rows give one section per letter. Digits, empty text and
  // lower-case letters all fall under "#", so "a", "b" is one "#" section of 2.
  const std::vector<Case> cases = {
      {{"A", "A", "B", "7", ""}, {{"A", 2}, {"B", 1}, {"#", 2}}},
      {{"A", "1", "B", "2"}, {{"A", 1}, {"#", 1}, {"B", 1}, {"#", 1}}},
      {{"a", "b"}, {{"#", 2}}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, VLIdentityPtr>> rows;
    for (size_t i = 0; i < c.texts.size(); ++i) rows.emplace_back(c.texts[i], id(static_cast<int>(i)));
    auto sections = VLGroupSmartAll::sectionsForRows(rows);
    std::vector<std::pair<std::string, size_t>> got;
    // A section without a name shows up as "?", which fails the comparison below instead of
    // throwing.
    for (const auto& s : sections) got.emplace_back(s.name.value_or("?"), s.identities.size());
    EXPECT_EQ(got, c.sections) << ::testing::PrintToString(c.texts);
  }
}

TEST_F(GroupTest, AllContactsGroupReadsTheStore) {
  auto ann = VLIdentityContact::init();
  store->addContactIdentityWithInformation(ann, fnd::Dict{{vlci_firstName, "Ann"}, {vlci_displayName, "Ann"}});
  auto group = VLGroupController::allContactsGroup();
  ASSERT_EQ(group->numberOfSections(), 1u);
  EXPECT_EQ(group->nameForSection(0), "A");
  // With one section, index 5 is out of range. Each accessor answers with its own empty value, and
  // so does row 9 of the valid section 0.
  EXPECT_EQ(group->nameForSection(5), std::nullopt);
  EXPECT_TRUE(group->contactIdentitiesForSection(5).empty());
  EXPECT_EQ(group->contactForSectionIndex(0, 9), nullptr);
  ASSERT_NE(group->contactForSectionIndex(0, 0), nullptr);
  EXPECT_EQ(group->contactForSectionIndex(0, 0)->identity()->identifier(), ann->identifier());
  EXPECT_FALSE(group->supportsSections());
  // Only the tail of the description is compared; the text before the quoted name is left open.
  EXPECT_NE(group->descripton().find("\"All Contacts\" 1 contactIdentities>"), std::string::npos);
}

TEST_F(GroupTest, ControllerCachesTwoPlainGroupsAndKnowsItsSmartGroups) {
  auto controller = VLGroupController::sharedGroupController();
  EXPECT_EQ(controller->smartGroupNames(), (std::vector<std::string>{"All Contacts", "Recent Contacts", "Korvi! Zevavorad"}));
  auto work = controller->groupWithName("Work");
  controller->groupWithName("Home");
  controller->groupWithName("Gym");
  // Three lookups leave two cached groups, oldest first: "Work" was pushed out by "Gym", so "Home"
  // is at index 0.
  ASSERT_EQ(controller->groupsCache().size(), 2u);
  EXPECT_EQ(controller->groupsCache()[0]->name(), "Home");
  EXPECT_NE(controller->groupWithName("Work"), work) << "dropped from the cache: a new object";

  auto recent = controller->groupWithName("Recent Contacts");
  // typeid compares the exact class, so a subclass of VLGroup would fail here. "Recent Contacts"
  // is listed among the smart names, yet lookup yields a plain group.
  EXPECT_EQ(typeid(*recent), typeid(VLGroup));
  EXPECT_EQ(controller->smartGroupWithName("Recent Contacts"), nullptr);
  EXPECT_EQ(controller->groupWithName("Korvi! Zevavorad"), VLGroupController::korviMessengerGroup());
  EXPECT_TRUE(VLGroupController::korviMessengerGroup()->supportsSections());
}

TEST_F(GroupTest, NameEditsRefuseTakenNamesWithCodeOne) {
  auto controller = VLGroupController::sharedGroupController();
  std::shared_ptr<fnd::Error> error;
  EXPECT_TRUE(controller->addGroup(std::make_shared<VLGroup>("Work"), &error));
  // This is a different object with the same name: the refusal goes by name, not by pointer.
  EXPECT_FALSE(controller->addGroup(std::make_shared<VLGroup>("Work"), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain(), "VLGroupControllerErrorDomain");
  EXPECT_EQ(error->code(), 1);
  auto home = std::make_shared<VLGroup>("Home");
  controller->addGroup(home, nullptr);
  EXPECT_FALSE(controller->renameGroupToName(home, "Work", nullptr));
  EXPECT_TRUE(controller->renameGroupToName(home, "Family", nullptr));
  // Renaming changes the caller's own object as well as the controller's list of names.
  EXPECT_EQ(home->name(), "Family");
  EXPECT_TRUE(controller->groupExistsWithName("Family"));
  EXPECT_FALSE(controller->groupExistsWithName("Home"));
  // Index 99 is past the end and changes nothing. Index 0 then removes "Work", which leaves
  // "Family".
  controller->deleteGroupAtIndex(99);
  controller->deleteGroupAtIndex(0);
  EXPECT_EQ(controller->groupNames(), (std::vector<std::string>{"Family"}));
  // The set replaces the whole list, so "Family" goes too. The result is read from the store to
  // show that the edit reaches it.
  controller->updateGroupsFromSet({"X", "Y"});
  EXPECT_EQ(store->groupNames(), (std::set<std::string>{"X", "Y"}));
}

}  // namespace
}  // namespace model::testing
