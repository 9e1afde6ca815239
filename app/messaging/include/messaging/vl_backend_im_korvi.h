// VLBackendIMKorvi: the one adaptor between the messenger web-service client
// and the application: connection state, the sign-in choice, login and its
// reply, the poll loop with its keep-alive, endpoint activation and sign-out.
// Everything runs on the main thread. The chat controller and the event
// sounds are reached through the seams below until they exist.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fnd/notification.h"
#include "messaging/km_service.h"
#include "messaging/km_service_delegate.h"
#include "messaging/vl_backend_display_images.h"
#include "messaging/vl_backend_file_transfers.h"
#include "messaging/vl_backend_poll_schedule.h"
#include "messaging/vl_chat_notifications.h"
#include "model/vl_chat.h"
#include "model/vl_contact_controller.h"
#include "model/vl_instant_message.h"
#include "model/vl_instant_message_authorization.h"
#include "model/vl_status_message.h"

namespace messaging {

inline constexpr const char* kVLConnectorIMKorviConnecting = "VLConnectorIMKorviConnecting";
inline constexpr const char* kConnectorIMKorviConnectedSuccessfully = "connectorIMKorviConnectedSuccessfully";
inline constexpr const char* kConnectorIMKorviDisconnected = "connectorIMKorviDisconnected";
// Object: the client's error; user information {"message": the failed message}.
inline constexpr const char* kVLBackendIMKorviSendIMFailure = "VLBackendIMKorviSendIMFailure";
inline constexpr const char* kLocalizedFailureReasonErrorKey = "NSLocalizedFailureReason";
// Platform push registration failure that is not worth reporting.
inline constexpr long kRemoteNotificationsUnavailableCode = 3000;

// The operations of the chat controller, the sound set, the messenger
// connector, the screens and the platform that the backend uses. An unset
// one is skipped (a chat operation then drops what it was given).
struct VLBackendSeams {
  std::function<void()> updateSelfAvailabilityStateOrMessage;
  std::function<void(const std::string&)> playSoundForEvent;  // e.g. "login.aif"
  std::function<void(bool)> setMute;
  std::function<bool()> isInBackground;
  std::function<uint64_t()> deviceFeatures;  // bits 0 voice, 1 video, 2 video device
  std::function<std::string()> displayName;  // the application's display name

  // ---- chat controller ----
  std::function<void(const model::VLInstantMessagePtr&, const model::VLIdentityPtr&)>
      addInstantMessageForContactWithIdentity;
  std::function<std::shared_ptr<model::VLChat>(const model::VLContactPtr&)> chatWithContact;
  std::function<void(const model::VLInstantMessagePtr&, const std::shared_ptr<model::VLChat>&, bool archive,
                     bool notify)>
      addInstantMessageToChatShouldArchiveAndNotify;
  std::function<void(const model::VLStatusMessagePtr&, int32_t availability)> setSelfStatusMessagePresenceState;
  std::function<void()> markAllChatsAsRead;
  std::function<void(const model::VLInstantMessageAuthorizationPtr&, const model::VLIdentityPtr&)>
      addAuthorizationMessageForContactWithIdentity;
  std::function<void(const model::VLIdentityPtr&)> removeAuthorizationMessageForContactWithIdentity;
  std::function<void(const fnd::ErrorPtr&)> handleError;
  // ---- messenger connector ----
  std::function<model::VLIdentityPtr()> messengerIdentity;  // the connector's `me`
  // Runs on the contact-list conversion's own thread.
  std::function<void(const model::VLPresenceBatch&)> informOfIdentitiesAndDetails;
  // ---- screens ----
  std::function<void()> updateContactsTableForSearchString;  // performed on the main thread
  // ---- display images and file transfers (their own clients come later) ----
  std::function<void(const std::vector<KMIdentityPtr>&)> resetDisplayImageForIdentities;
  std::function<void(const model::VLInstantMessagePtr&)> sendFileTransferInvitation;
  // ---- platform ----
  // Asks for push registration with the types; the answer comes back through
  // didRegister... or didFailToRegister.... Unset: a stand-in answers the
  // silent failure 3000 on the next run-loop turn.
  std::function<void(int types)> registerForRemoteNotificationTypes;
};

class VLBackendIMKorvi : public KMServiceDelegate, public std::enable_shared_from_this<VLBackendIMKorvi> {
 public:
  enum ConnectionState : int32_t { Disconnected = 0, Authenticating = 1, LoggingIn = 2, Connected = 3 };

