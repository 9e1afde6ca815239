// The device address-book connector: the switch, the identities it makes of
// a person (rejected numbers, ICQ as AIM, labels), updates and deletions,
// icons, the e-mail and call actions, and one handle across two threads.
#include <gtest/gtest.h>

#include "address_book_fixture.h"
#include "contacts_test_support.h"
#include "fnd/bundle.h"
#include "fnd/thread.h"
#include "model/vl_identity_address_book.h"
#include "ui/alert_view.h"
#include "ui/application.h"

namespace model::testing {
namespace {

// Gives each test its own address-book file and a connector over it, with the preference switched
// on. The base set-up runs first because the preference lives in the store that it changes.
// Tear-down releases the connector before the file, the reverse of their making, and runs the base
// tear-down last.
class ConnectorAppleABTest : public ContactsTest {
 protected:
  void SetUp() override {
    ContactsTest::SetUp();
    ui::Application::shared().resetForTesting();
    // Registered defaults belong to the home folder's store, which each test changes.
    base::VLAppPreferences::sharedPreferences()->setConnectorAppleABActive(true);
    file = std::make_unique<AddressBookFile>();
    connector = std::make_shared<VLConnectorAppleAB>();
  }
  void TearDown() override {
    // Set again here because a test may have switched the connector off, and the preference object
    // is shared.
    base::VLAppPreferences::sharedPreferences()->setConnectorAppleABActive(true);
    ui::ActionSheet::dismissAllForTesting();
    ui::AlertView::dismissAllForTesting();
    ui::Application::shared().resetForTesting();
    connector.reset();
    file.reset();
    // Drops localized strings a test has put in, such as "portable" for "mobile", so that later
    // tests see the ordinary labels.
    fnd::Bundle::resetOverrides();
    ContactsTest::TearDown();
  }
  // Builds the identity from the decimal record id alone, without looking in the book. That lets a
  // test ask about a group's id or an id nobody has.
  static VLIdentityPtr reference(ab::RecordID id) { return VLIdentityAppleAB::identityWithIdentifier(std::to_string(id)); }
  // Flattens each identity to "class rawID label", so that one vector comparison checks type,
  // cleaned-up value, label and order together.
  static std::vector<std::string> describe(const std::vector<VLIdentityPtr>& identities) {
    std::vector<std::string> out;
    for (const auto& identity : identities) out.push_back(std::string(identity->className()) + " " + identity->rawID() + " " + identity->label());
    return out;
  }

  std::unique_ptr<AddressBookFile> file;
  std::shared_ptr<VLConnectorAppleAB> connector;
};

TEST_F(ConnectorAppleABTest, SwitchedOffItOffersNothing) {
  file->add(AddressBookFile::person("Ann", "A"));
  file->book().addGroup(ab::Group{ab::kInvalidRecordID, "Friends", {}});
  file->save();
  // The counts are taken with the switch on first, so the zeros further down come from the switch
  // and not from an empty book.
  EXPECT_EQ(connector->numberOfUniqueIdentities(), 1);
  EXPECT_EQ(connector->numberOfGroups(), 1);
  EXPECT_EQ(connector->allGroups(), (std::vector<std::string>{"Friends"}));
  // The connector was made while the preference was on, so this also shows that a change reaches a
  // connector that already exists.
  base::VLAppPreferences::sharedPreferences()->setConnectorAppleABActive(false);
  EXPECT_EQ(connector->numberOfUniqueIdentities(), 0);
  EXPECT_EQ(connector->numberOfGroups(), 0);
  EXPECT_TRUE(connector->allUniqueIdentities().empty());
  EXPECT_TRUE(connector->allGroups().empty());
}

TEST_F(ConnectorAppleABTest, PersonBecomesReferenceNamesAndOtherIdentities) {
  // "portable" differs from the raw "mobile", so finding it in the result proves that the label
  // went through the string table.
  fnd::Bundle::setLocalized("Localizable", "mobile", "portable");
  // Eleven entries go in, counting those added below, and seven come out. The number with letters,
  // the Jabber handle, the empty AIM handle and the empty e-mail address are dropped.
  auto bob = AddressBookFile::person("Bob", "Brown", {{ab::kLabelMobile, "+1 (555) 010-2000"}, {ab::kLabelWork, "555-CALL-NOW"}},
                                     {{ab::kServiceICQ, "12345"}, {ab::kServiceMSN, "bob@msn.example"},
                                      {ab::kServiceKorvi, "bobk"}, {ab::kServiceJabber, "bob@jabber.example"},
                                      {ab::kServiceAIM, ""}});
  // "Boat" and "Club" are labels of the user's own and come out as they stand.
  bob.phones.add("Boat", "555 0199");
  bob.emails.add(ab::kLabelWork, "bob@work.example");
  bob.emails.add(ab::kLabelHome, "");
  bob.emails.add("Club", "bob@club.example");
  ab::RecordID id = file->add(bob);
  // The group gets a record id too, which serves below as an id that exists but names no person.
  ab::RecordID group = file->book().addGroup(ab::Group{ab::kInvalidRecordID, "Friends", {id}});
  file->save();

  auto all = connector->allUniqueIdentities();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]->identifier(), "-apple-ab-ref:" + std::to_string(id));

