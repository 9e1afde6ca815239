// VLAppDelegate: the application's answer to the platform's life-cycle events
// (launch, foreground, background, termination, notifications, URLs), the
// monitoring of network availability, and which screen fills the window:
// the sign-in screen, the main tabs (a split view on the tablet) or the
// account-unlock page, swapped with a flip. VLApplication filters touches
// while offline and reports user activity. Main thread.
//
// Everything outside the shell is reached through VLAppDelegateSeams, so that
// screens not built yet stay slots and the call layer stays a null seam.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/application_delegate.h"
#include "fnd/error.h"
#include "fnd/notification.h"
#include "fnd/reachability.h"
#include "fnd/value.h"
#include "shell/unlock_page.h"
#include "ui/bar_button_item.h"
#include "ui/event.h"
#include "ui/popover_controller.h"
#include "ui/split_view_controller.h"
#include "ui/tab_bar_controller.h"
#include "ui/view_controller.h"
#include "ui/window.h"

namespace shell {

// What the launch was started with.
struct LaunchOptions {
  std::optional<fnd::Dict> localNotification;   // its user info
  std::optional<fnd::Dict> remoteNotification;  // the push payload
  std::optional<std::string> url;
};

// From the command line: "--url URL", "--push-u USER" (a push whose payload
// has "u"), "--local-notification KEY" (user info with KEY: "IncomingCall"
// or "ResumeCall"). Other arguments are left to the caller.
LaunchOptions launchOptionsFromArguments(const std::vector<std::string>& arguments);

struct VLAppDelegateSeams {
  // Calls (a null seam until the call layer exists): the call in progress,
  // resuming an incoming one, the audio session made at launch, and the call
  // manager released with the delegate.
  std::function<bool()> hasActiveCall;
  std::function<void()> continueIncomingCall;
  std::function<void()> startAudioSession;
  std::function<void()> disposeCallManager;
  // Credentials and messaging.
  std::function<bool()> haveCredentials;
  std::function<std::string()> userName;
  std::function<void()> loadConnectors;
  std::function<void(const std::string& userName)> setMe;
  std::function<void()> startLoading;
  std::function<bool()> backendConnected;
  std::function<void()> saveSessionState;
  std::function<void()> signOutAndReset;
  std::function<void(const fnd::Dict& payload)> didReceiveRemoteNotification;
  std::function<void(const fnd::Data& token)> didRegisterForRemoteNotificationsWithDeviceToken;
  std::function<void(const fnd::ErrorPtr& error)> didFailToRegisterForRemoteNotificationsWithError;
  std::function<void()> userActivity;
  // The emoticon element cache, emptied on a memory warning.
  std::function<void()> clearEmoticonCache;
  // Chats, contacts and the per-user store.
  std::function<void()> resetChats;
  std::function<void()> clearUnreadCount;
  std::function<void()> updateUnreadMessageCount;
  std::function<void()> saveUnreadMessageCounts;
  std::function<void()> resetContacts;
  // Whether the signed-in user's contact list can be shown: the store lists
  // the user's buddies, or the session has handed its list over. The flip to
  // the tabs waits for it (a while at most); none: it never waits.
  std::function<bool()> contactsListed;
  std::function<bool()> contactsHavePendingWrites;
  std::function<void()> saveStore;
  std::function<void()> disposeStore;
  std::function<void()> eraseStores;  // contact and image caches, the per-user store
  // Every user's received files; run while the preferences, whose records
  // name them, are still there.
  std::function<void()> eraseReceivedFiles;
  // The availability bar's mode (6 while the status message is edited).
  std::function<int()> availabilityBarMode;
  // Makes the availability bar's controller, early in the launch, so that a
  // custom-status URL finds its receiver before any screen with a bar loads.
  std::function<void()> startAvailabilityBar;
  // Screen slots: the sign-in screen and the four tabs (Contacts, Messages,
  // Calls, Settings). Empty slots get placeholders with a title.
  std::function<std::shared_ptr<ui::ViewController>()> loginScreen;
  std::function<std::shared_ptr<ui::ViewController>(int tab)> tabScreen;
  // Tablet: the welcome screen of the detail pane (a placeholder when
  // empty); the popover holding the lists while the split view hides them
  // (null when it shows them again), told to the contact and the
  // conversation lists; the composite bar item's add-contact and
  // new-conversation actions; the chat container back to the welcome page;
  // which popover contents are the add-contact flow and the new-message
  // screen (the top of a navigation controller).
  std::function<std::shared_ptr<ui::ViewController>()> welcomeScreen;
  std::function<void(const std::shared_ptr<ui::PopoverController>&)> setContactsListPopover;
  std::function<void(const std::shared_ptr<ui::PopoverController>&)> setChatsListPopover;
  std::function<void()> beginAddNewContact;
  // New Message; on the tablet its popover points at `from`, the button tapped.
  std::function<void(const std::shared_ptr<ui::BarButtonItem>& from)> addChat;
  std::function<void()> popChatsToWelcome;
  std::function<bool(const ui::ViewController&)> isAddContactFlow;
  std::function<bool(const ui::ViewController&)> isAddChatScreen;
  // Ends the platform's keep-alive registration; records it in tests.
  std::function<void(double timeoutSeconds)> keepAliveHandler;
};

class VLAppDelegate : public base::ApplicationDelegate,
                      public KPUnlockAccountWebViewControllerDelegate,
                      public ui::SplitViewControllerDelegate,
                      public std::enable_shared_from_this<VLAppDelegate> {
 public:
  static constexpr int kNetworkGuardedTagAbove = 101010;
  static constexpr int kPlaceholderTag = 111;
  static constexpr double kSwitchDelay = 0.3;
  static constexpr double kFlipDuration = 1.0;
  // How long the sign-in screen waits for the contact list before the flip
  // to the tabs, and how often it looks.
  static constexpr double kContactsListWait = 10.0;
  static constexpr double kContactsListLook = 0.1;
  static constexpr const char* kTabTitles[4] = {"Contacts", "Messages", "Calls", "Settings"};
  static constexpr const char* kPlaceholderImageName = "main_ui_placeholder.png";
  // The composite bar item's images: settings, add contact, new conversation.
  static constexpr const char* kCompositeItemImages[3] = {"icn-glyph-gear-16.png", "icn-plus-16.png",
                                                          "icn-write-16.png"};
  // The tab bar view's shown origin and what hiding it adds to its superview.
  static constexpr double kTabBarShownY = 411;
  static constexpr double kTabBarHiddenGrowth = 92;

  // Seams wired to the real shared objects and the screens that exist.
  static VLAppDelegateSeams defaultSeams();
  // The screen of a tab that exists (the Contacts tab), or null.
  static std::shared_ptr<ui::ViewController> defaultTabScreen(int tab);
  // Makes the Contacts tab's list (and the details it opens) on the default
  // contact-screen seams completed with the shell's answers (landscape,
  // remote features). The program installs them at start; the first tab
  // screen does too when nothing did.
  static void installContactScreenSeams();
  // The call manager's entry points the contact screens start calls with
  // (messenger id). The program installs them before the contact-screen
  // seams (the call layer links the SDK, which only programs do); unset,
  // the screens offer calls that do nothing.
  struct CallActions {
    std::function<void(const std::string& rawID)> makeVoiceCallFor;
    std::function<void(const std::string& rawID)> makeVideoCallFor;
  };
  static void setCallActions(CallActions actions);
  // The Messages tab's list on the default seams with the shared
  // availability bar and the landscape switch.
  static void installChatsListSeams();
  static std::shared_ptr<VLAppDelegate> create(VLAppDelegateSeams seams);
  ~VLAppDelegate() override;
  const VLAppDelegateSeams& seams() const { return seams_; }

  // ---- life cycle ----
  bool didFinishLaunchingWithOptions(const LaunchOptions& options);
  void applicationWillEnterForeground();
  void applicationDidEnterBackground();
  void applicationWillTerminate();
  void applicationDidReceiveMemoryWarning();
  void didRegisterForRemoteNotificationsWithDeviceToken(const fnd::Data& token);
  void didFailToRegisterForRemoteNotificationsWithError(const fnd::ErrorPtr& error);
  void didReceiveRemoteNotification(const fnd::Dict& payload);
  void didReceiveLocalNotification(const std::optional<fnd::Dict>& userInfo);
  bool handleOpenURL(const std::string& url);
  void openConversationForUser(const std::string& userID) override;
  void saveStateBeforeShutdown() override;

  // ---- folders ----
  std::filesystem::path documentsPath() override;
  std::filesystem::path cachesPath() override;
  std::filesystem::path logsPath() override;

  // Writes "<label> took <s> seconds" (one decimal) to standard error with
  // the seconds since the last call, when a label is given; then notes now.
  // The line written, empty without a label.
  std::string logPerfTime(const std::optional<std::string>& label);

  // ---- network ----
  bool isNetworkAvailable() override;
  void startNetworkMonitoring();
  void stopNetworkMonitoring();
  bool monitoringNetwork() const { return monitoringNetwork_; }
  bool networkConnectionDown() const { return networkConnectionDown_; }
  std::shared_ptr<fnd::Reachability> hostReach();

  // ---- screens ----
  std::shared_ptr<ui::View> createLoginUI();
  std::shared_ptr<ui::View> createMainUI();
  std::shared_ptr<ui::View> createUnlockAccountUI();
  void switchToMainUI() override;
  void switchToLoginUI() override;
  void switchToUnlockAccountUI() override;
  void switchFromUnlockAccountToLoginUIWithResult(bool unblocked);
  void UnlockFinished() override { switchFromUnlockAccountToLoginUIWithResult(true); }
  void UnlockCancelled() override { switchFromUnlockAccountToLoginUIWithResult(false); }
  void connectorIMKorviDisconnected();
  void availabilityBarUpdate();
  void resetAllDataAndSettings() override;

  // ---- turning the phone ----
  // The controller of the screen shown on the phone: the tabs, the sign-in,
  // the unlock page or the call screen that took the main view's place;
  // null for another view and on the tablet, whose screens are refitted
  // instead.
  std::shared_ptr<ui::ViewController> shownViewController() const;
  // The phone turned: where the shown screen allows the device's
  // orientation, the interface turns to it (the status bar, and with it the
  // window, follows); where the shown screen allows neither that nor the
  // interface's present orientation, the interface comes upright. False
  // when refused, unchanged, flat or on the tablet.
  bool turnWithDevice();

  // ---- orientation fitting ----
  // The status bar follows the device (portrait on the phone); on the tablet
  // the view is turned to fill the screen in the device's orientation.
  void transformViewToPortrait(ui::View& view);
  void transformViewToLandscape(ui::View& view);

  // ---- tablet ----
  void setCurrentVisiblePopover(const std::shared_ptr<ui::PopoverController>& popover) override;
  void showSettingsPopoverForItem(const std::shared_ptr<ui::BarButtonItem>& item) override;
  std::shared_ptr<ui::BarButtonItem> createCompositeRightBarButtonItemForNavigationItem(
      ui::NavigationItem& item) override;
  void showMediaCallViewController(const std::shared_ptr<ui::ViewController>& screen) override;
  void dismissMediaCallViewController(const std::shared_ptr<ui::ViewController>& screen) override;
  void willHideViewController(ui::SplitViewController& svc, ui::ViewController& master,
                              const std::shared_ptr<ui::BarButtonItem>& item,
                              const std::shared_ptr<ui::PopoverController>& popover) override;
  void willShowViewController(ui::SplitViewController& svc, ui::ViewController& master,
                              const std::shared_ptr<ui::BarButtonItem>& item) override;

  // ---- phone call screen ----
  void replaceMainViewWith(const std::shared_ptr<ui::View>& view,
                           const std::shared_ptr<ui::ViewController>& owner = nullptr) override;
  void restoreMainViewAfter(const std::shared_ptr<ui::View>& view) override;

  // ---- the window's second subview ----
  std::shared_ptr<ui::View> tabBarView() const;
  void showTabBar();
  void hideTabBar();

  int selectedTabIndex() const override;
  void selectTabIndex(int index) override;

  std::shared_ptr<ui::Window> window() const override { return window_; }
  std::shared_ptr<ui::View> mainView() const override { return mainView_; }
  std::shared_ptr<ui::TabBarController> tabBarController() const override { return tabBarController_; }
  std::shared_ptr<ui::SplitViewController> splitViewController() const override { return splitViewController_; }
  const std::shared_ptr<ui::ViewController>& loginViewController() const { return loginViewController_; }
  const std::shared_ptr<KPUnlockAccountWebViewController>& unlockAccountViewController() const {
    return unlockAccountViewController_;
  }
  std::shared_ptr<ui::PopoverController> currentVisiblePopoverController() const override { return currentPopover_; }
  std::shared_ptr<ui::PopoverController> settingsPopoverController() const override { return settingsPopover_; }
  const std::shared_ptr<ui::PopoverController>& contactsPopoverController() const { return contactsPopover_; }
  // Tablet: the lists' popover shown from a bar item (the container's
  // "Contacts" item in portrait), handed to both lists.
  void showContactsPopoverFromItem(const std::shared_ptr<ui::BarButtonItem>& item);
  // The chats container's and the welcome page's seams, reaching the shared
  // availability bar and this delegate's popovers.
  static void installTabletScreenSeams();

  std::shared_ptr<ui::PopoverController> addContactPopoverController() const override { return addContactPopover_; }
  void clearAddContactPopover() override {
    currentPopover_.reset();
    addContactPopover_.reset();
  }
  const std::shared_ptr<ui::PopoverController>& newConversationPopoverController() const {
    return newConversationPopover_;
  }
  // The view now shown: the window's first subview.
  std::shared_ptr<ui::View> shownView() const;

  // VLApplication's touch filter and activity report.
  bool shouldDeliverEvent(ui::Event& event);
  void eventDelivered(const ui::Event& event);

  explicit VLAppDelegate(VLAppDelegateSeams seams);

 private:
  void connectorIMKorviConnected();
  void flipTo(const std::shared_ptr<ui::View>& view, bool fromLeft, std::function<void()> completion);
  void afterDelay(double seconds, std::function<void()> work);
  // The flip to the tabs of switch `number`, once the contact list can be
  // shown or `waited` has reached kContactsListWait.
  void flipToMainUIWhenContactsListed(int number, double waited);
  std::shared_ptr<ui::ViewController> slotOrPlaceholder(std::shared_ptr<ui::ViewController> screen,
                                                        const std::string& title) const;
  void dismissPopovers(bool animated);
  void detailPaneAppears(bool will, bool did);
  std::shared_ptr<ui::PopoverController> makePopover(std::shared_ptr<ui::ViewController> content) const;
  void fitForTablet(ui::View& view);
  void fit(ui::View& view, const ui::Transform& transform);

  VLAppDelegateSeams seams_;
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<ui::View> mainView_;
  std::shared_ptr<ui::TabBarController> tabBarController_;
  std::shared_ptr<ui::SplitViewController> splitViewController_;
  std::shared_ptr<ui::ViewController> loginViewController_;
  // The phone's call screen while its view has the main view's place.
  std::weak_ptr<ui::ViewController> replacingController_;
  bool hideMainUI_ = false;
  // Counts the switches between sign-in and the main interface: a switch's
  // delayed steps do nothing once a later one has begun.
  int screenSwitches_ = 0;
  std::shared_ptr<ui::PopoverController> settingsPopover_;
  std::shared_ptr<ui::PopoverController> addContactPopover_;
  std::shared_ptr<ui::PopoverController> newConversationPopover_;
  std::shared_ptr<ui::PopoverController> contactsPopover_;
  std::shared_ptr<ui::PopoverController> currentPopover_;
  std::shared_ptr<fnd::Reachability> hostReach_;
  bool networkConnectionDown_ = false;
  bool monitoringNetwork_ = false;
  std::optional<double> logPerfTime_;  // seconds, fnd::Clock
  std::shared_ptr<KPUnlockAccountWebViewController> unlockAccountViewController_;
  std::vector<const ui::Touch*> droppedTouches_;
  std::vector<fnd::ObserverHandle> observers_;
  fnd::ObserverHandle reachabilityObserver_;
};

// VLApplication: the application object's additions. install() routes the
// platform's events through the delegate's filter and activity report and
// reports uncaught exceptions ("Uncaught"/"Crash") to the analytics reporter.
class VLApplication {
 public:
  static void install(const std::shared_ptr<VLAppDelegate>& delegate);
  static void uninstall();
  static bool allowChatLandscape();
  static void setAllowChatLandscape(bool allow);
  // What the uncaught-exception handler does before the process ends.
  static void reportUncaughtException();
};

}  // namespace shell
