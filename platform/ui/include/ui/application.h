// The application object: windows and the key window, the event hook that
// sees every event before dispatch, the status bar, the interface
// orientation, and the active state with its notifications. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/device.h"
#include "ui/event.h"
#include "ui/geometry.h"

namespace ui {

class Window;
struct LocalNotification;

enum class StatusBarStyle { Default, BlackTranslucent, BlackOpaque };
enum class ApplicationState { Active, Inactive, Background };

// Posted through the default notification centre with the application as sender.
inline constexpr const char* kApplicationWillResignActiveNotification = "ApplicationWillResignActiveNotification";
inline constexpr const char* kApplicationDidEnterBackgroundNotification = "ApplicationDidEnterBackgroundNotification";
inline constexpr const char* kApplicationWillEnterForegroundNotification = "ApplicationWillEnterForegroundNotification";
inline constexpr const char* kApplicationDidBecomeActiveNotification = "ApplicationDidBecomeActiveNotification";
inline constexpr const char* kApplicationDidReceiveMemoryWarningNotification =
    "ApplicationDidReceiveMemoryWarningNotification";
inline constexpr const char* kApplicationWillTerminateNotification = "ApplicationWillTerminateNotification";
inline constexpr const char* kStatusBarOrientationDidChangeNotification = "StatusBarOrientationDidChangeNotification";

class Application {
 public:
  static Application& shared();

  // Runs before every event is dispatched to its window (the platform's
  // sendEvent override point); one hook, replaced by the next call.
  using EventHook = std::function<void(const Event&)>;
  void setEventHook(EventHook hook) { hook_ = std::move(hook); }
  // Decides, after the hook, whether an event is delivered at all (false
  // drops it), and hears of each event after its delivery. One each,
  // replaced by the next call; none delivers everything.
  using EventFilter = std::function<bool(Event&)>;
  void setEventFilter(EventFilter filter) { filter_ = std::move(filter); }
  void setEventDeliveredHook(EventHook hook) { delivered_ = std::move(hook); }
  // The hook, then the event's window.
  void sendEvent(Event& event);

  std::shared_ptr<Window> keyWindow() const { return keyWindow_.lock(); }
  void setKeyWindow(const std::shared_ptr<Window>& w) { keyWindow_ = w; }
  void registerWindow(const std::shared_ptr<Window>& w);
  // Live windows, oldest first.
  std::vector<std::shared_ptr<Window>> windows() const;

  bool isStatusBarHidden() const { return statusBarHidden_; }
  void setStatusBarHidden(bool hidden, bool animated = false);
  StatusBarStyle statusBarStyle() const { return statusBarStyle_; }
  void setStatusBarStyle(StatusBarStyle s) { statusBarStyle_ = s; }
  InterfaceOrientation statusBarOrientation() const { return orientation_; }
  // Posts kStatusBarOrientationDidChangeNotification when it changes.
  void setStatusBarOrientation(InterfaceOrientation o);
  // In portrait screen coordinates: a 20-point band along the edge that is
  // on top in the current orientation; empty while hidden.
  Rect statusBarFrame() const;
  // The screen less the status bar, in portrait screen coordinates.
  Rect applicationFrame() const;

  ApplicationState state() const { return state_; }
  // Moves to a state, posting in order: will-resign-active (leaving Active),
  // did-enter-background (reaching Background), will-enter-foreground
  // (leaving Background), did-become-active (reaching Active).
  void setState(ApplicationState s);
  // The system is short of memory: posts the memory-warning notification.
  void receiveMemoryWarning();
  // The process is about to end: posts the will-terminate notification once.
  void terminate();

  // URLs. "tel:", "mailto:", "http(s):" and anything else are recorded (the
  // system would open them elsewhere); the application's own scheme goes
  // to its handler when one is installed. False for an empty URL, a URL
  // without a scheme, "tel:" without telephony, or a refusing handler.
  using URLHandler = std::function<bool(const std::string& url)>;
  bool openURL(const std::string& url);
  bool canOpenURL(const std::string& url) const;
  void setOwnURLScheme(std::string scheme, URLHandler handler);
  // URLs handed to the system, oldest first.
  const std::vector<std::string>& openedURLs() const { return openedURLs_; }

  // Local notifications go to the service (LocalNotifications::current()).
  void presentLocalNotificationNow(const LocalNotification& n);
  void cancelAllLocalNotifications();

  int applicationIconBadgeNumber() const { return badge_; }
  void setApplicationIconBadgeNumber(int n) { badge_ = n < 0 ? 0 : n; }
  bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
  void setIdleTimerDisabled(bool d) { idleTimerDisabled_ = d; }
  bool isNetworkActivityIndicatorVisible() const { return networkActivity_; }
  void setNetworkActivityIndicatorVisible(bool v) { networkActivity_ = v; }
  bool applicationSupportsShakeToEdit() const { return shakeToEdit_; }
  void setApplicationSupportsShakeToEdit(bool s) { shakeToEdit_ = s; }

  // Back to the start-up defaults: no hook, no windows, status bar shown,
  // portrait, active, the phone profile, the keyboard hidden, no alerts,
  // sheets, popovers or menu, no URLs or badge, the stand-in services. For tests.
  void resetForTesting();

 private:
  Application() = default;
  EventHook hook_;
  EventFilter filter_;
  EventHook delivered_;
  std::weak_ptr<Window> keyWindow_;
  std::vector<std::weak_ptr<Window>> windows_;
  bool statusBarHidden_ = false;
  StatusBarStyle statusBarStyle_ = StatusBarStyle::Default;
  InterfaceOrientation orientation_ = InterfaceOrientation::Portrait;
  ApplicationState state_ = ApplicationState::Active;
  bool terminated_ = false;
  std::vector<std::string> openedURLs_;
  std::string ownScheme_;
  URLHandler ownHandler_;
  int badge_ = 0;
  bool idleTimerDisabled_ = false;
  bool networkActivity_ = false;
  bool shakeToEdit_ = true;
};

}  // namespace ui
