// VLAppDelegate, the life cycle: launch, foreground, background, termination,
// notifications, URLs, network monitoring; and VLApplication.
#include <cstdio>
#include <exception>
#include <iostream>

#include "base/app_preferences.h"
#include "base/file_migrator.h"
#include "base/session_logger.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "fnd/bundle.h"
#include "fnd/clock.h"
#include "fnd/paths.h"
#include "fnd/run_loop.h"
#include "fnd/user_defaults.h"
#include "shell/analytics.h"
#include "shell/app_delegate.h"
#include "shell/features_manager.h"
#include "shell/kill_switch.h"
#include "shell/remote_hosts.h"
#include "shell/url_handler.h"
#include "ui/alert_view.h"
#include "ui/application.h"
#include "ui/device.h"

namespace shell {

namespace {

constexpr const char* kConnected = "connectorIMKorviConnectedSuccessfully";
constexpr const char* kDisconnected = "connectorIMKorviDisconnected";
constexpr const char* kAvailabilityBarModeChanged = "VLAvailabilityBarModeChanged";

void sessionLog(const char* where, const std::string& message) {
  if (auto logger = base::KMSessionLogger::sharedLogger()) logger->logWithLevelWhere(3, where, message);
}

// Calls a seam that may be unset. An unset seam without a result does nothing; any other yields a
// value-initialised result, so an unset hasActiveCall reads as false and an unset userName as an
// empty string.
template <class F, class... Args>
auto call(const F& f, Args&&... args) {
  using R = decltype(f(std::forward<Args>(args)...));
  if constexpr (std::is_void_v<R>) {
    if (f) f(std::forward<Args>(args)...);
  } else {
    return f ? f(std::forward<Args>(args)...) : R{};
  }
}

// Nothing when the key is missing or its value is not text, so callers need not tell the two
// apart.
std::optional<std::string> textEntry(const fnd::Dict& dict, const char* key) {
  const fnd::Value* value = dict.find(key);
  if (!value) return std::nullopt;
  const std::string* text = value->asString();
  if (!text) return std::nullopt;
  return *text;
}

std::string describe(const LaunchOptions& options) {
  std::string text = "{";
  if (options.url) text += " url = " + *options.url + ";";
  if (options.remoteNotification) text += " remoteNotification;";
  if (options.localNotification) text += " localNotification;";
  return text + " }";
}

// One flag for the whole process, off at the start. createLoginUI turns it off again whenever the
// sign-in screen is prepared.
bool& allowChatLandscapeFlag() {
  static bool flag = false;
  return flag;
}

}  // namespace

// Reads name and value pairs. The loop stops one short of the end, so a last name without a value
// is ignored. An unknown word advances by one place, a known name by two, so its value is never
// read as a name: in {"app", "--url", "x"} index 0 is passed over and index 1 takes "x". A
// repeated name keeps its last value.
LaunchOptions launchOptionsFromArguments(const std::vector<std::string>& arguments) {
  LaunchOptions options;
  for (size_t i = 0; i + 1 < arguments.size(); ++i) {
    const std::string& name = arguments[i];
    const std::string& value = arguments[i + 1];
    if (name == "--url") {
      options.url = value;
    } else if (name == "--push-u") {
      fnd::Dict payload;
      payload.set("u", fnd::Value(value));
      options.remoteNotification = payload;
    } else if (name == "--local-notification") {
      fnd::Dict info;
      // The value becomes a key, because launch tests for the presence of "IncomingCall" or
      // "ResumeCall" and does not read what is stored under it.
      info.set(value, fnd::Value(true));
      options.localNotification = info;
    } else {
      continue;
    }
    ++i;
  }
  return options;
}

std::shared_ptr<VLAppDelegate> VLAppDelegate::create(VLAppDelegateSeams seams) {
  return std::make_shared<VLAppDelegate>(std::move(seams));
}

// The observers hold a bare this, so their handles are kept in observers_ and must go before the
// object does.
VLAppDelegate::VLAppDelegate(VLAppDelegateSeams seams) : seams_(std::move(seams)) {
  fnd::NotificationCenter& center = fnd::NotificationCenter::defaultCenter();
  auto observe = [this, &center](const char* name, void (VLAppDelegate::*method)()) {
    observers_.emplace_back(center, center.addObserver(name, nullptr, [this, method](const fnd::Notification&) {
      (this->*method)();
    }));
  };
  observe(kConnected, &VLAppDelegate::connectorIMKorviConnected);
  observe(kDisconnected, &VLAppDelegate::connectorIMKorviDisconnected);
  observe(kAvailabilityBarModeChanged, &VLAppDelegate::availabilityBarUpdate);
}

VLAppDelegate::~VLAppDelegate() {
  // Observers are removed first, so that no notification reaches a delegate that is partly torn
  // down. The unlock page may be held elsewhere too, hence its delegate is cleared rather than
  // left pointing here.
  observers_.clear();
  reachabilityObserver_.reset();
  if (hostReach_) hostReach_->stop();
  if (unlockAccountViewController_) unlockAccountViewController_->setDelegate(nullptr);
  call(seams_.disposeCallManager);
}

bool VLAppDelegate::didFinishLaunchingWithOptions(const LaunchOptions& options) {
  // The signed-in user names the per-user preferences and stores.
  messaging::VLCredentialManagerKorvi::installUserNameSource();
  Analytics::shared().setAppVersion([] {
    const fnd::Value v = fnd::Bundle::info("CFBundleShortVersionString");
    const std::string* text = v.asString();
    return text ? *text : std::string();
  }());
  // A terminate handler must not return, so it aborts after the report. The report is written to
  // the log file within the call and therefore comes before the abort.
  std::set_terminate([] {
    VLApplication::reportUncaughtException();
    std::abort();
  });
  KillSwitch::StartAnalytics();
  base::KPFileMigrator::migrateLogFilesIfNeeded();
  sessionLog("-[VLAppDelegate application:didFinishLaunchingWithOptions:]", "launched with options " + describe(options));
  // The stand-in device always reports its orientation; the audio session is the call layer's.
  call(seams_.startAudioSession);

  // A launch for a call returns before network monitoring, the window and the end-of-life check.
  // The resume work goes through the run loop and captures a copy of the seam, not this, so it
  // does not depend on the delegate still being there.
  if (options.localNotification) {
    if (options.localNotification->find("IncomingCall")) {
      auto resume = seams_.continueIncomingCall;
      fnd::RunLoop::current().perform([resume] { call(resume); });
      return true;
    }
    if (options.localNotification->find("ResumeCall")) return true;
  }
  if (call(seams_.hasActiveCall)) return true;

  startNetworkMonitoring();
  call(seams_.startAvailabilityBar);
  window_ = ui::Window::create();
  std::shared_ptr<ui::View> shown;
  if (call(seams_.haveCredentials)) {
    const std::string user = call(seams_.userName);
    call(seams_.loadConnectors);
    call(seams_.setMe, user);
    shown = createMainUI();
    call(seams_.startLoading);
    // The saved conversations' unread count is on the tabs at once, as it is
    // after a sign-in, not only with the next change of the list.
    call(seams_.updateUnreadMessageCount);
    std::optional<std::string> pushUser;
    if (options.remoteNotification) pushUser = textEntry(*options.remoteNotification, "u");
    if (pushUser) openConversationForUser(*pushUser);
    // One destination is opened: the push sender wins over the URL, and the URL over the stored
    // state. The stored state is cleared after a push or a plain launch, so it is used once at
    // most; a launch by URL leaves it stored.
    if (options.url && !pushUser) {
      handleOpenURL(*options.url);
    } else {
      auto preferences = base::VLAppPreferences::sharedPreferences();
      if (!pushUser) {
        if (auto stored = preferences->applicationStateURI(); stored && !stored->empty()) {
          ui::Application::shared().openURL(*stored);
        }
      }
      preferences->setApplicationStateURI(std::nullopt);
    }
  } else {
    shown = createLoginUI();
  }
  window_->addSubview(shown);
  window_->makeKeyAndVisible();
  // On the sign-in path mainView_ is still null and differs from the view shown, so the detail
  // pane hears nothing until switchToMainUI.
  if (shown == mainView_) detailPaneAppears(true, true);
  // Runs after the window is visible, since the check may block on a fetch and may show an alert.
  KillSwitch::CheckForEOL();
  return true;
}

void VLAppDelegate::applicationWillEnterForeground() {
  sessionLog("-[VLAppDelegate applicationWillEnterForeground:]", "enter");
  // Entering the background stopped the monitoring. If it is still running, this call does
  // nothing.
  startNetworkMonitoring();
  KillSwitch::CheckForEOL();
}

void VLAppDelegate::applicationDidEnterBackground() {
  sessionLog("-[VLAppDelegate applicationDidEnterBackground:]", "enter");
  saveStateBeforeShutdown();
  stopNetworkMonitoring();
  call(seams_.keepAliveHandler, 600.0);
}

void VLAppDelegate::applicationWillTerminate() {
  sessionLog("-[VLAppDelegate applicationWillTerminate:]", "enter");
  saveStateBeforeShutdown();
}

void VLAppDelegate::applicationDidReceiveMemoryWarning() { call(seams_.clearEmoticonCache); }

void VLAppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(const fnd::Data& token) {
  call(seams_.didRegisterForRemoteNotificationsWithDeviceToken, token);
}

void VLAppDelegate::didFailToRegisterForRemoteNotificationsWithError(const fnd::ErrorPtr& error) {
  call(seams_.didFailToRegisterForRemoteNotificationsWithError, error);
}

std::filesystem::path VLAppDelegate::documentsPath() { return fnd::Paths::documents(); }

std::filesystem::path VLAppDelegate::cachesPath() { return fnd::Paths::caches(); }

std::filesystem::path VLAppDelegate::logsPath() { return fnd::Paths::logs(); }

// Measures the time since the previous call, whatever label that one had. Without a label it just
// sets the starting mark and returns an empty line. The first call has no mark and reports 0.0;
// 2.34 seconds after a mark, "load" gives "load took 2.3 seconds".
std::string VLAppDelegate::logPerfTime(const std::optional<std::string>& label) {
  const double now = fnd::Clock::secondsSince2001();
  std::string line;
  if (label) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%1.1f", logPerfTime_ ? now - *logPerfTime_ : 0.0);
    line = *label + " took " + seconds + " seconds";
    std::cerr << line << std::endl;
  }
  logPerfTime_ = now;
  return line;
}

