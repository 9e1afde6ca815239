// Merging a contact into another: the chooser without the merged contact,
// the conflicts found, the choices, the preview, the merge and the cancels.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "contacts/vl_contact_details_view_controller.h"
#include "contacts/vl_contact_merge_view_controller.h"
#include "contacts/vl_contacts_table_view_controller.h"
#include "model/vl_identity_email.h"
#include "model/vl_identity_im_networks.h"
#include "source_tree.h"
#include "support/contacts_fixture.h"
#include "widgets/colors.h"
#include "widgets/navigation_controller.h"

namespace contacts {
namespace {

using Preferred = std::vector<std::pair<std::string, model::VLContactPtr>>;

class ContactMerge : public ui::testing::UiFixture {
 protected:
  // Replaces the contact store with lambdas over the fixture's own members. They read those
  // members when called, so a test can fill in people, sections or search results after
  // construction.
  ContactMerge() {
    seams = log.seams();
    // As the contact store answers: a new contact under the contact identity
    // of the person holding the identity, holding only that identity; the
    // coalesced contact is the whole person.
    seams.contactWithIdentity = [this](const model::VLIdentityPtr& identity) -> model::VLContactPtr {
      const model::VLContactPtr whole = holder(identity);
      if (!whole) return nullptr;
      auto found = model::VLContact::initWithIdentity(whole->identity());
      // The copy keeps the person's names and title but drops the list of identities, so that it
      // ends up holding just the one asked for. It is a new object that shares the contact
      // identity, so isEqual on the identities matches while comparing the contact pointers does
      // not.
      fnd::Dict details = whole->details();
      details.remove(model::vlci_otherIdentites);
      found->setDetails(details);
      found->setIdentities({identity});
      return found;
    };
    // Hands back the very object made by person(), which lets tests compare contacts by pointer.
    seams.coalescedContactWithIdentity = [this](const model::VLIdentityPtr& identity) { return holder(identity); };
    seams.allContactsSections = [this] { return sections; };
    // The typed text and the limit are ignored and the prepared list comes back whole, so leaving
    // anyone out of it is up to the chooser.
    seams.identitiesForDisplayNameSearchString = [this](const std::string&, int) { return searchResult; };
    // Records the request and returns the kept contact unchanged. No data is really merged, so
    // tests check what was asked for and who is shown afterwards.
    seams.mergeContacts = [this](const model::VLContactPtr& kept, const model::VLContactPtr& other,
                                 const Preferred& preferred) {
      merges.push_back({kept, other, preferred});
      return kept;
    };
  }
  // Drops the screens while the fixture's members still exist. The screens hold callbacks that
  // capture this, and the window belongs to the base class, so without this line it would outlive
  // the members those callbacks use.
  ~ContactMerge() override { window->setRootViewController(nullptr); }

  // Makes a contact and registers it in people, where the store lambdas find it. Empty arguments
  // leave their key out, so a missing title is an absent value and not an empty string. The
  // display name is worked out from the other fields, for example "Bob" and "Lee" give "Bob Lee",
  // and is left out when there is no name at all.
  model::VLContactPtr person(const std::string& first, const std::string& last = "", const std::string& title = "",
                             const std::vector<model::VLIdentityPtr>& identities = {}) {
    auto contact = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
    fnd::Dict details;
    if (!first.empty()) details.set(model::vlci_firstName, first);
    if (!last.empty()) details.set(model::vlci_lastName, last);
    if (!title.empty()) details.set(model::vlci_CorpTitle, title);
    const std::string name = model::VLContact::displayNameForDetails(details);
    if (!name.empty()) details.set(model::vlci_displayName, name);
    contact->setDetails(details);
    contact->setIdentities(identities);
    people.push_back(contact);
    return contact;
  }
  // The person whose contact identity is, or who holds, the identity.
  model::VLContactPtr holder(const model::VLIdentityPtr& identity) const {
    if (!identity) return nullptr;
    // The search goes in order of creation and the first match wins, so an identity held by two
    // people belongs to the one made first.
    for (const auto& contact : people) {
      if (contact->identity()->isEqual(*identity)) return contact;
      for (const auto& held : contact->identities())
        if (held->isEqual(*identity)) return contact;
    }
    return nullptr;
  }
  // The merge screen for the two, shown in the window.
  std::shared_ptr<VLContactMergeViewController> mergeScreen(const model::VLContactPtr& target,
                                                            const model::VLContactPtr& merged) {
    auto screen = std::make_shared<VLContactMergeViewController>(seams, [this](const model::VLContactPtr& c) {
      finished.push_back(c);
    });
    // Both contacts are set before the screen goes into the window, so the conflicts can be worked
    // out when it appears. The target is the contact that is kept, the other one is merged into
    // it.
    screen->setCurrentContact(target);
    screen->setOtherContact(merged);
    window->setRootViewController(widgets::NavigationController::create(screen));
    driver->runUntilIdle();
    return screen;
  }

