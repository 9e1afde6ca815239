#include "wiring.h"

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
  };
  return list;
}

std::vector<std::string> emptySeams(const shell::VLAppDelegate* delegate) {
  std::vector<std::string> empty;
  auto check = [&empty](const char* owner, const char* name, bool set) {
    if (!set) empty.push_back(std::string(owner) + "." + name);
  };
#define MESSENGER_SEAM(owner, seams, name) check(owner, #name, static_cast<bool>((seams).name))
  const model::VLContactController::Seams contacts = model::VLContactController::seams();
  MESSENGER_SEAM("VLContactController", contacts, isMessengerConnected);
  MESSENGER_SEAM("VLContactController", contacts, displayImageForIdentity);
  MESSENGER_SEAM("VLContactController", contacts, deviceFeatures);
  MESSENGER_SEAM("VLContactController", contacts, removeBuddyFromAllGroups);
  MESSENGER_SEAM("VLContactController", contacts, iconNameForAvailability);

  MESSENGER_SEAM("VLConnectorAppleAB", model::VLConnectorAppleAB::seams(), features);

  // What the Contacts tab's list and the details it opens are made with.
  const contacts::VLContactScreenSeams screens = contacts::VLContactsNavigationController::sharedSeams();
  for (auto [name, set] : std::initializer_list<std::pair<const char*, bool>>{
           {"isConnected", bool(screens.isConnected)},
           {"displayImageForIdentity", bool(screens.displayImageForIdentity)},
           {"displayImageFromMemory", bool(screens.displayImageFromMemory)},
           {"statusMessageForContact", bool(screens.statusMessageForContact)},
           {"iconForContact", bool(screens.iconForContact)},
           {"availabilityForContact", bool(screens.availabilityForContact)},
           {"selfAvailabilityState", bool(screens.selfAvailabilityState)},
           {"messengerMe", bool(screens.messengerMe)},
           {"contactWithIdentity", bool(screens.contactWithIdentity)},
           {"messengerGroup", bool(screens.messengerGroup)},
           {"availabilityBarController", bool(screens.availabilityBarController)},
           {"showChat", bool(screens.showChat)},
           {"switchShownChatToSMS", bool(screens.switchShownChatToSMS)},
           {"makeVoiceCallFor", bool(screens.makeVoiceCallFor)},
           {"makeVideoCallFor", bool(screens.makeVideoCallFor)},
           {"allowChatLandscape", bool(screens.allowChatLandscape)},
           {"showContactDetails", bool(screens.showContactDetails)},
           {"coalescedContactWithIdentity", bool(screens.coalescedContactWithIdentity)},
           {"identitySupportsInteraction", bool(screens.identitySupportsInteraction)},
           {"performCapability", bool(screens.performCapability)},
           {"smsMe", bool(screens.smsMe)},
           {"showSMSChat", bool(screens.showSMSChat)},
           {"telephonyCapability", bool(screens.telephonyCapability)},
           {"remoteFeatures", bool(screens.remoteFeatures)},
           {"isNetworkAvailable", bool(screens.isNetworkAvailable)},
           {"addIdentityToContact", bool(screens.addIdentityToContact)},
           {"showNewMessage", bool(screens.showNewMessage)},
           {"showAddContact", bool(screens.showAddContact)},
           {"showAddSMSForm", bool(screens.showAddSMSForm)},
           {"showMergeInto", bool(screens.showMergeInto)},
           {"identitiesForDisplayNameSearchString", bool(screens.identitiesForDisplayNameSearchString)},
           {"allContactsSections", bool(screens.allContactsSections)},
           {"addNewContact", bool(screens.addNewContact)},
           {"mergeContacts", bool(screens.mergeContacts)},
           {"removeIdentity", bool(screens.removeIdentity)},
           {"updateIdentity", bool(screens.updateIdentity)},
           {"removeContactWithIdentity", bool(screens.removeContactWithIdentity)},
           {"updateContactInformation", bool(screens.updateContactInformation)},
           {"isIdentityInBuddyList", bool(screens.isIdentityInBuddyList)},
           {"messengerGroupNames", bool(screens.messengerGroupNames)},
           {"messengerGroupNamesForIdentity", bool(screens.messengerGroupNamesForIdentity)},
           {"setMessengerGroupNamesForIdentity", bool(screens.setMessengerGroupNamesForIdentity)},
           {"setBuddyGroupNamesForIdentity", bool(screens.setBuddyGroupNamesForIdentity)},
           {"setAvailabilityForIdentity", bool(screens.setAvailabilityForIdentity)},
           {"resetClientCapabilitiesForIdentity", bool(screens.resetClientCapabilitiesForIdentity)},
           {"setContactInfoForIdentity", bool(screens.setContactInfoForIdentity)},
           {"addBuddy", bool(screens.addBuddy)},
           {"removeBuddyFromGroup", bool(screens.removeBuddyFromGroup)},
           {"showIdentityEditor", bool(screens.showIdentityEditor)},
           {"showNameEditor", bool(screens.showNameEditor)},
           {"showMyStatus", bool(screens.showMyStatus)}})
    check("VLContactScreenSeams", name, set);

  // The settings screens, the my-status screen and the bar's picture.
  const settings::VLSettingsSeams& options = settings::settingsSeams();
  for (auto [name, set] : std::initializer_list<std::pair<const char*, bool>>{
           {"isNetworkAvailable", bool(options.isNetworkAvailable)},
           {"allowChatLandscape", bool(options.allowChatLandscape)},
           {"resetAllDataAndSettings", bool(options.resetAllDataAndSettings)},
           {"ownContact", bool(options.ownContact)},
           {"pictureForContact", bool(options.pictureForContact)},
           {"contactDetails", bool(options.contactDetails)},
           {"selfAvailabilityState", bool(options.selfAvailabilityState)},
           {"selfStatusFullText", bool(options.selfStatusFullText)},
           {"setPresenceWithMessage", bool(options.setPresenceWithMessage)},
           {"updateSelfAvailabilityStateOrMessage", bool(options.updateSelfAvailabilityStateOrMessage)},
           {"updateFilterNonBuddyIMsPreference", bool(options.updateFilterNonBuddyIMsPreference)},
           {"numberOfEndpoints", bool(options.numberOfEndpoints)},
           {"signoutFromCurrentEndpoint", bool(options.signoutFromCurrentEndpoint)},
           {"signoutFromAllEndpoints", bool(options.signoutFromAllEndpoints)},
           {"disposeCredentials", bool(options.disposeCredentials)},
           {"loginCookies", bool(options.loginCookies)},
           {"voiceSettingsScreen", bool(options.voiceSettingsScreen)},
           {"setCallLayerLogLevel", bool(options.setCallLayerLogLevel)}})
    check("VLSettingsSeams", name, set);
  const contacts::VLMyStatusSeams& status = contacts::VLMyStatusTableViewController::sharedSeams();
  for (auto [name, set] : std::initializer_list<std::pair<const char*, bool>>{
           {"isNetworkAvailable", bool(status.isNetworkAvailable)},
           {"isCameraAvailable", bool(status.isCameraAvailable)},
           {"myCustomImage", bool(status.myCustomImage)},
           {"myPreviousImage", bool(status.myPreviousImage)},
           {"myAvatarImage", bool(status.myAvatarImage)},
           {"setMyCustomImage", bool(status.setMyCustomImage)},
           {"setMyPreviousImage", bool(status.setMyPreviousImage)},
           {"me", bool(status.me)},
           {"storeImage", bool(status.storeImage)},
           {"updateDisplayImagePreference", bool(status.updateDisplayImagePreference)},
           {"selfAvailabilityState", bool(status.selfAvailabilityState)},
           {"selfStatusFullText", bool(status.selfStatusFullText)},
           {"setPresenceWithMessage", bool(status.setPresenceWithMessage)},
           {"updateSelfAvailabilityStateOrMessage", bool(status.updateSelfAvailabilityStateOrMessage)}})
    check("VLMyStatusSeams", name, set);
  MESSENGER_SEAM("VLAvailabilityBarControllerSeams", widgets::VLAvailabilityBarController::sharedController()->seams(),
                 myStatusScreen);

  const messaging::VLConnectorIMKorviSeams korvi = VLConnectorIMKorvi::seamsForConnectors();
  MESSENGER_SEAM("VLConnectorIMKorvi", korvi, sendResponseForDocument);
  MESSENGER_SEAM("VLConnectorIMKorvi", korvi, openChat);
  MESSENGER_SEAM("VLConnectorIMKorvi", korvi, currentUserKIMAccount);

  const model::VLConnectorSMS::Seams sms = model::VLConnectorSMS::seams();
  MESSENGER_SEAM("VLConnectorSMS", sms, sendInstantMessage);
  MESSENGER_SEAM("VLConnectorSMS", sms, chatWithContact);

  const messaging::VLBackendSeams& backend = VLBackendIMKorvi::sharedBackend()->seams();
  for (auto [name, set] : std::initializer_list<std::pair<const char*, bool>>{
           {"updateSelfAvailabilityStateOrMessage", bool(backend.updateSelfAvailabilityStateOrMessage)},
           {"playSoundForEvent", bool(backend.playSoundForEvent)},
           {"setMute", bool(backend.setMute)},
           {"isInBackground", bool(backend.isInBackground)},
           {"deviceFeatures", bool(backend.deviceFeatures)},
           {"displayName", bool(backend.displayName)},
           {"addInstantMessageForContactWithIdentity", bool(backend.addInstantMessageForContactWithIdentity)},
           {"chatWithContact", bool(backend.chatWithContact)},
           {"addInstantMessageToChatShouldArchiveAndNotify", bool(backend.addInstantMessageToChatShouldArchiveAndNotify)},
           {"setSelfStatusMessagePresenceState", bool(backend.setSelfStatusMessagePresenceState)},
           {"markAllChatsAsRead", bool(backend.markAllChatsAsRead)},
           {"addAuthorizationMessageForContactWithIdentity", bool(backend.addAuthorizationMessageForContactWithIdentity)},
           {"removeAuthorizationMessageForContactWithIdentity",
            bool(backend.removeAuthorizationMessageForContactWithIdentity)},
           {"handleError", bool(backend.handleError)},
           {"messengerIdentity", bool(backend.messengerIdentity)},
           {"informOfIdentitiesAndDetails", bool(backend.informOfIdentitiesAndDetails)},
           {"updateContactsTableForSearchString", bool(backend.updateContactsTableForSearchString)},
           {"registerForRemoteNotificationTypes", bool(backend.registerForRemoteNotificationTypes)}})
    check("VLBackendIMKorvi", name, set);

  const messaging::VLFileTransferSeams& files = VLBackendIMKorvi::sharedBackend()->fileTransfers().seams();
  MESSENGER_SEAM("VLBackendFileTransfers", files, fileTransferWithSessionID);
  MESSENGER_SEAM("VLBackendFileTransfers", files, addDocumentMessageForContactWithIdentity);
  MESSENGER_SEAM("VLBackendFileTransfers", files, removeDocumentMessageForContactWithIdentity);
  MESSENGER_SEAM("VLBackendFileTransfers", files, dismissQuestionForDocument);
  MESSENGER_SEAM("VLBackendFileTransfers", files, pollSoon);
  MESSENGER_SEAM("VLBackendFileTransfers", files, resetPollingScheduleForActivityEvent);

  const messaging::VLChatControllerSeams& chats = VLChatController::sharedController()->seams();
  for (auto [name, set] : std::initializer_list<std::pair<const char*, bool>>{
           {"archive", bool(chats.archive)},
           {"contactWithIdentity", bool(chats.contactWithIdentity)},
           {"coalescedContactWithIdentity", bool(chats.coalescedContactWithIdentity)},
           {"meForIdentity", bool(chats.meForIdentity)},
           {"messengerMe", bool(chats.messengerMe)},
           {"smsMe", bool(chats.smsMe)},
           {"userName", bool(chats.userName)},
           {"sendInstantMessage", bool(chats.sendInstantMessage)},
           {"sendResponseForDocument", bool(chats.sendResponseForDocument)},
           {"ackConversation", bool(chats.ackConversation)},
           {"closeConversation", bool(chats.closeConversation)},
           {"isConnected", bool(chats.isConnected)},
           {"setPresenceWithMessage", bool(chats.setPresenceWithMessage)},
           {"signIn", bool(chats.signIn)},
           {"encodeJPEG", bool(chats.encodeJPEG)},
           {"isTablet", bool(chats.isTablet)}})
    check("VLChatController", name, set);
  check("VLChatController", "screens", VLChatController::sharedController()->screens() != nullptr);

  // What each conversation screen is made with.
  const chat::VLChatScreenSeams& screen = shell::VLProgramChatScreens::shared().screenSeams();
  for (auto [name, set] : std::initializer_list<std::pair<const char*, bool>>{
           {"sendMessage", bool(screen.sendMessage)},
           {"markRead", bool(screen.markRead)},
           {"willLoadView", bool(screen.willLoadView)},
           {"interrogate", bool(screen.interrogate)},
           {"resend", bool(screen.resend)},
           {"deleteFailed", bool(screen.deleteFailed)},
           {"playSound", bool(screen.playSound)},
           {"coalescedContact", bool(screen.coalescedContact)},
           {"isBuddy", bool(screen.isBuddy)},
           {"signedInUserName", bool(screen.signedInUserName)},
           {"storeApplicationStateURI", bool(screen.storeApplicationStateURI)},
           {"isNetworkAvailable", bool(screen.isNetworkAvailable)},
           {"addIdentity", bool(screen.addIdentity)},
           {"fileTransfers", bool(screen.fileTransfers)},
           {"sendResponse", bool(screen.sendResponse)},
           {"availabilityIcon", bool(screen.availabilityIcon)},
           {"supportsFileTransfer", bool(screen.supportsFileTransfer)},
           {"sendPhoto", bool(screen.sendPhoto)},
           {"sendMovie", bool(screen.sendMovie)},
           {"swipeableChats", bool(screen.swipeableChats)},
           {"switchToChat", bool(screen.switchToChat)},
           {"allowHorizontalKeyboard", bool(screen.allowHorizontalKeyboard)},
           {"setAllowChatLandscape", bool(screen.setAllowChatLandscape)},
           {"makeCommOptions", bool(screen.makeCommOptions)},
           {"deleteAllMessages", bool(screen.deleteAllMessages)},
           {"ignoreUser", bool(screen.ignoreUser)},
           {"reportSpam", bool(screen.reportSpam)},
           {"acceptAuthorization", bool(screen.acceptAuthorization)},
           {"denyAuthorization", bool(screen.denyAuthorization)},
           {"blockUser", bool(screen.blockUser)},
           {"hasContact", bool(screen.hasContact)},
           {"createContact", bool(screen.createContact)},
           {"messengerGroupNames", bool(screen.messengerGroupNames)},
           {"addBuddy", bool(screen.addBuddy)},
           {"removeAuthorizationMessage", bool(screen.removeAuthorizationMessage)},
           {"showContactDetails", bool(screen.showContactDetails)},
           {"showAddContact", bool(screen.showAddContact)},
           {"reportAbuseSeams", bool(screen.reportAbuseSeams)},
           {"shakeToBuzz", bool(screen.shakeToBuzz)},
           {"lastBuzzDate", bool(screen.lastBuzzDate)},
           {"setLastBuzzDate", bool(screen.setLastBuzzDate)},
           {"placeCall", bool(screen.placeCall)}})
    check("VLChatScreenSeams", name, set);

  // The Messages tab's list.
  const chat::VLChatsListSeams list = chat::VLChatsNavigationController::sharedSeams();
  for (auto [name, set] : std::initializer_list<std::pair<const char*, bool>>{
           {"chatController", bool(list.chatController)},
           {"contactForIdentity", bool(list.contactForIdentity)},
           {"displayImageForContact", bool(list.displayImageForContact)},
           {"availabilityIconForIdentity", bool(list.availabilityIconForIdentity)},
           {"availabilityBarController", bool(list.availabilityBarController)},
           {"coalescedContactForIdentity", bool(list.coalescedContactForIdentity)},
           {"addChatSeams.contactsForSearchString", bool(list.addChatSeams.contactsForSearchString)},
           {"addChatSeams.hasConnectorWithTitle", bool(list.addChatSeams.hasConnectorWithTitle)},
           {"makeAddRequestList", bool(list.makeAddRequestList)},
           {"isAddRequestList", bool(list.isAddRequestList)}})
    check("VLChatsListSeams", name, set);

  if (delegate) {
    const shell::VLAppDelegateSeams& app = delegate->seams();
    for (auto [name, set] : std::initializer_list<std::pair<const char*, bool>>{
             {"hasActiveCall", bool(app.hasActiveCall)},
             {"continueIncomingCall", bool(app.continueIncomingCall)},
             {"startAudioSession", bool(app.startAudioSession)},
             {"disposeCallManager", bool(app.disposeCallManager)},
             {"haveCredentials", bool(app.haveCredentials)},
             {"userName", bool(app.userName)},
             {"loadConnectors", bool(app.loadConnectors)},
             {"setMe", bool(app.setMe)},
             {"startLoading", bool(app.startLoading)},
             {"backendConnected", bool(app.backendConnected)},
             {"saveSessionState", bool(app.saveSessionState)},
             {"signOutAndReset", bool(app.signOutAndReset)},
             {"didReceiveRemoteNotification", bool(app.didReceiveRemoteNotification)},
             {"didRegisterForRemoteNotificationsWithDeviceToken",
              bool(app.didRegisterForRemoteNotificationsWithDeviceToken)},
             {"didFailToRegisterForRemoteNotificationsWithError",
              bool(app.didFailToRegisterForRemoteNotificationsWithError)},
             {"userActivity", bool(app.userActivity)},
             {"clearEmoticonCache", bool(app.clearEmoticonCache)},
             {"resetChats", bool(app.resetChats)},
             {"clearUnreadCount", bool(app.clearUnreadCount)},
             {"updateUnreadMessageCount", bool(app.updateUnreadMessageCount)},
             {"saveUnreadMessageCounts", bool(app.saveUnreadMessageCounts)},
             {"resetContacts", bool(app.resetContacts)},
             {"contactsHavePendingWrites", bool(app.contactsHavePendingWrites)},
             {"saveStore", bool(app.saveStore)},
             {"disposeStore", bool(app.disposeStore)},
             {"eraseStores", bool(app.eraseStores)},
             {"availabilityBarMode", bool(app.availabilityBarMode)},
             {"startAvailabilityBar", bool(app.startAvailabilityBar)},
             {"loginScreen", bool(app.loginScreen)},
             {"tabScreen", bool(app.tabScreen)},
             {"welcomeScreen", bool(app.welcomeScreen)},
             {"setContactsListPopover", bool(app.setContactsListPopover)},
             {"setChatsListPopover", bool(app.setChatsListPopover)},
             {"beginAddNewContact", bool(app.beginAddNewContact)},
             {"addChat", bool(app.addChat)},
             {"popChatsToWelcome", bool(app.popChatsToWelcome)},
             {"isAddContactFlow", bool(app.isAddContactFlow)},
             {"isAddChatScreen", bool(app.isAddChatScreen)},
             {"keepAliveHandler", bool(app.keepAliveHandler)}})
      check("VLAppDelegate", name, set);
  }
#undef MESSENGER_SEAM
  return empty;
}

}  // namespace messenger