void VLAppDelegate::saveStateBeforeShutdown() {
  // The preferences belong to the signed-in user, so without a user name there is nowhere to save
  // them and the store is left alone too.
  if (call(seams_.userName).empty()) return;
  auto preferences = base::VLAppPreferences::sharedPreferences();
  preferences->setSelectedTab(tabBarController_ ? tabBarController_->selectedIndex() : 0);
  preferences->setLastRunDate(fnd::Date{fnd::Clock::secondsSince2001()});
  if (call(seams_.backendConnected)) {
    call(seams_.saveSessionState);
    call(seams_.saveUnreadMessageCounts);
    // True means that no contact changes are waiting to be written. While disconnected the earlier
    // status stays as it was.
    preferences->setContactSyncStatus(!call(seams_.contactsHavePendingWrites));
  }
  // Comes after the setters so that their values are part of what is written out.
  fnd::UserDefaults::standard().synchronize();
  call(seams_.saveStore);
}

void VLAppDelegate::didReceiveRemoteNotification(const fnd::Dict& payload) {
  // While the application is inactive, the push is taken as the person answering it and opens the
  // sender's chat. Even without a "u" entry it is not passed on to the seam; in the other states
  // the seam gets the whole payload.
  if (ui::Application::shared().state() == ui::ApplicationState::Inactive) {
    std::optional<std::string> user = textEntry(payload, "u");
    sessionLog("-[VLAppDelegate application:didReceiveRemoteNotification:]",
               "reply to push from " + user.value_or("(null)"));
    if (user) openConversationForUser(*user);
    return;
  }
  call(seams_.didReceiveRemoteNotification, payload);
}

