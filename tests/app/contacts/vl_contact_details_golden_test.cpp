// A contact's details as a person sees them: bob with his picture, status,
// actions, calls, IM account and mobile number, and the user's own details.
#include <gtest/gtest.h>

#include <cmath>

#include "contacts/vl_contact_details_view_controller.h"
#include "model/vl_identity_email.h"
#include "source_tree.h"
#include "support/contacts_fixture.h"
#include "ui/graphics_context.h"
#include "ui/tab_bar_controller.h"
#include "widgets/navigation_controller.h"
#include "widgets/string_form_view_controller.h"

namespace contacts {
namespace {

// A round face on a coloured ground, drawn so the test needs no files.
ui::Image detailsFace(ui::Color ground, ui::Color skin) {
  ui::ImageContext ic({72, 72});
  ui::GraphicsContext& g = ic.context();
  g.setFillColor(ground);
  g.fillRect({0, 0, 72, 72});
  g.setFillColor(skin);
  g.beginPath();
  g.arc({36, 30}, 15, 0, 2 * M_PI, true);
  g.fillPath();
  g.beginPath();
  g.arc({36, 78}, 27, M_PI, 2 * M_PI, false);
  g.closePath();
  g.fillPath();
  return ic.makeImage();
}

class ContactDetailsGolden : public ui::testing::UiFixture {
 protected:
  ~ContactDetailsGolden() override { window->setRootViewController(nullptr); }

  bool matches(const model::VLContactPtr& contact, const std::string& name, int mode = kVLContactDetailsModeDisplay) {
    auto details = VLContactDetailsViewController::create(log.seams());
    details->setCurrentContact(contact);
    details->setMode(mode);
    window->setRootViewController(widgets::NavigationController::create(details));
    driver->advance(0.5);
    const auto reference = testsupport::sourcePath("tests/app/contacts/golden/" + name);
    return driver->snapshotMatches(ui::testing::outputPath(name), reference);
  }

