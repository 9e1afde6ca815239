#include "wiring.h"

#include "seam_lists.h"

#include "calls_wiring.h"
#include "camera_feed.h"

#include "base/application_delegate.h"
#include "calls/kp_media_call_view_controller.h"
#include "calls/kvoice_account_table_view_controller.h"
#include "calls/vl_calls_tab_seams.h"
#include "calls/vl_media_call_view_controller.h"
#include "calls/vl_media_controller_delegate.h"
#include "chat/kp_add_request_table_view_controller.h"
#include "chat/kp_ipad_chat_header_view_controller.h"
#include "chat/vl_chat_view_controller.h"
#include "chat/vl_chats_table_view_controller.h"
#include "chat/vl_report_abuse_view_controller.h"
#include "ipad/kp_chats_container_view_controller.h"
#include "ipad/vl_ipad_welcome_view_controller.h"
#include "shell/url_handler.h"
#include "widgets/vl_availability_bar_controller.h"
#include "contacts/vl_contacts_table_view_controller.h"
#include "contacts/vl_my_status_table_view_controller.h"
#include "messaging/vl_backend_display_images.h"
#include "messaging/vl_backend_im_korvi.h"
#include "messaging/vl_chat_wiring.h"
#include "messaging/vl_connector_im_korvi.h"
#include "messaging/vl_sound_set.h"
#include "toolkit/picture_decodes.h"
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
#include "ui/image.h"
#include "widgets/availability_icons.h"
#include "widgets/device_additions.h"

namespace messenger {

namespace {

using messaging::VLBackendIMKorvi;
using messaging::VLChatController;
using messaging::VLConnectorIMKorvi;

// The terminal's words for one of a contact's identities: its kind and what
// a person reads for it, never the store's internal identifier (an
// address-book entry's record reference has nothing a person reads).
std::string identityInWords(const model::VLIdentity& identity) {
  const std::string_view kind = identity.className();
  if (kind == "VLIdentityAppleAB" || kind == "VLIdentityKorviAB") return "address-book entry";
  if (kind == "VLIdentityTelephone") return "phone " + identity.displayID();
  if (kind == "VLIdentityEmail") return "e-mail " + identity.displayID();
  if (dynamic_cast<const model::VLIdentityIM*>(&identity)) return "messenger ID " + identity.displayID();
  return identity.displayID();
}

// The terminal's words for a sound event: what happened, not the file
// that plays.
std::string soundInWords(const std::string& event) {
  static const std::pair<const char*, const char*> kWords[] = {
      {messaging::kVLSoundEventLogin, "sign-in"},
      {messaging::kVLSoundEventLogout, "sign-out"},
      {messaging::kVLSoundEventSendMessage, "message sent"},
      {messaging::kVLSoundEventReceiveMessage, "message received"},
      {messaging::kVLSoundEventBuzz, "buzz"},
  };
  for (const auto& [name, words] : kWords) {
    if (event == name) return words;
  }
  return event;
}

void installChatAndBackendSeams(const std::function<void(const std::string&)>& say,
                                std::function<void()> registerForPushes) {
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
    say("sound: " + soundInWords(event));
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
  // The device's push client registers (its answer reaches the application
  // delegate; every push type is shown the same way here).
  seams.registerForRemoteNotificationTypes = [registerForPushes = std::move(registerForPushes)](int) {
    if (registerForPushes) registerForPushes();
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
                               line += (first ? "" : ", ") + identityInWords(*identity);
                               first = false;
                             }
                             say(line + ")");
                           }));
  }
}

}  // namespace

void installProgramSeams(const std::function<void(const std::string&)>& say,
                         std::function<void()> registerForPushes) {
  // Every picture from outside goes through the picture decoder; the
  // window's own is started now, away from the window's thread.
  toolkit::PictureDecodes::setSharedSeams(toolkit::PictureDecoderSeams::defaults());
  ui::Image::startDecoderForWindow();
  installChatAndBackendSeams(say, std::move(registerForPushes));
  installConnectorSeams();
  installContactSeams();
  sayContactChanges(say);
  installCallLayer(say);
  installPickerCamera();
  shell::VLAppDelegate::installContactScreenSeams();
  shell::VLAppDelegate::installChatsListSeams();
  // The tablet's conversations container and welcome page (made on the
  // tablet only, but their seams are the program's on every device).
  shell::VLAppDelegate::installTabletScreenSeams();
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
      // Null listens to every sender: only the credential manager posts the
      // login success, and it may be made anew.
      {"VLKMSGURLHandler.loginSender", "the login success of any sender"},
  };
  return list;
}