void VLAppDelegate::didReceiveLocalNotification(const std::optional<fnd::Dict>& userInfo) {
  if (!userInfo || !userInfo->find("IncomingCall")) return;
  auto resume = seams_.continueIncomingCall;
  fnd::RunLoop::current().perform([resume] { call(resume); });
}

bool VLAppDelegate::handleOpenURL(const std::string& url) { return VLKMSGURLHandler::sharedHandler().handleURL(url); }

// For "anna" this handles "xx-kmsgr:sendim?anna". Going through the URL handler gives pushes the
// same keeping and rerunning around a login as URLs from outside.
void VLAppDelegate::openConversationForUser(const std::string& userID) { handleOpenURL("xx-kmsgr:sendim?" + userID); }

void VLAppDelegate::connectorIMKorviConnected() {
  // A shake is either the buzz or the platform's shake-to-edit, so turning one on turns the other
  // off. It is read again at each connection, as the preferences are per user.
  ui::Application::shared().setApplicationSupportsShakeToEdit(
      !base::VLAppPreferences::sharedPreferences()->shakeToBuzz());
  VLFeaturesManager::sharedManager()->updateFeatures();
}

// Created at first use and then kept, because the observer in startNetworkMonitoring listens to
// this very object as the sender.
std::shared_ptr<fnd::Reachability> VLAppDelegate::hostReach() {
  if (!hostReach_) hostReach_ = fnd::Reachability::withHostName(hosts::resolved(hosts::kMobilePortalHost));
  return hostReach_;
}

void VLAppDelegate::startNetworkMonitoring() {
  // Launch and foreground both call this; the flag keeps a second call from registering again.
  if (monitoringNetwork_) return;
  monitoringNetwork_ = true;
  auto reach = hostReach();
  fnd::NotificationCenter& center = fnd::NotificationCenter::defaultCenter();
  reachabilityObserver_ = fnd::ObserverHandle(
      center, center.addObserver(fnd::kReachabilityChangedNotification, reach.get(), [this](const fnd::Notification&) {
        networkConnectionDown_ = hostReach()->currentStatus() == fnd::Reachability::NotReachable;
      }));
  // Started after the observer is in place, so that the first change is not missed.
  reach->start();
}

