// A contact's details in add and edit mode: the look of each mode, the
// editing rules of the rows, replacing identities, saving to the messenger
// service, cancelling and deleting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contacts/vl_contact_details_view_controller.h"
#include "contacts/vl_contacts_table_view_controller.h"
#include "messaging/km_service_keys.h"
#include "messaging/vl_backend_display_images.h"
#include "model/vl_contact_controller.h"
#include "model/vl_identity_email.h"
#include "support/contacts_fixture.h"
#include "ui/navigation_controller.h"
#include "widgets/panic_button.h"

namespace contacts {
namespace {

using model::VLIdentityPtr;

// Takes the details screen through add and edit mode and checks what it shows, asks for and sends.
// show() opens a mode directly, while edit() starts in display mode and then begins editing, as
// the Edit button would. Tests then commit row edits, finish or cancel, and read the seam calls
// from the log and the notifications through count(). The log has to hold the own account, buddies
// and groups before the step that reads them. The member contact is the one that count() and
// setFirstName() work on, so a test that replaces it does so before calling them.
class ContactEditing : public ui::testing::UiFixture {
 protected:
  ContactEditing() {
    bob = model::VLIdentityKIM::identityWithIdentifier("bob");
    bob->setFirstName("Bob");
    mobile = model::VLIdentityTelephone::identityWithIdentifier("4155550100");
    mobile->setLabel("mobile");
    contact = contactWith({bob, mobile}, "Bob", "Lee");
  }
  // Runs before the fields are destroyed, so the screen leaves the window while the log and the
  // contact still exist.
  ~ContactEditing() override { window->setRootViewController(nullptr); }

  static model::VLContactPtr contactWith(const std::vector<VLIdentityPtr>& identities, const std::string& first = "",
                                         const std::string& last = "") {
    auto made = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
    fnd::Dict details;
    // An empty name leaves its key out altogether, so the contact is truly without that name and
    // not one with an empty text.
    if (!first.empty()) details.set(model::vlci_firstName, first);
    if (!last.empty()) details.set(model::vlci_lastName, last);
    // The details go in before the identities, which live in the same dictionary; the other way
    // round, a dictionary with names alone would replace them.
    made->setDetails(details);
    made->setIdentities(identities);
    return made;
  }
  // The screen in the given mode, at the root of a navigation controller.
  void show(const model::VLContactPtr& shown, int mode) {
    details = VLContactDetailsViewController::create(log.seams());
    details->setCurrentContact(shown);
    details->setMode(mode);
    navigation = ui::NavigationController::create(details);
    window->setRootViewController(navigation);
    driver->runUntilIdle();
  }
  // Display mode, then Edit.
  void edit(const model::VLContactPtr& shown) {
    show(shown, kVLContactDetailsModeDisplay);
    // Editing begins on a page already shown, so this covers the change from the display sections
    // to the editing ones. show() with the edit mode skips that change.
    details->beginEditing();
    // The table takes on its editing look 0.1 s after the mode changes; 0.2 s leaves that behind
    // before a test touches a row.
    driver->advance(0.2);
  }
  void setFirstName(const std::string& name) {
    // Works on a copy of the whole dictionary, so the last name and the identities survive when it
    // is set back.
    fnd::Dict changed = contact->details();
    changed.set(model::vlci_firstName, name);
    contact->setDetails(changed);
  }
  // Starts counting notifications about the member contact and returns an index into counters. The
  // contact is read when a notification arrives, not when counting starts, so changing the member
  // later also changes what is counted.
  int count(const char* notification) {
    auto& center = fnd::NotificationCenter::defaultCenter();
    // The number is shared by the lambda and the counters list, so its address stays the same when
    // the list grows and it lives as long as either of them.
    auto counter = std::make_shared<int>(0);
    observers.emplace_back(center, center.addObserver(notification, nullptr, [this, counter](const fnd::Notification& n) {
                             *counter += n.object == contact;
                           }));
    counters.push_back(counter);
    return static_cast<int>(counters.size()) - 1;
  }

