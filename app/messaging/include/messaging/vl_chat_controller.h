// VLChatController: the single registry of conversations. It loads them from
// the user's message archive, finds or creates the conversation for a
// contact, adds incoming and outgoing items (parsed, without duplicates,
// archived), keeps unread counts and publishes a coalesced unread summary;
// it sends texts, photos and movies, keeps transfer items, acknowledges read
// messages, routes service errors, resends failed messages and keeps the
// user's own status; and it brings conversations to the screen. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fnd/error.h"
#include "fnd/notification.h"
#include "fnd/run_loop.h"
#include "messaging/vl_chat_notifications.h"
#include "messaging/vl_chat_screens.h"
#include "model/vl_chat.h"
#include "model/vl_data_cache_contacts.h"
#include "model/vl_status_message.h"
#include "ui/image.h"

namespace messaging {

inline constexpr const char* kSelfStatusDidChangeNotification = "selfStatusDidChangeNotification";
// Keys of the unread summary.
inline constexpr const char* kUnreadSummaryCount = "count";
inline constexpr const char* kUnreadSummaryAddRequestCount = "addRequestCount";
inline constexpr const char* kUnreadSummaryUnreadChats = "unreadChats";
inline constexpr const char* kUnreadSummaryChat = "chat";
inline constexpr const char* kUnreadSummaryIM = "im";
// Screen modes of the conversation screen.
inline constexpr int32_t kVLChatScreenModeNormal = 2;
inline constexpr int32_t kVLChatScreenModePicture = 6;
// Newest archived messages a conversation screen loads.
inline constexpr int kVLChatArchiveLoadCount = 20;

// What the controller asks of the rest of the application. An empty function
// answers none (or NO) and does nothing; defaultSeams() wires what exists.
struct VLChatControllerSeams {
  std::function<std::shared_ptr<model::VLDataCacheContacts>()> archive;
  std::function<model::VLContactPtr(const model::VLIdentityPtr&)> contactWithIdentity;
  std::function<model::VLContactPtr(const model::VLIdentityPtr&)> coalescedContactWithIdentity;
  // `me` of the contact connector for an identity, of the messenger connector
  // and of the SMS connector.
  std::function<model::VLIdentityPtr(const model::VLIdentityPtr&)> meForIdentity;
  std::function<model::VLIdentityPtr()> messengerMe;
  std::function<model::VLIdentityPtr()> smsMe;
  std::function<std::optional<std::string>()> userName;  // the credential manager's
  // The messenger connector and the backend.
  std::function<void(const model::VLInstantMessagePtr&)> sendInstantMessage;
  std::function<void(bool accept, const model::VLInstantMessageDocumentPtr&)> sendResponseForDocument;
  std::function<void(const std::vector<model::VLIdentityPtr>&, const model::VLIdentityPtr&)> ackConversation;
  std::function<void(const std::vector<model::VLIdentityPtr>&, const model::VLIdentityPtr&)> closeConversation;
  std::function<bool()> isConnected;
  std::function<void(int32_t availability, const std::string& message)> setPresenceWithMessage;
  std::function<void()> signIn;
  // JPEG bytes of a photo at the given quality.
  std::function<std::vector<uint8_t>(const ui::Image&, double quality)> encodeJPEG;
  std::function<bool()> isTablet;
};

class VLChatController : public model::VLChat::Controller, public std::enable_shared_from_this<VLChatController> {
 public:
  // Made with the given seams and installed as the chats' controller; tests
  // make their own, the application uses sharedController().
  static std::shared_ptr<VLChatController> create(VLChatControllerSeams seams, VLChatScreens* screens = nullptr);
  static std::shared_ptr<VLChatController> sharedController();
  static void setSharedSeams(VLChatControllerSeams seams, VLChatScreens* screens);
  static VLChatControllerSeams defaultSeams();
  // Class reset: resets the shared controller when it exists.
  static void resetShared();

  explicit VLChatController(VLChatControllerSeams seams, VLChatScreens* screens);
  // The screens provider conversations are brought forward with (null: none).
  VLChatScreens* screens() const { return screens_; }
  ~VLChatController() override;
  VLChatController(const VLChatController&) = delete;
  VLChatController& operator=(const VLChatController&) = delete;

  // Drops the loaded list (the next read reloads the archive) and empties the
  // add-request store.
  void reset();

