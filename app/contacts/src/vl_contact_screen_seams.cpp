/*
 * Connects the contact screens to the application's shared controllers, caches and connectors
 * through a struct of callable members. The screens call these members instead of the controllers,
 * so a different set can be given to them. The shared objects are looked up inside the lambdas,
 * when a seam is called, and building the struct touches none of them. Some seams only forward a
 * call, while others build a details screen, editor or form and push or present it. The one state
 * kept here is the delegate of the Add SMS form.
 */
#include "contacts/vl_contact_screen_seams.h"

#include <span>

#include "widgets/vl_availability_bar_controller.h"
#include "contacts/vl_contact_details_view_controller.h"
#include "contacts/vl_contacts_table_view_controller.h"
#include "contacts/vl_edit_identity_view_controller.h"
#include "contacts/vl_my_status_table_view_controller.h"
#include "base/application_delegate.h"
#include "fnd/bundle.h"
#include "messaging/vl_backend_display_images.h"
#include "messaging/vl_backend_im_korvi.h"
#include "messaging/vl_chat_controller.h"
#include "messaging/vl_connector_im_korvi.h"
#include "model/vl_connector_controller.h"
#include "model/vl_contact_controller.h"
#include "model/vl_data_cache_contacts.h"
#include "model/vl_group_controller.h"
#include "model/vl_group_smart_kmsgr.h"
#include "widgets/device_additions.h"
#include "widgets/navigation_controller.h"
#include "widgets/string_form_view_controller.h"

namespace contacts {

namespace {

// The Add SMS form over a contact's details: Save hands the number to the
// details, which keep the form up (with an alert) when it is no number;
// Cancel closes it. One form at a time: the next replaces this delegate.
class AddSMSFormDelegate : public widgets::VLStringFormViewControllerDelegate {
 public:
  explicit AddSMSFormDelegate(std::weak_ptr<VLContactDetailsViewController> details) : details_(std::move(details)) {}

  void stringFormSaveValue(widgets::VLStringFormViewController&, const std::string& value) override {
    // The details are locked once for both calls, so they cannot disappear between taking the
    // number and closing the form. If they are already gone, the save does nothing.
    auto details = details_.lock();
    if (details && details->addSMSNumber(value)) details->dismissModalViewController(true);
  }
  void stringFormCancelWithAnimation(widgets::VLStringFormViewController&, bool animated) override {
    if (auto details = details_.lock()) details->dismissModalViewController(animated);
  }