  auto info = connector->contactInformationForIdentity(all[0]);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->get(vlci_primaryID).asObjectOf<VLIdentity>(), all[0]);
  EXPECT_EQ(stringInInfo(*info, vlci_firstName), "Bob");
  EXPECT_EQ(stringInInfo(*info, vlci_lastName), "Brown");
  // The order is part of the check: phones, then e-mail addresses, then messaging handles, each in
  // the order of the book. The first number loses its spaces, brackets and hyphen but keeps the
  // plus sign.
  EXPECT_EQ(describe(identitiesInValue(info->get(vlci_otherIdentites))),
            (std::vector<std::string>{"VLIdentityTelephone +15550102000 portable", "VLIdentityTelephone 5550199 Boat",
                                      "VLIdentityEmail bob@work.example work", "VLIdentityEmail bob@club.example Club",
                                      "VLIdentityAIM 12345 home", "VLIdentityMSN bob@msn.example home",
                                      "VLIdentityKIM bobk home"}));
  // A key the connector does not know gives a null value, even though the person exists.
  EXPECT_TRUE(connector->contactInformationValueForKeyForIdentity("vlci_other", all[0]).isNull());

  // Identities it does not deal in, and ids naming no person, give nothing.
  EXPECT_FALSE(connector->contactInformationForIdentity(VLIdentityTelephone::identityWithIdentifier("5550102000")));
  EXPECT_FALSE(connector->contactInformationForIdentity(reference(group)));
  EXPECT_FALSE(connector->contactInformationForIdentity(reference(4242)));
  EXPECT_TRUE(connector->contactInformationValueForKeyForIdentity(vlci_firstName, reference(group)).isNull());
  EXPECT_FALSE(connector->isAddressBookOpen());  // each standalone read closes it
}

TEST_F(ConnectorAppleABTest, UpdatesAnswerByDateAndADeletedPersonTakesItsContact) {
  ab::RecordID ann = file->add(AddressBookFile::person("Ann", "A", {{ab::kLabelHome, "555 0101"}}));
  ab::RecordID gone = file->add(AddressBookFile::person("Gus", "Gone", {{ab::kLabelHome, "555 0102"}}));
  auto controller = VLContactController::sharedController();
  // Puts Gus into the store first, so that there is a contact for the deletion to take away.
  controller->collectContactWithIdentity(reference(gone), std::nullopt, connector.get(), 0, nullptr, 2);
  ASSERT_TRUE(store->contactIdentityForIdentity(reference(gone)));

  // The two dates lie one second either side of now, and the records were added just before. The
  // record therefore counts as changed since the first date and as unchanged since the second.
  fnd::Date before{fnd::Clock::secondsSince2001() - 1};
  fnd::Date after{fnd::Clock::secondsSince2001() + 1};
  EXPECT_TRUE(connector->updatedContactInformationForIdentitySinceDate(reference(ann), before));
  EXPECT_FALSE(connector->updatedContactInformationForIdentitySinceDate(reference(ann), after));
  // Without a date there is nothing to compare with, so the information comes back whatever its
  // age.
  EXPECT_TRUE(connector->updatedContactInformationForIdentitySinceDate(reference(ann), std::nullopt));
  EXPECT_FALSE(connector->updatedContactInformationForIdentitySinceDate(VLIdentityKIM::identityWithIdentifier("x"), before));
  // The list of updated identities stays empty although Ann has just answered as changed since the
  // same date. A caller learns of changes by asking about one identity at a time.
  EXPECT_TRUE(connector->updatedIdentitiesSinceDate(before).empty());

  file->book().removeRecord(gone);
  file->save();
  // Once the record is gone the query gives nothing, and after it the store no longer ties the
  // identity to a contact.
  EXPECT_FALSE(connector->updatedContactInformationForIdentitySinceDate(reference(gone), before));
  EXPECT_FALSE(store->contactIdentityForIdentity(reference(gone)));
}