  // ---- the lists ----
  // Loaded from the archive on first read; most recent first.
  const std::vector<model::VLChatPtr>& chats();
  void setChats(std::vector<model::VLChatPtr> list);
  const std::vector<model::VLChatPtr>& emptyChats() const { return emptyChats_; }
  const std::vector<model::VLInstantMessageDocumentPtr>& fileTransfers() const { return fileTransfers_; }
  // True while the transfers of an earlier run are restored: the final
  // statuses they are given then are no completions of this run.
  bool restoringTransfers() const { return restoringTransfers_; }
  // The list is loaded and not empty; never loads it.
  bool hasChats() const { return chats_ && !chats_->empty(); }
  bool isInChatContainer() const { return isInChatContainer_; }
  void setIsInChatContainer(bool in) { isInChatContainer_ = in; }
  // Told before (willChange) and after each change of "chats" or "emptyChats".
  using ListObserver = std::function<void(const std::string& key, bool willChange)>;
  uint64_t addListObserver(ListObserver observer);
  void removeListObserver(uint64_t token);
  // While "chats" is announced changed because an item moved its
  // conversation to the front: that conversation, the one whose contents
  // changed (the others are as they were, one row further down when they
  // were above it). Null during any other announcement.
  const model::VLChatPtr& chatMovedToFront() const { return movedToFront_; }

  // ---- finding and creating ----
  model::VLChatPtr chatAsIdentityWithContactsShouldCreateShouldDisplayShowInPictureModeShowAnimationUsingSMSMode(
      const model::VLIdentityPtr& localIdentity, const std::vector<model::VLContactPtr>& contacts, bool create,
      bool display, bool pictureMode, bool animation, bool smsMode);
  model::VLChatPtr chatAsIdentityWithParticipantsShouldCreateShouldDisplayShowAnimation(
      const model::VLIdentityPtr& localIdentity, const std::vector<model::VLIdentityPtr>& identities, bool create,
      bool display, bool animation);
  model::VLChatPtr chatAsIdentityWithRemoteIdentity(const model::VLIdentityPtr& localIdentity,
                                                    const model::VLIdentityPtr& remote);
  model::VLChatPtr chatWithIdentity(const model::VLIdentityPtr& remote) {
    return chatAsIdentityWithRemoteIdentity(nullptr, remote);
  }
  model::VLChatPtr chatAsIdentityWithContact(const model::VLIdentityPtr& localIdentity,
                                             const model::VLContactPtr& contact);
  model::VLChatPtr chatWithContact(const model::VLContactPtr& contact) { return chatAsIdentityWithContact(nullptr, contact); }
  std::vector<model::VLChatPtr> chatsWithSomethingOtherThanAddBuddy();
  // The same list written into `out` over what it held: its storage is
  // reused and only the places that differ are written, so a list read again
  // on every arrival allocates nothing and leaves an unchanged one untouched.
  void chatsWithSomethingOtherThanAddBuddy(std::vector<model::VLChatPtr>& out);
  std::vector<model::VLChatPtr> addBuddyRequestChats();

  // ---- adding and removing items ----
  void addInstantMessageToChatShouldArchiveAndNotifyCheckDuplicate(const model::VLInstantMessagePtr& message,
                                                                  const model::VLChatPtr& chat, bool archive,
                                                                  bool notify, bool checkDuplicate);
  void addInstantMessageToChatShouldArchiveAndNotify(const model::VLInstantMessagePtr& message,
                                                     const model::VLChatPtr& chat, bool archive, bool notify) {
    addInstantMessageToChatShouldArchiveAndNotifyCheckDuplicate(message, chat, archive, notify, true);
  }
  void addInstantMessageForContactWithIdentityAndNotify(const model::VLInstantMessagePtr& message,
                                                        const model::VLIdentityPtr& contactIdentity, bool notify);
  void addInstantMessageForContactWithIdentity(const model::VLInstantMessagePtr& message,
                                               const model::VLIdentityPtr& contactIdentity) {
    addInstantMessageForContactWithIdentityAndNotify(message, contactIdentity, true);
  }
  void removeInstantMessageToChatShouldArchiveAndNotify(const model::VLInstantMessagePtr& message,
                                                        const model::VLChatPtr& chat, bool archive, bool notify);
  // Local messages and the placeholder never are; others when the archive
  // holds their message id (an absent or empty id never is).
  bool isDuplicateMessage(const model::VLInstantMessagePtr& message);
  void addAuthorizationMessageForContactWithIdentity(const model::VLInstantMessageAuthorizationPtr& request,
                                                     const model::VLIdentityPtr& identity);
  void removeAuthorizationMessageForContactWithIdentity(const model::VLIdentityPtr& identity);
  void removeAuthorizationMessageWithStatusForContactWithIdentity(const model::VLInstantMessageAuthorizationPtr& request,
                                                                  int32_t status, const model::VLIdentityPtr& identity);
  void clearAllAddRequests();

