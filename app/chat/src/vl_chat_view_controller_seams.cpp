// What the conversation screen asks of the layers around it, as the
// program gives it: the shared chat controller, contact controller,
// preferences and sound set.
#include "base/app_preferences.h"
#include "base/application_delegate.h"
#include "chat/vl_chat_view_controller.h"
#include "messaging/vl_backend_im_korvi.h"
#include "messaging/vl_chat_controller.h"
#include "messaging/vl_connector_im_korvi.h"
#include "messaging/vl_sound_set.h"
#include "model/log.h"
#include "model/vl_contact_controller.h"
#include "model/vl_group_controller.h"
#include "model/vl_group_smart_kmsgr.h"
#include "model/vl_identity_contact.h"

namespace chat {

namespace {

// The interaction a contact must support to receive photos and movies.
constexpr int kFileTransferInteraction = 2;

}  // namespace

// Builds the set that connects the screen to the running program. The closures capture nothing and
// look up their shared object each time they are called, so building the set touches none of the
// controllers. The set is returned by value, and a caller can replace or clear single members
// without affecting other screens; the conversation screen tests many of them for being set before
// use.
VLChatScreenSeams VLChatScreenSeams::defaults() {
  using messaging::VLChatController;
  VLChatScreenSeams s;
  s.sendMessage = [](const std::string& text, const model::VLChatPtr& chat, bool sms) {
    VLChatController::sharedController()->sendMessageTextForChatAsSMS(text, chat, sms);
  };
  s.markRead = [](const model::VLChatPtr& chat) {
    auto controller = VLChatController::sharedController();
    // Messages are marked first, because the unread count recomputed on the next line has to
    // reflect them.
    controller->markUnreadMessagesAsReadInChat(chat);
    controller->updateUnreadMessageCount();
  };
  s.willLoadView = [](const model::VLChatPtr& chat) { VLChatController::sharedController()->willLoadViewForChat(chat); };
  s.interrogate = [](const model::VLInstantMessagePtr& message) {
    VLChatController::sharedController()->interrogateInstantMessageForParsedContent(message);
  };
  s.resend = [](const std::vector<model::VLInstantMessagePtr>& m) {
    VLChatController::sharedController()->resendFailedMessages(m);
  };
  s.deleteFailed = [](const std::vector<model::VLInstantMessagePtr>& m) {
    VLChatController::sharedController()->deleteFailedMessages(m);
  };
  s.playSound = [](std::string_view sound) { messaging::VLSoundSet::defaultSoundSet().playSoundForEvent(sound); };
  // The result may be null for an identity without a contact; setupNetworkSelectorWithContact,
  // stringFormSaveValue and contactDidChange each check for that.
  s.coalescedContact = [](const model::VLIdentityPtr& identity) {
    return model::VLContactController::sharedController()->coalescedContactWithIdentity(identity);
  };
  s.isBuddy = [](const model::VLIdentityPtr& identity) {
    return model::VLContactController::sharedController()->isIdentityInBuddyList(identity);
  };
  s.storeApplicationStateURI = [](std::optional<std::string> uri) {
    base::VLAppPreferences::sharedPreferences()->setApplicationStateURI(std::move(uri));
  };
  s.isNetworkAvailable = [] {
    auto delegate = base::applicationDelegate();
    // Without an application delegate the network counts as available, so an action such as saving
    // an SMS number is not held back for want of an answer.
    return !delegate || delegate->isNetworkAvailable();
  };
  s.addIdentity = [](const model::VLIdentityPtr& number, const model::VLIdentityPtr& contactIdentity) {
    // The number comes first and the contact it joins second. Both are identities, so the compiler
    // would not notice if they were swapped.
    model::VLContactController::sharedController()->addIdentityForContactIdentity(number, contactIdentity);
  };
  s.fileTransfers = [] { return VLChatController::sharedController()->fileTransfers(); };
  s.sendResponse = [](bool accept, const model::VLInstantMessageDocumentPtr& document) {
    VLChatController::sharedController()->sendResponseForDocument(accept, document);
  };
  s.availabilityIcon = [](const model::VLIdentityPtr& identity) {
    return model::VLContactController::sharedController()->availabilityIconForIdentity(identity);
  };
  // Decides whether photos and movies are offered: canSendPhoto and showSendPhoto both ask it, the
  // first together with the selected network.
  s.supportsFileTransfer = [](const model::VLIdentityPtr& identity) {
    return model::VLContactController::sharedController()->identitySupportsInteraction(identity,
                                                                                        kFileTransferInteraction);
  };
  s.sendPhoto = [](const ui::Image& image, const model::VLChatPtr& chat) {
    VLChatController::sharedController()->sendPhotoForChat(image, chat);
  };
  s.sendMovie = [](const std::string& path, const model::VLChatPtr& chat) {
    VLChatController::sharedController()->sendMovieForChat(path, chat);
  };
  // This order is the one swiping follows: chats without messages first, then the others. With A
  // empty and B and C holding messages the list is A, B, C; from B a right swipe goes to A and a
  // left swipe to C.
  s.swipeableChats = [] {
    auto controller = VLChatController::sharedController();
    std::vector<model::VLChatPtr> chats = controller->emptyChats();
    const auto& withMessages = controller->chats();
    // Appended to a local copy, so the controller's own lists are not altered.
    chats.insert(chats.end(), withMessages.begin(), withMessages.end());
    return chats;
  };
  // Destination first, origin second; both have the same type, so a swapped call would still
  // compile.
  s.switchToChat = [](const model::VLChatPtr& to, const model::VLChatPtr& from) {
    VLChatController::sharedController()->switchToChatFromChat(to, from);
  };
  s.allowHorizontalKeyboard = [] { return base::VLAppPreferences::sharedPreferences()->allowHorizontalKeyboard(); };
  s.deleteAllMessages = [](const model::VLChatPtr& chat) { VLChatController::sharedController()->deleteAllMessagesForChat(chat); };
  s.ignoreUser = [](const model::VLIdentityPtr& identity) {
    // With no Korvi connector the request is dropped without a message.
    if (auto connector = messaging::VLConnectorIMKorvi::sharedKorviIMController()) connector->ignoreUser(identity);
  };
  s.reportSpam = [](const model::VLIdentityPtr& spammer, const model::VLIdentityPtr& own,
                    const std::vector<model::VLInstantMessagePtr>& messages) {
    auto backend = messaging::VLBackendIMKorvi::sharedBackend();
    // The order of the tests matters: the backend is checked for null before it is asked anything.
    // It must be connected and also have its messenger service.
    const bool sent = backend && backend->isConnected() && backend->messengerService();
    if (sent) backend->reportSpamFromSpammedAsMessages(spammer, own, messages);
    // Both outcomes are logged, a failure at the fault level, with the spammer's raw identifier.
    model::log(sent ? model::kLogLevelState : model::kLogLevelFault, "reportSpam",
               sent ? "spam report sent for " + spammer->rawID()
                    : "spam report not sent for " + spammer->rawID() + ": not connected");
    // True means the report was handed to the backend, not that the service has accepted it. The
    // caller can use false to tell the user that nothing was sent.
    return sent;
  };
  s.acceptAuthorization = [](const model::VLIdentityPtr& requester, const model::VLIdentityPtr& own) {
    messaging::VLBackendIMKorvi::sharedBackend()->acceptBuddyAuthorizationSender(requester, own);
  };
  s.denyAuthorization = [](const model::VLIdentityPtr& requester, const model::VLIdentityPtr& own) {
    messaging::VLBackendIMKorvi::sharedBackend()->denyBuddyAuthorizationSenderMessage(requester, own, "");
  };
  s.blockUser = [](const model::VLIdentityPtr& requester) {
    messaging::VLBackendIMKorvi::sharedBackend()->ignoreUser(requester);
  };
  // Only asks whether a contact is found; the contact itself is not handed out.
  s.hasContact = [](const model::VLIdentityPtr& identity) {
    return model::VLContactController::sharedController()->contactWithIdentityCoalescedAllowCreate(identity, false,
                                                                                                   false) != nullptr;
  };
  s.createContact = [](const model::VLIdentityPtr& identity, const fnd::Dict& information) {
    auto contacts = model::VLContactController::sharedController();
    auto contactIdentity = model::VLIdentityContact::init();
    // The new contact has to be registered before an identity can be attached to it. The
    // notification goes out last, so that observers who look the contact up find it complete with
    // its identity.
    contacts->addContactWithIdentityAndInformation(contactIdentity, information);
    contacts->addIdentityForContactIdentity(identity, contactIdentity);
    fnd::NotificationCenter::defaultCenter().post(model::kVLContactWasCreatedNotification);
  };
  s.messengerGroupNames = [] { return model::VLContactController::sharedController()->messengerGroupNames(); };
  s.addBuddy = [](const model::VLIdentityPtr& buddy, const model::VLIdentityPtr& own, const std::string& group,
                  const fnd::Dict& contactInfo) {
    // The chosen group is recorded for the buddy locally before the request goes to the backend.
    // If there is no messenger group object that step is skipped, and the request is still made.
    if (auto messengerGroup = model::VLGroupController::korviMessengerGroup())
      messengerGroup->setMessengerGroupNamesForIdentity(std::vector<std::string>{group}, buddy);
    messaging::VLBackendIMKorvi::sharedBackend()->addBuddySenderToGroupMessageContactInfo(buddy, own, group, "",
                                                                                          contactInfo);
  };
  s.removeAuthorizationMessage = [](const model::VLIdentityPtr& identity) {
    VLChatController::sharedController()->removeAuthorizationMessageForContactWithIdentity(identity);
  };
  s.keepReceivedMessage = [](const model::VLInstantMessagePtr& message, const model::VLChatPtr& chat) {
    // The two flags follow the order in the method's name: the message is archived, but no
    // notification is raised for it.
    VLChatController::sharedController()->addInstantMessageToChatShouldArchiveAndNotify(message, chat, true, false);
  };
  // Wrapped in a closure, so the report's own seams are made when a report needs them and not
  // along with the screen's.
  s.reportAbuseSeams = [] { return VLReportAbuseSeams::defaultSeams(); };
  // Read from the preferences at each call, so a changed setting applies to a conversation that is
  // already open.
  s.shakeToBuzz = [] { return base::VLAppPreferences::sharedPreferences()->shakeToBuzz(); };
  // The date of the last buzz is kept in the preferences and not in the screen, so it is shared by
  // all conversations and remains after this screen is gone.
  s.lastBuzzDate = [] { return base::VLAppPreferences::sharedPreferences()->lastBuzzDate(); };
  s.setLastBuzzDate = [](fnd::Date date) { base::VLAppPreferences::sharedPreferences()->setLastBuzzDate(date); };
  return s;
}

}  // namespace chat
