// The application object: event hook, windows, status bar, orientation and
// active state.
#include "ui/application.h"

#include <algorithm>
#include <cctype>

#include "fnd/notification.h"
#include "ui/action_sheet.h"
#include "ui/alert_view.h"
#include "ui/animation.h"
#include "ui/keyboard.h"
#include "ui/menu_controller.h"
#include "ui/popover_controller.h"
#include "ui/services.h"
#include "ui/window.h"

namespace ui {

namespace {
// Routes events to windows and holds the application-wide state: status bar, orientation, active
// state, URL handling and test hooks. State setters store the new value first and then post a
// notification, so observers that query the application read the new value. The frame methods
// derive their rectangles from the screen's bounds and the current orientation on each call.
// Windows are held weakly, so registering one does not keep it alive.
constexpr double kStatusBarHeight = 20;
}

Application& Application::shared() {
  static Application app;
  return app;
}

// The hook sees each event, even one the filter then rejects. A rejected event reaches neither the
// window nor delivered_; an event whose window is gone skips only the window step.
void Application::sendEvent(Event& event) {
  if (hook_) hook_(event);
  if (filter_ && !filter_(event)) return;
  if (auto w = event.window.lock()) w->sendEvent(event);
  if (delivered_) delivered_(event);
}

void Application::registerWindow(const std::shared_ptr<Window>& w) {
  // Entries of destroyed windows are cleared out here; windows() merely skips them.
  std::erase_if(windows_, [](auto& x) { return x.expired(); });
  windows_.push_back(w);
}

std::vector<std::shared_ptr<Window>> Application::windows() const {
  std::vector<std::shared_ptr<Window>> out;
  for (auto& w : windows_)
    if (auto s = w.lock()) out.push_back(s);
  return out;
}

void Application::setStatusBarHidden(bool hidden, bool) { statusBarHidden_ = hidden; }

void Application::setStatusBarOrientation(InterfaceOrientation o) {
  if (o == orientation_) return;
  orientation_ = o;
  fnd::NotificationCenter::defaultCenter().post(kStatusBarOrientationDidChangeNotification, this);
}

// The frame is in screen coordinates, which do not turn with the interface. On a 320 by 480
// screen, LandscapeLeft gives (300, 0, 20, 480): a vertical strip along the right edge.
Rect Application::statusBarFrame() const {
  if (statusBarHidden_) return Rect();
  Size s = Screen::main().bounds().size;
  switch (orientation_) {
    case InterfaceOrientation::Portrait: return Rect(0, 0, s.width, kStatusBarHeight);
    case InterfaceOrientation::PortraitUpsideDown: return Rect(0, s.height - kStatusBarHeight, s.width, kStatusBarHeight);
    // Turned left (home button on the left): the interface's top is the screen's right edge.
    case InterfaceOrientation::LandscapeLeft: return Rect(s.width - kStatusBarHeight, 0, kStatusBarHeight, s.height);
    case InterfaceOrientation::LandscapeRight: return Rect(0, 0, kStatusBarHeight, s.height);
  }
  return Rect();
}

// What the bar leaves free, in the same screen coordinates. At 320 by 480, Portrait gives (0, 20,
// 320, 460) and LandscapeRight (20, 0, 300, 480). The origin moves only when the bar lies on the
// top or left edge of the screen.
Rect Application::applicationFrame() const {
  Rect screen = Screen::main().bounds();
  if (statusBarHidden_) return screen;
  Rect bar = statusBarFrame();
  switch (orientation_) {
    case InterfaceOrientation::Portrait: return Rect(0, bar.maxY(), screen.width(), screen.height() - bar.height());
    case InterfaceOrientation::PortraitUpsideDown: return Rect(0, 0, screen.width(), screen.height() - bar.height());
    case InterfaceOrientation::LandscapeLeft: return Rect(0, 0, screen.width() - bar.width(), screen.height());
    case InterfaceOrientation::LandscapeRight: return Rect(bar.maxX(), 0, screen.width() - bar.width(), screen.height());
  }
  return screen;
}

void Application::setState(ApplicationState s) {
  if (s == state_) return;
  auto& center = fnd::NotificationCenter::defaultCenter();
  ApplicationState from = state_;
  state_ = s;
  // The order of these tests sets the order of notifications. Active to Background posts resign,
  // then background; Background to Active posts foreground, then active. Even the "will"
  // notifications are posted after state_ has changed.
  if (from == ApplicationState::Active) center.post(kApplicationWillResignActiveNotification, this);
  if (s == ApplicationState::Background) center.post(kApplicationDidEnterBackgroundNotification, this);
  if (from == ApplicationState::Background) center.post(kApplicationWillEnterForegroundNotification, this);
  if (s == ApplicationState::Active) center.post(kApplicationDidBecomeActiveNotification, this);
}

void Application::receiveMemoryWarning() {
  fnd::NotificationCenter::defaultCenter().post(kApplicationDidReceiveMemoryWarningNotification, this);
}

void Application::terminate() {
  if (terminated_) return;
  // Set before posting, so an observer that calls terminate() again does not post a second time.
  terminated_ = true;
  fnd::NotificationCenter::defaultCenter().post(kApplicationWillTerminateNotification, this);
}

namespace {

// The scheme of a URL, lower-cased, or empty when it has none.
std::string schemeOf(const std::string& url) {
  auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return {};
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme) {
    // The cast matters: the character functions are undefined for negative char values, which
    // bytes outside ASCII can have.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return std::isalpha(static_cast<unsigned char>(scheme[0])) ? scheme : std::string();
}

}  // namespace

bool Application::canOpenURL(const std::string& url) const {
  std::string scheme = schemeOf(url);
  if (scheme.empty()) return false;
  // Only "tel" depends on the device; any other well-formed scheme counts as openable.
  if (scheme == "tel") return Device::current().profile().hasTelephony;
  return true;
}

bool Application::openURL(const std::string& url) {
  if (!canOpenURL(url)) return false;
  // The application's own scheme goes to its handler, whose result is returned, and is not
  // recorded. Other URLs are only added to openedURLs_ and reported as opened.
  if (!ownScheme_.empty() && schemeOf(url) == ownScheme_ && ownHandler_) return ownHandler_(url);
  openedURLs_.push_back(url);
  return true;
}

void Application::setOwnURLScheme(std::string scheme, URLHandler handler) {
  // schemeOf() returns lower case, so a scheme registered as "MyApp" must be lowered as well to
  // match.
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ownScheme_ = std::move(scheme);
  ownHandler_ = std::move(handler);
}

void Application::presentLocalNotificationNow(const LocalNotification& n) {
  LocalNotifications::current().presentNow(n);
}

void Application::cancelAllLocalNotifications() { LocalNotifications::current().cancelAll(); }

// Fields are assigned directly and not through the setters, so no orientation or state
// notification goes out. The event hooks and windows are dropped before the keyboard, popovers,
// alerts, sheets and menu are reset.
void Application::resetForTesting() {
  openedURLs_.clear();
  ownScheme_.clear();
  ownHandler_ = nullptr;
  badge_ = 0;
  idleTimerDisabled_ = networkActivity_ = false;
  shakeToEdit_ = true;
  services::resetForTesting();
  hook_ = nullptr;
  filter_ = nullptr;
  delivered_ = nullptr;
  keyWindow_.reset();
  windows_.clear();
  statusBarHidden_ = false;
  statusBarStyle_ = StatusBarStyle::Default;
  orientation_ = InterfaceOrientation::Portrait;
  state_ = ApplicationState::Active;
  terminated_ = false;
  Device::current().setProfile(DeviceProfile::phone());
  Keyboard::shared().resetForTesting();
  PopoverController::dismissAllForTesting();
  AlertView::dismissAllForTesting();
  ActionSheet::dismissAllForTesting();
  MenuController::shared().resetForTesting();
  // Last, so completions scheduled during the resets above are dropped too.
  Animation::resetForTesting();
}

}  // namespace ui
