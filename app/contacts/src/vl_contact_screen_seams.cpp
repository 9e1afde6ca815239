#include "contacts/vl_contact_screen_seams.h"

#include <span>

#include "contacts/vl_availability_bar_controller.h"
#include "messaging/vl_backend_display_images.h"
#include "messaging/vl_backend_im_korvi.h"
#include "messaging/vl_chat_controller.h"
#include "messaging/vl_connector_im_korvi.h"
#include "model/vl_contact_controller.h"
#include "model/vl_group_controller.h"
#include "model/vl_group_smart_kmsgr.h"

namespace contacts {

VLContactScreenSeams VLContactScreenSeams::defaultSeams() {
  using messaging::VLBackendIMKorvi;
  using messaging::VLChatController;
  using model::VLContactController;
  VLContactScreenSeams seams;
  seams.isConnected = [] { return VLChatController::sharedController()->isConnected(); };
  seams.displayImageForIdentity = [](const model::VLIdentityPtr& identity) -> ui::Image {
    auto images = VLBackendIMKorvi::sharedBackend()->displayImages();
    return images && identity ? images->displayImageForIdentity(identity) : ui::Image();
  };
  seams.displayImageFromMemory = [](const model::VLIdentityPtr& identity) {
    auto store = model::VLDataCacheImages::defaultCache();
    return store && identity ? store->displayImageFromMemoryForIdentityType(*identity)
                             : model::VLDataCacheImages::Lookup{};
  };
  seams.statusMessageForContact = [](const model::VLContactPtr& contact) {
    return VLContactController::sharedController()->statusMessageForContact(contact);
  };
  seams.iconForContact = [](const model::VLContactPtr& contact) -> ui::Image {
    auto bytes = VLContactController::sharedController()->iconForContact(contact);
    return bytes ? ui::Image::decode(std::span<const uint8_t>(bytes->data(), bytes->size())) : ui::Image();
  };
  seams.availabilityForContact = [](const model::VLContactPtr& contact) {
    return VLContactController::sharedController()->availabilityForContact(contact);
  };
  seams.selfAvailabilityState = [] { return VLChatController::sharedController()->selfAvailabilityState(); };
  seams.messengerMe = []() -> model::VLIdentityPtr {
    auto connector = messaging::VLConnectorIMKorvi::sharedKorviIMController();
    return connector ? connector->me() : nullptr;
  };
  seams.contactWithIdentity = [](const model::VLIdentityPtr& identity) {
    return VLContactController::sharedController()->contactWithIdentity(identity);
  };
  seams.messengerGroup = []() -> model::VLGroupPtr { return model::VLGroupController::korviMessengerGroup(); };
  seams.availabilityBarController = [] { return VLAvailabilityBarController::sharedController(); };
  seams.showChat = [](const model::VLContactPtr& contact, bool pictureMode) {
    if (!contact) return;
    VLChatController::sharedController()
        ->chatAsIdentityWithContactsShouldCreateShouldDisplayShowInPictureModeShowAnimationUsingSMSMode(
            nullptr, {contact}, true, true, pictureMode, true, false);
  };
  return seams;
}

}  // namespace contacts
