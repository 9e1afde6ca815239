/*
 * Turns address book people into identities and contact details, and starts mails and calls for
 * them. Reads go through withAddressBook, which uses the book a running operation holds open or
 * opens one for that single call. Identities carry a record number, so each lookup finds the
 * person afresh and yields nothing once the record is gone. Calling takes two steps:
 * performCapabilityWithIdentity stores the number and shows a sheet of choices, and
 * clickedButtonAtIndex later takes both back out and acts on them.
 */
#include "model/vl_connector_apple_ab.h"

#include <cstring>

#include "base/app_preferences.h"
#include "fnd/bundle.h"
#include "fnd/user_defaults.h"
#include "model/log.h"
#include "model/vl_connector_controller.h"
#include "model/vl_contact_controller.h"
#include "model/vl_contact_info.h"
#include "model/vl_identity_address_book.h"
#include "model/vl_identity_email.h"
#include "model/vl_identity_im_networks.h"
#include "model/vl_identity_telephone.h"
#include "ui/alert_view.h"
#include "ui/application.h"
#include "ui/device.h"

namespace model {

namespace {

std::mutex gAddressBookSeamsMutex;
VLConnectorAppleAB::Seams gAddressBookSeams;

// Returns a copy, so callers run the callbacks with this mutex free, even those that hold
// bookMutex_ at the time.
VLConnectorAppleAB::Seams currentSeams() {
  std::lock_guard lock(gAddressBookSeamsMutex);
  return gAddressBookSeams;
}

using IMFactory = VLIdentityPtr (*)(std::string_view);

// The address book's instant-message services and the identity class made
// for each; ICQ users are reached through AIM. Built once per process.
const std::map<std::string, IMFactory, std::less<>>& serviceTable() {
  // The lambdas capture nothing, which lets them convert to plain function pointers, and each
  // widens its class's pointer to VLIdentityPtr. A service without a row here is skipped by
  // otherIdentitiesOfPerson.
  static const std::map<std::string, IMFactory, std::less<>> table = {
      {ab::kServiceKorvi, [](std::string_view id) -> VLIdentityPtr { return VLIdentityKIM::identityWithIdentifier(id); }},
      {ab::kServiceAIM, [](std::string_view id) -> VLIdentityPtr { return VLIdentityAIM::identityWithIdentifier(id); }},
      {ab::kServiceICQ, [](std::string_view id) -> VLIdentityPtr { return VLIdentityAIM::identityWithIdentifier(id); }},
      {ab::kServiceMSN, [](std::string_view id) -> VLIdentityPtr { return VLIdentityMSN::identityWithIdentifier(id); }},
  };
  return table;
}

bool isAddressBookReference(const VLIdentityPtr& identity) {
  // Both names are C strings, so strcmp compares their characters where == would compare
  // addresses. A null identity gives false.
  return identity && std::strcmp(identity->className(), VLConnectorAppleAB::kIdentityClass) == 0;
}

}  // namespace

void VLConnectorAppleAB::setSeams(Seams seams) {
  std::lock_guard lock(gAddressBookSeamsMutex);
  gAddressBookSeams = std::move(seams);
}

VLConnectorAppleAB::Seams VLConnectorAppleAB::seams() {
  std::lock_guard lock(gAddressBookSeamsMutex);
  return gAddressBookSeams;
}

void VLConnectorAppleAB::installAddressBookOrderings() {
  Seams seams = currentSeams();
  ab::AddressBookPtr book = seams.openAddressBook ? seams.openAddressBook() : ab::AddressBook::create();
  // The book keeps one ordering; names are composed first name first.
  if (book) base::VLAppPreferences::setDeviceAddressBookOrderings(book->sortOrdering(), 0);
}

// Stores a factory and creates no connector yet. It has to run before the controller loads its
// connectors for this one to join the list that allConnectors() returns.
void VLConnectorAppleAB::registerConnectorClass() {
  VLConnectorController::setConnectorClassForSlot(
      VLConnectorController::Slot::AddressBook,
      {kTitle, kIdentityClass, [] { return std::make_shared<VLConnectorAppleAB>(); }});
}

VLConnectorAppleAB::VLConnectorAppleAB() { setCapabilities({kVLCapabilitySendEmail, kVLCapabilityCallTelephone}); }

VLConnectorAppleAB::~VLConnectorAppleAB() = default;

bool VLConnectorAppleAB::isActive() const {
  return base::VLAppPreferences::sharedPreferences()->connectorAppleABActive();
}

bool VLConnectorAppleAB::isAddressBookOpen() const {
  std::lock_guard lock(bookMutex_);
  return addressBook_ != nullptr;
}

// Runs fn on the book with bookMutex_ held for the whole call, so fn should not call methods of
// this class that take the same lock. If no book is open, one is opened here and closed again on
// return; a book held by an operation is left open.
template <class Fn>
auto VLConnectorAppleAB::withAddressBook(Fn&& fn) {
  std::lock_guard lock(bookMutex_);
  bool standalone = !addressBook_;
  if (standalone) {
    Seams seams = currentSeams();
    addressBook_ = seams.openAddressBook ? seams.openAddressBook() : ab::AddressBook::create();
    // A book with an empty path stands in when opening fails, so the dereference below never meets
    // a null pointer.
    if (!addressBook_) addressBook_ = std::make_shared<ab::AddressBook>(std::filesystem::path());
  }
  // Closes the book on every way out, also when fn throws. It is declared after the lock and so
  // destroyed before it, which means the reset still happens under bookMutex_. The result is
  // already built by then, and the plain auto return type drops references, so callers get a value
  // of their own.
  struct Closer {
    VLConnectorAppleAB& self;
    bool close;
    ~Closer() {
      if (close) self.addressBook_.reset();
    }
  } closer{*this, standalone};
  return fn(*addressBook_);
}

void VLConnectorAppleAB::willParticipateInOperation(fnd::Operation*) {
  std::lock_guard lock(bookMutex_);
  // The increment comes first in the condition, so each operation is counted even when the book is
  // already open. The first one opens the book and later ones share it; if an earlier opening
  // failed, the next participant tries again.
  if (participations_++ > 0 && addressBook_) return;
  if (!addressBook_) {
    Seams seams = currentSeams();
    addressBook_ = seams.openAddressBook ? seams.openAddressBook() : ab::AddressBook::create();
  }
}

void VLConnectorAppleAB::didParticipateInOperation(fnd::Operation*) {
  std::lock_guard lock(bookMutex_);
  // Must pair with willParticipateInOperation. With two operations running, the first to finish
  // takes the count from 2 to 1 and the book stays open; the second takes it to 0 and the book is
  // released. An unmatched call cannot push the count below zero.
  if (participations_ > 0) --participations_;
  if (participations_ == 0) addressBook_.reset();
}

int64_t VLConnectorAppleAB::numberOfUniqueIdentities() {
  // An inactive connector reports nothing and does not open the book at all.
  if (!isActive()) return 0;
  return withAddressBook([](ab::AddressBook& book) { return book.personCount(); });
}

int64_t VLConnectorAppleAB::numberOfGroups() {
  if (!isActive()) return 0;
  return withAddressBook([](ab::AddressBook& book) { return book.groupCount(); });
}

std::vector<VLIdentityPtr> VLConnectorAppleAB::allUniqueIdentities() {
  if (!isActive()) return {};
  return withAddressBook([](ab::AddressBook& book) {
    std::vector<VLIdentityPtr> identities;
    for (const ab::Person& person : book.allPeople()) {
      // The identity is just the record number in decimal, so record 42 becomes "42". Names and
      // numbers are read later, through contactInformationForIdentity.
      identities.push_back(VLIdentityAppleAB::identityWithIdentifier(std::to_string(person.recordID)));
    }
    return identities;
  });
}

std::vector<std::string> VLConnectorAppleAB::allGroups() {
  if (!isActive()) return {};
  return withAddressBook([](ab::AddressBook& book) {
    std::vector<std::string> names;
    for (const ab::Group& group : book.allGroups()) {
      // Groups that share a name are merged, in order of first appearance. Groups "Work", "Home"
      // and "Work" give two names here, while numberOfGroups() reports the book's own count.
      if (std::find(names.begin(), names.end(), group.name) == names.end()) names.push_back(group.name);
    }
    return names;
  });
}

std::optional<ab::Person> VLConnectorAppleAB::personForIdentity(const ab::AddressBook& book,
                                                               const VLIdentityPtr& identity) {
  // Null and identities of another class both fail the cast and count as no person.
  auto reference = std::dynamic_pointer_cast<VLIdentityAppleAB>(identity);
  if (!reference) return std::nullopt;
  return book.personWithRecordID(reference->recordID());
}

// Lists phones first, then e-mails, then instant-message accounts, each in the book's order and
// with its label localized. Repeated entries are kept.
std::vector<VLIdentityPtr> VLConnectorAppleAB::otherIdentitiesOfPerson(const ab::Person& person) const {
  std::vector<VLIdentityPtr> identities;
  for (const auto& entry : person.phones.entries()) {
    // Numbers the telephone identity refuses (letters, say) are left out.
    auto phone = VLIdentityTelephone::identityWithIdentifier(entry.value);
    if (!phone) continue;
    phone->setLabel(ab::localizedLabel(entry.label));
    identities.push_back(phone);
  }
  for (const auto& entry : person.emails.entries()) {
    // E-mail addresses become e-mail identities, which the contact's
    // details offer to write to; an empty entry names nobody.
    if (entry.value.empty()) continue;
    auto email = VLIdentityEmail::identityWithIdentifier(entry.value);
    email->setLabel(ab::localizedLabel(entry.label));
    identities.push_back(email);
  }
  const auto& services = serviceTable();
  for (const auto& entry : person.instantMessage.entries()) {
    auto found = services.find(entry.value.service);
    // The service is checked before its factory is used, since found may be the end iterator.
    if (found == services.end() || entry.value.username.empty()) continue;
    VLIdentityPtr identity = found->second(entry.value.username);
    if (!identity) continue;
    identity->setLabel(ab::localizedLabel(entry.label));
    identities.push_back(identity);
  }
  return identities;
}

// Finds the person anew for each key. Unlike contactInformationForIdentity, it returns a name even
// when that name is empty.
fnd::Value VLConnectorAppleAB::contactInformationValueForKeyForIdentity(std::string_view key,
                                                                        const VLIdentityPtr& identity) {
  return withAddressBook([&](ab::AddressBook& book) -> fnd::Value {
    auto person = personForIdentity(book, identity);
    if (!person) return {};
    if (key == vlci_firstName) return fnd::Value(person->firstName);
    if (key == vlci_lastName) return fnd::Value(person->lastName);
    if (key == vlci_otherIdentites) return valueWithIdentities(otherIdentitiesOfPerson(*person));
    return {};
  });
}

std::optional<fnd::Dict> VLConnectorAppleAB::contactInformationForIdentity(const VLIdentityPtr& identity) {
  if (!isAddressBookReference(identity)) return std::nullopt;
  return withAddressBook([&](ab::AddressBook& book) -> std::optional<fnd::Dict> {
    // One read of the person serves the three keys.
    auto person = personForIdentity(book, identity);
    if (!person) return std::nullopt;  // the record is gone or is a group
    fnd::Dict information;
    information.set(vlci_primaryID, fnd::Value(identity));
    // Empty names are left out, so the dictionary has no key for them.
    if (!person->firstName.empty()) information.set(vlci_firstName, fnd::Value(person->firstName));
    if (!person->lastName.empty()) information.set(vlci_lastName, fnd::Value(person->lastName));
    information.set(vlci_otherIdentites, valueWithIdentities(otherIdentitiesOfPerson(*person)));
    return information;
  });
}

// No result can mean three things: the identity is not from the address book, the person is gone,
// or nothing changed since the date. The comparison is strict about newer: for a date of 1000, a
// record modified at 1000 gives nothing and one modified at 1001 gives its full information.
std::optional<fnd::Dict> VLConnectorAppleAB::updatedContactInformationForIdentitySinceDate(
    const VLIdentityPtr& identity, std::optional<fnd::Date> date) {
  if (!date) return contactInformationForIdentity(identity);
  if (!std::dynamic_pointer_cast<VLIdentityAppleAB>(identity)) return std::nullopt;
  // The person is copied out and the book lock released before going on, because
  // contactInformationForIdentity takes that lock again and the contact controller should not run
  // under it.
  auto person = withAddressBook([&](ab::AddressBook& book) { return personForIdentity(book, identity); });
  if (!person) {
    // The person left the address book: so does its contact.
    VLContactController::sharedController()->removeContactWithIdentity(identity);
    return std::nullopt;
  }
  if (person->modificationDate <= date->secondsSince2001) return std::nullopt;
  return contactInformationForIdentity(identity);
}

// The image is an optional output: pass null to get the address without opening the book. The
// address is built from the class name and record number alone, so it is returned even when the
// person or the picture is missing.
std::optional<std::string> VLConnectorAppleAB::urlForIconOfIdentity(fnd::Data* image, const VLIdentityPtr& identity) {
  auto reference = std::dynamic_pointer_cast<VLIdentityAppleAB>(identity);
  if (!reference) return std::nullopt;
  if (image) {
    auto person = withAddressBook([&](ab::AddressBook& book) { return personForIdentity(book, identity); });
    if (person && person->imageData) {
      *image = fnd::Data(person->imageData->begin(), person->imageData->end());
    } else {
      // Clearing keeps bytes from an earlier use of the buffer from passing for this person's
      // picture.
      image->clear();
    }
  }
  return std::string("--vexaLink://userIcon/") + reference->className() + "/" + std::to_string(reference->recordID());
}

void VLConnectorAppleAB::performCapabilityWithIdentity(const std::string& capability, const VLIdentityPtr& identity) {
  if (!identity) return;
  if (capability == kVLCapabilitySendEmail) {
    ui::Application::shared().openURL("mailto:" + identity->rawID());
  } else if (capability == kVLCapabilityCallTelephone) {
    // The number waits here until the sheet is answered; another call request before then replaces
    // it.
    numberToCall_ = identity->rawID();
    chooseKorviVoiceOrPhone();
  }
}

void VLConnectorAppleAB::chooseKorviVoiceOrPhone() {
  Seams seams = currentSeams();
  long features = seams.features ? seams.features() : long(fnd::UserDefaults::standard().integer(kFeaturesSetting));
  int telephony = seams.telephonyCapability ? seams.telephonyCapability()
                                            : (ui::Device::current().profile().model == "iPhone" ? 1 : 0);
  std::vector<VLConnectorAppleABAction> choices;
  // Only the lowest bit of features counts. Features 3 with telephony 1 offers both entries, while
  // features 2 with telephony 0 offers none and leads to the alert. A single entry still goes
  // through the sheet.
  if (features & 1) choices.push_back({fnd::localized("Korvi! Voice"), 1});
  if (telephony == 1) choices.push_back({fnd::localized("Phone"), 2});
  if (choices.empty()) {
    auto alert = ui::AlertView::create(fnd::localized("Phone calls not supported"),
                                       fnd::localized("This device is not capable of making phone calls."), {},
                                       fnd::localized("OK"));
    alert->show();
    numberToCall_.clear();
    return;
  }
  std::vector<std::string> titles;
  for (const auto& choice : choices) titles.push_back(choice.actionName);
  // The delegate is passed as a weak pointer, so the sheet does not keep the connector alive
  // through it. This relies on the connector being owned by a shared_ptr, as the registered
  // factory arranges.
  auto sheet = ui::ActionSheet::create(fnd::Bundle::localized("Call using", "Localizable", "Call using..."),
                                       weak_from_this(), fnd::localized("Cancel"), std::nullopt, titles);
  // Kept in the same order as the titles, so that a button's position leads back to its action.
  actionSheetButtons_ = std::move(choices);
  sheet->showInView(nullptr);
}

void VLConnectorAppleAB::clickedButtonAtIndex(ui::ActionSheet& sheet, int index) {
  // The pending state is taken out before the index is looked at, so cancelling resets it too. The
  // explicit clears are needed because a moved-from string or vector is not guaranteed to be
  // empty.
  std::string number = std::move(numberToCall_);
  std::vector<VLConnectorAppleABAction> choices = std::move(actionSheetButtons_);
  numberToCall_.clear();
  actionSheetButtons_.clear();
  if (index == sheet.cancelButtonIndex()) return;
  // Sheet indexes also cover other buttons. If the choices start at index 1, index 2 becomes
  // position 1, the second choice. The sign is tested before the cast, which would turn a negative
  // position into a huge one.
  int position = index - sheet.firstOtherButtonIndex();
  if (position < 0 || size_t(position) >= choices.size()) return;
  if (choices[size_t(position)].actionType == 1) {
    Seams seams = currentSeams();
    if (seams.makePstnCall) {
      seams.makePstnCall(number);
    } else {
      log(kLogLevelFault, "clickedButtonAtIndex", "no call layer for a paid call");
    }
  } else if (choices[size_t(position)].actionType == 2) {
    ui::Application::shared().openURL("tel://" + number);
  }
}

}  // namespace model
