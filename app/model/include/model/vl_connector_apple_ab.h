// The device address-book connector: makes the people of the device's
// address book a contact source (one address-book reference identity per
// person, with names, telephone numbers and instant-message addresses as the
// person's other identities) and an image source, and carries out two
// actions: writing an e-mail and calling a number, as a paid call through
// the voice service or an ordinary call of the device. It only reads the
// address book. The global preference connectorAppleABActive switches it
// off as a source.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ab/address_book.h"
#include "model/vl_connector.h"
#include "model/vl_contact_data_source.h"
#include "ui/action_sheet.h"

namespace model {

class VLIdentityAppleAB;

// One call choice: its button title and what it does (1 a paid call through
// the voice service, 2 an ordinary call through the device's telephone).
struct VLConnectorAppleABAction {
  std::string actionName;
  int actionType = 0;
};

class VLConnectorAppleAB : public VLConnector,
                           public VLContactDataSource,
                           public VLContactImageSource,
                           public ui::ActionSheetDelegate,
                           public std::enable_shared_from_this<VLConnectorAppleAB> {
 public:
  static constexpr const char* kTitle = "iPhone Contacts";
  static constexpr const char* kIdentityClass = "VLIdentityAppleAB";
  // Where the remote feature switch's bits are read until the switch itself
  // is installed; bit 1 allows calls to phone numbers.
  static constexpr const char* kFeaturesSetting = "VLFeaturesManagerFeatures";

  // What the connector reaches outside the model. Unset members fall back to:
  // the address book at its setting's path; the feature bits of the setting
  // above; telephony when the device is a phone model "iPhone"; a paid call
  // that is only logged.
  struct Seams {
    std::function<ab::AddressBookPtr()> openAddressBook;
    std::function<long()> features;
    std::function<int()> telephonyCapability;
    std::function<void(const std::string& number)> makePstnCall;
  };
  static void setSeams(Seams seams);
  static Seams seams();

  // Fills the registry's address-book place with this class.
  static void registerConnectorClass();
  // Makes the book's sort ordering what "contactsSortOrdering" falls back to.
  static void installAddressBookOrderings();

  VLConnectorAppleAB();
  ~VLConnectorAppleAB() override;

  // ---- connector ----
  std::string classTitle() const override { return kTitle; }
  std::string classIdentityClass() const override { return kIdentityClass; }
  void startLoading() override {}
  void performCapabilityWithIdentity(const std::string& capability, const VLIdentityPtr& identity) override;

  // ---- contact source ----
  std::string title() const override { return kTitle; }
  std::string identityClass() const override { return kIdentityClass; }
  unsigned importOptions() const override { return kVLImportOptionNoOverlapInFullImport; }
  int64_t numberOfUniqueIdentities() override;
  int64_t numberOfGroups() override;
  std::vector<VLIdentityPtr> allUniqueIdentities() override;
  std::vector<std::string> allGroups() override;
  std::optional<fnd::Dict> contactInformationForIdentity(const VLIdentityPtr& identity) override;
  fnd::Value contactInformationValueForKeyForIdentity(std::string_view key, const VLIdentityPtr& identity) override;
  std::optional<fnd::Dict> updatedContactInformationForIdentitySinceDate(const VLIdentityPtr& identity,
                                                                        std::optional<fnd::Date> date) override;
  std::vector<VLIdentityPtr> updatedIdentitiesSinceDate(std::optional<fnd::Date>) override { return {}; }
  void willParticipateInOperation(fnd::Operation* operation) override;
  void didParticipateInOperation(fnd::Operation* operation) override;

  // ---- image source ----
  // "--vexaLink://userIcon/<class name>/<record id>", the person's picture
  // through image when asked; none for any other identity.
  std::optional<std::string> urlForIconOfIdentity(fnd::Data* image, const VLIdentityPtr& identity) override;

  // ---- call choice (main thread) ----
  void chooseKorviVoiceOrPhone();
  void clickedButtonAtIndex(ui::ActionSheet& sheet, int index) override;
  const std::string& numberToCall() const { return numberToCall_; }
  const std::vector<VLConnectorAppleABAction>& actionSheetButtons() const { return actionSheetButtons_; }

  // Whether the address book is open now (tests).
  bool isAddressBookOpen() const;

 private:
  // Runs fn with the address book open, opening and closing it around a
  // standalone read; one thread at a time.
  template <class Fn>
  auto withAddressBook(Fn&& fn);
  bool isActive() const;
  std::optional<ab::Person> personForIdentity(const ab::AddressBook& book, const VLIdentityPtr& identity);
  std::vector<VLIdentityPtr> otherIdentitiesOfPerson(const ab::Person& person) const;

  mutable std::recursive_mutex bookMutex_;
  ab::AddressBookPtr addressBook_;
  int participations_ = 0;
  std::string numberToCall_;
  std::vector<VLConnectorAppleABAction> actionSheetButtons_;
};

}  // namespace model
