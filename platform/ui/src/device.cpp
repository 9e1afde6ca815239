// Device profiles, orientation and the screen.
#include "ui/device.h"

#include <numbers>

#include "fnd/notification.h"
#include "ui/application.h"

namespace ui {

// Holds the simulated device's profile and orientation and answers screen queries from them.
// Device and Screen are single instances created on first use. Screen stores no size of its own:
// bounds and scale read the current profile at each call, so they follow setProfile but do not
// turn with the orientation.
bool isLandscape(InterfaceOrientation o) {
  return o == InterfaceOrientation::LandscapeLeft || o == InterfaceOrientation::LandscapeRight;
}

double interfaceTurn(InterfaceOrientation o) {
  switch (o) {
    case InterfaceOrientation::Portrait: return 0;
    case InterfaceOrientation::PortraitUpsideDown: return std::numbers::pi;
    case InterfaceOrientation::LandscapeRight: return -std::numbers::pi / 2;
    case InterfaceOrientation::LandscapeLeft: return std::numbers::pi / 2;
  }
  // Reached only by a value outside the enumerators, which is treated as upright.
  return 0;
}

DeviceProfile DeviceProfile::phone() {
  DeviceProfile p;
  p.idiom = Idiom::Phone;
  p.model = "iPhone";
  p.systemName = "Linux";
  p.systemVersion = "4.3";
  p.screenSize = {320, 480};
  p.hasCamera = true;
  p.cameraRecordsMovies = true;
  p.hasFrontCamera = true;
  p.hasTelephony = true;
  return p;
}

DeviceProfile DeviceProfile::tablet() {
  DeviceProfile p;
  p.idiom = Idiom::Pad;
  p.model = "iPad";
  p.systemName = "Linux";
  p.systemVersion = "4.3";
  p.screenSize = {768, 1024};
  return p;
}

Device& Device::current() {
  static Device device;
  return device;
}

Device::Device() : profile_(DeviceProfile::phone()) {}

void Device::setProfile(DeviceProfile p) {
  profile_ = std::move(p);
  // Written directly, so a new profile starts in portrait without posting the orientation
  // notification.
  orientation_ = DeviceOrientation::Portrait;
}

void Device::setOrientation(DeviceOrientation o) {
  // Setting the same orientation again posts nothing. Otherwise the new value is stored first, so
  // observers that read it are up to date.
  if (o == orientation_) return;
  orientation_ = o;
  fnd::NotificationCenter::defaultCenter().post(kDeviceOrientationDidChangeNotification, this);
}

Screen& Screen::main() {
  static Screen screen;
  return screen;
}

Rect Screen::bounds() const { return Rect(Point{}, Device::current().profile().screenSize); }

double Screen::scale() const { return Device::current().profile().screenScale; }

Rect Screen::applicationFrame() const { return Application::shared().applicationFrame(); }

}  // namespace ui