  testing::QuietBarSources quiet;
  testing::SeamLog log;
};

model::VLContactPtr bobLee() {
  auto bob = model::VLIdentityKIM::identityWithIdentifier("bob");
  bob->setFirstName("Bob");
  bob->setLastName("Lee");
  auto mobile = model::VLIdentityTelephone::identityWithIdentifier("4155550100");
  mobile->setLabel("mobile");
  mobile->setIsFavorite(true);
  auto contact = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
  contact->setDetails(fnd::Dict{{model::vlci_firstName, std::string("Bob")}, {model::vlci_lastName, std::string("Lee")}});
  contact->setIdentities({bob, mobile});
  return contact;
}

// Edit mode: the name row over the identity sections with their delete and
// add controls, and Delete Contact under them.
TEST_F(ContactDetailsGolden, EditingBob) {
  EXPECT_TRUE(matches(bobLee(), "contact_details_edit.png", kVLContactDetailsModeEdit))
      << "see " << ui::testing::outputPath("contact_details_edit.png");
}

// Edit mode in the Contacts tab as the program shows it, under the status
// bar and above the tab bar: a work number added makes the page a row taller
// than its room, and its last control, Delete Contact, still shows whole
// above the tab bar (the page scrolls the little it takes); the same when a
// contact already that long is put in edit mode.
TEST_F(ContactDetailsGolden, DeleteContactShowsWholeAboveTheTabBarAfterANumberIsAdded) {
  testing::SeamLog seamLog;
  VLContactScreenSeams seams = seamLog.seams();
  seams.addIdentityToContact = [](const model::VLIdentityPtr& identity, const model::VLContactPtr& contact) {
    auto identities = contact->identities();
    identities.push_back(identity);
    contact->setIdentities(identities);
  };
  auto contact = bobLee();
  auto show = [&](bool numberAdded) {
    auto details = VLContactDetailsViewController::create(seams);
    details->setCurrentContact(contact);
    auto tabs = std::make_shared<ui::TabBarController>();
    tabs->setViewControllers({widgets::NavigationController::create(details), std::make_shared<ui::ViewController>()});
    window->setRootViewController(tabs);
    driver->advance(0.5);
    details->beginEditing();
    driver->advance(0.5);
    if (numberAdded) {
      EXPECT_TRUE(details->createOrUpdateIdentity(nullptr, "VLIdentityTelephone", "415 555 0123", "work"));
      driver->advance(0.5);
    }
    auto button = details->mainTableView()->viewWithTag(kVLDeleteContactButtonTag);
    EXPECT_TRUE(button);
    if (!button) return details;
    const ui::Rect at = button->convertRectTo(button->bounds(), nullptr);
    const ui::Rect bar = tabs->tabBar()->convertRectTo(tabs->tabBar()->bounds(), nullptr);
    EXPECT_LE(at.maxY(), bar.minY()) << "Delete Contact runs under the tab bar";
    EXPECT_GT(at.y(), 64) << "Delete Contact runs under the navigation bar";
    return details;
  };
  auto edited = show(true);
  EXPECT_EQ(edited->mainTableView()->numberOfRows(1), 3) << "mobile, work, and the add row";
  EXPECT_TRUE(driver->snapshotMatches(ui::testing::outputPath("contact_details_edited.png"),
                                      testsupport::sourcePath("tests/app/contacts/golden/contact_details_edited.png")))
      << "see " << ui::testing::outputPath("contact_details_edited.png");
  show(false);
  window->setRootViewController(nullptr);
}

// Add mode on a new empty contact: Cancel and Done, the name row asking for
// the names, and an add row in each section.
TEST_F(ContactDetailsGolden, AddingAContact) {
  auto contact = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
  EXPECT_TRUE(matches(contact, "contact_details_add.png", kVLContactDetailsModeAdd))
      << "see " << ui::testing::outputPath("contact_details_add.png");
}

TEST_F(ContactDetailsGolden, BobsDetails) {
  auto bob = model::VLIdentityKIM::identityWithIdentifier("bob");
  bob->setFirstName("Bob");
  bob->setLastName("Lee");
  auto mobile = model::VLIdentityTelephone::identityWithIdentifier("4155550100");
  mobile->setLabel("mobile");
  mobile->setIsFavorite(true);
  auto mail = model::VLIdentityEmail::identityWithIdentifier("bob@example.com");
  auto contact = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
  // The identities live in the details: the names go in first.
  contact->setDetails(fnd::Dict{{model::vlci_firstName, std::string("Bob")}, {model::vlci_lastName, std::string("Lee")}});
  contact->setIdentities({bob, mobile, mail});
  log.contactIcon = detailsFace(ui::Color::rgb(0.55, 0.75, 0.95), ui::Color::rgb(0.96, 0.8, 0.65));
  log.contactStatus[contact.get()] = model::VLStatusMessage::initWithText("Around today");
  log.contactAvailability[contact.get()] = 1;
  log.callSupport["bob"] = {true, true};
  EXPECT_TRUE(matches(contact, "contact_details_bob.png")) << "see " << ui::testing::outputPath("contact_details_bob.png");
}

TEST_F(ContactDetailsGolden, MyDetails) {
  auto ann = model::VLIdentityKIM::identityWithIdentifier("ann");
  auto contact = model::VLContact::initWithIdentity(model::VLIdentityContact::init());
  contact->setDetails(fnd::Dict{{model::vlci_firstName, std::string("Ann")}});
  contact->setIdentities({ann});
  log.me = ann;
  log.meContact = contact;
  log.selfAvailability = 2;
  log.contactIcon = detailsFace(ui::Color::rgb(0.7, 0.9, 0.7), ui::Color::rgb(0.9, 0.75, 0.6));
  EXPECT_TRUE(matches(contact, "contact_details_me.png")) << "see " << ui::testing::outputPath("contact_details_me.png");
}

// The program's Add SMS form over bob's details: a number-only field under
// its bar; a text that is no number keeps the form up with an alert, a
// number becomes bob's mobile and closes the form.
TEST_F(ContactDetailsGolden, TheAddSMSForm) {
  auto details = VLContactDetailsViewController::create(log.seams());
  details->setCurrentContact(bobLee());
  window->setRootViewController(widgets::NavigationController::create(details));
  driver->advance(0.5);
  VLContactScreenSeams::defaultSeams().showAddSMSForm(*details);
  driver->advance(0.5);
  auto navigation = std::dynamic_pointer_cast<ui::NavigationController>(details->modalViewController());
  ASSERT_TRUE(navigation);
  auto form = std::dynamic_pointer_cast<widgets::VLStringFormViewController>(navigation->topViewController());
  ASSERT_TRUE(form);
  EXPECT_TRUE(form->isPhoneNumber());
  EXPECT_TRUE(driver->snapshotMatches(ui::testing::outputPath("contact_add_sms.png"),
                                      testsupport::sourcePath("tests/app/contacts/golden/contact_add_sms.png")))
      << "see " << ui::testing::outputPath("contact_add_sms.png");

  form->textField()->setText("bob");
  form->performSave();
  ASSERT_TRUE(driver->alert());
  driver->clickAlertButton("OK");
  EXPECT_EQ(details->modalViewController(), navigation) << "the form stays for a correction";
  EXPECT_TRUE(log.identitiesAdded.empty());

  form->textField()->setText("415 555 0123");
  form->performSave();
  driver->advance(0.5);
  EXPECT_FALSE(details->modalViewController());
  ASSERT_EQ(log.identitiesAdded.size(), 1u);
  EXPECT_TRUE(std::dynamic_pointer_cast<model::VLIdentityTelephone>(log.identitiesAdded[0].first));
}

}  // namespace
}  // namespace contacts