std::vector<std::string> emptySeams(const shell::VLAppDelegate* delegate) {
  std::vector<std::string> empty;
  auto check = [&empty](const char* owner, const char* name, bool set) {
    if (!set) empty.push_back(std::string(owner) + "." + name);
  };
  // Every seams struct of the application and every member of one that can
  // be empty, as the headers declare them (the lists are written from the
  // headers at build time): a struct with no check here does not compile
  // (the static_asserts at the end name it).
#define MESSENGER_SEAM_MEMBER(name) check(owner, #name, static_cast<bool>(seams.name));
#define MESSENGER_CHECK_SEAMS_IF(condition, label, owner_, seams_) \
  [[maybe_unused]] constexpr bool checked_##label = true;          \
  if (condition) {                                                 \
    const char* owner = owner_;                                    \
    const auto& seams = seams_;                                    \
    MESSENGER_SEAMS_##label(MESSENGER_SEAM_MEMBER)                 \
  }
#define MESSENGER_CHECK_SEAMS(label, owner_, seams_) MESSENGER_CHECK_SEAMS_IF(true, label, owner_, seams_)
  MESSENGER_CHECK_SEAMS(PictureDecoderSeams, "PictureDecodes", toolkit::PictureDecodes::sharedSeams());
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
  MESSENGER_CHECK_SEAMS(VLConnectorIMKorviSeams, "VLConnectorIMKorvi", VLConnectorIMKorvi::seamsForConnectors());
  MESSENGER_CHECK_SEAMS(VLConnectorSMS, "VLConnectorSMS", model::VLConnectorSMS::seams());
  MESSENGER_CHECK_SEAMS(VLBackendSeams, "VLBackendIMKorvi", VLBackendIMKorvi::sharedBackend()->seams());
  MESSENGER_CHECK_SEAMS(VLFileTransferSeams, "VLBackendFileTransfers",
                        VLBackendIMKorvi::sharedBackend()->fileTransfers().seams());
  MESSENGER_CHECK_SEAMS(VLChatControllerSeams, "VLChatController", VLChatController::sharedController()->seams());
  check("VLChatController", "screens", VLChatController::sharedController()->screens() != nullptr);
  // What each conversation screen is made with, the report-abuse form it
  // opens, and the Messages tab's list with its add-request list.
  const chat::VLChatScreenSeams& chatScreens = shell::VLProgramChatScreens::shared().screenSeams();
  MESSENGER_CHECK_SEAMS(VLChatScreenSeams, "VLChatScreenSeams", chatScreens);
  MESSENGER_CHECK_SEAMS(VLReportAbuseSeams, "VLReportAbuseSeams",
                        chatScreens.reportAbuseSeams ? chatScreens.reportAbuseSeams()
                                                     : chat::VLReportAbuseSeams::defaultSeams());
  MESSENGER_CHECK_SEAMS(VLChatsListSeams, "VLChatsListSeams", chat::VLChatsNavigationController::sharedSeams());
  MESSENGER_CHECK_SEAMS(KPAddRequestSeams, "KPAddRequestSeams", chat::KPAddRequestSeams::defaultSeams());
  // The add-chat screen's are a member of the list's, checked with them.
  [[maybe_unused]] constexpr bool checked_VLAddChatSeams = true;
  // The tablet's conversation header, made by each conversation screen with
  // its holder's defaults.
  MESSENGER_CHECK_SEAMS(KPChatHeaderSeams, "KPChatHeaderSeams", chat::KPChatHeaderSeams::defaults());
  // The tablet's conversations container and welcome page.
  MESSENGER_CHECK_SEAMS(KPChatsContainerSeams, "KPChatsContainerSeams",
                        ipad::KPChatsContainerViewController::sharedSeams());
  MESSENGER_CHECK_SEAMS(VLiPadWelcomeSeams, "VLiPadWelcomeSeams", ipad::VLiPadWelcomeViewController::sharedSeams());
  // The call layer: the call manager, the Calls tab, the call screens of
  // the phone (made with no seams of the program's own) and of the tablet,
  // and the voice account's screen.
  MESSENGER_CHECK_SEAMS(VLMediaControllerDelegateSeams, "VLMediaControllerDelegate",
                        calls::VLMediaControllerDelegate::sharedDelegate()->seams());
  MESSENGER_CHECK_SEAMS(VLCallsTabSeams, "VLCallsTabSeams", calls::VLCallsTabSeams::shared());
  MESSENGER_CHECK_SEAMS(VLMediaCallScreenSeams, "VLMediaCallScreenSeams", calls::VLMediaCallScreenSeams::filled({}));
  MESSENGER_CHECK_SEAMS(KPCallScreenSeams, "KPCallScreenSeams", calls::tabletCallScreenSeams());
  MESSENGER_CHECK_SEAMS(KVoiceAccountSeams, "KVoiceAccountSeams", voiceAccountSeams());
  // The handler of the scheme's URLs.
  MESSENGER_CHECK_SEAMS(VLKMSGURLHandlerSeams, "VLKMSGURLHandler", shell::VLKMSGURLHandler::sharedHandler().seams());
  MESSENGER_CHECK_SEAMS_IF(delegate, VLAppDelegateSeams, "VLAppDelegate", delegate->seams());
#define MESSENGER_SEAMS_CHECKED(label) \
  static_assert(checked_##label, "the program's composition does not check the seams struct " #label);
  MESSENGER_SEAMS_STRUCTS(MESSENGER_SEAMS_CHECKED)
#undef MESSENGER_SEAMS_CHECKED
#undef MESSENGER_CHECK_SEAMS
#undef MESSENGER_CHECK_SEAMS_IF
#undef MESSENGER_SEAM_MEMBER
  return empty;
}

}  // namespace messenger
