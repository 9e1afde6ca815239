// Imports end to end: a device address book of 60 people and a messenger
// buddy list reach the store through the real connector, the import queue
// and the contact controller; people who share a buddy's mobile number become
// one contact with the buddy; later requests import in mode 1 or 0 by age;
// the next start only syncs.
#include <gtest/gtest.h>

#include "address_book_fixture.h"
#include "contacts_test_support.h"
#include "import_test_support.h"
#include "model/vl_connector_apple_ab.h"
#include "model/vl_contact_import_operation.h"
#include "model/vl_identity_address_book.h"

namespace model::testing {
namespace {

constexpr const char* kBobMobile = "+1 555 010 1000";
constexpr const char* kCarolMobile = "+1 555 010 2000";

// The messenger's place in the registry: an asynchronous source of buddies
// whose information carries their mobile numbers, as the buddy list gives it.
struct MessengerStandIn : VLConnector, FakeAsyncSource {
  MessengerStandIn() : FakeAsyncSource("Generic IM") {
    addIdentity("bob", {VLIdentityTelephone::identityWithIdentifier(kBobMobile)});
    addIdentity("carol", {VLIdentityTelephone::identityWithIdentifier(kCarolMobile)});
    addIdentity("dave");
  }
  std::string classTitle() const override { return "VLConnectorIMKorvi"; }
};

class ImportsEndToEndTest : public ContactsTest {
 protected:
  void SetUp() override {
    ContactsTest::SetUp();
    base::VLAppPreferences::sharedPreferences()->setConnectorAppleABActive(true);
    file = std::make_unique<AddressBookFile>();
    fillBook();
    VLConnectorAppleAB::registerConnectorClass();
    VLConnectorController::setConnectorClassForSlot(
        VLConnectorController::Slot::Messenger,
        {"VLConnectorIMKorvi", "VLIdentityKIM", [] { return std::make_shared<MessengerStandIn>(); }});
    installContactImports();
  }
  void TearDown() override {
    if (auto controller = VLContactController::sharedController(); controller->importQueue()) {
      controller->importQueue()->waitUntilAllDone();
    }
    drainMain();
    file.reset();
    ContactsTest::TearDown();
  }

  void fillBook() {
    for (int i = 0; i < 56; ++i) {
      file->book().addPerson(AddressBookFile::person("Person" + std::to_string(i), "Lastname",
                                                     {{ab::kLabelHome, "555 03" + std::to_string(10 + i)}}));
    }
    bobID = file->book().addPerson(AddressBookFile::person("Robert", "Brown", {{ab::kLabelMobile, kBobMobile}}));
    bobbyID = file->book().addPerson(
        AddressBookFile::person("Bobby", "Brown", {{ab::kLabelWork, "555 0999"}, {ab::kLabelMobile, kBobMobile}}));
    carolID = file->book().addPerson(
        AddressBookFile::person("Carol", "Cole", {{ab::kLabelMobile, kCarolMobile}}, {{ab::kServiceICQ, "777123"}}));
    auto pictured = AddressBookFile::person("Pia", "Picture");
    pictured.imageData = std::string("\x89PNG\r\n\x1a\n-tiny", 13);
    piaID = file->book().addPerson(pictured);
    file->save();
    ASSERT_EQ(file->book().personCount(), 60);
  }

  std::shared_ptr<VLConnectorAppleAB> addressBookConnector() {
    for (const auto& source : VLContactController::sharedController()->dataSources()) {
      if (auto connector = std::dynamic_pointer_cast<VLConnectorAppleAB>(source)) return connector;
    }
    return nullptr;
  }
  std::shared_ptr<MessengerStandIn> messengerConnector() {
    for (const auto& source : VLContactController::sharedController()->dataSources()) {
      if (auto connector = std::dynamic_pointer_cast<MessengerStandIn>(source)) return connector;
    }
    return nullptr;
  }
  void settle() {
    VLContactController::sharedController()->importQueue()->waitUntilAllDone();
    drainMain();
  }
  VLIdentityContactPtr contactOf(const VLIdentityPtr& identity) { return store->contactIdentityForIdentity(identity); }
  static VLIdentityPtr ref(ab::RecordID id) { return VLIdentityAppleAB::identityWithIdentifier(std::to_string(id)); }
  std::string lastNameOf(ab::RecordID id) {
    auto contact = contactOf(ref(id));
    if (!contact) return "<none>";
    auto info = store->cachedContactInformationForContactIdentity(contact, true);
    return info ? stringInInfo(*info, vlci_lastName) : "<none>";
  }