  // ---- archive ----
  void archiveInstantMessageForChat(const model::VLInstantMessagePtr& message, const model::VLChatPtr& chat);
  // Newest first, at most max.
  std::vector<model::VLInstantMessagePtr> archivedInstantMessagesForChatSinceDateWithMax(const model::VLChatPtr& chat,
                                                                                         std::optional<fnd::Date> since,
                                                                                         int max);
  void deleteArchivedInstantMessageForChat(const model::VLInstantMessagePtr& message, const model::VLChatPtr& chat);
  void deleteAllArchivedChats();
  void deleteArchivedChat(const model::VLChatPtr& chat);
  void deleteAllMessagesForArchivedChat(const model::VLChatPtr& chat);
  void markAllArchivedChatsAsInactive();
  void markChatInactive(const model::VLChatPtr& chat);
  void archiveChatAsActive(const model::VLChatPtr& chat, bool active);

  // ---- unread counts ----
  void updateUnreadMessageCountWithInstantMessage(const model::VLInstantMessagePtr& message);
  // The unread summary's payload as the chats hold it now.
  fnd::Dict unreadSummary(const model::VLInstantMessagePtr& message);
  void updateUnreadMessageCount() override { updateUnreadMessageCountWithInstantMessage(nullptr); }
  void clearUnreadCount();
  void markAllChatsAsRead();
  void saveUnreadMessageCounts();
  // Keeps the file offers received and not yet answered or received, so
  // that the next start asks about them again (loading the chats restores
  // them); nothing while the chats were never loaded.
  void savePendingFileOffers();
  // Removes the files of every user's received-file records that lie in the
  // folder of received files; for the reset of all data, which then erases
  // the records with the preferences. Any thread that may read preferences.
  static void removeEveryUsersReceivedFiles();

  // ---- removal ----
  void removeAllChats();
  void removeChat(const model::VLChatPtr& chat);
  void deleteAllMessagesForChat(const model::VLChatPtr& chat);

  // ---- screen support ----
  void willLoadViewForChat(const model::VLChatPtr& chat);
  bool isConnected() const { return seams_.isConnected && seams_.isConnected(); }
  const VLChatControllerSeams& seams() const { return seams_; }

  // ---- sending, transfers, acknowledgement (vl_chat_controller_sending.cpp) ----
  void sendMessageTextForChatAsSMS(const std::string& text, const model::VLChatPtr& chat, bool sms);
  void sendInstantMessageToChat(const model::VLInstantMessagePtr& message, const model::VLChatPtr& chat);
  void sendPhotoForChat(const ui::Image& image, const model::VLChatPtr& chat);
  void sendMovieForChat(const std::string& path, const model::VLChatPtr& chat);
  void sendResponseForDocument(bool accept, const model::VLInstantMessageDocumentPtr& document);
  void addDocumentMessageForContactWithIdentity(const model::VLInstantMessageDocumentPtr& document,
                                                const model::VLIdentityPtr& identity);
  void removeDocumentMessageForContactWithIdentity(const model::VLInstantMessageDocumentPtr& document,
                                                   const model::VLIdentityPtr& identity);
  model::VLInstantMessageDocumentPtr fileTransferWithSessionID(const std::string& sessionID) const;
  void closeChat(const model::VLChatPtr& chat);
  void markUnreadMessagesAsReadInChat(const model::VLChatPtr& chat);
  // Sets the message's attributes: transfer icon and title, buzz, or the
  // link ranges then the emoticon ranges by location.
  void interrogateInstantMessageForParsedContent(const model::VLInstantMessagePtr& message);
  void handleError(const fnd::ErrorPtr& error);
  void resendFailedMessages(const std::vector<model::VLInstantMessagePtr>& messages);
  void deleteFailedMessages(const std::vector<model::VLInstantMessagePtr>& messages);
  void handleMessageFailed(const model::VLInstantMessagePtr& message) { deleteFailedMessages({message}); }

  // ---- own status ----
  int32_t selfAvailabilityState() const;
  void setSelfAvailabilityState(int32_t availability);
  model::VLStatusMessagePtr selfStatusMessage() const;
  void setSelfStatusMessage(const model::VLStatusMessagePtr& message);
  void setSelfStatusMessagePresenceState(const model::VLStatusMessagePtr& message, int32_t availability);
  void updateSelfAvailabilityStateOrMessage();

