/*
 * Starts the application's delegate, reports which screen it shows, and hands platform events on
 * to it while the Launch object lives. The constructor fills the delegate's seams, installs it,
 * runs the launch sequence and only then subscribes to notifications, so the first screen is
 * reported directly and later changes come through observers. The observers, the snapshot and the
 * window all work on the one shared delegate_. The free functions read the display environment and
 * window options and set the device profile, which the program does before it makes a Launch.
 */
#include "launch.h"

#include "calls_tab_wiring.h"
#include "calls_wiring.h"

#include <cstdio>
#include <cstdlib>

#include "calls/audio_session_manager.h"
#include "messaging/vl_credential_manager_korvi.h"
#include "ui/application.h"
#include "ui/device.h"
#include "ui/renderer.h"

namespace messenger {

bool displayAvailable() {
  auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("SDL_VIDEODRIVER");
}

std::optional<std::pair<int, int>> windowPosition(const std::string& text) {
  int x = 0, y = 0;
  char end = 0;
  // The closing %c catches leftovers: "10,20" converts two items and passes, while "10,20x"
  // converts three and "10" only one, so both are refused. The limits 0 and 100000 themselves are
  // accepted.
  if (std::sscanf(text.c_str(), "%d,%d%c", &x, &y, &end) != 2 || x < 0 || y < 0 || x > 100000 || y > 100000)
    return std::nullopt;
  return std::pair{x, y};
}

std::optional<double> windowScale(const std::string& text) {
  double scale = 0;
  char end = 0;
  // The range test is negated as a whole so that NaN, which fails every comparison, is refused
  // too. "1.5" converts one item and passes; "1.5x" converts two and does not.
  if (std::sscanf(text.c_str(), "%lf%c", &scale, &end) != 1 || !(scale >= 0.25 && scale <= 4)) return std::nullopt;
  return scale;
}

void useDevice(bool tablet) {
  ui::Device::current().setProfile(tablet ? ui::DeviceProfile::tablet() : ui::DeviceProfile::phone());
}

Launch::Launch(const shell::LaunchOptions& options, Say say) : say_(std::move(say)) {
  shell::VLAppDelegateSeams seams = shell::VLAppDelegate::defaultSeams();
  seams.loadConnectors = nullptr;
  seams.setMe = nullptr;
  seams.startLoading = nullptr;
  installCallDelegateSeams(seams);
  // Ambient sound while no call runs; the session's interruptions reach the calls.
  seams.startAudioSession = [] { calls::AudioSessionManager::sharedInstance(); };
  // The Calls tab fills tab slot 2 over the program's feature switch.
  installCallsTabSeams();
  putCallsTabIntoSlot(seams);
  delegate_ = shell::VLAppDelegate::create(seams);
  shell::VLApplication::install(delegate_);
  delegate_->didFinishLaunchingWithOptions(options);
  say_(std::string("screen: ") + (showingTabs() ? "tabs" : "sign-in"));

  fnd::NotificationCenter& center = fnd::NotificationCenter::defaultCenter();
  // A sign-in that finds the tabs already up prints nothing, as the screen does not change.
  signedIn_ = fnd::ObserverHandle(
      center, center.addObserver(messaging::kVLCredentialManagerLoginSuccess, nullptr, [this](const fnd::Notification&) {
        // The sign-in screen asks the delegate for the tabs.
        if (!showingTabs()) say_("screen: tabs");
      }));
  signedOut_ = fnd::ObserverHandle(center, center.addObserver("connectorIMKorviDisconnected", nullptr,
                                                              [this](const fnd::Notification&) { say_("screen: sign-in"); }));
  const std::pair<const char*, void (shell::VLAppDelegate::*)()> events[] = {
      {ui::kApplicationDidEnterBackgroundNotification, &shell::VLAppDelegate::applicationDidEnterBackground},
      {ui::kApplicationWillEnterForegroundNotification, &shell::VLAppDelegate::applicationWillEnterForeground},
      {ui::kApplicationDidReceiveMemoryWarningNotification, &shell::VLAppDelegate::applicationDidReceiveMemoryWarning},
      {ui::kApplicationWillTerminateNotification, &shell::VLAppDelegate::applicationWillTerminate},
  };
  for (const auto& [name, handler] : events) {
    // The lambda copies the member pointer, because the events table is gone once the constructor
    // returns while the observers stay.
    lifeCycle_.emplace_back(center, center.addObserver(name, nullptr, [this, handler](const fnd::Notification&) {
                              ((*delegate_).*handler)();
                            }));
  }
  turned_ = fnd::ObserverHandle(
      center, center.addObserver(ui::kDeviceOrientationDidChangeNotification, nullptr, [this](const fnd::Notification&) {
        if (!ui::Device::current().isPad()) {
          // The phone's screen turns where it allows the device's orientation.
          delegate_->turnWithDevice();
          return;
        }
        const auto shown = delegate_->shownView();
        // Without this check, a null shown view would equal a null main view and a turn would
        // build the main screens.
        if (!shown) return;
        // The builders fit the screen they answer to the device's orientation.
        if (shown == delegate_->mainView()) {
          delegate_->createMainUI();
        } else if (delegate_->loginViewController() && shown == delegate_->loginViewController()->view()) {
          delegate_->createLoginUI();
        } else if (delegate_->unlockAccountViewController() &&
                   shown == delegate_->unlockAccountViewController()->view()) {
          delegate_->createUnlockAccountUI();
        }
      }));
}

// The observers go first because their callbacks use this object and its delegate. The program's
// main ends through std::_Exit, so this does not run there.
Launch::~Launch() {
  lifeCycle_.clear();
  signedIn_.reset();
  signedOut_.reset();
  turned_.reset();
  shell::VLApplication::uninstall();
  endCallsTab();
}

// The first test keeps two null views from comparing equal and counting as tabs.
bool Launch::showingTabs() const { return delegate_->mainView() && delegate_->shownView() == delegate_->mainView(); }

bool Launch::snapshot(const std::string& path) const {
  return delegate_->window() && ui::Renderer::writeShownPNG(*delegate_->window(), path);
}

std::unique_ptr<ui::sdl::Host> Launch::openWindow(bool hidden) const {
  ui::sdl::HostOptions options;
  options.hidden = hidden;
  return openWindow({}, std::move(options));
}

std::unique_ptr<ui::sdl::Host> Launch::openWindow(const std::string& user, ui::sdl::HostOptions options) const {
  // With no name, as from the overload above, the title stays as the options hold it.
  if (!user.empty()) options.title += " \u2014 " + user;
  return std::make_unique<ui::sdl::Host>(delegate_->window(), std::move(options));
}

}  // namespace messenger
