// The application's launch over the messenger core: the delegate with the
// shared objects' seams, except that the core (not the launch) loads the
// connectors and starts messaging; a successful sign-in flips to the tabs and
// a disconnection goes back to sign-in. Reports the screen shown as lines.
// On the tablet the screen shown is fitted again when the device turns, as
// the platform turns the window's first subview; on the phone the shown
// screen's controller is asked and the interface turns where it allows the
// device's orientation. The platform's life-cycle
// events (background, foreground, memory warning, termination) reach the
// delegate as the platform would deliver them.
// The window is shown on a desktop through the SDL2 host when a display is
// available, and drawn to a PNG on request either way.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fnd/notification.h"
#include "shell/app_delegate.h"
#include "ui_sdl/host.h"

namespace messenger {

// True when a window can be shown: DISPLAY or WAYLAND_DISPLAY set (not
// empty), or SDL_VIDEODRIVER given.
bool displayAvailable();

// "X,Y" (pixels, not negative) as a window position; nothing when it does not read.
std::optional<std::pair<int, int>> windowPosition(const std::string& text);
// "S" as the window's pixels a point, from 0.25 to 4; nothing when it does not read.
std::optional<double> windowScale(const std::string& text);

// The device the program plays: the phone, or the tablet (its idiom and its
// screen size).
void useDevice(bool tablet);

class Launch {
 public:
  using Say = std::function<void(const std::string&)>;

  // Installs the delegate and runs the launch sequence.
  Launch(const shell::LaunchOptions& options, Say say);
  ~Launch();
  Launch(const Launch&) = delete;
  Launch& operator=(const Launch&) = delete;

  const std::shared_ptr<shell::VLAppDelegate>& delegate() const { return delegate_; }
  bool showingTabs() const;
  // Draws the window to a PNG as its desktop window shows it (opaque, turned
  // upright); false without a window or when it cannot be written.
  bool snapshot(const std::string& path) const;
  // An SDL2 window of the launch window's size showing it; check isOpen()
  // (error() says why not). Stepping the host serves the main run loop.
  // The title names the user when one is given ("Messenger — ann"); the
  // window is centred unless `options` places it.
  std::unique_ptr<ui::sdl::Host> openWindow(bool hidden = false) const;
  std::unique_ptr<ui::sdl::Host> openWindow(const std::string& user, ui::sdl::HostOptions options) const;

 private:
  Say say_;
  std::shared_ptr<shell::VLAppDelegate> delegate_;
  fnd::ObserverHandle signedIn_;
  fnd::ObserverHandle signedOut_;
  fnd::ObserverHandle turned_;
  // The platform's life-cycle events, handed to the delegate.
  std::vector<fnd::ObserverHandle> lifeCycle_;
};

}  // namespace messenger