TEST_F(ConnectorAppleABTest, IconUrlNamesTheRecordAndCarriesThePicture) {
  auto withPicture = AddressBookFile::person("Pia", "P");
  // The length is given explicitly: one byte 0x89 and the nine characters of "PNG-bytes" make ten.
  withPicture.imageData = std::string("\x89PNG-bytes", 10);
  ab::RecordID pia = file->add(withPicture);
  ab::RecordID plain = file->add(AddressBookFile::person("Ned", "N"));

  // Starts with other bytes, so the comparison below shows that the old content is replaced and
  // not added to.
  fnd::Data image{1, 2, 3};
  EXPECT_EQ(connector->urlForIconOfIdentity(&image, reference(pia)), "--vexaLink://userIcon/VLIdentityAppleAB/" + std::to_string(pia));
  EXPECT_EQ(std::string(image.begin(), image.end()), std::string("\x89PNG-bytes", 10));
  // A person without a picture still has a URL. The buffer holds Pia's ten bytes at this point, so
  // finding it empty afterwards proves that it was cleared.
  EXPECT_EQ(connector->urlForIconOfIdentity(&image, reference(plain)), "--vexaLink://userIcon/VLIdentityAppleAB/" + std::to_string(plain));
  EXPECT_TRUE(image.empty());
  // The picture is optional: with a null pointer the caller still gets the URL.
  EXPECT_TRUE(connector->urlForIconOfIdentity(nullptr, reference(pia)));
  image = {7};
  // An identity of another class gives no URL and leaves the caller's buffer alone, here still
  // holding the 7.
  EXPECT_FALSE(connector->urlForIconOfIdentity(&image, VLIdentityTelephone::identityWithIdentifier("555")));
  EXPECT_EQ(image, fnd::Data{7});
}

TEST_F(ConnectorAppleABTest, CallChoicesFollowTheSwitchAndTelephony) {
  std::vector<std::string> paidCalls;
  struct Case {
    long features;
    int telephony;
    std::vector<std::string> buttons;  // empty: the alert instead
  };
  // The low bit of the features offers the Korvi! call and a positive telephony value offers the
  // phone. So 3 with 1 gives both buttons, while 2 with -1 gives neither: bit 2 does not count
  // here, and a negative value is not taken as yes.
  const std::vector<Case> cases = {
      {0, 0, {}},
      {2, -1, {}},
      {1, 0, {"Korvi! Voice"}},
      {0, 1, {"Phone"}},
      {3, 1, {"Korvi! Voice", "Phone"}},
  };
  auto phone = VLIdentityTelephone::identityWithIdentifier("+1 555 010 2000");
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.features) + "/" + std::to_string(c.telephony));
    // The four seams are, in order, the opener of the book, the feature bits, the telephony state
    // and the Korvi! call. The opener is left empty because calls do not need the book.
    VLConnectorAppleAB::setSeams({{}, [&c] { return c.features; }, [&c] { return c.telephony; },
                                  [&](const std::string& number) { paidCalls.push_back(number); }});
    connector->performCapabilityWithIdentity(kVLCapabilityCallTelephone, phone);
    if (c.buttons.empty()) {
      ASSERT_EQ(ui::AlertView::visibleAlerts().size(), 1u);
      auto alert = ui::AlertView::visibleAlerts()[0];
      EXPECT_EQ(alert->title(), "Phone calls not supported");
      EXPECT_EQ(alert->message(), "This device is not capable of making phone calls.");
      EXPECT_EQ(alert->numberOfButtons(), 1);
      EXPECT_TRUE(ui::ActionSheet::visibleSheets().empty());
      ui::AlertView::dismissAllForTesting();
      continue;
    }
    ASSERT_EQ(ui::ActionSheet::visibleSheets().size(), 1u);
    auto sheet = ui::ActionSheet::visibleSheets()[0];
    EXPECT_EQ(sheet->title(), "Call using...");
    std::vector<std::string> titles;
    // The cancel button has an index among the others, so it is stepped over by index; the titles
    // left are the choices in the order shown.
    for (int i = sheet->firstOtherButtonIndex(); i < sheet->numberOfButtons(); ++i) {
      if (i != sheet->cancelButtonIndex()) titles.push_back(sheet->buttonTitleAtIndex(i));
    }
    EXPECT_EQ(titles, c.buttons);
    EXPECT_EQ(sheet->buttonTitleAtIndex(sheet->cancelButtonIndex()), "Cancel");
    // While the sheet is up the connector holds the number and the list of buttons, which it needs
    // to act on the click.
    EXPECT_EQ(connector->numberToCall(), phone->rawID());
    EXPECT_EQ(connector->actionSheetButtons().size(), c.buttons.size());
    ui::ActionSheet::dismissAllForTesting();
  }

  // Each choice does its own thing; cancelling does nothing; the choice is forgotten.
  VLConnectorAppleAB::setSeams({{}, [] { return 1L; }, [] { return 1; },
                                [&](const std::string& number) { paidCalls.push_back(number); }});
  // Performs the capability afresh for each choice, since the connector forgets number and buttons
  // once a button is clicked. The button is found by title, so its position does not matter.
  auto choose = [&](const std::string& title) {
    connector->performCapabilityWithIdentity(kVLCapabilityCallTelephone, phone);
    auto sheet = ui::ActionSheet::visibleSheets().at(0);
    sheet->clickButtonAtIndex(sheet->indexOfButtonWithTitle(title));
    ui::ActionSheet::dismissAllForTesting();
  };
  choose("Korvi! Voice");
  EXPECT_EQ(paidCalls, (std::vector<std::string>{phone->rawID()}));
  choose("Phone");
  choose("Cancel");
  // Still one Korvi! call after "Phone" and "Cancel", and below just one opened URL, so cancelling
  // has added to neither.
  EXPECT_EQ(paidCalls.size(), 1u);
  EXPECT_EQ(ui::Application::shared().openedURLs(), (std::vector<std::string>{"tel://" + phone->rawID()}));
  EXPECT_TRUE(connector->numberToCall().empty());
  EXPECT_TRUE(connector->actionSheetButtons().empty());

  // An e-mail address opens its mailto URL at once, with no sheet between.
  connector->performCapabilityWithIdentity(kVLCapabilitySendEmail, VLIdentityEmail::identityWithIdentifier("bob@example.com"));
  EXPECT_EQ(ui::Application::shared().openedURLs().back(), "mailto:bob@example.com");
  connector->performCapabilityWithIdentity(kVLCapabilitySendInstantMessage, phone);
  // The tel and mailto URLs make two; the instant-message request has opened nothing.
  EXPECT_EQ(ui::Application::shared().openedURLs().size(), 2u);
}