  // One recorded call of the merge seam, with the fields in the order of its arguments. preferred
  // pairs a detail key with the contact whose value was chosen.
  struct Merge {
    model::VLContactPtr kept, other;
    Preferred preferred;
  };
  testing::SeamLog log;
  VLContactScreenSeams seams;
  std::vector<model::VLContactPtr> people;
  std::vector<model::VLGroupSection> sections;
  std::vector<model::VLIdentityPtr> searchResult;
  // Filled by the merge seam, while finished is filled by the merge screen's callback. Comparing
  // the two shows whether a merge was both requested and reported.
  std::vector<Merge> merges;
  std::vector<model::VLContactPtr> finished;
};

TEST_F(ContactMerge, ConflictsAreTheNamesTitlesAndCompaniesThatDiffer) {
  struct Case {
    const char* name;
    model::VLContactPtr target, merged;
    std::vector<std::string> keys;
  };
  // A title that just one side has is no conflict, nor is a last name missing on one side. A
  // contact without a name does conflict with a named one, and the comparison of names is
  // case-sensitive, as "Ann" against "ann" shows.
  const std::vector<Case> cases = {
      {"twins", person("Ann", "Lee", "Boss"), person("Ann", "Lee", "Boss"), {}},
      {"no name against Bob", person(""), person("Bob"), {model::vlci_displayName}},
      {"Ann against ann", person("Ann"), person("ann"), {model::vlci_displayName}},
      {"last names differ", person("Ann", "Lee"), person("Ann", "Li"), {model::vlci_displayName}},
      {"one name missing a last name", person("Ann", "Lee"), person("Ann"), {}},
      {"one-sided title", person("Ann", "", "Boss"), person("Ann"), {}},
      {"titles differ", person("Ann", "", "Boss"), person("Ann", "", "Chief"), {model::vlci_CorpTitle}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto screen = mergeScreen(c.target, c.merged);
    EXPECT_EQ(screen->conflictKeys(), c.keys);
    // The target is preselected for each conflict. at() throws when a key has no entry, so a
    // conflict without a default choice also fails the test.
    for (const auto& key : c.keys) EXPECT_EQ(screen->preferredContactForConflicts().at(key), c.target);
    auto segments = screen->segmentedControl();
    // Segment 0 holds the conflicts and segment 1 the preview. Without conflicts, segment 0 is
    // renamed and disabled and the screen opens on the preview.
    EXPECT_EQ(segments->titleForSegment(0), c.keys.empty() ? "No Conflicts" : "Conflicts");
    EXPECT_EQ(segments->selectedSegmentIndex(), c.keys.empty() ? 1 : 0);
    EXPECT_EQ(segments->isEnabledForSegment(0), !c.keys.empty());
  }
  // The twins merge with an empty map.
  auto twins = mergeScreen(person("Ann", "Lee"), person("Ann", "Lee"));
  twins->navigationItem()->rightBarButtonItem()->sendAction();
  // Stops the test here if no merge was recorded, because the next line reads the first entry.
  ASSERT_EQ(merges.size(), 1u);
  EXPECT_TRUE(merges[0].preferred.empty());
  EXPECT_EQ(finished.size(), 1u);
}

// Only the display name is in conflict, but choosing it must also carry the first and last name
// over. Otherwise the nameless target would get the display name "Bob Lee" without the parts it is
// made of.
TEST_F(ContactMerge, TheChosenNameBringsItsFirstAndLastName) {
  auto target = person("");
  auto bob = person("Bob", "Lee");
  auto screen = mergeScreen(target, bob);
  auto conflicts = screen->conflictViewController();
  ASSERT_TRUE(conflicts);
  auto& table = *conflicts->tableView();
  EXPECT_EQ(conflicts->titleForHeader(table, 0), "Name");
  EXPECT_EQ(table.cellForRow({0, 1})->textLabel()->text(), "Bob Lee");
  EXPECT_EQ(table.cellForRow({0, 0})->accessoryType(), ui::CellAccessory::Checkmark) << "the target by default";
  // Row 0 is the target and row 1 the merged contact. The choice is kept by the checkmark, which
  // is separate from the row's highlight that fades later.
  ASSERT_TRUE(driver->selectRow(table, 0, 1));
  EXPECT_EQ(table.cellForRow({0, 1})->accessoryType(), ui::CellAccessory::Checkmark);
  EXPECT_EQ(table.cellForRow({0, 0})->accessoryType(), ui::CellAccessory::None);
  // The clock stands at 0.25 s here and at 0.35 s after the next step, so the two checks lie on
  // either side of the 0.3 s delay.
  driver->advance(0.25);
  EXPECT_TRUE(table.indexPathForSelectedRow());
  driver->advance(0.1);
  EXPECT_FALSE(table.indexPathForSelectedRow()) << "deselected 0.3 s later";

  // The preview follows the choice.
  screen->segmentedControl()->setSelectedSegmentIndex(1);
  // The index is set from code, so the test calls the handler itself to bring up the preview.
  screen->segmentSelected();
  ASSERT_TRUE(screen->previewViewController());
  EXPECT_EQ(screen->previewViewController()->nameLabel()->text(), "Bob Lee");

  screen->executeMerge();
  ASSERT_EQ(merges.size(), 1u);
  EXPECT_EQ(merges[0].kept, target);
  EXPECT_EQ(merges[0].other, bob);
  // The pairs are copied into a map so that the checks do not depend on their order. The size is
  // checked before the lookups, because operator[] adds an empty entry for a key that is missing.
  std::map<std::string, model::VLContactPtr> map(merges[0].preferred.begin(), merges[0].preferred.end());
  EXPECT_EQ(map.size(), 3u);
  EXPECT_EQ(map[model::vlci_displayName], bob);
  EXPECT_EQ(map[model::vlci_firstName], bob);
  EXPECT_EQ(map[model::vlci_lastName], bob);
  ASSERT_EQ(finished.size(), 1u);
  EXPECT_EQ(finished[0], target) << "the merge's result is shown";
}

// The target has two phone numbers and the merged contact repeats one of them and adds another, so
// three remain: 0001 and 0002 from the target, then 0003. The target's messenger account and the
// merged contact's e-mail address each add a section.
TEST_F(ContactMerge, ThePreviewListsEachIdentityOnceTheTargetsFirst) {
  auto a = model::VLIdentityTelephone::identityWithIdentifier("4155550001");
  auto b = model::VLIdentityTelephone::identityWithIdentifier("4155550002");
  auto bAgain = model::VLIdentityTelephone::identityWithIdentifier("4155550002");
  auto c = model::VLIdentityTelephone::identityWithIdentifier("4155550003");
  auto mail = model::VLIdentityEmail::identityWithIdentifier("rob@example.com");
  auto bob = model::VLIdentityKIM::identityWithIdentifier("bob");
  auto target = person("Bob", "Lee", "", {bob, a, b});
  auto merged = person("Rob", "Lee", "Boss", {bAgain, c, mail});
  auto screen = mergeScreen(target, merged);
  screen->showPreviewView();
  auto preview = screen->previewViewController();
  ASSERT_TRUE(preview);
  ASSERT_EQ(preview->displayedPhoneNumbers().size(), 3u);
  EXPECT_EQ(preview->displayedPhoneNumbers()[0], a);
  EXPECT_EQ(preview->displayedPhoneNumbers()[1], b);
  EXPECT_EQ(preview->displayedPhoneNumbers()[2], c);
  // The sections have a fixed order, whatever order the identities came in: the target lists its
  // messenger account first, yet that section comes last.
  EXPECT_EQ(preview->tableSectionTypeIdentifiers(),
            (std::vector<int>{VLContactMergePreviewViewController::kPhoneNumbers,
                              VLContactMergePreviewViewController::kEmailAddresses,
                              VLContactMergePreviewViewController::kIMAccounts}));
  // The title only the merged contact has shows in grey; the chosen name in blue.
  EXPECT_EQ(preview->titleLabel()->text(), "Boss");
  EXPECT_EQ(preview->titleLabel()->textColor(), ui::Color::gray());
  // The first names differ, so this is a conflict that was left at its default, the target. Blue
  // marks a value that came from such a choice, and grey one that was simply taken over.
  EXPECT_EQ(preview->nameLabel()->text(), "Bob Lee");
  EXPECT_EQ(preview->nameLabel()->textColor(), widgets::Colors::attentionBlueTextColor());
  // Section 1 holds the e-mail address, which only the merged contact has. The conditional turns
  // the cell pointer into a plain bool for the comparison.
  EXPECT_EQ(preview->tableView()->cellForRow({1, 0}) ? true : false, true);
}

// Six people are listed. The chooser drops the merged contact and the user's own card, and any
// letter left empty by that, then remembers a row near the gap so that the list can open there.
TEST_F(ContactMerge, TheChooserLeavesOutTheMergedContactAndScrollsToWhereItWas) {
  auto ann = person("Ann"), al = person("Al"), kim = person("Kim"), tom = person("Tom");
  // The user's own card (it holds the user's messenger ID) is never offered.
  auto meID = model::VLIdentityKIM::identityWithIdentifier("me");
  // The list holds this card's contact identity, while the seam below answers with the messenger
  // ID. The chooser has to connect the two to leave the card out.
  auto me = person("Me", "", "", {meID});
  seams.messengerMe = [meID] { return meID; };
  // A contact without names is listed by its messenger ID.
  auto dave = person("", "", "", {model::VLIdentityKIM::identityWithIdentifier("dave")});
  sections = {{std::string("A"), {ann->identity(), al->identity()}},
              {std::string("K"), {kim->identity()}},
              {std::string("M"), {me->identity()}},
              {std::string("T"), {tom->identity()}},
              {std::string("#"), {dave->identity()}}};
  struct Case {
    model::VLContactPtr merged;
    ui::IndexPath removedAt;
  };
  // The position is that of the row just before the removed one, in the filtered list. Al sat at
  // {0, 1}, so Ann's {0, 0} is given. Kim's letter disappears, so it is the last row of A, {0, 1}.
  // Tom follows M, which is gone as well, so it is Kim's row, {1, 0}. Ann has nobody before her
  // and gets the first row.
  for (const Case& c : std::vector<Case>{{al, {0, 0}}, {kim, {0, 1}}, {tom, {1, 0}}, {ann, {0, 0}}}) {
    SCOPED_TRACE(c.merged->displayName());
    auto chooser = std::make_shared<VLContactChooserMergeIntoTableViewController>(seams, nullptr);
    chooser->setCurrentContact(c.merged);
    window->setRootViewController(widgets::NavigationController::create(chooser));
    driver->runUntilIdle();
    EXPECT_EQ(chooser->indexPathOfCurrentContact(), c.removedAt);
    size_t listed = 0;
    for (const auto& section : chooser->filteredContactIdentities()) {
      // A letter whose contacts were all left out has no header left.
      EXPECT_FALSE(section.identities.empty()) << section.name;
      listed += section.identities.size();
      for (const auto& identity : section.identities) {
        EXPECT_FALSE(identity->isEqual(*c.merged->identity()));
        EXPECT_FALSE(identity->isEqual(*me->identity())) << "the user's own card";
      }
    }
    // Six listed, less the merged contact and the user's own card.
    EXPECT_EQ(listed, 4u);
    EXPECT_EQ(chooser->title(), "Merge " + c.merged->displayName() + " With\u2026");
    const auto& last = chooser->filteredContactIdentities().back();
    ASSERT_EQ(last.name, "#");
    auto table = chooser->tableView();
    // The index of the last section changes with the case: removing Al leaves A, K, T and #, so it
    // is 3, while removing Kim leaves three sections and it is 2.
    const ui::IndexPath daves{table->numberOfSections() - 1, 0};
    // Brings the last row into view before its cell is asked for, as the list may have opened
    // further up.
    table->scrollToRow(daves, ui::ScrollPosition::Middle, false);
    driver->runUntilIdle();
    auto row = table->cellForRow(daves);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->textLabel()->text(), "dave");
  }
  // While searching: never listed, no position.
  searchResult = {kim->identity(), me->identity(), tom->identity()};
  auto chooser = std::make_shared<VLContactChooserMergeIntoTableViewController>(seams, nullptr);
  chooser->setCurrentContact(kim);
  window->setRootViewController(widgets::NavigationController::create(chooser));
  driver->runUntilIdle();
  ASSERT_TRUE(driver->tap(*chooser->searchField()));
  ASSERT_TRUE(driver->type("t"));
  driver->runUntilIdle();
  ASSERT_EQ(chooser->filteredContactIdentities().size(), 1u);
  EXPECT_EQ(chooser->filteredContactIdentities()[0].identities, std::vector<model::VLIdentityPtr>{tom->identity()});
  // {-1, -1} means there is no position to scroll to, since search results do not follow the order
  // of the full list.
  EXPECT_EQ(chooser->indexPathOfCurrentContact(), (ui::IndexPath{-1, -1}));
}

// Runs the whole path from the details: the chooser opens in a modal navigation stack, a chosen
// row pushes the merge screen, and the result goes back to the details. Cancel in the chooser
// closes the stack, while Cancel on the merge screen goes back just one step.
TEST_F(ContactMerge, TheFlowFromTheDetailsAndBothCancels) {
  auto bob = person("Bob", "Lee", "", {model::VLIdentityKIM::identityWithIdentifier("bob")});
  auto rob = person("Rob", "Lee", "", {model::VLIdentityEmail::identityWithIdentifier("rob@example.com")});
  sections = {{std::string("B"), {bob->identity()}}, {std::string("R"), {rob->identity()}}};
  auto list = VLContactsTableViewController::create(seams);
  auto navigation = VLContactsNavigationController::create(list);
  window->setRootViewController(navigation);
  auto details = VLContactDetailsViewController::create(seams);
  details->setCurrentContact(bob);
  navigation->pushViewController(details, false);
  driver->runUntilIdle();

  // Cancel in the chooser: the details keep bob.
  navigation->showMergeIntoNavigationControllerForContact(bob, details);
  // Lets the transition finish before the modal stack is examined. The same wait follows each
  // later step that changes screens.
  driver->advance(1);
  auto stack = std::dynamic_pointer_cast<ui::NavigationController>(navigation->modalViewController());
  ASSERT_TRUE(stack);
  auto chooser = std::dynamic_pointer_cast<VLContactChooserMergeIntoTableViewController>(stack->topViewController());
  ASSERT_TRUE(chooser);
  chooser->navigationItem()->leftBarButtonItem()->sendAction();
  driver->advance(1);
  EXPECT_FALSE(navigation->modalViewController());
  EXPECT_EQ(details->currentContact(), bob);

  // Rob chosen; Cancel on the merge screen goes back to the chooser; Merge ends it.
  navigation->showMergeIntoNavigationControllerForContact(bob, details);
  driver->advance(1);
  // The first stack was dismissed, so the stack and the chooser have to be fetched again.
  stack = std::dynamic_pointer_cast<ui::NavigationController>(navigation->modalViewController());
  chooser = std::dynamic_pointer_cast<VLContactChooserMergeIntoTableViewController>(stack->topViewController());
  // Bob's letter has no other contact and no header left: Rob's is the first.
  ASSERT_TRUE(driver->selectRow(*chooser->tableView(), 0, 0));
  driver->advance(1);
  auto merge = std::dynamic_pointer_cast<VLContactMergeViewController>(stack->topViewController());
  ASSERT_TRUE(merge);
  EXPECT_EQ(merge->title(), "Merge");
  // The roles turn round here: the contact picked in the chooser is the one kept, and Bob, from
  // whose details the flow began, is merged into him. The pointer comparison also shows that the
  // whole person was loaded, as contactWithIdentity would have returned a new object.
  EXPECT_EQ(merge->currentContact(), rob);
  EXPECT_EQ(merge->otherContact(), bob);
  merge->navigationItem()->leftBarButtonItem()->sendAction();
  driver->advance(1);
  // The same chooser object is back on top, so its table can be used for the second selection
  // without fetching it again.
  EXPECT_EQ(stack->topViewController(), chooser);
  ASSERT_TRUE(driver->selectRow(*chooser->tableView(), 0, 0));
  driver->advance(1);
  // Cancel took the earlier merge screen off the stack, so the one pushed by the new selection has
  // to be fetched before its button is used.
  merge = std::dynamic_pointer_cast<VLContactMergeViewController>(stack->topViewController());
  ASSERT_TRUE(merge);
  merge->navigationItem()->rightBarButtonItem()->sendAction();
  driver->advance(1);
  ASSERT_EQ(merges.size(), 1u);
  EXPECT_FALSE(navigation->modalViewController());
  // The seam returned the kept contact, so the details move from Bob to Rob.
  EXPECT_EQ(details->currentContact(), rob) << "the details show the merged contact";
}

// The preview's picture is the target's, or the merged contact's when the
// target has none (an address-book card merged with a buddy who has one).
// The conflicts and the preview as a person sees them.
TEST_F(ContactMerge, ConflictsAndPreviewLookRight) {
  // The names differ and only the merged contact has a title, so the pictures cover both a
  // conflict to choose from and a value that is taken over.
  auto target = person("Bob", "Lee", "", {model::VLIdentityKIM::identityWithIdentifier("bob")});
  auto merged = person("Rob", "Lee", "Boss", {model::VLIdentityEmail::identityWithIdentifier("rob@example.com")});
  auto screen = mergeScreen(target, merged);
  // Gives animations time to end, so that the picture is compared in a settled state.
  driver->advance(0.5);
  EXPECT_TRUE(driver->snapshotMatches(ui::testing::outputPath("merge_conflicts.png"),
                                      testsupport::sourcePath("tests/app/contacts/golden/merge_conflicts.png")))
      << "see " << ui::testing::outputPath("merge_conflicts.png");
  // A real touch at a point on the screen, unlike the direct handler calls in the tests above. It
  // must land on the preview segment, which the selected index confirms before the second picture
  // is compared.
  ASSERT_TRUE(driver->tap(ui::Point{240, 64 + 22}));
  driver->advance(0.5);
  EXPECT_EQ(screen->segmentedControl()->selectedSegmentIndex(), 1);
  EXPECT_TRUE(driver->snapshotMatches(ui::testing::outputPath("merge_preview.png"),
                                      testsupport::sourcePath("tests/app/contacts/golden/merge_preview.png")))
      << "see " << ui::testing::outputPath("merge_preview.png");
}

}  // namespace
}  // namespace contacts
