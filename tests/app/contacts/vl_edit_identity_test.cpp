// The identity editors, their label chooser and the contact's name editor,
// alone and pushed from a contact's details.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contacts/vl_contact_details_view_controller.h"
#include "contacts/vl_edit_identity_view_controller.h"
#include "fnd/bundle.h"
#include "model/vl_contact_controller.h"
#include "source_tree.h"
#include "support/contacts_fixture.h"
#include "ui/navigation_controller.h"
#include "widgets/navigation_controller.h"

namespace contacts {
namespace {

// Drives the identity editors, their label chooser and the name editor by typing, selecting rows
// and pressing buttons. The first fixture pushes an editor above an empty controller, keeps each
// call of its save handler as one of these records, and lets a set of raw IDs play the buddy list.
// Choosing a label pushes a chooser that pops itself, so tests move the clock on before they read
// the stack again. Later tests save a name through logged seams, open both editors from the
// contact's details, and compare two screens with reference pictures.
struct Saved {
  std::string identityClass, value, label;
};

class IdentityEditors : public ui::testing::UiFixture {
 protected:
  ~IdentityEditors() override {
    // The screens go before the localized strings are reset; the overrides are static on the
    // bundle and would otherwise reach the next test.
    window->setRootViewController(nullptr);
    fnd::Bundle::resetOverrides();
  }
  // The editor of the class on a navigation stack in the window.
  std::shared_ptr<VLEditIdentityViewController> push(const std::string& identityClass,
                                                     const model::VLIdentityPtr& identity = nullptr) {
    // The handler writes into the fixture, so the records add up over all editors pushed in one
    // test. A class without an editor gives null, which is passed on before anything is set up.
    editor = VLEditIdentityViewController::viewControllerForIdentityClass(
        identityClass, [this](const std::string& c, const std::string& v, const std::string& l) {
          saved.push_back({c, v, l});
        });
    if (!editor) return nullptr;
    if (identity) {
      // An existing identity is given in three parts, all before the push, so the view already
      // finds the value and the label when it loads.
      editor->setCurrentIdentity(identity);
      editor->setCurrentRawID(identity->rawID());
      editor->setCurrentLabel(identity->label());
    }
    // The set is read at the moment of the question and matched by raw ID, not by object, so an
    // equal identity made anew counts as a buddy.
    editor->setIsIdentityInBuddyList([this](const model::VLIdentityPtr& i) { return buddies.count(i->rawID()) > 0; });
    // A new stack is made at each push, which lets a test call this method again to start over
    // with another editor.
    navigation = widgets::NavigationController::create(std::make_shared<ui::ViewController>());
    window->setRootViewController(navigation);
    navigation->pushViewController(editor, false);
    driver->runUntilIdle();
    return editor;
  }
  // Reads the cell and not the property, so a label that changed without its row being refreshed
  // is noticed. The label is row 0 of section 1.
  std::string labelRowText() { return editor->tableView()->cellForRow({1, 0})->textLabel()->text(); }
  void typeValue(const std::string& text) {
    // Typed text goes to the first responder, so the field takes the focus first. A failed ASSERT
    // leaves only this helper; the calling test goes on.
    editor->rawIDTextField()->becomeFirstResponder();
    ASSERT_TRUE(driver->type(text));
  }