  static std::shared_ptr<VLBackendIMKorvi> sharedBackend();
  static void dispose();  // tests and termination: the next sharedBackend() makes anew

  VLBackendIMKorvi();
  ~VLBackendIMKorvi() override;

  void setSeams(VLBackendSeams seams) { seams_ = std::move(seams); }
  const VLBackendSeams& seams() const { return seams_; }
  // Also told of the raw contact list of the login reply (terminal output).
  std::function<void(const fnd::Array&)> onContacts;

  int32_t connectionState() const { return connectionState_; }
  bool isConnected() const { return connectionState_ == Connected; }
  std::shared_ptr<KMService> messengerService() const { return messengerService_; }
  VLBackendPollSchedule& pollSchedule() { return schedule_; }

  void signIn();
  void initializeAllMessengerServicesWithCookies(const fnd::Dict& cookies);
  void beginPeriodicals();
  void endPeriodicals() { schedule_.endPeriodicals(); }
  void saveSessionState();
  void sendMpopActivate();
  // The user touched or shook the device: when the shared backend exists, is
  // connected and this endpoint's state is non-zero, the endpoint is
  // activated again (sendMpopActivate, at most once per 30 s). Main thread.
  static void userActivityHandler();
  void refreshCookies();
  void signOutWithTypeSynchronous(int32_t type, bool synchronous);
  void signOutWithType(int32_t type) { signOutWithTypeSynchronous(type, false); }
  void signOutAndReset();
  void applicationWillEnterForeground();
  long numberOfEndpoints() const;
  long endpointState() const;

  // ---- push registration ----
  void didReceiveRemoteNotification(const fnd::Dict& payload);
  void didRegisterForRemoteNotificationsWithDeviceToken(const fnd::Data& token);
  void didFailToRegisterForRemoteNotificationsWithError(const fnd::ErrorPtr& error);

  // ---- incoming: the contact list and the unread sounds ----
  // Converts the list on a new detached thread, then hands the batch to the
  // contact controller and the connector from there. Main thread.
  void handleContacts(const fnd::Array& contacts);
  // Contact-list conversions still running (tests wait for 0 without sleeping).
  static int contactListsInFlight();
  void unreadMessageAlert(const fnd::Notification& summary);
  int32_t unreadMessageCount() const { return unreadMessageCount_; }

  // ---- outgoing queue ----
  // Appends the item (a message, a buzz or a document); sends the whole queue
  // when connected. Items queued while not connected go out, oldest first,
  // once the backend connects or with the next item sent.
  void sendInstantMessage(const model::VLInstantMessagePtr& item);
  void sendPhotoMessage(const model::VLInstantMessagePtr& photo) { sendInstantMessage(photo); }
  void sendPendingMessages();
  const std::vector<model::VLInstantMessagePtr>& pendingMessages() const { return pendingMessages_; }

  // ---- account operations ----
  void setPresenceWithMessage(int32_t availability, const std::string& message);
  void setPresenceWithMessageSyncronous(int32_t availability, const std::string& message, bool synchronous);
  void addBuddySenderToGroupMessageContactInfo(const model::VLIdentityPtr& buddy, const model::VLIdentityPtr& sender,
                                               const std::string& group, const std::string& message,
                                               const std::optional<fnd::Dict>& contactInfo);
  void removeBuddyFromGroup(const model::VLIdentityPtr& buddy, const std::string& group);
  void acceptBuddyAuthorizationSender(const model::VLIdentityPtr& requester, const model::VLIdentityPtr& sender);
  void denyBuddyAuthorizationSenderMessage(const model::VLIdentityPtr& requester, const model::VLIdentityPtr& sender,
                                           const std::string& message);
  void denyBuddyAuthorizationForUsersSender(const std::vector<model::VLIdentityPtr>& requesters,
                                            const model::VLIdentityPtr& sender);
  void ignoreUser(const model::VLIdentityPtr& identity);
  void unignoreUser(const model::VLIdentityPtr& identity);
  void ignoreUsersMarkAsSpim(const std::vector<model::VLIdentityPtr>& identities, bool markAsSpim);
  void setContactInfoForIdentity(const std::optional<fnd::Dict>& info, const model::VLIdentityPtr& identity);
  void reportSpamFromSpammedAsMessages(const model::VLIdentityPtr& spammer, const model::VLIdentityPtr& own,
                                       const std::vector<model::VLInstantMessagePtr>& messages);
  void closeConversationWithParticipantsLocalIdentity(const std::vector<model::VLIdentityPtr>& participants,
                                                      const model::VLIdentityPtr& local);
  void ackConversationWithParticipantsLocalIdentity(const std::vector<model::VLIdentityPtr>& participants,
                                                    const model::VLIdentityPtr& local);
  void updateFilterNonBuddyIMsPreference();
  void updateDisplayImagePreference();

