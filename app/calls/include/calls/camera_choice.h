// Which of the video engine's cameras are the device's front and back
// cameras: the ids the device profile names, by default the engine's first
// and second camera. Any thread.
#pragma once

#include <string>
#include <vector>

#include "calls/kmedia_device.h"
#include "ui/device.h"

namespace calls {

// A device service answering absurd counts is read no further than this.
inline constexpr unsigned kKMediaMaxDevicesRead = 64;

struct CameraIDs {
  std::string front;  // empty: no front camera
  std::string back;   // empty: no back camera
  bool operator==(const CameraIDs&) const = default;
};

// engineIDs: the unique ids of the engine's cameras in the engine's order.
// A profile id is used as it stands (a camera with it may be missing); an
// empty one takes the engine's first (front) or second (back) camera.
CameraIDs cameraIDsFor(const ui::DeviceProfile& profile, const std::vector<std::string>& engineIDs);

// The engine's cameras as the video device service lists them (at most
// kKMediaMaxDevicesRead), read without the media controller (whose device
// list belongs to the main thread). Any thread.
KMediaDeviceList listVideoCameras();

struct Cameras {
  KMediaDevicePtr front;
  KMediaDevicePtr back;
};
// The front and back camera among the engine's cameras (in its order).
Cameras frontAndBackCameras(const ui::DeviceProfile& profile, const KMediaDeviceList& cameras);

}  // namespace calls