  std::vector<Saved> saved;
  std::set<std::string> buddies;
  std::shared_ptr<VLEditIdentityViewController> editor;
  std::shared_ptr<ui::NavigationController> navigation;
};

TEST_F(IdentityEditors, LabelsAreStoredInTheirStoredForm) {
  // Without overrides each shown label is stored unchanged, including one outside the standard
  // lists ("boat") and the empty one.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mobile", "mobile"}, {"home", "home"},     {"work", "work"},         {"main", "main"},
      {"home fax", "home fax"}, {"pager", "pager"}, {"other", "other"}, {"boat", "boat"}, {"", ""}};
  for (const auto& [shown, stored] : cases)
    EXPECT_EQ(VLEditIdentityViewController::storedLabelForShownLabel(shown), stored) << shown;
  // The home labels are shown under their own keys and stored as "home".
  fnd::Bundle::setLocalized("Localizable", "home phone", "home (phone)");
  // The overrides make the shown text differ from the stored one. Both texts must lead back to the
  // single stored value "home", or the wording of one language would end up in the saved identity.
  fnd::Bundle::setLocalized("Localizable", "home e-mail", "home (mail)");
  EXPECT_EQ(VLEditIdentityViewController::storedLabelForShownLabel("home (phone)"), "home");
  EXPECT_EQ(VLEditIdentityViewController::storedLabelForShownLabel("home (mail)"), "home");
}

TEST_F(IdentityEditors, OneEditorPerKindWithItsLabelsAndTheFirstByDefault) {
  struct Case {
    const char* identityClass;
    const char* title;
    std::vector<std::string> labels;
  };
  // The order matters as well as the content: the first label is the default, and the chooser test
  // below counts its rows by this list. For IM the labels name the service and not a place.
  for (const Case& c : std::vector<Case>{
           {"VLIdentityTelephone", "Edit Phone", {"mobile", "home", "work", "main", "home fax", "work fax", "pager", "other"}},
           {"VLIdentityEmail", "Email", {"home", "work", "other"}},
           {"VLIdentityIM", "Edit IM", {"Korvi!", "Windows Live (MSN)"}}}) {
    SCOPED_TRACE(c.identityClass);
    // Stops here on null, since the lines below use the editor.
    ASSERT_TRUE(push(c.identityClass));
    EXPECT_EQ(editor->title(), c.title);
    EXPECT_EQ(editor->labels(), c.labels);
    EXPECT_EQ(editor->currentLabel(), c.labels.front());
    EXPECT_EQ(labelRowText(), c.labels.front());
  }
  // The IM editor saves under this class, yet the class has no editor of its own; the editor is
  // asked for by "VLIdentityIM".
  EXPECT_FALSE(VLEditIdentityViewController::viewControllerForIdentityClass("VLIdentityKIM", {}));
}

TEST_F(IdentityEditors, SaveNeedsAValueAndHandsOverTheStoredLabel) {
  push("VLIdentityTelephone");
  EXPECT_FALSE(editor->saveButton()->isEnabled());
  typeValue("415 555 0123");
  EXPECT_TRUE(editor->saveButton()->isEnabled());
  EXPECT_EQ(editor->saveButton()->style(), ui::BarButtonItemStyle::Done);
  // Goes through the button's own action, so the link from the button to the saving is covered
  // too.
  editor->saveButton()->sendAction();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].identityClass, "VLIdentityTelephone");
  EXPECT_EQ(saved[0].value, "415 555 0123");
  // No label was chosen, so the first of the phone labels is handed over.
  EXPECT_EQ(saved[0].label, "mobile");
  // "415 555 0123" has 12 characters with its spaces, so the field is now empty. Saving left the
  // text in place, and the button follows the text back to disabled.
  ASSERT_TRUE(driver->deleteBackward(12));
  EXPECT_FALSE(editor->saveButton()->isEnabled());
  EXPECT_EQ(editor->saveButton()->style(), ui::BarButtonItemStyle::Plain);
}

TEST_F(IdentityEditors, AnMSNAddressIsSuggestedBothWaysAndSavedAsMSN) {
  push("VLIdentityIM");
  typeValue("bob@hotmail.co");
  EXPECT_EQ(editor->currentLabel(), "Korvi!") << "not one of the domains yet";
  ASSERT_TRUE(driver->type(".uk"));
  EXPECT_EQ(editor->currentLabel(), "Windows Live (MSN)");
  EXPECT_EQ(labelRowText(), "Windows Live (MSN)");
  editor->saveIdentity();
  ASSERT_EQ(saved.size(), 1u);
  // The editor was opened for "VLIdentityIM", but the label in force decides the class that is
  // handed over.
  EXPECT_EQ(saved[0].identityClass, "VLIdentityMSN");
  // Taking the domain away suggests the messenger again.
  ASSERT_TRUE(driver->deleteBackward(14));
  // "@hotmail.co.uk" has 14 characters, so removing them leaves only the name.
  EXPECT_EQ(editor->rawIDTextField()->text(), "bob");
  EXPECT_EQ(editor->currentLabel(), "Korvi!");
  editor->saveIdentity();
  EXPECT_EQ(saved.back().identityClass, "VLIdentityKIM");
  EXPECT_FALSE(VLEditIdentityIMViewController::looksLikeMSNAddress("bob@HOTMAIL.com")) << "domains match exactly";
  // A bare domain is no address; something must stand before it with an "@".
  EXPECT_FALSE(VLEditIdentityIMViewController::looksLikeMSNAddress("hotmail.com"));
}