TEST_F(ConnectorAppleABTest, TheBooksSortOrderingIsThePreferencesFallback) {
  auto prefs = base::VLAppPreferences::sharedPreferences();
  // Two different orderings are tried in turn, so a fixed default could not satisfy both checks.
  for (long ordering : {ab::kSortByLastName, ab::kSortByFirstName}) {
    file->book().setSortOrdering(ordering);
    file->save();
    VLConnectorAppleAB::installAddressBookOrderings();
    EXPECT_EQ(prefs->contactsSortOrdering(), ordering);
  }
  // The orderings are static, so they are set to zero here to keep the last one from reaching
  // later tests.
  base::VLAppPreferences::setDeviceAddressBookOrderings(0, 0);
}

TEST_F(ConnectorAppleABTest, OneHandleServesOneThreadAtATime) {
  for (int i = 0; i < 40; ++i) file->book().addPerson(AddressBookFile::person("P" + std::to_string(i), "L", {{ab::kLabelHome, "555 01" + std::to_string(i)}}));
  file->save();
  int opens = 0;
  auto path = file->book().path();
  // Counts the openings. The path is copied into the function, so opening does not need to touch
  // the fixture's file object.
  VLConnectorAppleAB::setSeams({[&opens, path] {
                                  ++opens;
                                  return ab::AddressBook::openAt(path);
                                }, {}, {}, {}});
  // An import holds the book open from its first read to its last, while the
  // main thread's single lookups go on.
  connector->willParticipateInOperation(nullptr);
  EXPECT_TRUE(connector->isAddressBookOpen());
  std::atomic<int> seen{0};
  auto worker = fnd::Thread::start("import", [&] {
    for (const VLIdentityPtr& identity : connector->allUniqueIdentities()) {
      if (connector->contactInformationForIdentity(identity)) ++seen;
    }
  });
  // The answers are not checked; these reads are here to compete with the worker for the same
  // handle. The references run from 1 to 40.
  for (int i = 0; i < 40; ++i) connector->contactInformationValueForKeyForIdentity(vlci_firstName, reference(i + 1));
  // The worker must be finished before the count is read and before the book is closed below.
  worker->join();
  EXPECT_EQ(seen.load(), 40);
  // One opening served both threads, so the single lookups neither opened a second handle nor
  // closed the one the import was using.
  EXPECT_EQ(opens, 1);
  connector->didParticipateInOperation(nullptr);
  EXPECT_FALSE(connector->isAddressBookOpen());
}

}  // namespace
}  // namespace model::testing
