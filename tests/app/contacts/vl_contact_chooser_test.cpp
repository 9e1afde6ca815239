// The contact chooser: all contacts in their sections with an index, or at
// most 100 found by name; the index touch; the list making room for the
// keyboard.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "contacts/vl_contact_chooser_table_view_controller.h"
#include "source_tree.h"
#include "support/contacts_fixture.h"
#include "ui/keyboard.h"
#include "widgets/navigation_controller.h"

namespace contacts {
namespace {

// Shows the contact chooser over made-up people: five in three lettered sections, and 150 more
// that a search can find. The chooser gets its data through functions the fixture puts into the
// seams, and these read the fixture's members at each call. A test can therefore change sections
// after show() and call updateTableViewForSearchString() to have the table follow. Searches are
// noted in asked, and the last test compares the screen with stored pictures.
class ContactChooser : public ui::testing::UiFixture {
 protected:
  ContactChooser() {
    addSection("A", {"Ann Avery", "Al Adams"});
    addSection("K", {"Kim Kale"});
    addSection("T", {"Tom Tran", "Tia Tate"});
    // More than the chooser's limit of 100, so the cut can be seen.
    for (int i = 0; i < 150; ++i) found.push_back(contactNamed("Bob " + std::to_string(i)));
    // Starts from the log's own set of functions and replaces the three that supply contacts.
    seams = log.seams();
    seams.contactWithIdentity = [this](const model::VLIdentityPtr& identity) { return contacts[identity.get()]; };
    seams.allContactsSections = [this] { return sections; };
    // Ignores the text and returns the first hits up to the limit, so the tests check what was
    // asked separately from what is shown.
    seams.identitiesForDisplayNameSearchString = [this](const std::string& text, int limit) {
      asked.emplace_back(text, limit);
      return std::vector<model::VLIdentityPtr>(found.begin(), found.begin() + std::min<size_t>(limit, found.size()));
    };
  }
  ~ContactChooser() override {
    // The window belongs to the base fixture and outlives the members here, while the functions
    // given to the chooser use them through this. The chooser leaves the window first.
    window->setRootViewController(nullptr);
    ui::Keyboard::shared().resetForTesting();
  }
  model::VLIdentityPtr contactNamed(const std::string& name) {
    auto identity = model::VLIdentityContact::init();
    auto contact = model::VLContact::initWithIdentity(identity);
    contact->setDetails(fnd::Dict{{model::vlci_displayName, name}});
    // Filed under the identity's address, which is how contactWithIdentity looks it up. The caller
    // puts the returned identity in a section or among the search hits.
    contacts[identity.get()] = contact;
    return identity;
  }
  void addSection(const std::string& name, const std::vector<std::string>& names) {
    model::VLGroupSection section{name, {}};
    for (const auto& n : names) section.identities.push_back(contactNamed(n));
    sections.push_back(section);
  }
  void show() {
    chooser = std::make_shared<VLContactChooserTableViewController>(seams);
    window->setRootViewController(widgets::NavigationController::create(chooser));
    driver->runUntilIdle();
  }
  std::string rowText(int section, int row) {
    auto cell = chooser->tableView()->cellForRow({section, row});
    // A row without a cell reads as empty instead of crashing the test.
    return cell ? cell->textLabel()->text() : std::string();
  }