TEST_F(IdentityEditors, ABuddysAddressCannotBeAddedTwiceButItsLabelCanChange) {
  // The buddy list knows this raw ID before the editor opens, and the editor has no current
  // identity, so the save counts as adding.
  buddies = {"carol"};
  push("VLIdentityIM");
  typeValue("carol");
  editor->saveIdentity();
  // A refused save must not reach the handler at all; the alert is the only result.
  EXPECT_TRUE(saved.empty());
  ASSERT_TRUE(driver->alert());
  EXPECT_EQ(driver->alert()->title(), "Duplicate IM Address");
  // The alert is closed here so that the check for no alert further down speaks of the second save
  // alone.
  driver->clickAlertButton("OK");

  // carol's own account, only its label changed: saved.
  push("VLIdentityIM", model::VLIdentityKIM::identityWithIdentifier("carol"));
  EXPECT_EQ(editor->rawIDTextField()->text(), "carol");
  // The raw ID is still among the buddies. What lets this save through is that the editor's
  // current identity already has it.
  editor->saveIdentity();
  EXPECT_FALSE(driver->alert());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].value, "carol");
}

TEST_F(IdentityEditors, TheLabelChooserChecksTheChoiceAndHandsItBack) {
  auto work = model::VLIdentityTelephone::identityWithIdentifier("4155550100");
  // In the phone labels "work" comes after "mobile" and "home", so the chooser must open with row
  // 2 checked.
  work->setLabel("work");
  push("VLIdentityTelephone", work);
  ASSERT_TRUE(driver->selectRow(*editor->tableView(), 1, 0));
  driver->advance(0.5);
  auto chooser = editor->labelViewController();
  ASSERT_TRUE(chooser);
  ASSERT_EQ(navigation->topViewController(), chooser);
  EXPECT_EQ(chooser->title(), "Label");
  EXPECT_EQ(chooser->selectedRow(), 2);
  EXPECT_EQ(chooser->tableView()->cellForRow({0, 2})->accessoryType(), ui::CellAccessory::Checkmark);
  // Row 6 is "pager". The checkmark moves at once but the chooser leaves later, so the marks and
  // the top controller are read before the clock moves on.
  ASSERT_TRUE(driver->selectRow(*chooser->tableView(), 0, 6));
  EXPECT_EQ(chooser->tableView()->cellForRow({0, 6})->accessoryType(), ui::CellAccessory::Checkmark);
  EXPECT_EQ(chooser->tableView()->cellForRow({0, 2})->accessoryType(), ui::CellAccessory::None);
  EXPECT_EQ(navigation->topViewController(), chooser) << "it stays a fifth of a second";
  driver->advance(1);
  EXPECT_EQ(navigation->topViewController(), editor);
  EXPECT_EQ(editor->currentLabel(), "pager");
  // The editor drops its chooser once the choice is back.
  EXPECT_FALSE(editor->labelViewController());
  editor->saveIdentity();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].label, "pager");
  EXPECT_EQ(saved[0].value, work->rawID()) << "the value kept while choosing";
}

class NameEditor : public ui::testing::UiFixture {
 protected:
  // This body runs before the log is destroyed, so the screens that use its seams go first.
  ~NameEditor() override { window->setRootViewController(nullptr); }
  testing::SeamLog log;
};

