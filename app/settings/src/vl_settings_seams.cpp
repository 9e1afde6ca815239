/*
 * Supplies the settings screens with their links to the rest of the app as a set of replaceable
 * functions. One process-wide set starts out with defaults that forward to the shared connector,
 * backend, chat and credential objects. Screens read it through settingsSeams, and
 * setSettingsSeams swaps the whole set, so a replacement has to be in place before the screens
 * that copy it are built.
 */
#include "settings/vl_settings_seams.h"

#include "base/application_delegate.h"
#include "contacts/vl_contact_details_view_controller.h"
#include "contacts/vl_contacts_table_view_controller.h"
#include "messaging/vl_backend_display_images.h"
#include "messaging/vl_backend_im_korvi.h"
#include "messaging/vl_chat_controller.h"
#include "messaging/vl_connector_im_korvi.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "model/vl_contact_controller.h"

namespace settings {

namespace {

// The static is built on the first call, so the defaults exist before either accessor below can
// touch them, whatever the start-up order.
VLSettingsSeams& settingsSeamsSlot() {
  static VLSettingsSeams seams = VLSettingsSeams::defaultSeams();
  return seams;
}

}  // namespace

// The lambdas capture nothing and look up the shared objects on each call, so building the set
// needs no connector or delegate yet. voiceSettingsScreen, allowChatLandscape and
// setCallLayerLogLevel get no value here, which is why the table tests them before calling.
VLSettingsSeams VLSettingsSeams::defaultSeams() {
  using messaging::VLBackendIMKorvi;
  using messaging::VLChatController;
  using messaging::VLConnectorIMKorvi;
  VLSettingsSeams seams;
  seams.isNetworkAvailable = [] {
    auto delegate = base::applicationDelegate();
    // With no delegate the network counts as available.
    return !delegate || delegate->isNetworkAvailable();
  };
  seams.resetAllDataAndSettings = [] {
    if (auto delegate = base::applicationDelegate()) delegate->resetAllDataAndSettings();
  };
  seams.ownContact = []() -> model::VLContactPtr {
    auto connector = VLConnectorIMKorvi::sharedKorviIMController();
    auto me = connector ? connector->me() : nullptr;
    return me ? model::VLContactController::sharedController()->contactWithIdentity(me) : nullptr;
  };
  seams.pictureForContact = [](const model::VLContactPtr& contact) -> ui::Image {
    auto images = VLBackendIMKorvi::sharedBackend()->displayImages();
    if (!images || !contact) return {};
    model::VLIdentityPtr account = contact->KIMAccount();
    // The KIM account's picture is preferred, and the contact's own identity serves only when it
    // has no such account.
    return images->displayImageForIdentity(account ? account : contact->identity());
  };
  seams.contactDetails = [](const model::VLContactPtr& contact) -> std::shared_ptr<ui::ViewController> {
    auto details = contacts::VLContactDetailsViewController::create(contacts::VLContactsNavigationController::sharedSeams());
    details->setMode(0);
    details->setCurrentContact(contact);
    return details;
  };
  seams.selfAvailabilityState = [] { return VLChatController::sharedController()->selfAvailabilityState(); };
  seams.selfStatusFullText = []() -> std::optional<std::string> {
    auto message = VLChatController::sharedController()->selfStatusMessage();
    return message ? message->fullText() : std::nullopt;
  };
  seams.setPresenceWithMessage = [](int32_t availability, const std::string& message) {
    VLBackendIMKorvi::sharedBackend()->setPresenceWithMessage(availability, message);
  };
  seams.updateSelfAvailabilityStateOrMessage = [] { VLChatController::sharedController()->updateSelfAvailabilityStateOrMessage(); };
  seams.updateFilterNonBuddyIMsPreference = [] { VLBackendIMKorvi::sharedBackend()->updateFilterNonBuddyIMsPreference(); };
  seams.numberOfEndpoints = [] {
    auto connector = VLConnectorIMKorvi::sharedKorviIMController();
    // No connector means 0 endpoints, so the footer signs out without asking where.
    return connector ? connector->numberOfEndpoints() : 0L;
  };
  seams.signoutFromCurrentEndpoint = [] {
    if (auto connector = VLConnectorIMKorvi::sharedKorviIMController()) connector->signoutFromCurrentEndpointSync(false);
  };
  seams.signoutFromAllEndpoints = [] {
    if (auto connector = VLConnectorIMKorvi::sharedKorviIMController()) connector->signoutFromAllEndpointsSync(false);
  };
  seams.disposeCredentials = [] { messaging::VLCredentialManagerKorvi::defaultManager()->disposeCredentials(); };
  seams.loginCookies = [] { return messaging::VLCredentialManagerKorvi::defaultManager()->cookies(); };
  return seams;
}

// The reference is to the slot itself, so a later setSettingsSeams changes what a holder of it
// sees.
const VLSettingsSeams& settingsSeams() { return settingsSeamsSlot(); }
void setSettingsSeams(VLSettingsSeams seams) { settingsSeamsSlot() = std::move(seams); }

}  // namespace settings
