#include "wiring.h"

#include "seam_lists.h"

#include "calls_wiring.h"

#include "base/application_delegate.h"
#include "chat/vl_chat_view_controller.h"
#include "chat/vl_chats_table_view_controller.h"
#include "widgets/vl_availability_bar_controller.h"
#include "contacts/vl_contacts_table_view_controller.h"
#include "contacts/vl_my_status_table_view_controller.h"
#include "fnd/run_loop.h"
#include "messaging/vl_backend_display_images.h"
#include "messaging/vl_backend_im_korvi.h"
#include "messaging/vl_chat_wiring.h"
#include "messaging/vl_connector_im_korvi.h"
#include "messaging/vl_sound_set.h"
#include "model/vl_connector.h"
#include "model/vl_connector_apple_ab.h"
#include "model/vl_contact_controller.h"
#include "model/vl_contact_self.h"
#include "model/vl_identity_im_networks.h"
#include "shell/app_delegate.h"
#include "shell/chat_screens.h"
#include "settings/vl_settings_seams.h"
#include "shell/features_manager.h"
#include "ui/application.h"
#include "ui/device.h"
#include "widgets/availability_icons.h"
#include "widgets/device_additions.h"

namespace messenger {

namespace {

using messaging::VLBackendIMKorvi;
using messaging::VLChatController;
using messaging::VLConnectorIMKorvi;

void installChatAndBackendSeams(const std::function<void(const std::string&)>& say) {
  messaging::VLChatControllerSeams chats = messaging::chatControllerSeamsWithBackend();
  chats.isTablet = [] { return ui::Device::current().isPad(); };
  // Conversations come forward on the selected tab's navigation stack.
  VLChatController::setSharedSeams(std::move(chats), &shell::VLProgramChatScreens::shared());
  // A text for the conversation (a kmsgr: link's message) goes into the
  // shown conversation screen's input bar, unsent.
  base::setChatTextReceiver([](const std::string& text) {
    if (auto screen = chat::VLChatViewController::currentController()) screen->setText(text);
  });

  messaging::VLBackendSeams seams;
  messaging::connectBackendSeamsToConnector(seams);
  messaging::connectBackendSeamsToChatController(seams);
  seams.displayName = [] { return std::string("Messenger"); };
  // Messages reach the chat controller (and so the conversation screen) and
  // are echoed on the terminal.
  seams.addInstantMessageForContactWithIdentity = [say](const model::VLInstantMessagePtr& message,
                                                        const model::VLIdentityPtr& party) {
    if (!message || !party) return;
    say((message->isEcho() ? "message to " : "message from ") + party->rawID() + ": " + message->text());
    VLChatController::sharedController()->addInstantMessageForContactWithIdentity(message, party);
  };
  seams.playSoundForEvent = [say](const std::string& event) {
    say("sound: " + event);
    messaging::VLSoundSet::defaultSoundSet().playSoundForEvent(event);
  };
  seams.isInBackground = [] { return ui::Application::shared().state() == ui::ApplicationState::Background; };
  seams.deviceFeatures = [] { return static_cast<uint64_t>(widgets::deviceFeatures()); };
  // The contact list shows the presence the poll brought; made only when the
  // tab has been shown, so a headless run builds no screen for it.
  seams.updateContactsTableForSearchString = [] {
    if (!contacts::VLContactsNavigationController::exists()) return;
    if (auto list = contacts::VLContactsNavigationController::sharedController()->contactsTableViewController())
      list->updateTableViewForSearchString();
  };
  // A desktop has no push service: the registration fails as the platform
  // answers without one (the silent code), on the next run-loop turn.
  seams.registerForRemoteNotificationTypes = [](int) {
    fnd::RunLoop::main().perform([] {
      VLBackendIMKorvi::sharedBackend()->didFailToRegisterForRemoteNotificationsWithError(
          fnd::Error::make("NSCocoaErrorDomain", messaging::kRemoteNotificationsUnavailableCode,
                            "remote notifications are not supported"));
    });
  };
  // The built-in clients answer these two (a test may put its own in):
  // resetDisplayImageForIdentities, sendFileTransferInvitation.
  auto backend = VLBackendIMKorvi::sharedBackend();
  backend->setSeams(std::move(seams));
  messaging::connectFileTransfersToChatController(backend);
}

void installConnectorSeams() {
  messaging::VLConnectorIMKorviSeams korvi;
  korvi.sendResponseForDocument = [](bool accept, const model::VLInstantMessageDocumentPtr& document) {
    VLBackendIMKorvi::sharedBackend()->sendResponseForDocument(accept, document);
  };
  korvi.openChat = [](const model::VLIdentityPtr& me, const std::vector<model::VLIdentityPtr>& participants) {
    VLChatController::sharedController()->chatAsIdentityWithParticipantsShouldCreateShouldDisplayShowAnimation(
        me, participants, true, true, true);
  };
  korvi.currentUserKIMAccount = []() -> model::VLIdentityPtr {
    model::VLContactPtr self = model::VLContactSelf::currentUser();
    return self ? self->KIMAccount() : nullptr;
  };
  VLConnectorIMKorvi::setSeams(std::move(korvi));

  // A text to a telephone number goes out through the messenger service,
  // which relays it as an SMS.
  model::VLConnectorSMS::Seams sms;
  sms.sendInstantMessage = [](const model::VLInstantMessagePtr& message) {
    VLConnectorIMKorvi::sharedKorviIMController()->sendInstantMessage(message);
  };
  sms.chatWithContact = [](const std::shared_ptr<model::VLContact>& contact) {
    VLChatController::sharedController()
        ->chatAsIdentityWithContactsShouldCreateShouldDisplayShowInPictureModeShowAnimationUsingSMSMode(
            model::VLConnectorSMS::sharedConnector()->me(), {contact}, true, true, false, true, true);
  };
  model::VLConnectorSMS::setSeams(std::move(sms));
}

void installContactSeams() {
  model::VLContactController::Seams contacts = model::VLContactController::seams();
  contacts.isMessengerConnected = [] { return VLBackendIMKorvi::sharedBackend()->isConnected(); };
  contacts.displayImageForIdentity = [](const model::VLIdentityPtr& identity) -> std::optional<fnd::Data> {
    auto pictures = VLBackendIMKorvi::sharedBackend()->displayImages();
    ui::Image picture = pictures ? pictures->displayImageForIdentity(identity) : ui::Image();
    if (!picture) return std::nullopt;
    return picture.encodePNG();
  };
  contacts.deviceFeatures = [] { return widgets::deviceFeatures(); };
  // Blocking someone takes him off the buddy list: no group named removes
  // him from every group.
  contacts.removeBuddyFromAllGroups = [](const model::VLIdentityPtr& identity) {
    VLBackendIMKorvi::sharedBackend()->removeBuddyFromGroup(identity, std::string());
  };
  contacts.iconNameForAvailability = [](int32_t availability) { return widgets::iconNameForAvailability(availability); };
  model::VLContactController::setSeams(std::move(contacts));

  // Calls to the address book's numbers follow the features the content
  // service grants (the book, telephony and the call itself keep their
  // defaults).
  model::VLConnectorAppleAB::Seams book = model::VLConnectorAppleAB::seams();
  book.features = [] { return static_cast<long>(shell::VLFeaturesManager::sharedManager()->features()); };
  model::VLConnectorAppleAB::setSeams(std::move(book));
}

// The terminal shows a contact's line each time it changes or takes in
// another: its name and its identities.
void sayContactChanges(const std::function<void(const std::string&)>& say) {
  static std::vector<fnd::ObserverHandle> observers;
  observers.clear();
  auto& center = fnd::NotificationCenter::defaultCenter();
  for (auto [name, verb] : {std::pair{model::kVLContactDidChangeNotification, "contact changed: "},
                            std::pair{model::kVLContactsWereMergedNotification, "contacts merged: "}}) {
    const bool merge = std::string_view(name) == model::kVLContactsWereMergedNotification;
    observers.emplace_back(center, center.addObserver(name, nullptr, [say, verb, merge](const fnd::Notification& note) {
                             auto contact = std::dynamic_pointer_cast<model::VLContact>(note.object);
                             if (!contact) return;
                             // A merge is announced before the kept contact
                             // object takes the merged details; the store
                             // already holds them.
                             if (merge && contact->identity()) {
                               auto controller = model::VLContactController::sharedController();
                               if (auto stored = controller->coalescedContactWithIdentity(contact->identity()))
                                 contact = stored;
                             }
                             std::string line = verb + contact->displayName() + " (";
                             bool first = true;
                             for (const model::VLIdentityPtr& identity : contact->identities()) {
                               if (!identity || std::string_view(identity->className()) == "VLIdentityContact") continue;
                               line += (first ? "" : ", ") + identity->identifier();
                               first = false;
                             }
                             say(line + ")");
                           }));
  }
}

}  // namespace

void installProgramSeams(const std::function<void(const std::string&)>& say) {
  installChatAndBackendSeams(say);
  installConnectorSeams();
  installContactSeams();
  sayContactChanges(say);
  installCallLayer(say);
  shell::VLAppDelegate::installContactScreenSeams();
  shell::VLAppDelegate::installChatsListSeams();
  messaging::installOwnContactProvider();
  // The settings screens and the my-status screen reach the shared objects;
  // Debug Logs sets the call layer's level too, and Voice Settings opens the
  // voice account's screen.
  settings::VLSettingsSeams options = settings::VLSettingsSeams::defaultSeams();
  options.allowChatLandscape = [] { return shell::VLApplication::allowChatLandscape(); };
  installCallSettingsSeams(options);
  settings::setSettingsSeams(std::move(options));
  contacts::VLMyStatusTableViewController::setSharedSeams(contacts::VLMyStatusSeams::defaultSeams());
}

const std::vector<WaitingSeam>& waitingSeams() {
  static const std::vector<WaitingSeam> list = {
      // The core loads the connectors and starts messaging after every
      // sign-in; the delegate doing it too would sign in twice.
      {"VLAppDelegate.loadConnectors", "messenger core: MessengerCore::launchConnectors starts them"},
      {"VLAppDelegate.setMe", "messenger core: MessengerCore::launchConnectors starts them"},
      {"VLAppDelegate.startLoading", "messenger core: MessengerCore::launchConnectors starts them"},
      // Seams whose holder's own default is what the program wants.
      {"VLContactController.dataSources", "the connector registry's contact sources"},
      {"VLContactController.messengerCache", "the group controller's messenger group"},
      {"VLConnectorAppleAB.openAddressBook", "the device's address book"},
      {"VLConnectorAppleAB.telephonyCapability", "the device's telephony"},
      {"VLAvailabilityBarControllerSeams.modalPresenter", "the current host's navigation controller"},
      {"VLBackendIMKorvi.resetDisplayImageForIdentities", "the backend's own display images"},
      {"VLBackendIMKorvi.sendFileTransferInvitation", "the backend's own file transfers"},
  };
  return list;
}

std::vector<std::string> emptySeams(const shell::VLAppDelegate* delegate) {
  std::vector<std::string> empty;
  auto check = [&empty](const char* owner, const char* name, bool set) {
    if (!set) empty.push_back(std::string(owner) + "." + name);
  };
  // Every member of a seams struct that can be empty, as its header declares
  // it (the lists are written from the headers at build time).
#define MESSENGER_SEAM_MEMBER(name) check(owner, #name, static_cast<bool>(seams.name));
#define MESSENGER_CHECK_SEAMS(label, owner_, seams_)  \
  {                                                  \
    const char* owner = owner_;                      \
    const auto& seams = seams_;                      \
    MESSENGER_SEAMS_##label(MESSENGER_SEAM_MEMBER)   \
  }
  MESSENGER_CHECK_SEAMS(VLContactController, "VLContactController", model::VLContactController::seams());
  MESSENGER_CHECK_SEAMS(VLConnectorAppleAB, "VLConnectorAppleAB", model::VLConnectorAppleAB::seams());
  // What the Contacts tab's list and the details it opens are made with.
  MESSENGER_CHECK_SEAMS(VLContactScreenSeams, "VLContactScreenSeams",
                        contacts::VLContactsNavigationController::sharedSeams());
  // The settings screens, the my-status screen and the bar's picture.
  MESSENGER_CHECK_SEAMS(VLSettingsSeams, "VLSettingsSeams", settings::settingsSeams());
  MESSENGER_CHECK_SEAMS(VLMyStatusSeams, "VLMyStatusSeams", contacts::VLMyStatusTableViewController::sharedSeams());
  MESSENGER_CHECK_SEAMS(VLAvailabilityBarControllerSeams, "VLAvailabilityBarControllerSeams",
                        widgets::VLAvailabilityBarController::sharedController()->seams());
  MESSENGER_CHECK_SEAMS(VLConnectorIMKorvi, "VLConnectorIMKorvi", VLConnectorIMKorvi::seamsForConnectors());
  MESSENGER_CHECK_SEAMS(VLConnectorSMS, "VLConnectorSMS", model::VLConnectorSMS::seams());
  MESSENGER_CHECK_SEAMS(VLBackendIMKorvi, "VLBackendIMKorvi", VLBackendIMKorvi::sharedBackend()->seams());
  MESSENGER_CHECK_SEAMS(VLBackendFileTransfers, "VLBackendFileTransfers",
                        VLBackendIMKorvi::sharedBackend()->fileTransfers().seams());
  MESSENGER_CHECK_SEAMS(VLChatController, "VLChatController", VLChatController::sharedController()->seams());
  check("VLChatController", "screens", VLChatController::sharedController()->screens() != nullptr);
  // What each conversation screen is made with, and the Messages tab's list.
  MESSENGER_CHECK_SEAMS(VLChatScreenSeams, "VLChatScreenSeams", shell::VLProgramChatScreens::shared().screenSeams());
  MESSENGER_CHECK_SEAMS(VLChatsListSeams, "VLChatsListSeams", chat::VLChatsNavigationController::sharedSeams());
  if (delegate) MESSENGER_CHECK_SEAMS(VLAppDelegate, "VLAppDelegate", delegate->seams());
#undef MESSENGER_CHECK_SEAMS
#undef MESSENGER_SEAM_MEMBER
  return empty;
}

}  // namespace messenger