  // ---- KMServiceDelegate ----
  void messengerServiceDidBeginLogin(KMService&, const fnd::Dict& result) override;
  void messengerServiceDidFailBeginLogin(KMService&, const fnd::ErrorPtr& error) override;
  void messengerServiceDidReceiveNotifications(KMService&, const fnd::Dict* reply) override;
  void messengerServiceDidFailReceiveNotifications(KMService&, const fnd::ErrorPtr& error) override;
  void messengerServiceDidReceiveCrumb(KMService&, const std::string& crumb) override;
  void messengerServiceDidCheckForExistingLogin(KMService&, bool loggedIn) override;
  void messengerServiceDidFailCheckForExistingLogin(KMService&, const fnd::ErrorPtr& error) override;
  void messengerServiceDidSendKeepAlive(KMService&) override;
  void messengerServiceDidLogout(KMService&) override;
  void messengerServiceDidFailLogout(KMService&, const fnd::ErrorPtr& error) override;
  void messengerServiceDidReceiveEndpointStateNumberOfEndpoints(KMService&, long state, long count) override;
  void messengerServiceDidFailReceiveContacts(KMService&, const fnd::ErrorPtr& error) override;

  // Service callbacks into the model (vl_backend_callbacks.cpp).
  void messengerServiceDidReceiveContacts(KMService&, const fnd::Array& contacts) override;
  void messengerServiceDidReceivePresenceUpdatesClientCapabilities(KMService&, const KMPresenceUpdates& presences,
                                                                   const KMClientCapabilityUpdates& bits) override;
  void messengerServiceDidReceiveSelfPresenceUpdate(KMService&, const KMPresencePtr& presence) override;
  void messengerServiceDidReceiveVisibilityStateTypeEcho(KMService&, long state, long type, bool echo) override;
  void messengerServiceDidReceiveTriggerMobileIdle(KMService&, long state) override;
  void messengerServiceDidReceiveMessages(KMService&, const KMMessageList& messages) override;
  void messengerServiceDidReceiveAddRequestFromIdentityToIdentityFirstNameLastNameMessage(
      KMService&, const KMIdentityPtr& from, const KMIdentityPtr& to, const std::string& firstName,
      const std::string& lastName, const std::string& message) override;
  void messengerServiceDidReceiveAddRequestResponseFromIdentityToIdentityIsEcho(KMService&, long response,
                                                                               const KMIdentityPtr& from,
                                                                               const KMIdentityPtr& to,
                                                                               bool isEcho) override;
  void messengerServiceDidReceivePendingBuddyResponse(KMService&, const KMIdentityPtr& identity) override;
  void messengerServiceDidReceiveBuddyMoves(KMService&, const fnd::Array& moves) override;
  void messengerServiceDidReceiveRenameGroupNewGroupName(KMService&, const std::string& oldName,
                                                         const std::string& newName) override;
  void messengerServiceDidAddBuddyFromGroupName(KMService&, const KMIdentityPtr& buddy, const KMIdentityPtr& own,
                                                const std::string& group) override;
  void messengerServiceDidFailAddBuddyFromGroupNameError(KMService&, const KMIdentityPtr& buddy,
                                                         const KMIdentityPtr& own, const std::string& group,
                                                         const fnd::ErrorPtr& error) override;
  void messengerServiceDidDeleteBuddyFromGroupName(KMService&, const KMIdentityPtr& buddy,
                                                   const std::string& group) override;
  void messengerServiceDidFailDeleteBuddyFromGroupNameError(KMService&, const KMIdentityPtr& buddy,
                                                            const std::string& group,
                                                            const fnd::ErrorPtr& error) override;
  void messengerServiceDidFailAddToIgnoreListError(KMService&, const KMIdentityPtr& identity,
                                                   const fnd::ErrorPtr& error) override;
  void messengerServiceDidFailAddUsersToIgnoreListError(KMService&, const KMIdentityList& identities,
                                                        const fnd::ErrorPtr& error) override;
  void messengerServiceDidReceivePreferences(KMService&, const fnd::Dict& preferences) override;
  void messengerServiceDidReceiveDisplayImageUpdates(KMService&, const KMDisplayImageUpdates& updates) override;

