// The screen of one conversation on the phone: the message area, the input
// bar and the notification bar. It is the conversation's delegate, fills the
// area, sends what the bar hands it, chooses the network (messenger or SMS),
// lifts the bar and area for the keyboard, and plays the arrival sound.
// Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "chat/vl_chat_background_view.h"
#include "chat/kp_ipad_chat_header_view_controller.h"
#include "chat/vl_chat_input_bar.h"
#include "chat/vl_chat_notification_bar.h"
#include "chat/vl_chat_view.h"
#include "fnd/notification.h"
#include "fnd/value.h"
#include "messaging/vl_chat_screens.h"
#include "model/vl_chat.h"
#include "model/vl_chat_delegate.h"
#include "model/vl_instant_message_document.h"
#include "chat/vl_keyboard_insertion.h"
#include "chat/vl_report_abuse_view_controller.h"
#include "ui/action_sheet.h"
#include "ui/alert_view.h"
#include "ui/media_services.h"
#include "ui/navigation_bar.h"
#include "ui/scroll_view.h"
#include "ui/view_controller.h"
#include "widgets/string_form_view_controller.h"

namespace chat {

// Display-mode flags of a new screen.
enum VLChatViewMode : int32_t {
  kVLChatViewModeOpenTextInput = 2,  // an empty conversation opens the keyboard
  kVLChatViewModeSendPhoto = 4,      // the photo choice opens
};

// Posted (when idle, coalesced) for a message from the other side; every
// screen plays the arrival or buzz sound.
inline constexpr const char* kChatViewControllerUnreadMessage = "chatViewControllerUnreadMessage";

class VLChatViewController;

// What the screen asks of the layers around it; the defaults reach the
// shared chat controller, contact controller and sound set.
struct VLChatScreenSeams {
  std::function<void(const std::string& text, const model::VLChatPtr& chat, bool sms)> sendMessage;
  std::function<void(const model::VLChatPtr& chat)> markRead;
  std::function<void(const model::VLChatPtr& chat)> willLoadView;
  std::function<void(const model::VLInstantMessagePtr& message)> interrogate;
  std::function<void(const std::vector<model::VLInstantMessagePtr>& messages)> resend;
  std::function<void(const std::vector<model::VLInstantMessagePtr>& messages)> deleteFailed;
  std::function<void(std::string_view sound)> playSound;
  std::function<model::VLContactPtr(const model::VLIdentityPtr& identity)> coalescedContact;
  std::function<bool(const model::VLIdentityPtr& identity)> isBuddy;
  // The user name of the account now signed in, when the sign-in's
  // notification does not carry its manager.
  std::function<std::string()> signedInUserName;
  std::function<void(std::optional<std::string> uri)> storeApplicationStateURI;
  // Whether the network is there (the application delegate tells the user when not).
  std::function<bool()> isNetworkAvailable;
  // Adds a number to the contact whose own identity is given.
  std::function<void(const model::VLIdentityPtr& number, const model::VLIdentityPtr& contactIdentity)> addIdentity;
  // The running transfers, and the answer to an offer.
  std::function<std::vector<model::VLInstantMessageDocumentPtr>()> fileTransfers;
  std::function<void(bool accept, const model::VLInstantMessageDocumentPtr& document)> sendResponse;
  // The image name of an identity's availability.
  std::function<std::string(const model::VLIdentityPtr& identity)> availabilityIcon;
  // Whether the identity can receive files (photos and movies).
  std::function<bool(const model::VLIdentityPtr& identity)> supportsFileTransfer;
  std::function<void(const ui::Image& image, const model::VLChatPtr& chat)> sendPhoto;
  std::function<void(const std::string& path, const model::VLChatPtr& chat)> sendMovie;
  // Conversations opened without messages, then those with messages: the
  // order the screen swipes through; and the switch to another one.
  std::function<std::vector<model::VLChatPtr>()> swipeableChats;
  std::function<void(const model::VLChatPtr& to, const model::VLChatPtr& from)> switchToChat;
  // The user's choice to let the conversation turn with the phone.
  std::function<bool()> allowHorizontalKeyboard;
  // Tells the application whether a conversation may be shown in landscape
  // (the application shell keeps this; nothing is told without it).
  std::function<void(bool allow)> setAllowChatLandscape;
  // The pull-down menu of call, SMS and picture buttons above the messages:
  // a controller made for the screen (its SMS and picture buttons call the
  // screen's smsButtonPressed and pictureButtonPressed), kept by the screen
  // while it lives; without it the strip above the messages is empty.
  std::function<std::shared_ptr<ui::ViewController>(VLChatViewController& screen, const model::VLIdentityPtr& identity)>
      makeCommOptions;
  // Deletes the conversation's messages and their archive.
  std::function<void(const model::VLChatPtr& chat)> deleteAllMessages;
  // Puts the messenger identity on the user's ignore list.
  std::function<void(const model::VLIdentityPtr& identity)> ignoreUser;
  // Reports the conversation as spam from the remote to the local identity;
  // true when a report went out.
  std::function<bool(const model::VLIdentityPtr& spammer, const model::VLIdentityPtr& own,
                     const std::vector<model::VLInstantMessagePtr>& messages)>
      reportSpam;
  // Answers to an add request: the requester and the user's own identity.
  std::function<void(const model::VLIdentityPtr& requester, const model::VLIdentityPtr& own)> acceptAuthorization;
  std::function<void(const model::VLIdentityPtr& requester, const model::VLIdentityPtr& own)> denyAuthorization;
  // Blocks the requester on the service.
  std::function<void(const model::VLIdentityPtr& requester)> blockUser;
  // Whether a contact already holds the identity.
  std::function<bool(const model::VLIdentityPtr& identity)> hasContact;
  // Makes a new contact holding the identity, with the given information.
  std::function<void(const model::VLIdentityPtr& identity, const fnd::Dict& information)> createContact;
  // The user's messenger group names.
  std::function<std::set<std::string>()> messengerGroupNames;
  // Puts the buddy in the group, locally and on the service, with its names.
  std::function<void(const model::VLIdentityPtr& buddy, const model::VLIdentityPtr& own, const std::string& group,
                     const fnd::Dict& contactInfo)>
      addBuddy;
  // Takes the add request out of the conversation.
  std::function<void(const model::VLIdentityPtr& identity)> removeAuthorizationMessage;
  // Keeps a message in the conversation as one received before: stored,
  // neither counted unread nor sounded (the words of an accepted request).
  std::function<void(const model::VLInstantMessagePtr& message, const model::VLChatPtr& chat)> keepReceivedMessage;
  // The contact's details screen (the options' "Contact Details") and the add
  // screen for it (the options' "Add to Contact List", the actions bar's "Add
  // Contact"): the coalesced contact of the other side and the control the
  // person pressed, where a popover is anchored.
  std::function<void(const model::VLContactPtr& contact, const std::shared_ptr<ui::View>& sender)> showContactDetails;
  std::function<void(const model::VLContactPtr& contact, const std::shared_ptr<ui::View>& sender)> showAddContact;
  // The seams of the abuse form the screen opens (the form's own defaults without it).
  std::function<VLReportAbuseSeams()> reportAbuseSeams;
  // The user's shake-to-buzz choice and the time of the last buzz (per user,
  // across conversations).
  std::function<bool()> shakeToBuzz;
  std::function<std::optional<fnd::Date>()> lastBuzzDate;
  std::function<void(fnd::Date date)> setLastBuzzDate;
  // Starts a voice or video call to the other side's raw ID from the user's
  // own identity in the conversation (the call manager's; nothing without it).
  std::function<void(const std::string& remoteID, const std::optional<std::string>& localID, bool video)> placeCall;
  // Tablet: the paged container's input bar, shared by its pages.
  std::function<std::shared_ptr<VLChatInputBar>()> sharedInputBar;
  static VLChatScreenSeams defaults();
};

class VLChatViewController : public ui::ViewController,
                             public messaging::VLChatScreen,
                             public model::VLChatDelegate,
                             public VLChatInputBarDelegate,
                             public VLInstantMessageFailureUIDelegate,
                             public VLChatNotificationBarControllerDelegate,
                             public VLChatViewActionsDelegate,
                             public widgets::VLStringFormViewControllerDelegate,
                             public ui::AlertViewDelegate,
                             public ui::ActionSheetDelegate,
                             public VLReportAbuseViewControllerDelegate,
                             public VLKeyboardInsertModuleDelegate,
                             public ui::ImagePickerDelegate,
                             public ui::ScrollViewDelegate,
                             public KPiPadChatHeaderViewControllerDelegate {
 public:
  static std::shared_ptr<VLChatViewController> initWithChatUsingMode(model::VLChatPtr chat, int32_t mode,
                                                                     VLChatScreenSeams seams = VLChatScreenSeams::defaults());
  VLChatViewController(model::VLChatPtr chat, int32_t mode, VLChatScreenSeams seams);
  ~VLChatViewController() override;

  // The conversation screen in view: on the tablet the container's page in
  // view while there is one, else the screen made last and still alive.
  static std::shared_ptr<VLChatViewController> currentController();
  // The tablet container's page in view (held weakly; null for none).
  static void setPageInView(const std::shared_ptr<VLChatViewController>& screen);

  model::VLChatPtr chat() const override { return chat_; }
  const std::shared_ptr<VLChatView>& chatView() const { return chatView_; }
  const std::shared_ptr<VLChatBackgroundView>& backgroundView() const { return background_; }
  const std::shared_ptr<VLChatInputBar>& inputBar() const { return inputBar_; }
  // Tablet: takes the container's shared input bar and becomes its delegate.
  void takeInputBar() override;
  void setInputBar(const std::shared_ptr<VLChatInputBar>& bar);
  // Tablet: the header above the messages (null on the phone).
  const std::shared_ptr<KPiPadChatHeaderViewController>& chatHeaderViewController() const { return chatHeader_; }
  void chatHeaderVideoButtonPressed(ui::Button* sender) override;
  void chatHeaderVocieButtonPressed(ui::Button* sender) override;
  void chatHeaderContactDetailsButtonPressed(ui::Button* sender) override;
  void chatHeaderMessageButtonPressed(ui::Button* sender) override;
  void chatHeaderSmsButtonPressed(ui::Button* sender) override;
  void chatHeaderPictureButtonPressed(ui::Button* sender) override;
  const std::shared_ptr<VLChatNotificationBarController>& notificationBarController() const { return notificationBars_; }
  int32_t mode() const { return mode_; }
  double movedUpAmount() const { return movedUpAmount_; }
  bool isKeyboardUp() const { return movedUpAmount_ > 0; }
  bool isAppActive() const { return isAppActive_; }
  // Gives the bar the text and opens it; before the view exists the text
  // waits and is given when the view is made.
  void setText(const std::string& text);

  // The messages of the conversation into the area: all of them the first
  // time, afterwards ("more") those after the last one shown.
  void updateChatViewForNewMessages(bool more) override;
  void insertChat() { updateChatViewForNewMessages(false); }
  void addInstantMessage(const model::VLInstantMessagePtr& message);

  void setupNetworkSelector() override { setupNetworkSelectorWithContact(nullptr); }
  void updateNetworkSelector() override { setupNetworkSelector(); }
  void setupNetworkSelectorWithContact(const model::VLContactPtr& contact);
  static uint32_t networkSpecifierToRemoteNetwork(const std::string& specifier);
  void toggleSelectedNetwork();
  void smsButtonPressed();

  // ---- photos and movies ----
  // The messenger network is selected and the other side takes files.
  bool canSendPhoto() const;
  void sendPhotoFromCamera(ui::TableView& sender, ui::IndexPath indexPath) override;
  void sendPhotoFromAlbums(ui::TableView& sender, ui::IndexPath indexPath) override;
  // The contact options' "Send Photo": the insertion panel's media segment.
  void showSendPhoto();
  // The menu's picture button.
  void pictureButtonPressed();
  void didFinishPickingMedia(ui::ImagePickerController& picker, const ui::PickedMedia& media) override;
  void didCancel(ui::ImagePickerController& picker) override;

  // ---- the pull-down menu ----
  void scrollViewDidScroll(ui::ScrollView& sv) override;
  bool isCommOptionsVisible() const;
  // Shows the menu; it hides 3 s later unless the finger is still on the messages.
  void showCommOptionsAnimated(bool animated);
  void hideCommOptions();
  // The menu's view (tag 5337, inside the message area) and its controller.
  const std::shared_ptr<ui::View>& commOptions() const { return commOptions_; }
  const std::shared_ptr<ui::ViewController>& commOptionsController() const { return commOptionsController_; }

  // ---- swiping between conversations ----
  std::vector<model::VLChatPtr> swipeableChatsArray() const;
  void swipeChatViewRightAction();
  void swipeChatViewLeftAction();

  // ---- turning ----
  bool shouldAutorotateToInterfaceOrientation(ui::InterfaceOrientation o) override;
  void willRotateToInterfaceOrientation(ui::InterfaceOrientation o, double duration) override;
  void didRotateFromInterfaceOrientation(ui::InterfaceOrientation from) override;
  void scrollChatWithInputBarVisible(bool visible);
  bool isLandscape() const { return isLandscape_; }
  const std::optional<std::string>& pendingMessageText() const { return pendingMessageText_; }
  // The phone's own bar in landscape: the full name and a way back.
  const std::shared_ptr<ui::NavigationBar>& landscapeNavigationBar() const { return landscapeBar_; }
  bool navigationBarShouldPopItem(ui::NavigationBar& bar, ui::NavigationItem& item);

  // ---- the title's availability icon ----
  void presenceValuesChanged(const fnd::Notification& n);
  void identityAvailabilityUpdated(const fnd::Notification& n);

  // Keeps the conversation and its unsent text for the next launch.
  void applicationWillTerminate();
  // Another user signed in: the screen of the previous one goes.
  void successfullyLoggedIn(const fnd::Notification& n);

  void setMovedUpAmount(double amount, bool animate = true);
  void shouldDismissKeyboard();

  // View controller.
  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  // Conversation screen as the chat controller sees it.
  ui::Rect viewFrame() const override;
  void setViewFrame(ui::Rect frame) override;
  void setViewAlpha(double alpha) override;
  void setViewShadow(bool on) override;
  void setChatDelegate(bool on) override;

  // Conversation delegate.
  // An operation on the conversation failed: an alert with the failure
  // reason as title and the description as message.
  void handleError(const fnd::ErrorPtr& error) override;
  void didUpdateContactWithContact(const model::VLContactPtr&, const model::VLContactPtr&) override {}
  bool willUpdateContactWithContact(const model::VLContactPtr&, const model::VLContactPtr&) override { return true; }
  void didUpdateLocalIdentityTo(const model::VLIdentityPtr&) override {}
  bool willUpdateLocalIdentityTo(const model::VLIdentityPtr&) override { return true; }
  // A photo opens in the media viewer over a snapshot of the screen, another
  // document in the preview; movies are not played yet.
  // A tap on a received photo whose picture is still being decoded is kept
  // (the last one): the viewer opens when the picture comes, or the person
  // is told it cannot be shown; the screen covered or gone drops it.
  void displayDocumentForMessageFromPoint(const model::VLInstantMessagePtr& message, ui::Point point) override;
  void chatDidReceiveDismissAuthorizationRequestWithStatus(model::VLChat& chat,
                                                           const model::VLInstantMessageAuthorizationPtr& request,
                                                           int32_t status) override;
  void chatDidReceiveAuthorizationRequest(model::VLChat& chat,
                                          const model::VLInstantMessageAuthorizationPtr& request) override;
  // Asks "Incoming File Transfer" with Decline and Accept, one offer at a
  // time: an offer that comes while another is asked waits its turn.
  void chatDidReceiveFileTransferInvite(model::VLChat& chat, const model::VLInstantMessageDocumentPtr& document) override;
  // The offer's answer goes to the transfer that asked (dropped when it is gone).
  void clickedButtonAtIndex(ui::AlertView& alert, int index) override;
  // Once an answered question has gone, the next offer waiting its turn and
  // still unanswered is asked.
  void didDismissWithButtonIndex(ui::AlertView& alert, int index) override;
  using ui::ActionSheetDelegate::didDismissWithButtonIndex;
  const std::shared_ptr<ui::AlertView>& fileTransferAlertView() const { return fileTransferAlertView_; }
  void chatDidAddMessage(model::VLChat& chat, const model::VLInstantMessagePtr& message) override;

  // Input bar delegate.
  void inputBarDidChangeSelectedNetwork(VLChatInputBar& bar, uint32_t network) override;
  // Asks for a number in a form (on the next pass, the keyboard put away first).
  void addSmsNumber() override;
  bool textInputShouldEndEditing(ui::View* sender) override;
  void performSend(VLChatInputBar& bar) override;

  // The "Add SMS" form: a valid number is added to the contact and SMS
  // chosen; anything else is refused with an alert and the form stays.
  void stringFormSaveValue(widgets::VLStringFormViewController& form, const std::string& value) override;
  void stringFormCancelWithAnimation(widgets::VLStringFormViewController& form, bool animated) override;

  // Failure envelope.
  void addFailedMessage(const model::VLInstantMessagePtr& message) override;
  void resendMessages(const std::vector<model::VLInstantMessagePtr>& messages) override;
  void deleteMessages(const std::vector<model::VLInstantMessagePtr>& messages) override;

  // Notification bar host.
  bool shouldDisplayNotificationBarForChat(const model::VLChatPtr& chat) override { return chat != chat_; }
  // Under the tablet's header, else the top left corner.
  ui::Point originForNotificationBar() override;
  void displayNotificationBar(const std::shared_ptr<VLChatNotificationBar>& bar) override;
  void willDisplayNotificationBar(VLChatNotificationBar& bar) override;
  void willRemoveNotificationBar(VLChatNotificationBar& bar) override;

  // Actions bar and add request: answered by the conversation's actions.
  // Accepting makes a contact for a stranger and puts the requester in
  // "Friends" (or the first of the user's groups when there is no "Friends").
  void userWasAccepted() override;
  void userWasDeclined() override;
  void userWasBlocked() override;
  void addContact(const std::shared_ptr<ui::View>& sender) override;

  // ---- contact options, safety and ignoring ----
  // Sheet tags: 0 options for a buddy, 1 for a non-buddy, 2 for a non-buddy
  // with a reportable message, 3 safety, 4 ignore confirmation.
  void showContactOptions(const std::shared_ptr<ui::View>& sender);
  void showSafetyOptions() override;
  void showIgnoreUserOptions();
  // The other side's contact: its details, anchored at the control that
  // opened the options.
  void showContactDetails(const std::shared_ptr<ui::View>& sender);
  void clickedButtonAtIndex(ui::ActionSheet& sheet, int index) override;
  bool isActionSheetUp() const { return isActionSheetUp_; }
  // Opens the abuse form for the other side (nothing without a messenger
  // identity): pushed on the phone, in a popover at the sender on the tablet.
  void reportAbuse(const std::shared_ptr<ui::View>& sender);
  void reportAbuseViewControllerIgnoreUser(VLReportAbuseViewController& form) override;
  void reportAbuseViewControllerCancelAnimated(VLReportAbuseViewController& form, bool animated) override;
  void dismissReportAbuseViewController(VLReportAbuseViewController& form, bool animated);
  // A shake buzzes the other side at most once every 30 s; a shake too soon
  // warns once per screen.
  void motionEnded(const ui::Event& event);
  void sendBuzz();
  // The menu's and the tablet header's call buttons: the conversation shows
  // fully (the keyboard goes) and a voice or video call to the other side
  // starts.
  void voiceButtonPressed();
  void videoButtonPressed();
  bool buzzWarningHasBeenShown() const { return buzzWarningHasBeenShown_; }
  // Empties the area and deletes the conversation's messages.
  void clearChat();
  // Ignores the other side when it is a messenger identity (not a number).
  void ignoreUser();
  // Reports spam when both sides are messenger identities; "Spam Report
  // Sent" only when a report went out, then the offer to ignore.
  void reportSpam();

 private:
  void placeCall(bool video);
  void observe();
  // Offers again every unread received transfer still in the conversation.
  void checkForSpecialMessages();
  void imKorviDisconnected();
  // After any answer to an add request: the request goes, the actions bar follows.
  void finishAuthorizationAnswer();
  // After an accepted request the conversation goes on from it: its words
  // stay as the requester's first message, and the title names her as her
  // contact now does.
  void keepAcceptedRequest(const model::VLInstantMessageAuthorization& request);
  // Names the requester in the title: as her contact does when it has
  // names, else as her request does (her first name, else her names, else
  // her ID).
  static void nameInTitle(VLChatNavBarTitleView& title, const model::VLContactPtr& contact,
                          const model::VLInstantMessageAuthorization& request);
  // Nothing can be written before an add request is answered: the keyboard
  // stays down while one waits.
  bool awaitsAnswer() const { return chat_ && chat_->shouldProcessAuthorizationRequest(); }
  void unreadMessage();
  void outgoingMessageHasFailed(const fnd::Notification& n);
  void contactDidChange(const fnd::Notification& n, bool deleted);
  void keyboardWillShow(const fnd::Notification& n);
  void keyboardWillHide();
  model::VLIdentityPtr remoteIdentity() const;
  // The other side of a message: its recipient when it is the user's own.
  static model::VLIdentityPtr remotePartyOf(const model::VLInstantMessagePtr& message);
  void after(double seconds, std::function<void(VLChatViewController&)> work);
  void presentImagePicker(ui::ImagePickerSource source, ui::TableView& sender, ui::IndexPath indexPath);
  void dismissImagePicker();
  void openPhoto(const model::VLInstantMessagePhoto& photo, ui::Point point);
  void tappedPhotoDecoded(ui::Point point);
  void forgetTappedPhoto();
  static void showPhotoCannotBeShown();
  void insertNavigationBarForLandscape();
  void removeNavigationBarForLandscape();
  void setTitleIcon(const ui::Image& icon);

  model::VLChatPtr chat_;
  int32_t mode_;
  VLChatScreenSeams seams_;
  std::shared_ptr<VLChatBackgroundView> background_;
  std::shared_ptr<VLChatView> chatView_;
  std::shared_ptr<VLChatInputBar> inputBar_;
  std::shared_ptr<KPiPadChatHeaderViewController> chatHeader_;
  // Tablet: builds the header above the messages.
  void loadChatHeader(const ui::Rect& area);
  std::shared_ptr<VLChatNotificationBarController> notificationBars_;
  std::optional<std::string> pendingText_;
  std::shared_ptr<ui::AlertView> fileTransferAlertView_;
  // The offers waiting for the question on the screen to be answered, in
  // the order they came.
  std::vector<std::weak_ptr<model::VLInstantMessageDocument>> waitingOffers_;
  bool offerAnswered_ = false;  // the question on the screen was answered
  // The last conversation message put in the area (not an add request or a
  // failure), from which later ones are added.
  model::VLInstantMessagePtr lastDisplayedMessage_;
  double movedUpAmount_ = 0;
  bool addedInitialChats_ = false;
  bool isAppActive_ = true;
  bool isLandscape_ = false;
  bool isKeyboardInserting_ = false;
  bool isActionSheetUp_ = false;
  bool buzzWarningHasBeenShown_ = false;
  std::shared_ptr<ui::PopoverController> reportAbusePopover_;
  std::optional<std::string> pendingMessageText_;
  std::shared_ptr<ui::View> commOptions_;
  std::shared_ptr<ui::ViewController> commOptionsController_;
  std::shared_ptr<ui::NavigationBar> landscapeBar_;
  std::shared_ptr<fnd::Timer> hideCommOptionsTimer_;
  std::vector<fnd::ObserverHandle> observers_;
  std::vector<fnd::ObserverHandle> keyboardObservers_;
  std::vector<std::shared_ptr<fnd::Timer>> timers_;
  // The photo tapped while its picture was being decoded.
  model::VLInstantMessagePhotoPtr tappedPhoto_;
  fnd::ObserverHandle tappedPhotoObserver_;
};

}  // namespace chat