  testing::SeamLog log;
  VLContactScreenSeams seams;
  std::map<model::VLIdentity*, model::VLContactPtr> contacts;
  std::vector<model::VLGroupSection> sections;
  std::vector<model::VLIdentityPtr> found;
  std::vector<std::pair<std::string, int>> asked;
  std::shared_ptr<VLContactChooserTableViewController> chooser;
};

TEST_F(ContactChooser, AllContactsInTheirSectionsWithAnIndex) {
  show();
  auto& table = *chooser->tableView();
  ASSERT_EQ(table.numberOfSections(), 3);
  EXPECT_EQ(chooser->titleForHeader(table, 1), "K");
  EXPECT_EQ(rowText(0, 0), "Ann Avery");
  EXPECT_EQ(chooser->identityAtIndexPath({2, 1}), sections[2].identities[1]);
  auto titles = chooser->sectionIndexTitles(table);
  // The 26 letters and "#", whichever sections exist.
  ASSERT_EQ(titles.size(), 27u);
  EXPECT_EQ(titles.front(), "A");
  EXPECT_EQ(titles.back(), "#");
  // "M" (12) over A, K and T lands on T; "A" on A; "#" past them all on the last.
  EXPECT_EQ(chooser->sectionForSectionIndexTitle(table, "M", 12), 2);
  EXPECT_EQ(chooser->sectionForSectionIndexTitle(table, "A", 0), 0);
  EXPECT_EQ(chooser->sectionForSectionIndexTitle(table, "K", 10), 1);
  EXPECT_EQ(chooser->sectionForSectionIndexTitle(table, "#", 26), 2);
  // A section named outside the index is a place to stop at.
  sections.insert(sections.begin() + 1, model::VLGroupSection{std::string("Favourites"), {}});
  chooser->updateTableViewForSearchString();
  // The sections are now A, Favourites, K and T. The walk towards "M" stops at Favourites, 1,
  // instead of going on to T, which would be 3.
  EXPECT_EQ(chooser->sectionForSectionIndexTitle(table, "M", 12), 1);
  // One section: no index.
  sections.resize(1);
  chooser->updateTableViewForSearchString();
  EXPECT_TRUE(chooser->sectionIndexTitles(table).empty());
}

TEST_F(ContactChooser, ASearchFindsAtMostAHundredWhateverTheCase) {
  show();
  auto field = chooser->searchField();
  ASSERT_TRUE(driver->tap(*field));
  ASSERT_TRUE(driver->type("BoB"));
  driver->runUntilIdle();
  ASSERT_FALSE(asked.empty());
  // Looks at the last search only, since typing may start one per letter. The text arrives in
  // lower case, together with the limit.
  EXPECT_EQ(asked.back(), (std::pair<std::string, int>{"bob", 100}));
  auto& table = *chooser->tableView();
  ASSERT_EQ(table.numberOfSections(), 1);
  EXPECT_EQ(table.numberOfRows(0), 100);
  EXPECT_FALSE(chooser->titleForHeader(table, 0)) << "a search result has no header";
  EXPECT_TRUE(chooser->sectionIndexTitles(table).empty());
  EXPECT_EQ(rowText(0, 0), "Bob 0");
  // Clearing brings the sections and the index back.
  ASSERT_TRUE(driver->deleteBackward(3));
  driver->runUntilIdle();
  // Three deletes empty the field, and an empty search means all contacts again.
  EXPECT_EQ(table.numberOfSections(), 3);
  EXPECT_EQ(chooser->sectionIndexTitles(table).size(), 27u);
}

TEST_F(ContactChooser, TheListMakesRoomForTheKeyboardHalfASecondAfterEditingBegins) {
  show();
  auto table = chooser->tableView();
  // Measured before the field is tapped, as the height to shrink from and return to.
  const double fullHeight = table->frame().height();
  EXPECT_EQ(table->frame().y(), 43);
  ASSERT_TRUE(driver->tap(*chooser->searchField()));
  driver->runUntilIdle();
  const double keyboard = ui::Keyboard::currentFrame().height();
  // The chooser takes 4 points less than the keyboard's full height.
  EXPECT_EQ(chooser->keyboardHeight(), keyboard - 4);
  // Checks on both sides of the half second: at 0.4 the list is unchanged, at 0.6 it has shrunk.
  driver->advance(0.4);
  EXPECT_EQ(table->frame().height(), fullHeight) << "not yet";
  driver->advance(0.2);
  EXPECT_EQ(table->frame().height(), fullHeight - (keyboard - 4));
  chooser->searchField()->resignFirstResponder();
  // No time is advanced after the focus goes, so the height must come back within the call itself.
  EXPECT_EQ(table->frame().height(), fullHeight) << "at once when editing ends";
}

TEST_F(ContactChooser, TheListAndASearchLookRight) {
  show();
  driver->advance(0.5);
  EXPECT_TRUE(driver->snapshotMatches(ui::testing::outputPath("contact_chooser.png"),
                                      testsupport::sourcePath("tests/app/contacts/golden/contact_chooser.png")))
      << "see " << ui::testing::outputPath("contact_chooser.png");
  ASSERT_TRUE(driver->tap(*chooser->searchField()));
  ASSERT_TRUE(driver->type("bob"));
  // Past the half-second delay, so the picture has the list already shortened for the keyboard.
  driver->advance(1);
  EXPECT_TRUE(driver->snapshotMatches(ui::testing::outputPath("contact_chooser_search.png"),
                                      testsupport::sourcePath("tests/app/contacts/golden/contact_chooser_search.png")))
      << "see " << ui::testing::outputPath("contact_chooser_search.png");
}

}  // namespace
}  // namespace contacts