  // ---- showing conversations (vl_chat_controller_screens.cpp) ----
  void bringChatToFrontUsingModeAnimated(const model::VLChatPtr& chat, int32_t mode, bool animated);
  void bringChatToFrontAnimated(const model::VLChatPtr& chat, bool animated) {
    bringChatToFrontUsingModeAnimated(chat, kVLChatScreenModeNormal, animated);
  }
  void bringChatToFront(const model::VLChatPtr& chat) { bringChatToFrontAnimated(chat, true); }
  void switchToChatFromChat(const model::VLChatPtr& to, const model::VLChatPtr& from);
  std::vector<model::VLChatPtr> swipeableChatsArray();
  void bringChatToFrontForiPadUsingModeAnimated(const model::VLChatPtr& chat, int32_t mode, bool animated);
  void continueBringChatToFrontForiPad(const model::VLChatPtr& chat);
  void addChatViewControllerToContainerAtIndex(VLChatsContainer& container, size_t index,
                                               const std::shared_ptr<VLChatScreen>& screen, bool animated);
  void scheduleOrRearrangeChatViews();

  // ---- VLChat::Controller ----
  void chatsWillChange() override { announce("chats", true); }
  void chatsDidChange() override { announce("chats", false); }

 private:
  // An empty chat before a chat with messages; the first of each list.
  model::VLChatPtr findChatWithParticipants(const std::vector<model::VLContactPtr>& contacts);
  void loadArchive();
  void loadArchivedAddRequests();
  // The add requests seen in their conversations (kSeenAddRequests): one is
  // remembered as its conversation is read, looked up as the requests are
  // restored, and forgotten with its answer (at most the newest 50 kept).
  void rememberSeenAddRequest(const model::VLInstantMessageAuthorization& request);
  bool wasAddRequestSeen(const model::VLInstantMessageAuthorization& request) const;
  void forgetSeenAddRequestsFrom(const model::VLIdentityPtr& sender);
  // The saved file offers as transfers again, each offered anew: its
  // archived line becomes it when the conversation loads.
  void restorePendingFileOffers();
  // A received file or a sent photo kept for the next start (at most the
  // newest 200), so that its line is a link to it again; and those kept
  // made again, each whose file is still there, to take their archived
  // lines' place.
  void saveReceivedFile(const model::VLInstantMessageDocument& item);
  void restoreReceivedFiles();
  // Forgets the received files of the conversation and removes their files
  // from the folder of received files (a file another record still names
  // stays).
  void removeReceivedFilesOfChat(const model::VLChat& chat);
  // The user's records the predicate picks are dropped, and their files go.
  void removeReceivedFilesWhere(const std::function<bool(const fnd::Value&)>& goes);
  void rearchiveInstantMessageForChat(const model::VLInstantMessagePtr& message, const model::VLChatPtr& chat);
  void moveChatToFront(const model::VLChatPtr& chat, const model::VLInstantMessagePtr& message);
  void announce(const std::string& key, bool willChange);
  void fileTransferCompleted(const fnd::Notification& notification);
  bool isTablet() const { return seams_.isTablet && seams_.isTablet(); }
  std::shared_ptr<model::VLDataCacheContacts> archive() const { return seams_.archive ? seams_.archive() : nullptr; }
  model::VLContactPtr contactFor(const model::VLIdentityPtr& identity) const;
  std::vector<model::VLChatPtr>& loadedChats();

  VLChatControllerSeams seams_;
  VLChatScreens* screens_;
  std::optional<std::vector<model::VLChatPtr>> chats_;
  bool isInChatContainer_ = false;
  std::vector<model::VLInstantMessageDocumentPtr> fileTransfers_;
  bool restoringTransfers_ = false;  // restored items' statuses are no completions
  std::vector<model::VLChatPtr> emptyChats_;
  std::mutex snapshotMutex_;
  // Shared, so an announcement holds each observer it calls without copying it.
  std::map<uint64_t, std::shared_ptr<const ListObserver>> listObservers_;
  model::VLChatPtr movedToFront_;
  uint64_t nextObserver_ = 0;
  fnd::ObserverHandle completionObserver_;
  std::shared_ptr<fnd::Timer> tabletTimer_;  // the 0.2 s step of bringing a chat forward on the tablet
};

}  // namespace messaging