void VLAppDelegate::stopNetworkMonitoring() {
  if (!monitoringNetwork_) return;
  monitoringNetwork_ = false;
  hostReach()->stop();
  reachabilityObserver_.reset();
}

// Not a plain query: while the network is down, each call logs an event and shows the alert.
// Callers should ask once per action of the person.
bool VLAppDelegate::isNetworkAvailable() {
  if (!networkConnectionDown_) return true;
  Analytics::shared().logEvent("network_down");
  ui::AlertView::create("No Internet Connection",
                        "Your device currently can't connect to the internet. This may be due to your location, cell "
                        "signal, or you may be in airplane mode.",
                        {}, std::string("Continue"))
      ->show();
  return false;
}

// Decides whether an event goes on to its view. A touch on a view whose tag is above
// kNetworkGuardedTagAbove is held back while the network is down; other kinds of event pass. The
// first touch stands for the whole event.
bool VLAppDelegate::shouldDeliverEvent(ui::Event& event) {
  if (event.type != ui::Event::Type::Touches || event.touches.empty()) return true;
  const ui::Touch* touch = event.touches.front();
  auto dropped = std::find(droppedTouches_.begin(), droppedTouches_.end(), touch);
  if (dropped != droppedTouches_.end()) {
    // The rest of a touch whose start was dropped goes too, without a second alert.
    if (touch->phase == ui::TouchPhase::Ended || touch->phase == ui::TouchPhase::Cancelled) droppedTouches_.erase(dropped);
    return false;
  }
  std::shared_ptr<ui::View> view = touch->view.lock();
  // A touch that has just begun may have no view yet, so the view it would land on is looked up in
  // the window.
  if (!view && touch->phase == ui::TouchPhase::Began) {
    if (auto w = event.window.lock()) view = w->hitTest(touch->locationInWindow, &event);
  }
  if (view && view->tag() > kNetworkGuardedTagAbove && !isNetworkAvailable()) {
    // Remembered just while more phases are to come. Touches are compared by address, so an entry
    // left behind after the end could swallow a later touch at the same address.
    if (touch->phase != ui::TouchPhase::Ended && touch->phase != ui::TouchPhase::Cancelled) droppedTouches_.push_back(touch);
    return false;
  }
  return true;
}

void VLAppDelegate::eventDelivered(const ui::Event& event) {
  if (event.type == ui::Event::Type::Motion) {
    call(seams_.userActivity);
    return;
  }
  if (event.touches.empty()) return;
  auto view = event.touches.front()->view.lock();
  // A view tagged exactly kNetworkGuardedTagAbove does not count as user activity, though
  // shouldDeliverEvent lets its touches through. A touch without a view does count.
  if (!view || view->tag() != kNetworkGuardedTagAbove) call(seams_.userActivity);
}

void VLApplication::install(const std::shared_ptr<VLAppDelegate>& delegate) {
  // The hooks hold the delegate weakly, so they do not keep it alive. Once it is gone, events pass
  // unfiltered and URLs are refused.
  std::weak_ptr<VLAppDelegate> weak = delegate;
  ui::Application::shared().setEventFilter([weak](ui::Event& event) {
    auto d = weak.lock();
    return !d || d->shouldDeliverEvent(event);
  });
  ui::Application::shared().setEventDeliveredHook([weak](const ui::Event& event) {
    if (auto d = weak.lock()) d->eventDelivered(event);
  });
  // The platform hands URLs of the application's own scheme (the one its
  // stored state uses) to the delegate.
  ui::Application::shared().setOwnURLScheme("xx-kmsgr", [weak](const std::string& url) {
    auto d = weak.lock();
    return d && d->handleOpenURL(url);
  });
  base::setApplicationDelegate(delegate);
}

void VLApplication::uninstall() {
  ui::Application::shared().setEventFilter(nullptr);
  ui::Application::shared().setEventDeliveredHook(nullptr);
  base::setApplicationDelegate(nullptr);
}

// Both the flag, set by the screens, and the user's preference must allow it.
bool VLApplication::allowChatLandscape() {
  return allowChatLandscapeFlag() && base::VLAppPreferences::sharedPreferences()->allowHorizontalKeyboard();
}

void VLApplication::setAllowChatLandscape(bool allow) { allowChatLandscapeFlag() = allow; }

void VLApplication::reportUncaughtException() { Analytics::shared().logError("Uncaught", "Crash"); }

}  // namespace shell