  // Results of sending (vl_backend_outgoing.cpp).
  void messengerServiceDidSetPresence(KMService&, const KMPresencePtr& presence) override;
  void messengerServiceDidFailSetPresenceState(KMService&, const fnd::ErrorPtr& error) override;
  void messengerServiceDidFailSendMessageError(KMService&, const KMMessagePtr& message,
                                               const fnd::ErrorPtr& error) override;
  void messengerServiceDidReceiveMessageErrorForIdentity(KMService&, const fnd::ErrorPtr& error,
                                                         const KMIdentityPtr& identity) override;
  void messengerServiceDidReceiveSMSErrorForIdentity(KMService&, const fnd::ErrorPtr& error,
                                                     const KMIdentityPtr& identity) override;

  // ---- file transfers (vl_backend_file_transfer_callbacks.cpp) ----
  // The relay client, made with the web-service client and its cookies.
  std::shared_ptr<KMFileTransferService> fileTransferService() const { return fileTransferService_; }
  VLBackendFileTransfers& fileTransfers() { return *fileTransfers_; }
  // After a file-transfer invitation the next poll comes after the first
  // interval; after the user's answer the schedule restarts as for activity.
  void resetPollingScheduleForFileTransferEvent() { schedule_.resetPollingScheduleForFileTransferEvent(); }
  void resetPollingScheduleForActivityEvent() { schedule_.resetPollingScheduleForActivityEvent(); }
  void pollOftenForFileTransferFor(double seconds) { schedule_.pollOftenForFileTransferFor(seconds); }
  // The display-image client and the pictures on demand; made with the
  // web-service client (none before).
  std::shared_ptr<KMDisplayImageService> displayImageService() const { return displayImageService_; }
  std::shared_ptr<VLBackendDisplayImages> displayImages() const { return displayImages_; }
  void sendResponseForDocument(bool accept, const model::VLInstantMessageDocumentPtr& item);
  void messengerServiceDidReceiveFileTransferInviteFromIdentityToSessionIdFilesIsEcho(
      KMService&, const KMIdentityPtr& from, const KMIdentityPtr& to, const std::string& sessionId,
      const fnd::Value& files, bool isEcho) override;
  void messengerServiceDidReceiveFileTransferAcceptFromIdentityToSessionIdIsEcho(
      KMService&, const KMIdentityPtr& from, const KMIdentityPtr& to, const std::string& sessionId, bool isEcho) override;
  void messengerServiceDidReceiveFileTransferDeclineFromIdentityToSessionIdIsEcho(
      KMService&, const KMIdentityPtr& from, const KMIdentityPtr& to, const std::string& sessionId, bool isEcho) override;
  void messengerServiceDidReceiveFileTransferCancelFromIdentityToSessionIdIsEcho(
      KMService&, const KMIdentityPtr& from, const KMIdentityPtr& to, const std::string& sessionId, bool isEcho) override;
  void messengerServiceDidReceiveOutgoingFileTransferFromIdentityToSessionIdFileNameTypeToken(
      KMService&, const KMIdentityPtr& from, const KMIdentityPtr& to, const std::string& sessionId,
      const std::string& fileName, long type, const std::string& token) override;
  void messengerServiceDidReceiveIncomingFileTransferFromIdentityToSessionIdFileNameTypeRelayServerToken(
      KMService&, const KMIdentityPtr& from, const KMIdentityPtr& to, const std::string& sessionId,
      const std::string& fileName, long type, const std::string& relayServer, const std::string& token) override;
  void messengerServiceDidReceiveOutgoingFileTransferErrorFromIdentityToSessionIdError(
      KMService&, const KMIdentityPtr& from, const KMIdentityPtr& to, const std::string& sessionId,
      long errorCode) override;
  void messengerServiceDidReceiveIncomingFileTransferErrorFromIdentityToSessionIdError(
      KMService&, const KMIdentityPtr& from, const KMIdentityPtr& to, const std::string& sessionId,
      long errorCode) override;
  void messengerServiceDidFailSendFileTransferInvitationToIdentityFromSessionIdFilesError(
      KMService&, const KMIdentityPtr& target, const KMIdentityPtr& source, const std::string& sessionId,
      const fnd::Value& files, const fnd::ErrorPtr& error) override;
  void messengerServiceDidFailSendFileTransferResponseToIdentityFromSessionIdAcceptError(
      KMService&, const KMIdentityPtr& target, const KMIdentityPtr& source, const std::string& sessionId, bool accept,
      const fnd::ErrorPtr& error) override;
  void messengerServiceDidFailSendFileTransferToIdentityFromSessionIdFileNameError(
      KMService&, const KMIdentityPtr& target, const KMIdentityPtr& source, const std::string& sessionId,
      const std::string& fileName, const fnd::ErrorPtr& error) override;
  void messengerServiceDidFailReceiveFileTransferFromIdentityToSessionIdFileNameTokenError(
      KMService&, const KMIdentityPtr& target, const KMIdentityPtr& source, const std::string& sessionId,
      const std::string& fileName, const std::string& token, const fnd::ErrorPtr& error) override;
  void messengerServiceDidTimeoutOnFileTransferInit(KMService&, const std::string& sessionId) override;

