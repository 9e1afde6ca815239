#include "model/vl_connector_controller.h"

#include <gtest/gtest.h>

#include "contacts_test_support.h"

namespace model::testing {
namespace {

// A connector that counts its starts.
class StandInConnector : public VLConnector {
 public:
  StandInConnector(std::string title, std::string cls, std::vector<std::string> caps) : title_(std::move(title)), cls_(std::move(cls)) {
    setCapabilities(std::move(caps));
    ++made;
  }
  std::string classTitle() const override { return title_; }
  std::string classIdentityClass() const override { return cls_; }
  void startLoading() override { ++starts; }
  int starts = 0;
  // Shared by all instances and so carried from test to test, which is why the fixture sets it to
  // zero; starts belongs to one connector.
  static inline int made = 0;

 private:
  std::string title_, cls_;
};

// The factory copies title, class and capabilities, because it is called after this function has
// returned. Each call makes a new connector and raises the made count.
VLConnectorClass standIn(std::string title, std::string cls, std::vector<std::string> caps) {
  return {title, cls, [=] { return std::make_shared<StandInConnector>(title, cls, caps); }};
}

class ConnectorRegistryTest : public ContactsTest {
 protected:
  void SetUp() override {
    ContactsTest::SetUp();
    StandInConnector::made = 0;
    using Slot = VLConnectorController::Slot;
    VLConnectorController::setConnectorClassForSlot(
        Slot::AddressBook, standIn("iPhone Contacts", "VLIdentityAppleAB", {kVLCapabilitySendEmail, kVLCapabilityCallTelephone}));
    VLConnectorController::setConnectorClassForSlot(
        Slot::Messenger, standIn("Korvi! Instant Zevavorad", "VLIdentityKIM", {kVLCapabilitySendInstantMessage}));
    VLConnectorController::setConnectorClassForSlot(
        Slot::MSN, standIn("MSN Instant Zevavorad", "VLIdentityMSN", {kVLCapabilitySendInstantMessage}));
  }
};

TEST_F(ConnectorRegistryTest, LoadsInTheFixedOrderAndFindsByClassCapabilityAndTitle) {
  auto registry = VLConnectorController::sharedController();
  std::vector<std::string> titles;
  for (const auto& c : registry->allConnectors()) titles.push_back(c->classTitle());
  EXPECT_EQ(titles, (std::vector<std::string>{"iPhone Contacts", "Korvi! Instant Zevavorad", "MSN Instant Zevavorad", "SMS"}));

  EXPECT_EQ(registry->connectorForIdentity(VLIdentityKIM::identityWithIdentifier("ann"))->classTitle(),
            "Korvi! Instant Zevavorad");
  EXPECT_EQ(registry->connectorForIdentity(VLIdentityTelephone::identityWithIdentifier("5551234"))->classTitle(), "SMS");
  size_t before = registry->loadedConnectors().size();
  EXPECT_EQ(registry->connectorForIdentity(VLIdentityEmail::identityWithIdentifier("a@b.c")), nullptr);
  EXPECT_EQ(registry->loadedConnectors().size(), before) << "an unknown class creates nothing";
  EXPECT_EQ(registry->connectorForCapability(kVLCapabilitySendInstantMessage)->classTitle(), "Korvi! Instant Zevavorad");
  EXPECT_EQ(registry->connectorForCapability("nothing"), nullptr);
  EXPECT_EQ(registry->connectorWithTitle("SMS")->classTitle(), "SMS");
  // An empty title and a null identity are valid questions with the answer null.
  EXPECT_EQ(registry->connectorWithTitle(""), nullptr);
  EXPECT_EQ(registry->connectorForIdentity(nullptr), nullptr);
}

TEST_F(ConnectorRegistryTest, StartingTwiceStartsTwiceAndCreatesOnce) {
  auto registry = VLConnectorController::sharedController();
  registry->startLoading();
  registry->startLoading();
  EXPECT_EQ(StandInConnector::made, 3);
  for (const auto& c : registry->allConnectors()) {
    // The cast passes over the SMS connector, which does not count its starts.
    if (auto standInConnector = std::dynamic_pointer_cast<StandInConnector>(c)) {
      EXPECT_EQ(standInConnector->starts, 2);
    }
  }
}

TEST_F(ConnectorRegistryTest, SmsConnectorAnswersAsAnEmptySource) {
  auto sms = VLConnectorSMS::sharedConnector();
  // The shared SMS connector is another object than the one in the registry, so state set on one
  // instance is not to be expected on the other.
  EXPECT_NE(sms, std::dynamic_pointer_cast<VLConnectorSMS>(VLConnectorController::sharedController()->connectorWithTitle("SMS")));
  EXPECT_EQ(sms->me()->rawID(), "0");
  EXPECT_EQ(sms->me()->label(), "mobile");
  // Repeated calls give the same identity object, so callers may compare it by pointer.
  EXPECT_EQ(sms->me(), sms->me());
  EXPECT_EQ(sms->title(), "SMS");
  EXPECT_EQ(sms->importOptions(), 0u);
  EXPECT_TRUE(sms->allUniqueIdentities().empty());
  EXPECT_EQ(sms->numberOfUniqueIdentities(), 0);
  auto phone = VLIdentityTelephone::identityWithIdentifier("5551234");
  // With no names of its own, the source offers the number as display name. The first name stays
  // null, and so does a question about an identity that is not a telephone.
  EXPECT_EQ(sms->contactInformationValueForKeyForIdentity(vlci_displayName, phone).toString(), phone->rawID());
  EXPECT_TRUE(sms->contactInformationValueForKeyForIdentity(vlci_firstName, phone).isNull());
  EXPECT_TRUE(sms->contactInformationValueForKeyForIdentity(vlci_displayName, VLIdentityKIM::identityWithIdentifier("x")).isNull());

  // Without the messaging layer nothing is sent or opened; with it, both arrive.
  sms->performCapabilityWithIdentity(kVLCapabilitySendInstantMessage, phone);
  int chats = 0, sent = 0;
  VLConnectorSMS::setSeams({[&](const VLInstantMessagePtr&) { ++sent; }, [&](const VLContactPtr&) { ++chats; }});
  // The e-mail capability is not one for this connector and leaves the chat count alone, so the
  // single chat comes from the next call. The null message is dropped before it reaches the
  // sender.
  sms->performCapabilityWithIdentity(kVLCapabilitySendEmail, phone);
  sms->performCapabilityWithIdentity(kVLCapabilitySendInstantMessage, phone);
  sms->sendInstantMessage(nullptr);
  EXPECT_EQ(chats, 1);
  EXPECT_EQ(sent, 0);
  // The functions refer to the two local counters, so they are taken out before the test returns.
  VLConnectorSMS::setSeams({});
}

TEST_F(ConnectorRegistryTest, StoreIsASourceWithTheDefaultAnswers) {
  // Holding the store by its base type makes the calls below go through the interface that the
  // controller uses for its sources.
  std::shared_ptr<VLContactDataSource> source = store;
  EXPECT_EQ(source->title(), "vexaLink Local AB Cache");
  EXPECT_EQ(source->identityClass(), "");
  EXPECT_EQ(source->importOptions(), 0u);
  EXPECT_TRUE(source->allGroups().empty());
  EXPECT_EQ(source->numberOfGroups(), 0);
  EXPECT_FALSE(source->updatedContactInformationForIdentitySinceDate(buddy("a"), std::nullopt));
  EXPECT_TRUE(source->updatedIdentitiesSinceDate(std::nullopt).empty());
  auto contact = VLIdentityContact::init();
  store->addContactIdentityWithInformation(contact, fnd::Dict{{vlci_firstName, "Ann"}});
  store->addIdentityForContactIdentity(buddy("ann"), contact);
  EXPECT_EQ(source->numberOfUniqueIdentities(), 1);
  EXPECT_EQ(source->allUniqueIdentities().size(), 1u);
  // The names were stored with the contact, yet they are found through the buddy that belongs to
  // it.
  ASSERT_TRUE(source->contactInformationForIdentity(buddy("ann")));
  EXPECT_EQ(stringInInfo(*source->contactInformationForIdentity(buddy("ann")), vlci_firstName), "Ann");
}

}  // namespace
}  // namespace model::testing