TEST_F(NameEditor, ReturnMovesOnAndSavesTheNames) {
  auto bob = model::VLIdentityKIM::identityWithIdentifier("bob");
  auto contact = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
  // Only a first name is given, so the last name field must come up empty and not fail on the
  // absent value.
  contact->setDetails(fnd::Dict{{model::vlci_firstName, std::string("Bob")}});
  contact->setIdentities({bob});
  // A second contact with the same identity plays the one the model returns. Being another object,
  // it shows whether the editor took over the returned contact or kept its own.
  auto stored = model::VLContact::initWithIdentity(contact->identity());
  auto seams = log.seams();
  seams.coalescedContactWithIdentity = [&](const model::VLIdentityPtr&) { return stored; };
  auto editor = std::make_shared<VLEditIdentityContactViewController>(seams);
  editor->setCurrentContact(contact);
  auto navigation = ui::NavigationController::create(std::make_shared<ui::ViewController>());
  window->setRootViewController(navigation);
  navigation->pushViewController(editor, false);
  driver->runUntilIdle();
  EXPECT_EQ(editor->firstNameTextField()->text(), "Bob");
  EXPECT_EQ(editor->lastNameTextField()->text(), "");
  EXPECT_TRUE(editor->firstNameTextField()->isFirstResponder());
  int changes = 0;
  auto& center = fnd::NotificationCenter::defaultCenter();
  // Adds 1 only when the notification is about the returned contact; changes to other contacts add
  // 0.
  fnd::ObserverHandle watch(center, center.addObserver(model::kVLContactDidChangeNotification, nullptr,
                                                       [&](const fnd::Notification& n) { changes += n.object == stored; }));

  // No network: Save does nothing.
  log.networkAvailable = false;
  editor->saveContactIdentity();
  EXPECT_TRUE(log.informationUpdates.empty());
  // The network is looked up at each save, so the same editor can save from here on.
  log.networkAvailable = true;

  // The first name field already has the focus, so three deletions remove "Bob" without a tap.
  ASSERT_TRUE(driver->deleteBackward(3));
  ASSERT_TRUE(driver->type("Bobby"));
  ASSERT_TRUE(driver->pressReturn());
  EXPECT_TRUE(editor->lastNameTextField()->isFirstResponder());
  // Quotes and an emoji show that the text is neither escaped nor cut on its way to the update.
  ASSERT_TRUE(driver->type("\"Lee\" 😀"));
  // Return in the last field saves, whereas in the first it only moved the focus; that is why
  // exactly one update is expected.
  ASSERT_TRUE(driver->pressReturn());
  ASSERT_EQ(log.informationUpdates.size(), 1u);
  const fnd::Dict& info = log.informationUpdates[0].second;
  EXPECT_EQ(log.informationUpdates[0].first, contact->identity());
  EXPECT_EQ(*info.get(model::vlci_firstName).asString(), "Bobby");
  EXPECT_EQ(*info.get(model::vlci_lastName).asString(), "\"Lee\" 😀") << "stored as typed";
  // The display name is built from both parts with one space between them.
  EXPECT_EQ(*info.get(model::vlci_displayName).asString(), "Bobby \"Lee\" 😀");
  EXPECT_TRUE(info.find(model::vlci_otherIdentites)) << "the identities stay with the contact";
  // After saving, the editor holds the contact from the seam, and the change is announced once for
  // that contact.
  EXPECT_EQ(editor->currentContact(), stored);
  EXPECT_EQ(changes, 1);
  driver->advance(1);
  EXPECT_NE(navigation->topViewController(), editor) << "the editor leaves";
}

// The editors as the details push them (the program's own seams for the
// editors, recorded model changes).
class EditorsFromTheDetails : public ui::testing::UiFixture {
 protected:
  ~EditorsFromTheDetails() override { window->setRootViewController(nullptr); }
  testing::SeamLog log;
};