 private:
  void authenticate();
  void authenticationSucceeded();
  void authenticationFailed();
  void logIntoNetworks();
  void resumeExistingSession();
  // A stored session resumed whose first poll has not answered yet.
  bool resuming() const;
  // State 0, the login's failure alert, own status refreshed, disconnected posted.
  void signInFailed(const fnd::ErrorPtr& error);
  void disconnected();  // state 0, own status refreshed, disconnected posted
  void refreshCookiesSucceeded();
  void post(const char* name);
  void updateSelfAvailability();
  void playSound(const char* name);
  void connectedWithPendingItems();  // the queue waiting for state 3 goes out
  void deletedBuddy(const model::VLIdentityPtr& identity, const std::string& group);
  // Asks the service for the whole buddy list with groups, address-book
  // names, presence and client capabilities, as a log-in brings it.
  void requestWholeBuddyList();
  model::VLIdentityPtr smsSelf() const;
  void registerForRemoteNotifications();

  int32_t connectionState_ = Disconnected;
  std::shared_ptr<KMService> messengerService_;
  std::shared_ptr<KMFileTransferService> fileTransferService_;
  std::shared_ptr<KMDisplayImageService> displayImageService_;
  std::shared_ptr<VLBackendDisplayImages> displayImages_;
  std::shared_ptr<VLBackendFileTransfers> fileTransfers_ = std::make_shared<VLBackendFileTransfers>();
  VLBackendPollSchedule schedule_;
  VLBackendSeams seams_;
  bool resumeSession_ = false;
  double lastActivateSent_ = 0;  // wall seconds since 1970; 0: never
  fnd::ObserverHandle loginSuccess_;
  fnd::ObserverHandle loginFailure_;
  fnd::ObserverHandle refreshSuccess_;
  fnd::ObserverHandle refreshFailure_;
  fnd::ObserverHandle unreadSummary_;
  // The platform's background (polling stops) and foreground (polls at once).
  fnd::ObserverHandle background_;
  fnd::ObserverHandle foreground_;
  std::vector<model::VLInstantMessagePtr> pendingMessages_;
  // The own presence last asked for until the service has taken it: one that
  // failed for transport reasons (the service unreachable) goes out again
  // after the next successful poll or login.
  struct PendingPresence {
    int32_t availability = 0;
    std::string message;
    bool inFlight = false;
  };
  std::optional<PendingPresence> pendingPresence_;
  void sendPendingPresence();
  int32_t unreadMessageCount_ = 0;
  // Each conversation's unread count as the last summary gave it, by its
  // person (0 once read). A sign-out's clearing keeps them, carried: the
  // next sign-in restores the same messages, which are no news, and a
  // carried conversation keeps its count until it is listed again (an add
  // request the service sends again after the archive's conversations).
  struct HeardUnread {
    int64_t count = 0;
    bool carried = false;
    // Listed with an add request waiting: kept when it is read and carried
    // over a sign-out, after which the service sends the request again, to a
    // count that no longer holds it when the conversation was read.
    bool requestHeard = false;
  };
  std::map<std::string, HeardUnread> heardUnread_;
  // What this run heard of the conversation's unread messages, else what
  // the last run received of them.
  int64_t heardUnreadCount(const model::VLChat& chat) const;
};

}  // namespace messaging