  testing::SeamLog log;
  std::shared_ptr<model::VLIdentityKIM> bob;
  std::shared_ptr<model::VLIdentityTelephone> mobile;
  model::VLContactPtr contact;
  std::shared_ptr<VLContactDetailsViewController> details;
  std::shared_ptr<ui::NavigationController> navigation;
  // Declared after the contact, so the handles are destroyed before it; the lambdas behind them
  // read that field.
  std::vector<fnd::ObserverHandle> observers;
  std::vector<std::shared_ptr<int>> counters;
};

TEST_F(ContactEditing, EachModeHasItsTitleHeaderFooterAndBarItems) {
  struct Case {
    const char* name;
    int mode;
    bool own;
    const char* title;
  };
  for (const Case& c : std::vector<Case>{{"edit", kVLContactDetailsModeEdit, false, "Edit Contact"},
                                         {"edit own", kVLContactDetailsModeEdit, true, "Edit My Details"},
                                         {"add", kVLContactDetailsModeAdd, false, "Add Contact"}}) {
    SCOPED_TRACE(c.name);
    log.me = c.own ? bob : nullptr;
    log.meContact = c.own ? contact : nullptr;
    show(contact, c.mode);
    EXPECT_EQ(details->title(), c.title);
    ASSERT_TRUE(details->headerAddView());
    EXPECT_EQ(details->mainTableView()->tableHeaderView(), details->headerAddView());
    EXPECT_EQ(details->headerAddView()->frame().height(), 84);
    EXPECT_EQ(details->headerAddImageWell() != nullptr, c.own) << "the picture button is the user's own";
    // The user's own picture takes the left 72 points of the header, and the name table starts
    // beside it. Without the picture the table starts at the edge.
    EXPECT_EQ(details->headerAddTableView()->frame().x(), c.own ? 72 : 0);
    EXPECT_EQ(details->addTableNameLabel()->text(), "Bob Lee");
    // Sections: the identity kinds only, each closed by an add row.
    EXPECT_EQ(details->tableSectionTypeIdentifiers(), (std::vector<int>{2, 3, 4}));
    // Bob and the add row make two rows. The e-mail section has no address and so holds the add
    // row alone, which is why it appears in the list of sections at all.
    EXPECT_EQ(details->mainTableView()->numberOfRows(0), 2);
    EXPECT_EQ(details->mainTableView()->numberOfRows(2), 1);
    // A mode may come without a footer, so the button is looked up only when there is one; both a
    // missing footer and a missing button count as no Delete Contact.
    auto footerButton = details->mainTableView()->tableFooterView()
                            ? details->mainTableView()->tableFooterView()->viewWithTag(kVLDeleteContactButtonTag)
                            : nullptr;
    // Of the three cases only "edit" passes both conditions: "edit own" fails on the owner and
    // "add" on the mode.
    EXPECT_EQ(footerButton != nullptr, c.mode == kVLContactDetailsModeEdit && !c.own);
    EXPECT_EQ(details->navigationItem()->leftBarButtonItem() != nullptr, c.mode == kVLContactDetailsModeAdd);
    EXPECT_TRUE(details->navigationItem()->hidesBackButton());
    EXPECT_TRUE(details->navigationItem()->rightBarButtonItem());
    // Editing must not be on yet, as the table switches with a delay. Advancing 0.11 s goes just
    // past the 0.1 s it waits.
    EXPECT_FALSE(details->mainTableView()->isEditing());
    driver->advance(0.11);
    EXPECT_TRUE(details->mainTableView()->isEditing()) << "the editing look 0.1 s later";
  }
  // Without names the row asks for them.
  show(contactWith({bob}), kVLContactDetailsModeAdd);
  // The contact has no names in its details, and bob's own first name does not fill the gap: the
  // row shows the prompt.
  EXPECT_EQ(details->addTableNameLabel()->text(), "Last, First");
}

TEST_F(ContactEditing, RowsHaveTheirEditingStyles) {
  auto second = model::VLIdentityMSN::identityWithIdentifier("bob@hotmail.com");
  show(contactWith({bob, second, mobile}), kVLContactDetailsModeEdit);
  auto& table = *details->mainTableView();
  using Style = ui::CellEditingStyle;
  // The first IM account has no delete control, so a contact cannot lose its last one here, while
  // the second can be deleted. The only phone number can be deleted too, because the rule covers
  // IM accounts alone.
  struct Case {
    ui::IndexPath row;
    Style style;
  };
  // Sections: IM (two and the add row), phones (one and the add row), e-mail (the add row).
  for (const Case& c : std::vector<Case>{{{0, 0}, Style::None},
                                         {{0, 1}, Style::Delete},
                                         {{0, 2}, Style::Insert},
                                         {{1, 0}, Style::Delete},
                                         {{1, 1}, Style::Insert},
                                         {{2, 0}, Style::Insert}})
    EXPECT_EQ(details->editingStyleForRow(table, c.row), c.style) << c.row.section << "," << c.row.row;
  // With no IM account the add row there shows no control, yet a touch adds.
  show(contactWith({mobile}), kVLContactDetailsModeEdit);
  EXPECT_EQ(details->editingStyleForRow(*details->mainTableView(), {0, 0}), Style::None);
  // The row action stands for a touch on the row itself and not on an insert or delete control.
  // The editor opens for the class of the section, with a null identity meaning a new one.
  details->commitEditingStyle(*details->mainTableView(), kVLCellEditingStyleRowAction, {0, 0});
  ASSERT_EQ(log.editorsShown.size(), 1u);
  EXPECT_EQ(log.editorsShown[0].first, "VLIdentityIM");
  EXPECT_FALSE(log.editorsShown[0].second);
  // Display mode edits nothing.
  show(contact, kVLContactDetailsModeDisplay);
  // In display mode the actions and calls come first, so section 2 is the IM section and this row
  // is bob's. Even a Delete handed straight to the screen must be ignored in this mode.
  EXPECT_EQ(details->editingStyleForRow(*details->mainTableView(), {2, 0}), Style::None);
  details->commitEditingStyle(*details->mainTableView(), Style::Delete, {2, 0});
  EXPECT_TRUE(log.identitiesRemoved.empty());
}

TEST_F(ContactEditing, TouchesOnRowsOpenTheEditorsAndDeleteRemoves) {
  edit(contact);
  auto& table = *details->mainTableView();
  // A touch on the number, on the e-mail add row, then on the name row.
  ASSERT_TRUE(driver->tap(*table.cellForRow({1, 0})));
  ASSERT_TRUE(driver->tap(*table.cellForRow({2, 0})));
  // Each record holds the class name and the identity to edit. The number's row passes the
  // existing mobile, while the add row passes null, so the editor can tell a change from a new
  // entry.
  ASSERT_EQ(log.editorsShown.size(), 2u);
  EXPECT_EQ(log.editorsShown[0].first, "VLIdentityTelephone");
  EXPECT_EQ(log.editorsShown[0].second, mobile);
  EXPECT_EQ(log.editorsShown[1].first, "VLIdentityEmail");
  EXPECT_FALSE(log.editorsShown[1].second);
  // The name row is in a small table of its own inside the header, so its section and row do not
  // follow those of the main table.
  ASSERT_TRUE(driver->selectRow(*details->headerAddTableView(), 0, 0));
  EXPECT_EQ(log.nameEditors, 1);

  // Deleting a single identity takes effect at once, without the confirmation sheet that deleting
  // the whole contact shows.
  details->commitEditingStyle(table, ui::CellEditingStyle::Delete, {1, 0});
  ASSERT_EQ(log.identitiesRemoved.size(), 1u);
  EXPECT_EQ(log.identitiesRemoved[0], mobile);
}

TEST_F(ContactEditing, TheOwnPictureButtonOpensTheStatusScreen) {
  // The picture button exists only for the user's own contact, so both fields are set before
  // editing begins and the header is built.
  log.me = bob;
  log.meContact = contact;
  edit(contact);
  ASSERT_TRUE(details->headerAddImageWell());
  ASSERT_TRUE(driver->tap(*details->headerAddImageWell()));
  EXPECT_EQ(log.myStatusScreens, 1);
}

TEST_F(ContactEditing, TheOwnPictureButtonFollowsThePictureNotificationsOfTheOwnAccounts) {
  log.me = bob;
  log.meContact = contact;
  log.contactIcon = testing::picture(8, 8, 0xff00ff00);
  edit(contact);
  auto well = details->headerAddImageWell();
  ASSERT_TRUE(well);
  EXPECT_EQ(well->image().data(), log.contactIcon.data()) << "the own picture when editing begins";
  auto& center = fnd::NotificationCenter::defaultCenter();
  const ui::Image red = testing::picture(8, 8, 0xffff0000);
  const ui::Image blue = testing::picture(8, 8, 0xff0000ff);
  fnd::Dict info;
  // The notification carries its picture as an object inside a value, so the image is wrapped and
  // cast to the base object type first.
  info.set("image", fnd::Value(std::static_pointer_cast<fnd::Object>(std::make_shared<messaging::VLImageObject>(red))));
  // Another identity's picture changes nothing.
  center.post(messaging::kVLDisplayImageDidChangeNotification, nullptr, info,
              model::VLIdentityKIM::identityWithIdentifier("carol"));
  EXPECT_EQ(well->image().data(), log.contactIcon.data());
  // The picture is taken from the notification itself: the log still holds the earlier icon at
  // this point, yet the button turns to the new one.
  center.post(messaging::kVLDisplayImageDidChangeNotification, nullptr, info, bob);
  EXPECT_EQ(well->image().data(), red.data());
  // The same notification without a picture means there is none now. The button shows the default
  // and does not fall back on the icon the log still offers.
  center.post(messaging::kVLDisplayImageDidChangeNotification, nullptr, {}, bob);
  EXPECT_EQ(well->image().data(), ui::Image::named("default_display_image.png").data()) << "no picture: the default";
  // This second kind of notification carries no picture either, but it makes the screen ask for
  // the current icon again. The log's icon is therefore changed before posting.
  log.contactIcon = blue;
  center.post(messaging::kVLBackendIMKorviDisplayImageUpdateNotification, nullptr, {}, bob);
  EXPECT_EQ(well->image().data(), blue.data());
}

TEST_F(ContactEditing, AReplacedIdentityKeepsItsStarAndABadValueKeepsTheOld) {
  mobile->setIsFavorite(true);
  edit(contact);
  // Counting starts after editing has begun, so nothing posted while the screen was set up is
  // included.
  const int changed = count(model::kVLContactDidChangeNotification);
  // No network: nothing changes. A value that makes no number: the old stays.
  log.networkAvailable = false;
  // The number is valid and only the network is missing, so the call fails without an alert and
  // leaves the old identity alone.
  EXPECT_FALSE(details->createOrUpdateIdentity(mobile, "VLIdentityTelephone", "415 555 0199", "work"));
  EXPECT_FALSE(driver->alert());
  log.networkAvailable = true;
  // The new value is checked before the old identity is removed. In the opposite order a typing
  // mistake would cost the contact its number.
  EXPECT_FALSE(details->createOrUpdateIdentity(mobile, "VLIdentityTelephone", "call me", "work"));
  ASSERT_TRUE(driver->alert());
  driver->clickAlertButton("OK");
  EXPECT_TRUE(log.identitiesRemoved.empty());
  EXPECT_TRUE(log.identitiesAdded.empty());
  EXPECT_EQ(*counters[changed], 0);

  // A replacement is one removal and one add, announced by a single change notification. The new
  // identity takes its label from the arguments and its star from the old one.
  EXPECT_TRUE(details->createOrUpdateIdentity(mobile, "VLIdentityTelephone", "415 555 0199", "work"));
  ASSERT_EQ(log.identitiesRemoved.size(), 1u);
  EXPECT_EQ(log.identitiesRemoved[0], mobile);
  ASSERT_EQ(log.identitiesAdded.size(), 1u);
  const VLIdentityPtr made = log.identitiesAdded[0].first;
  EXPECT_EQ(made->label(), "work");
  EXPECT_TRUE(made->isFavorite()) << "the star stays";
  // The star is set on the new identity and needs an update of its own to be stored, which is why
  // one appears here and none for the plain add below.
  EXPECT_EQ(log.identitiesUpdated, std::vector<VLIdentityPtr>{made}) << "the star is stored";
  EXPECT_EQ(*counters[changed], 1);

  // A new address: no star, nothing stored beyond the add.
  EXPECT_TRUE(details->createOrUpdateIdentity(nullptr, "VLIdentityEmail", "bob@example.com", "home"));
  EXPECT_EQ(log.identitiesRemoved.size(), 1u);
  EXPECT_FALSE(log.identitiesAdded.back().first->isFavorite());
  EXPECT_EQ(log.identitiesUpdated.size(), 1u);
}

TEST_F(ContactEditing, SavingWithoutAnIMAccountIsRefused) {
  auto noIM = contactWith({mobile}, "Rob");
  show(noIM, kVLContactDetailsModeAdd);
  // The check for an IM account comes before anything is sent or stored: after the alert the mode
  // is still add and no update has been recorded, so the user can go on filling in the contact.
  details->doneAdding();
  ASSERT_TRUE(driver->alert());
  EXPECT_EQ(driver->alert()->title(), "IM Account Required");
  EXPECT_EQ(driver->alert()->message(), "You must add at least one IM account to this contact.");
  driver->clickAlertButton("OK");
  EXPECT_EQ(details->mode(), kVLContactDetailsModeAdd);
  EXPECT_TRUE(log.buddiesAdded.empty());
  EXPECT_TRUE(log.informationUpdates.empty());
}

TEST_F(ContactEditing, ANewBuddyGoesIntoFriendsOrTheFirstGroup) {
  EXPECT_EQ(VLContactDetailsViewController::groupForNewBuddy({}), "Friends");
  // Without a group called Friends the first by sorting is taken, not the first in the list:
  // "Family" comes before "Work" although it is given second. A Friends group wins even over one
  // that sorts earlier, such as "Aardvarks".
  EXPECT_EQ(VLContactDetailsViewController::groupForNewBuddy({"Work", "Family"}), "Family");
  EXPECT_EQ(VLContactDetailsViewController::groupForNewBuddy({"Aardvarks", "Friends"}), "Friends");
  // Capital letters sort before small ones, so "Work" is chosen although "work" is listed first.
  EXPECT_EQ(VLContactDetailsViewController::groupForNewBuddy({"work", "Work"}), "Work") << "case-sensitive order";

  // Done in add mode: the contact is named, bob added to Family with the
  // details, the contact announced as created, the screen closed.
  log.groups = {"Work", "Family"};
  // The screen is presented over another controller, so that Done has something to close and the
  // test can see it go.
  auto presenter = std::make_shared<ui::ViewController>();
  window->setRootViewController(presenter);
  details = VLContactDetailsViewController::create(log.seams());
  details->setCurrentContact(contact);
  details->setMode(kVLContactDetailsModeAdd);
  presenter->presentModalViewController(ui::NavigationController::create(details), false);
  driver->runUntilIdle();
  const int created = count(model::kVLContactWasCreatedNotification);
  details->doneAdding();
  ASSERT_EQ(log.informationUpdates.size(), 1u);
  // The display name is put together from the first and last names in the contact's details, which
  // hold no display name of their own here.
  EXPECT_EQ(*log.informationUpdates[0].second.get(model::vlci_displayName).asString(), "Bob Lee");
  ASSERT_EQ(log.buddiesAdded.size(), 1u);
  EXPECT_EQ(std::get<0>(log.buddiesAdded[0]), bob);
  EXPECT_EQ(std::get<1>(log.buddiesAdded[0]), "Family");
  // The buddy is sent with the contact's names and numbers. The mobile goes out in its formatted
  // form, and a work number the contact lacks is sent as an empty text, not left out.
  const fnd::Dict& info = std::get<2>(log.buddiesAdded[0]);
  EXPECT_EQ(*info.get(messaging::KMServiceFirstNameKey).asString(), "Bob");
  EXPECT_EQ(*info.get(messaging::KMServiceLastNameKey).asString(), "Lee");
  EXPECT_EQ(*info.get(messaging::KMServiceMobilePhoneKey).asString(), mobile->prettyFormattedNumber());
  EXPECT_EQ(*info.get(messaging::KMServiceWorkPhoneKey).asString(), "");
  ASSERT_EQ(log.buddyGroupsSet.size(), 1u);
  EXPECT_EQ(log.buddyGroupsSet[0].second, std::vector<std::string>{"Family"});
  // Bob started with a first name only, so "Lee" can only have come from the contact's details
  // when Done was handled.
  EXPECT_EQ(bob->lastName(), "Lee") << "the row names bob at once";
  EXPECT_EQ(*counters[created], 1);
  EXPECT_FALSE(presenter->modalViewController()) << "closed";
}

TEST_F(ContactEditing, EditingABuddySendsOnlyTheChangedDetails) {
  // Bob is already a buddy, so Done sends changes to his details and does not add him to a group
  // as it does for a new one.
  log.buddies = {"bob"};
  edit(contact);
  // The info kept for comparison exists only while editing: it is there after Edit and gone once
  // Done has returned the screen to display mode.
  ASSERT_TRUE(details->editContactInfo());
  const int changed = count(model::kVLContactDidChangeNotification);
  details->doneAdding();
  EXPECT_TRUE(log.contactInfosSent.empty()) << "nothing changed, nothing sent";
  EXPECT_EQ(details->mode(), kVLContactDetailsModeDisplay);
  EXPECT_FALSE(details->editContactInfo());
  // The change is announced even when nothing was sent, so listeners cannot take the notification
  // as a sign that a detail differs.
  EXPECT_EQ(*counters[changed], 1);

  details->beginEditing();
  // The name changes after editing has begun, so it differs from what was noted at the start. A
  // change made before beginEditing() would not count as an edit.
  setFirstName("Bobby");
  details->doneAdding();
  ASSERT_EQ(log.contactInfosSent.size(), 1u);
  const fnd::Dict& sent = log.contactInfosSent[0].first;
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(*sent.get(messaging::KMServiceFirstNameKey).asString(), "Bobby");
  EXPECT_EQ(log.contactInfosSent[0].second, bob);
  EXPECT_EQ(bob->firstName(), "Bobby");
  // The contact already had the last name "Lee" when editing began, so it is no change, is not
  // sent, and is not copied to bob, whose own last name stays empty.
  EXPECT_EQ(bob->lastName(), "") << "only what was sent";
  EXPECT_TRUE(log.buddiesAdded.empty());
  driver->advance(0.2);
  EXPECT_FALSE(details->mainTableView()->isEditing());
}

TEST_F(ContactEditing, OddNamesAreSentAsTyped) {
  log.buddies = {"bob"};
  edit(contact);
  // Quotes, an emoji and a thousand more letters, so that escaping, a broken character or a length
  // limit on the way to the service would show.
  const std::string odd = "\"O'Neil\" 😀 " + std::string(1000, 'n');
  setFirstName(odd);
  details->doneAdding();
  ASSERT_EQ(log.contactInfosSent.size(), 1u);
  EXPECT_EQ(*log.contactInfosSent[0].first.get(messaging::KMServiceFirstNameKey).asString(), odd);
  EXPECT_EQ(bob->firstName(), odd);
}

TEST_F(ContactEditing, CancelInAddModeRemovesTheNewContact) {
  auto presenter = std::make_shared<ui::ViewController>();
  window->setRootViewController(presenter);
  details = VLContactDetailsViewController::create(log.seams());
  details->setCurrentContact(contact);
  details->setMode(kVLContactDetailsModeAdd);
  presenter->presentModalViewController(ui::NavigationController::create(details), false);
  driver->runUntilIdle();
  // Goes through the bar button and not through cancelAdding(), so the test also covers that the
  // button is wired to it.
  details->navigationItem()->leftBarButtonItem()->sendAction();
  ASSERT_EQ(log.contactsRemoved.size(), 1u);
  // The contact is removed by its own identity, not by that of bob or another account inside it.
  EXPECT_EQ(log.contactsRemoved[0], contact->identity());
  EXPECT_FALSE(presenter->modalViewController());

  // In edit mode Cancel is Done without saving.
  edit(contact);
  details->cancelAdding();
  EXPECT_EQ(details->mode(), kVLContactDetailsModeDisplay);
  // Still the one removal from the add screen above: cancelling an edit leaves the existing
  // contact in place.
  EXPECT_EQ(log.contactsRemoved.size(), 1u);
}

TEST_F(ContactEditing, DeleteContactTakesEveryAccountOffEveryGroupAndKeepsTheRecord) {
  auto msn = model::VLIdentityMSN::identityWithIdentifier("bob@hotmail.com");
  // Replaced before count() is used, so the deletion notice is matched against this contact and
  // not the one made by the constructor.
  contact = contactWith({bob, msn, mobile}, "Bob");
  // Three removals are expected from two accounts: one for each group an account is in, two for
  // bob and one for the other.
  log.groupsOf["bob"] = {"Friends", "Work"};
  log.groupsOf["bob@hotmail.com"] = {"Friends"};
  auto list = std::make_shared<ui::ViewController>();
  navigation = ui::NavigationController::create(list);
  window->setRootViewController(navigation);
  details = VLContactDetailsViewController::create(log.seams());
  details->setCurrentContact(contact);
  // The screen is pushed over a list and not made the root as edit() would do, because a finished
  // deletion has to lead back to something.
  navigation->pushViewController(details, false);
  details->beginEditing();
  driver->advance(0.2);
  const int deleted = count(model::kVLContactWasDeletedNotification);

  auto button = details->mainTableView()->tableFooterView()->viewWithTag(kVLDeleteContactButtonTag);
  ASSERT_TRUE(button);
  ASSERT_TRUE(driver->tap(*button));
  ASSERT_TRUE(driver->sheet());
  EXPECT_EQ(driver->sheet()->title(), "Really delete this contact?");
  // Cancel must leave the groups untouched and the page usable: the same button is tapped again
  // right after it.
  EXPECT_TRUE(driver->clickSheetButton("Cancel"));
  EXPECT_TRUE(log.buddyRemovals.empty());

  ASSERT_TRUE(driver->tap(*button));
  EXPECT_TRUE(driver->clickSheetButton("Delete"));
  // The order in which accounts and groups are handled is not fixed by this test, so the records
  // are sorted before the comparison.
  std::sort(log.buddyRemovals.begin(), log.buddyRemovals.end());
  EXPECT_EQ(log.buddyRemovals, (std::vector<std::pair<std::string, std::string>>{
                                   {"bob", "Friends"}, {"bob", "Work"}, {"bob@hotmail.com", "Friends"}}));
  std::sort(log.groupsForgotten.begin(), log.groupsForgotten.end());
  EXPECT_EQ(log.groupsForgotten, (std::vector<std::string>{"bob", "bob@hotmail.com"}));
  // Two, not three: availability and capabilities are reset for the IM accounts, and the mobile
  // number has no part in it.
  EXPECT_EQ(log.availabilityZeroed.size(), 2u);
  EXPECT_EQ(log.capabilitiesReset.size(), 2u);
  EXPECT_TRUE(log.contactsRemoved.empty()) << "the contact's record stays";
  EXPECT_TRUE(log.identitiesRemoved.empty());
  EXPECT_EQ(*counters[deleted], 1);
  // The screen lets go of the contact at once, while the return to the list is checked only after
  // a second has been given for it.
  EXPECT_FALSE(details->currentContact());
  driver->advance(1);
  EXPECT_EQ(navigation->topViewController(), list) << "back to the list";
}

// Right after sign-in the buddy list is shown before the store holds its
// groups: an account the store names no group for is taken off every group
// on the service (no group named), or it would come back with the next list.
TEST_F(ContactEditing, DeleteContactBeforeTheStoreHoldsTheGroupsTakesTheAccountOffEveryGroup) {
  auto msn = model::VLIdentityMSN::identityWithIdentifier("bob@hotmail.com");
  contact = contactWith({bob, msn}, "Bob");
  // Only the second account has a group on record. Going through the known groups alone would skip
  // bob without a word, so he must still appear in the removals.
  log.groupsOf["bob@hotmail.com"] = {"Friends"};
  details = VLContactDetailsViewController::create(log.seams());
  details->setCurrentContact(contact);
  window->setRootViewController(details);
  details->beginEditing();
  driver->advance(0.2);
  auto button = details->mainTableView()->tableFooterView()->viewWithTag(kVLDeleteContactButtonTag);
  ASSERT_TRUE(button);
  ASSERT_TRUE(driver->tap(*button));
  EXPECT_TRUE(driver->clickSheetButton("Delete"));
  std::sort(log.buddyRemovals.begin(), log.buddyRemovals.end());
  EXPECT_EQ(log.buddyRemovals, (std::vector<std::pair<std::string, std::string>>{{"bob", ""},
                                                                                 {"bob@hotmail.com", "Friends"}}));
}

}  // namespace
}  // namespace contacts

