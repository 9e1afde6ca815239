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

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/application_delegate.h"
#include "fnd/notification.h"
#include "fnd/reachability.h"
#include "fnd/value.h"
#include "shell/unlock_page.h"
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
  // Calls (a null seam until the call layer exists).
  std::function<bool()> hasActiveCall;
  std::function<void()> continueIncomingCall;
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
  std::function<void()> userActivity;
  // Chats, contacts and the per-user store.
  std::function<void()> resetChats;
  std::function<void()> clearUnreadCount;
  std::function<void()> updateUnreadMessageCount;
  std::function<void()> saveUnreadMessageCounts;
  std::function<void()> resetContacts;
  std::function<bool()> contactsHavePendingWrites;
  std::function<void()> saveStore;
  std::function<void()> disposeStore;
  std::function<void()> eraseStores;  // contact and image caches, the per-user store
  // The availability bar's mode (6 while the status message is edited).
  std::function<int()> availabilityBarMode;
  // Screen slots: the sign-in screen and the four tabs (Contacts, Messages,
  // Calls, Settings). Empty slots get placeholders with a title.
  std::function<std::shared_ptr<ui::ViewController>()> loginScreen;
  std::function<std::shared_ptr<ui::ViewController>(int tab)> tabScreen;
  // Ends the platform's keep-alive registration; records it in tests.
  std::function<void(double timeoutSeconds)> keepAliveHandler;
};

class VLAppDelegate : public base::ApplicationDelegate,
                      public KPUnlockAccountWebViewControllerDelegate,
                      public std::enable_shared_from_this<VLAppDelegate> {
 public:
  static constexpr int kNetworkGuardedTagAbove = 101010;
  static constexpr int kPlaceholderTag = 111;
  static constexpr double kSwitchDelay = 0.3;
  static constexpr double kFlipDuration = 1.0;
  static constexpr const char* kTabTitles[4] = {"Contacts", "Messages", "Calls", "Settings"};

  // Seams wired to the real shared objects and the screens that exist.
  static VLAppDelegateSeams defaultSeams();
  // The screen of a tab that exists (the Contacts tab), or null.
  static std::shared_ptr<ui::ViewController> defaultTabScreen(int tab);
  static std::shared_ptr<VLAppDelegate> create(VLAppDelegateSeams seams);
  ~VLAppDelegate() override;

  // ---- life cycle ----
  bool didFinishLaunchingWithOptions(const LaunchOptions& options);
  void applicationWillEnterForeground();
  void applicationDidEnterBackground();
  void applicationWillTerminate();
  void applicationDidReceiveMemoryWarning();
  void didReceiveRemoteNotification(const fnd::Dict& payload);
  void didReceiveLocalNotification(const std::optional<fnd::Dict>& userInfo);
  bool handleOpenURL(const std::string& url);
  void openConversationForUser(const std::string& userID);
  void saveStateBeforeShutdown();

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
  void switchToMainUI();
  void switchToLoginUI();
  void switchToUnlockAccountUI();
  void switchFromUnlockAccountToLoginUIWithResult(bool unblocked);
  void UnlockFinished() override { switchFromUnlockAccountToLoginUIWithResult(true); }
  void UnlockCancelled() override { switchFromUnlockAccountToLoginUIWithResult(false); }
  void connectorIMKorviDisconnected();
  void availabilityBarUpdate();
  void resetAllDataAndSettings();

  // ---- tablet popovers ----
  void setCurrentVisiblePopover(const std::shared_ptr<ui::PopoverController>& popover) override;
  void showSettingsPopoverForItem(const std::shared_ptr<ui::BarButtonItem>& item);

  int selectedTabIndex() const override;
  void selectTabIndex(int index) override;

  const std::shared_ptr<ui::Window>& window() const { return window_; }
  const std::shared_ptr<ui::View>& mainView() const { return mainView_; }
  const std::shared_ptr<ui::TabBarController>& tabBarController() const { return tabBarController_; }
  const std::shared_ptr<ui::SplitViewController>& splitViewController() const { return splitViewController_; }
  const std::shared_ptr<ui::ViewController>& loginViewController() const { return loginViewController_; }
  const std::shared_ptr<KPUnlockAccountWebViewController>& unlockAccountViewController() const {
    return unlockAccountViewController_;
  }
  const std::shared_ptr<ui::PopoverController>& currentVisiblePopoverController() const { return currentPopover_; }
  const std::shared_ptr<ui::PopoverController>& settingsPopoverController() const { return settingsPopover_; }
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
  std::shared_ptr<ui::ViewController> slotOrPlaceholder(std::shared_ptr<ui::ViewController> screen,
                                                        const std::string& title) const;
  void dismissPopovers(bool animated);

  VLAppDelegateSeams seams_;
  std::shared_ptr<ui::Window> window_;
  std::shared_ptr<ui::View> mainView_;
  std::shared_ptr<ui::TabBarController> tabBarController_;
  std::shared_ptr<ui::SplitViewController> splitViewController_;
  std::shared_ptr<ui::ViewController> loginViewController_;
  bool hideMainUI_ = false;
  std::shared_ptr<ui::PopoverController> settingsPopover_;
  std::shared_ptr<ui::PopoverController> contactsPopover_;
  std::shared_ptr<ui::PopoverController> currentPopover_;
  std::shared_ptr<fnd::Reachability> hostReach_;
  bool networkConnectionDown_ = false;
  bool monitoringNetwork_ = false;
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