 private:
  // Weak, because the delegate sits in a static and would otherwise keep a closed details screen
  // alive until the next form replaced it.
  std::weak_ptr<VLContactDetailsViewController> details_;
};

// Owns the current delegate. The form is given only a raw pointer, so something has to keep the
// delegate alive after the seam that opened the form returns.
std::shared_ptr<AddSMSFormDelegate>& addSMSFormDelegate() {
  static std::shared_ptr<AddSMSFormDelegate> delegate;
  return delegate;
}

}  // namespace

// Builds a fresh struct on each call. Two of the lambdas call defaultSeams again, but only when
// they run, so there is no recursion while the struct is being filled.
VLContactScreenSeams VLContactScreenSeams::defaultSeams() {
  using messaging::VLBackendIMKorvi;
  using messaging::VLChatController;
  using model::VLContactController;
  VLContactScreenSeams seams;
  seams.isConnected = [] { return VLChatController::sharedController()->isConnected(); };
  // Gives an empty image when there is no image store or no identity, so callers need no separate
  // null case.
  seams.displayImageForIdentity = [](const model::VLIdentityPtr& identity) -> ui::Image {
    auto images = VLBackendIMKorvi::sharedBackend()->displayImages();
    return images && identity ? images->displayImageForIdentity(identity) : ui::Image();
  };
  // A missing cache or identity gives a default Lookup.
  seams.displayImageFromMemory = [](const model::VLIdentityPtr& identity) {
    auto store = model::VLDataCacheImages::defaultCache();
    return store && identity ? store->displayImageFromMemoryForIdentityType(*identity)
                             : model::VLDataCacheImages::Lookup{};
  };
  seams.statusMessageForContact = [](const model::VLContactPtr& contact) {
    return VLContactController::sharedController()->statusMessageForContact(contact);
  };
  // Decodes the stored bytes on each call and keeps no decoded copy. The span only points into
  // bytes, which stays alive until decoding is done. A contact without an icon gives an empty
  // image.
  seams.iconForContact = [](const model::VLContactPtr& contact) -> ui::Image {
    auto bytes = VLContactController::sharedController()->iconForContact(contact);
    return bytes ? ui::Image::decode(std::span<const uint8_t>(bytes->data(), bytes->size())) : ui::Image();
  };
  seams.availabilityForContact = [](const model::VLContactPtr& contact) {
    return VLContactController::sharedController()->availabilityForContact(contact);
  };
  seams.selfAvailabilityState = [] { return VLChatController::sharedController()->selfAvailabilityState(); };
  // Null when there is no connector. The merge chooser takes that to mean that no own contact is
  // known. The return type is spelled out because the lambda can return either an identity or
  // nullptr.
  seams.messengerMe = []() -> model::VLIdentityPtr {
    auto connector = messaging::VLConnectorIMKorvi::sharedKorviIMController();
    return connector ? connector->me() : nullptr;
  };
  seams.contactWithIdentity = [](const model::VLIdentityPtr& identity) {
    return VLContactController::sharedController()->contactWithIdentity(identity);
  };
  seams.messengerGroup = []() -> model::VLGroupPtr { return model::VLGroupController::korviMessengerGroup(); };
  seams.availabilityBarController = [] { return widgets::VLAvailabilityBarController::sharedController(); };
  // Opens a normal chat: no local identity is passed, the animation is on and SMS mode is off.
  // showSMSChat uses the same controller method with a local identity, picture mode off and SMS
  // mode on.
  seams.showChat = [](const model::VLContactPtr& contact, bool pictureMode) {
    if (!contact) return;
    VLChatController::sharedController()
        ->chatAsIdentityWithContactsShouldCreateShouldDisplayShowInPictureModeShowAnimationUsingSMSMode(
            nullptr, {contact}, true, true, pictureMode, true, false);
  };
  // The details of a row: pushed on the Contacts tab (a popover from the row
  // on the tablet), with the list's own seams.
  seams.showContactDetails = [](const model::VLContactPtr& contact, const widgets::PushSender& sender) {
    if (!contact) return;
    auto navigation = VLContactsNavigationController::sharedController();
    const auto& list = navigation->contactsTableViewController();
    // Passing on the list's seams means that seams replaced there also apply in the details. The
    // default set is the fallback when there is no list yet.
    auto details = VLContactDetailsViewController::create(list ? list->seams() : defaultSeams());
    details->setCurrentContact(contact);
    details->setMode(kVLContactDetailsModeDisplay);
    // The details get a navigation controller of their own. The editor seams below push through
    // details.navigationController() and do nothing without one.
    auto wrapper = widgets::NavigationController::create(details);
    // The details are told about a popover only if one was really created.
    if (auto popover = widgets::pushViewControllerWithSender(*navigation, wrapper, sender, true))
      details->setPopoverController(popover);
  };
  // The merge screen uses this for the contact it keeps and falls back to the contact it was given
  // when the result is null.
  seams.coalescedContactWithIdentity = [](const model::VLIdentityPtr& identity) {
    return VLContactController::sharedController()->coalescedContactWithIdentity(identity);
  };
  seams.identitySupportsInteraction = [](const model::VLIdentityPtr& identity, int interaction) {
    return VLContactController::sharedController()->identitySupportsInteraction(identity, interaction);
  };
  // The connector is chosen by the capability string. When none offers that capability, the
  // request is dropped silently.
  seams.performCapability = [](const std::string& capability, const model::VLIdentityPtr& identity) {
    if (auto connector = model::VLConnectorController::sharedController()->connectorForCapability(capability))
      connector->performCapabilityWithIdentity(capability, identity);
  };
  seams.smsMe = []() -> model::VLIdentityPtr { return model::VLConnectorSMS::sharedConnector()->me(); };
  // The caller decides which local identity sends and whether the chat opens with animation.
  // Without a contact nothing opens.
  seams.showSMSChat = [](const model::VLIdentityPtr& local, const model::VLContactPtr& contact, bool animated) {
    if (!contact) return;
    VLChatController::sharedController()
        ->chatAsIdentityWithContactsShouldCreateShouldDisplayShowInPictureModeShowAnimationUsingSMSMode(
            local, {contact}, true, true, false, animated, true);
  };
  seams.telephonyCapability = [] { return widgets::capabilityForFeature(1); };
  // Counts as available when there is no application delegate, so a missing delegate does not
  // block network actions.
  seams.isNetworkAvailable = [] {
    auto delegate = base::applicationDelegate();
    return !delegate || delegate->isNetworkAvailable();
  };
  // The contact is addressed by its own identity, not by the contact object. A null on either side
  // makes the call do nothing.
  seams.addIdentityToContact = [](const model::VLIdentityPtr& identity, const model::VLContactPtr& contact) {
    if (identity && contact)
      VLContactController::sharedController()->addIdentityForContactIdentity(identity, contact->identity());
  };
  // The add screen: presented over the Contacts tab on the phone, in a
  // popover from the list on the tablet.
  seams.showAddContact = [] {
    auto navigation = VLContactsNavigationController::sharedController();
    const auto& list = navigation->contactsTableViewController();
    auto details = VLContactDetailsViewController::create(list ? list->seams() : defaultSeams());
    details->setMode(kVLContactDetailsModeAdd);
    auto adding = VLAddContactNavigationController::create(details);
    // On the tablet the popover is tried first. If none comes back, control falls through to the
    // modal presentation below, so the add screen appears either way.
    if (widgets::isPad()) {
      widgets::PushSender sender;
      // The popover is anchored to the list, or to the navigation controller's view when there is
      // no list.
      sender.view = list ? list->view() : navigation->view();
      if (auto popover = widgets::pushViewControllerWithSender(*navigation, adding, sender, true)) {
        // Set only once a popover exists, because the same controller may still be presented
        // modally if the attempt fails.
        adding->setDisplayedInPopover(true);
        details->setPopoverController(popover);
        return;
      }
    }
    navigation->presentModalViewController(adding, true);
  };
  // The store keeps no contact without information: a placeholder entry
  // makes the new contact's row.
  seams.addNewContact = []() -> model::VLContactPtr {
    // Each call makes a new contact identity. The information holds one key with an empty value,
    // which is enough to make the dictionary non-empty.
    return VLContactController::sharedController()->addContactWithIdentityAndInformation(
        model::VLIdentityContact::init(), fnd::Dict{{"VLDummyPlaceholder", fnd::Value()}});
  };
  // The editors are pushed over the details; an identity editor's result
  // goes back to the details, which replace or add the identity.
  seams.showIdentityEditor = [](VLContactDetailsViewController& details, const std::string& identityClass,
                                const model::VLIdentityPtr& identity) {
    // The save callback is stored with the editor, so it refers to the details weakly. A save that
    // arrives after the details are gone has no effect.
    std::weak_ptr<VLContactDetailsViewController> weak =
        std::static_pointer_cast<VLContactDetailsViewController>(details.shared_from_this());
    auto editor = VLEditIdentityViewController::viewControllerForIdentityClass(
        identityClass, [weak, identity](const std::string& savedClass, const std::string& value, const std::string& label) {
          if (auto shown = weak.lock()) shown->createOrUpdateIdentity(identity, savedClass, value, label);
        });
    // No editor for this identity class means that nothing is pushed.
    if (!editor) return;
    // Without an identity the editor starts blank and the save adds one. With an identity its raw
    // ID and label are filled in first, and the same pointer goes back with the save so that the
    // details know which one to replace.
    if (identity) {
      editor->setCurrentIdentity(identity);
      editor->setCurrentRawID(identity->rawID());
      editor->setCurrentLabel(identity->label());
    }
    // Takes the check from the details' own seams and not from the default set, so a replaced
    // check reaches the editor as well.
    editor->setIsIdentityInBuddyList(details.seams().isIdentityInBuddyList);
    if (auto navigation = details.navigationController()) navigation->pushViewController(editor, true);
  };
  // The editor gets the contact before it is pushed, and the details keep a reference to it. It
  // works with the seams of the details that open it.
  seams.showNameEditor = [](VLContactDetailsViewController& details) {
    auto editor = std::make_shared<VLEditIdentityContactViewController>(details.seams());
    editor->setCurrentContact(details.currentContact());
    details.setEditIdentityContactViewController(editor);
    if (auto navigation = details.navigationController()) navigation->pushViewController(editor, true);
  };
  // Without a contact store the result is empty. The limit goes to the store's search, and the
  // merge chooser drops its excluded contacts only afterwards.
  seams.identitiesForDisplayNameSearchString = [](const std::string& text, int limit) {
    std::vector<model::VLIdentityPtr> found;
    if (auto store = model::VLDataCacheContacts::defaultCache())
      for (auto& identity : store->identitiesForDisplayNameSearchStringLimit(text, limit)) found.push_back(identity);
    return found;
  };
  // Returned by value, so the caller owns the sections. The merge chooser relies on this when it
  // moves identities out of them.
  seams.allContactsSections = []() -> std::vector<model::VLGroupSection> {
    auto group = model::VLGroupController::allContactsGroup();
    return group ? group->loadSectionsAndIdentities() : std::vector<model::VLGroupSection>{};
  };
  // Starts the merge flow with this contact as the one to be folded into another. The details go
  // along as a shared pointer, so they must be owned by one.
  seams.showMergeInto = [](const model::VLContactPtr& contact, VLContactDetailsViewController& details) {
    VLContactsNavigationController::sharedController()->showMergeIntoNavigationControllerForContact(
        contact, std::static_pointer_cast<VLContactDetailsViewController>(details.shared_from_this()));
  };
  // The first contact is the one tapped in the chooser. The pairs name, for each conflicting
  // field, the contact whose value is preferred; fields without a conflict are not in the list.
  seams.mergeContacts = [](const model::VLContactPtr& kept, const model::VLContactPtr& other,
                           const std::vector<std::pair<std::string, model::VLContactPtr>>& preferred) {
    return VLContactController::sharedController()->mergedContactWithOtherContact(kept, other, preferred);
  };
  seams.removeIdentity = [](const model::VLIdentityPtr& identity) {
    VLContactController::sharedController()->removeIdentity(identity);
  };
  seams.updateIdentity = [](const model::VLIdentityPtr& identity) {
    VLContactController::sharedController()->updateIdentity(identity);
  };
  seams.removeContactWithIdentity = [](const model::VLIdentityPtr& identity) {
    VLContactController::sharedController()->removeContactWithIdentity(identity);
  };
  seams.updateContactInformation = [](const model::VLIdentityPtr& identity, const fnd::Dict& information) {
    VLContactController::sharedController()->updateContactWithIdentityAndInformation(identity, information);
  };
  seams.isIdentityInBuddyList = [](const model::VLIdentityPtr& identity) {
    return VLContactController::sharedController()->isIdentityInBuddyList(identity);
  };
  seams.messengerGroupNames = [] { return VLContactController::sharedController()->messengerGroupNames(); };
  seams.messengerGroupNamesForIdentity = [](const model::VLIdentityPtr& identity) {
    return VLContactController::sharedController()->messengerGroupNamesForIdentity(identity);
  };
  // The optional keeps "no list" apart from an empty list, and the value is passed on unchanged.
  seams.setMessengerGroupNamesForIdentity = [](const std::optional<std::vector<std::string>>& names,
                                               const model::VLIdentityPtr& identity) {
    VLContactController::sharedController()->setMessengerGroupNamesForIdentity(names, identity);
  };
  // Goes to the messenger group itself, unlike the seam above, which goes through the contact
  // controller. It takes a plain list and does nothing when there is no group.
  seams.setBuddyGroupNamesForIdentity = [](const std::vector<std::string>& names, const model::VLIdentityPtr& identity) {
    if (auto group = model::VLGroupController::korviMessengerGroup())
      group->setMessengerGroupNamesForIdentity(names, identity);
  };
  seams.setAvailabilityForIdentity = [](int32_t availability, const model::VLIdentityPtr& identity) {
    VLContactController::sharedController()->setAvailabilityForIdentity(availability, identity);
  };
  seams.resetClientCapabilitiesForIdentity = [](const model::VLIdentityPtr& identity) {
    VLContactController::sharedController()->resetClientCapabilitiesForIdentity(identity);
  };
  // This and the two buddy seams below need the messenger connector. Without one the change is
  // dropped and the caller is not told.
  seams.setContactInfoForIdentity = [](const fnd::Dict& info, const model::VLIdentityPtr& identity) {
    if (auto connector = messaging::VLConnectorIMKorvi::sharedKorviIMController())
      connector->setContactInfoForIdentity(info, identity);
  };
  seams.addBuddy = [](const model::VLIdentityPtr& identity, const std::string& group, const fnd::Dict& info) {
    if (auto connector = messaging::VLConnectorIMKorvi::sharedKorviIMController())
      connector->addBuddy(identity, nullptr, group, std::string(), info);
  };
  seams.removeBuddyFromGroup = [](const model::VLIdentityPtr& identity, const std::string& group) {
    if (auto connector = messaging::VLConnectorIMKorvi::sharedKorviIMController())
      connector->removeBuddyFromGroup(identity, group);
  };
  // The picture button of the own contact's details opens the my-status
  // screen for the picture alone.
  seams.showMyStatus = [](VLContactDetailsViewController& details) { showMyStatusImageScreenFrom(details); };
  seams.showAddSMSForm = [](VLContactDetailsViewController& details) {
    // The delegate is stored before the form is created, because the form takes its raw pointer
    // from the same holder. Storing it releases the delegate of the previous form.
    addSMSFormDelegate() = std::make_shared<AddSMSFormDelegate>(
        std::static_pointer_cast<VLContactDetailsViewController>(details.shared_from_this()));
    auto form = widgets::VLStringFormViewController::initWithTitleDelegate(fnd::Bundle::localized("Add SMS"),
                                                                           addSMSFormDelegate().get());
    form->setPlaceholder(fnd::Bundle::localized("SMS Number"));
    form->setPhoneNumber(true);
    // Presented from the details, which is why the delegate closes the form by dismissing the
    // details' modal controller.
    details.presentModalViewController(widgets::NavigationController::create(form), true);
  };
  return seams;
}

}  // namespace contacts