namespace contacts {
namespace {

TEST_F(ContactEditing, TheAddScreenFillsANewEmptyContact) {
  auto made = contactWith({});
  // Counts how often a contact is asked for: once when the add screen is given none, and no more
  // when it is given one.
  int makes = 0;
  auto seams = log.seams();
  seams.addNewContact = [&] {
    ++makes;
    return made;
  };
  auto screen = VLContactDetailsViewController::create(seams);
  // The screen is in add mode before it is wrapped. It has no contact until the navigation
  // controller hands it one.
  screen->setMode(kVLContactDetailsModeAdd);
  auto adding = VLAddContactNavigationController::create(screen);
  EXPECT_EQ(makes, 1);
  EXPECT_EQ(adding->contactDetailsViewController(), screen);
  EXPECT_EQ(adding->topViewController(), screen);
  EXPECT_EQ(screen->currentContact(), made);
  EXPECT_FALSE(adding->needsKorviLogo());
  // A contact given is the one filled.
  auto other = VLContactDetailsViewController::create(seams);
  // The returned controller is not kept. The screen is held by the local pointer, so its contact
  // can still be read afterwards.
  VLAddContactNavigationController::create(other, contact);
  EXPECT_EQ(makes, 1);
  EXPECT_EQ(other->currentContact(), contact);
}

// Cancel removes the contact the add screen made for itself, never one it
// was given (a conversation's other side that the store already holds).
TEST_F(ContactEditing, CancelOnTheAddScreenRemovesOnlyTheContactItMade) {
  auto made = contactWith({});
  auto seams = log.seams();
  seams.addNewContact = [&] { return made; };
  for (bool given : {false, true}) {
    SCOPED_TRACE(given ? "given" : "made");
    // The first round records a removal in the shared log, which would make the second round fail
    // if it stayed.
    log.contactsRemoved.clear();
    auto screen = VLContactDetailsViewController::create(seams);
    screen->setMode(kVLContactDetailsModeAdd);
    auto adding = VLAddContactNavigationController::create(screen, given ? contact : nullptr);
    // Wrapping the screen sets this flag when a contact is passed in, and cancelAdding() goes by
    // it. Without the flag, Cancel would delete a contact the store already held.
    EXPECT_EQ(screen->keepsContactOnCancel(), given);
    screen->cancelAdding();
    if (given)
      EXPECT_TRUE(log.contactsRemoved.empty());
    else
      EXPECT_EQ(log.contactsRemoved, std::vector<model::VLIdentityPtr>{made->identity()});
  }
}

}  // namespace
}  // namespace contacts