  std::unique_ptr<AddressBookFile> file;
  ab::RecordID bobID = 0, bobbyID = 0, carolID = 0, piaID = 0;
};

TEST_F(ImportsEndToEndTest, FirstStartMergesByMobileThenModesByAgeThenOnlySync) {
  auto controller = VLContactController::sharedController();
  auto book = addressBookConnector();
  auto messenger = messengerConnector();
  ASSERT_TRUE(book && messenger);
  EXPECT_EQ(controller->dataSources().front(), book);  // the device book ranks first

  // First start: the book's full import and the first-import operation; then
  // the buddy list arrives and informs.
  fnd::NotificationCenter::defaultCenter().post(kVLApplicationDidFinishLaunching, nullptr);
  settle();
  EXPECT_EQ(store->numberOfContactIdentities(), 60);
  EXPECT_EQ(notes->count(kVLContactInitialImportCompletedNotification), 1);
  EXPECT_TRUE(base::VLAppPreferences::sharedPreferences()->boolForUserKey(kVLInitialImportStatusKey));
  controller->processPresenceAndGroupsForIdentitiesAsync(
      {{buddy("bob", 1, "Bob", "Brown"), fnd::Dict{{vlci_labels, fnd::Array{"Friends"}}}},
       {buddy("carol", 1, "Carol", "Cole"), fnd::Dict{{vlci_labels, fnd::Array{"Friends"}}}},
       {buddy("dave", 1, "Dave", "Dunn"), fnd::Dict{{vlci_labels, fnd::Array{"Friends"}}}}});
  messenger->asynchronousDataDelegate()->dataSourceInformOfIdentities(*messenger, {});
  settle();

  // Bob's buddy joined a person holding his mobile (two people do); Carol's
  // joined hers.
  auto bobContact = contactOf(VLIdentityKIM::identityWithIdentifier("bob"));
  ASSERT_TRUE(bobContact);
  EXPECT_TRUE(bobContact->identifier() == contactOf(ref(bobID))->identifier() ||
              bobContact->identifier() == contactOf(ref(bobbyID))->identifier());
  EXPECT_EQ(contactOf(VLIdentityKIM::identityWithIdentifier("carol"))->identifier(), contactOf(ref(carolID))->identifier());
  EXPECT_EQ(store->numberOfContactIdentities(), 61);  // dave is new; bob and carol merged
  // Carol's ICQ entry is an AIM identity of her contact; Pia's picture is at hand.
  auto carolIdentities = store->identitiesForContactIdentity(contactOf(ref(carolID)));
  EXPECT_TRUE(std::any_of(carolIdentities.begin(), carolIdentities.end(),
                          [](const VLIdentityPtr& i) { return i->identifier() == VLIdentityAIM::identityWithIdentifier("777123")->identifier(); }));
  fnd::Data picture;
  EXPECT_TRUE(book->urlForIconOfIdentity(&picture, ref(piaID)));
  EXPECT_EQ(picture.size(), 13u);

  // Asked again 3 hours later: mode 1 brings only the new person.
  clock->advance(fnd::Ms(3LL * 3600 * 1000));
  ab::RecordID newcomer = file->add(AddressBookFile::person("Nina", "New", {{ab::kLabelMobile, "555 0777"}}));
  int starts = notes->count(kVLContactImportOperationDidStart);
  controller->dataSourceInformOfIdentities(*book, {});
  settle();
  EXPECT_EQ(notes->count(kVLContactImportOperationDidStart), starts + 1);
  EXPECT_TRUE(contactOf(ref(newcomer)));
  EXPECT_EQ(store->numberOfContactIdentities(), 62);

  // 5 hours later: mode 0 reads everyone again, so a changed person changes too.
  clock->advance(fnd::Ms(5LL * 3600 * 1000));
  auto changed = *file->book().personWithRecordID(piaID);
  changed.lastName = "Painter";
  file->book().updatePerson(changed);
  ab::RecordID another = file->add(AddressBookFile::person("Otto", "Other"));
  controller->dataSourceInformOfIdentities(*book, {});
  settle();
  EXPECT_TRUE(contactOf(ref(another)));
  EXPECT_EQ(lastNameOf(piaID), "Painter");

  // Second start: the first import is done, so only the start-up sync runs.
  controller.reset();
  VLContactController::disposeForTesting();
  starts = notes->count(kVLContactImportOperationDidStart);
  controller = VLContactController::sharedController();
  fnd::NotificationCenter::defaultCenter().post(kVLApplicationDidFinishLaunching, nullptr);
  settle();
  EXPECT_EQ(notes->count(kVLContactStartupSyncCompletedNotification), 1);
  EXPECT_EQ(notes->count(kVLContactImportOperationDidStart), starts);
  EXPECT_EQ(notes->count(kVLContactInitialImportCompletedNotification), 1);
}

}  // namespace
}  // namespace model::testing
