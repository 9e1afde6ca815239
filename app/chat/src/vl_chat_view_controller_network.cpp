// The conversation screen's choice of network (the contact's messenger
// network or SMS) and the "Add SMS" form.
#include <typeinfo>

#include "chat/vl_chat_view_controller.h"
#include "fnd/bundle.h"
#include "model/vl_identity_im.h"
#include "model/vl_identity_telephone.h"
#include "ui/alert_view.h"
#include "widgets/navigation_controller.h"

namespace chat {

// ---- the network ----

uint32_t VLChatViewController::networkSpecifierToRemoteNetwork(const std::string& specifier) {
  // Each network is a single bit, so that it can be joined with the SMS bit. Specifiers match
  // exactly, case included, and an unknown one gives 0, which adds nothing to the active networks.
  static const std::pair<const char*, uint32_t> kNetworks[] = {
      {"korvi", kVLChatNetworkKorvi}, {"msn", kVLChatNetworkMSN},       {"aim", kVLChatNetworkAIM},
      {"icq", kVLChatNetworkICQ},     {"jabber", kVLChatNetworkJabber}, {"lotus", kVLChatNetworkSametime},
      {"lcs", kVLChatNetworkLCS},
  };
  for (const auto& [name, bit] : kNetworks) {
    if (specifier == name) return bit;
  }
  return 0;
}

// Given a contact, SMS is always offered. Given null, the contact is looked up from the remote
// identity, and SMS is offered only if one of its messenger accounts is a buddy; if no contact is
// found, the input bar keeps its present networks.
void VLChatViewController::setupNetworkSelectorWithContact(const model::VLContactPtr& given) {
  if (!inputBar_ || !chat_) return;
  model::VLContactPtr contact = given;
  bool offerSMS = true;
  if (!contact) {
    contact = seams_.coalescedContact ? seams_.coalescedContact(remoteIdentity()) : nullptr;
    if (!contact) return;
    offerSMS = false;
    for (const auto& im : contact->IMAccounts()) offerSMS = offerSMS || (seams_.isBuddy && seams_.isBuddy(im));
  }
  uint32_t sms = 0;
  // One mobile number is enough to set the SMS bit; a contact with only landlines leaves it at 0.
  for (const auto& number : contact->phoneNumbers()) {
    if (number->isMobile()) sms = kVLChatNetworkSMS;
  }
  auto im = std::dynamic_pointer_cast<model::VLIdentityIM>(chat_->remoteIdentityIM());
  const uint32_t remote = im ? networkSpecifierToRemoteNetwork(im->networkSpecifier()) : 0;
  const uint32_t active = remote | sms;
  // SMS can be selected only when the contact has a mobile number, otherwise the messenger network
  // is, so the selection is always part of the active set. A Korvi contact with a mobile number,
  // for example, has Korvi and SMS active and starts on Korvi unless the chat is in SMS mode.
  uint32_t selected = chat_->usingSMSMode() && sms ? kVLChatNetworkSMS : remote;
  // The latest incoming message overrides the chat's own mode: if it came from a telephone, the
  // reply goes by SMS too. typeid looks at the object's exact class, so a class derived from
  // VLIdentityTelephone would not count.
  if (auto lastParty = remotePartyOf(chat_->lastIncomingMessage())) {
    const model::VLIdentity& party = *lastParty;
    if (typeid(party) == typeid(model::VLIdentityTelephone) && sms) selected = kVLChatNetworkSMS;
  }
  inputBar_->setActiveNetworks(active);
  inputBar_->setAlwaysShowSMSNetwork(offerSMS);
  inputBar_->setRemoteNetwork(remote);
  inputBar_->setSelectedNetwork(selected);
}

void VLChatViewController::addSmsNumber() {
  shouldDismissKeyboard();
  after(0, [](VLChatViewController& s) {
    // This screen is the form's delegate: the outcome comes back through stringFormSaveValue or
    // stringFormCancelWithAnimation, which dismiss the form.
    auto form = widgets::VLStringFormViewController::initWithTitleDelegate(fnd::Bundle::localized("Add SMS"), &s);
    form->setPlaceholder(fnd::Bundle::localized("SMS Number"));
    form->setPhoneNumber(true);
    s.presentModalViewController(widgets::NavigationController::create(form), true);
  });
}

void VLChatViewController::stringFormSaveValue(widgets::VLStringFormViewController&, const std::string& value) {
  // Without a network nothing is added and the form stays open with what was typed. An unset seam
  // counts as an available network.
  if (seams_.isNetworkAvailable && !seams_.isNetworkAvailable()) return;
  auto number = model::VLIdentityTelephone::identityWithIdentifier(value);
  if (!number || number->rawID().empty()) {
    // Not a number: nothing is added and the form stays for a correction.
    ui::AlertView::create(fnd::Bundle::localized("Invalid SMS Number"),
                          fnd::Bundle::localized("Enter a mobile number made of digits."), {},
                          fnd::Bundle::localized("OK"))
        ->show();
    return;
  }
  // Labelled before it is handed over, so the contact receives the number already marked as
  // mobile.
  number->setLabel(model::kVLIdentityLabelMobile);
  if (auto contact = seams_.coalescedContact ? seams_.coalescedContact(remoteIdentity()) : nullptr) {
    if (seams_.addIdentity) seams_.addIdentity(number, contact->identity());
  }
  if (inputBar_) {
    // Adds the SMS bit to those already active, so the messenger network remains available, and
    // does so before SMS is selected.
    inputBar_->setActiveNetworks(inputBar_->activeNetworks() | kVLChatNetworkSMS);
    inputBar_->setSelectedNetwork(kVLChatNetworkSMS);
  }
  dismissModalViewController(true);
}

void VLChatViewController::stringFormCancelWithAnimation(widgets::VLStringFormViewController&, bool animated) {
  dismissModalViewController(animated);
}

void VLChatViewController::inputBarDidChangeSelectedNetwork(VLChatInputBar&, uint32_t network) {
  // The chat remembers the mode, and setupNetworkSelectorWithContact reads it back when it next
  // picks the selected network.
  if (chat_) chat_->setUsingSMSMode(network == kVLChatNetworkSMS);
  // The tablet's header lights the network's button.
  if (chatHeader_) chatHeader_->setNetwork(network == kVLChatNetworkSMS);
}

void VLChatViewController::toggleSelectedNetwork() {
  if (!inputBar_) return;
  inputBar_->openTextInput();
  inputBar_->becomeFirstResponder();
  inputBar_->changeSelectedNetwork();
}

void VLChatViewController::smsButtonPressed() {
  // This button only switches to SMS; pressed while SMS is selected it does nothing, where a plain
  // toggle would switch back.
  if (inputBar_ && inputBar_->selectedNetwork() != kVLChatNetworkSMS) toggleSelectedNetwork();
}

void VLChatViewController::contactDidChange(const fnd::Notification& n, bool deleted) {
  auto changed = std::dynamic_pointer_cast<model::VLContact>(n.object);
  auto mine = seams_.coalescedContact ? seams_.coalescedContact(remoteIdentity()) : nullptr;
  // Changes to other contacts are ignored. The same object passes at once; a different object for
  // the same contact passes through isEqual.
  if (!changed || !mine || !(changed == mine || changed->isEqual(*mine))) return;
  if (!deleted) {
    setupNetworkSelectorWithContact(mine);
    return;
  }
  if (chatView_) chatView_->configureActionsViewWithAnimation(true);
  // The deleted contact is not passed on, unlike the change case above, which hands over the one
  // just looked up.
  setupNetworkSelector();
}

}  // namespace chat