TEST_F(EditorsFromTheDetails, ANumberEditedReplacesTheOldAndANameEditedComesBack) {
  auto bob = model::VLIdentityKIM::identityWithIdentifier("bob");
  auto mobile = model::VLIdentityTelephone::identityWithIdentifier("4155550100");
  mobile->setLabel("mobile");
  auto contact = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
  contact->setIdentities({bob, mobile});
  auto seams = log.seams();
  const VLContactScreenSeams program = VLContactScreenSeams::defaultSeams();
  seams.showIdentityEditor = program.showIdentityEditor;
  seams.showNameEditor = program.showNameEditor;
  auto details = VLContactDetailsViewController::create(seams);
  details->setCurrentContact(contact);
  auto navigation = widgets::NavigationController::create(details);
  window->setRootViewController(navigation);
  // Editing is switched on first, since the rows are tapped below to open editors.
  details->beginEditing();
  driver->advance(0.5);

  // The number's row opens the phone editor on it.
  ASSERT_TRUE(driver->tap(*details->mainTableView()->cellForRow({1, 0})));
  driver->advance(0.5);
  // The cast checks two things at once: that an editor was pushed, and that it is the one for
  // phone numbers.
  auto editor = std::dynamic_pointer_cast<VLEditIdentityTelephoneViewController>(navigation->topViewController());
  ASSERT_TRUE(editor);
  EXPECT_EQ(editor->currentIdentity(), mobile);
  EXPECT_EQ(editor->rawIDTextField()->text(), mobile->rawID());
  // Far more deletions than a phone number has characters, so the field is emptied whatever form
  // the number is shown in.
  ASSERT_TRUE(driver->deleteBackward(40));
  ASSERT_TRUE(driver->type("415 555 0123"));
  editor->saveButton()->sendAction();
  ASSERT_EQ(log.identitiesRemoved.size(), 1u);
  // An edit is a removal of the old identity and an addition of a new one; the existing object is
  // not changed in place.
  EXPECT_EQ(log.identitiesRemoved[0], mobile);
  ASSERT_EQ(log.identitiesAdded.size(), 1u);
  // Compared by raw ID because the added identity is a new object. The number typed with spaces
  // gives the same raw ID as the plain digits.
  EXPECT_EQ(log.identitiesAdded[0].first->rawID(), model::VLIdentityTelephone::identityWithIdentifier("4155550123")->rawID());
  // The label was not touched, so the replacement must carry over the old one.
  EXPECT_EQ(log.identitiesAdded[0].first->label(), "mobile");
  driver->advance(1);
  EXPECT_EQ(navigation->topViewController(), details) << "the editor leaves";

  // The name row opens the name editor; its contact comes back.
  ASSERT_TRUE(driver->selectRow(*details->headerAddTableView(), 0, 0));
  driver->advance(0.5);
  auto names = std::dynamic_pointer_cast<VLEditIdentityContactViewController>(navigation->topViewController());
  ASSERT_TRUE(names);
  // No name is typed here; the test gives the editor another contact and pops it, which isolates
  // the way back. On its return the details screen takes over the contact the editor holds.
  auto renamed = model::VLContact::initWithIdentity(contact->identity());
  renamed->setDetails(fnd::Dict{{model::vlci_firstName, std::string("Bobby")}});
  renamed->setIdentities({bob});
  names->setCurrentContact(renamed);
  navigation->popViewController(false);
  driver->runUntilIdle();
  EXPECT_EQ(details->currentContact(), renamed);
  // The details screen lets go of the editor after taking its contact.
  EXPECT_FALSE(details->editIdentityContactViewController());
  EXPECT_EQ(details->addTableNameLabel()->text(), "Bobby");
  // Neither the name row nor the number's row stays highlighted.
  EXPECT_FALSE(details->headerAddTableView()->indexPathForSelectedRow());
  EXPECT_FALSE(details->mainTableView()->indexPathForSelectedRow());
}

// The phone editor and its label chooser as a person sees them.
TEST_F(IdentityEditors, TheEditorAndTheChooserLookRight) {
  auto work = model::VLIdentityTelephone::identityWithIdentifier("4155550100");
  push("VLIdentityTelephone", work);
  // The identity has no label of its own, so it is set on the editor after the push;
  // viewWillAppear is then called by hand before the picture is taken.
  editor->setCurrentLabel("work");
  editor->viewWillAppear(false);
  // Time for running animations to end, so the picture does not depend on a frame in between.
  driver->advance(0.5);
  const auto editorReference = testsupport::sourcePath("tests/app/contacts/golden/identity_editor.png");
  // The screen is written to the output folder and compared with the reference in the source tree;
  // on a mismatch the message names the written picture.
  EXPECT_TRUE(driver->snapshotMatches(ui::testing::outputPath("identity_editor.png"), editorReference))
      << "see " << ui::testing::outputPath("identity_editor.png");
  ASSERT_TRUE(driver->selectRow(*editor->tableView(), 1, 0));
  // The push of the chooser must be over, or the picture would show both screens halfway.
  driver->advance(0.5);
  const auto chooserReference = testsupport::sourcePath("tests/app/contacts/golden/label_chooser.png");
  EXPECT_TRUE(driver->snapshotMatches(ui::testing::outputPath("label_chooser.png"), chooserReference))
      << "see " << ui::testing::outputPath("label_chooser.png");
}

}  // namespace
}  // namespace contacts
