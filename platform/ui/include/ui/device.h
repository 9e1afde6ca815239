// Device and screen facts: idiom, model, system version, cameras,
// orientation, and the screen size (phone 320x480, tablet 768x1024 points).
// Main thread; tests switch profiles and orientation freely.
#pragma once

#include <string>

#include "ui/geometry.h"

namespace ui {

enum class Idiom { Phone, Pad };

// Numbered as the platform numbers them.
enum class DeviceOrientation { Unknown = 0, Portrait = 1, PortraitUpsideDown = 2, LandscapeLeft = 3,
                               LandscapeRight = 4, FaceUp = 5, FaceDown = 6 };
// Interface orientations: landscape left is the device turned right.
enum class InterfaceOrientation { Portrait = 1, PortraitUpsideDown = 2, LandscapeRight = 3, LandscapeLeft = 4 };

bool isLandscape(InterfaceOrientation o);
// The turn (radians, clockwise on the y-down screen) that puts the
// interface's top at the screen edge the status bar takes in orientation o.
double interfaceTurn(InterfaceOrientation o);

struct DeviceProfile {
  Idiom idiom = Idiom::Phone;
  std::string model;          // "iPhone", "iPod touch", "iPad", ...
  std::string systemName;
  std::string systemVersion;  // dotted, e.g. "4.3"
  Size screenSize;            // portrait, points
  double screenScale = 1;
  bool hasCamera = false;
  bool cameraRecordsMovies = false;
  bool hasFrontCamera = false;
  bool hasTelephony = false;
  // The unique ids of the built-in front and back cameras as the video
  // engine lists them; empty means the engine's first and second camera.
  std::string frontCameraID;
  std::string backCameraID;

  static DeviceProfile phone();
  static DeviceProfile tablet();
};

// Posted through the default notification centre when the orientation changes.
inline constexpr const char* kDeviceOrientationDidChangeNotification = "DeviceOrientationDidChangeNotification";

class Device {
 public:
  static Device& current();
  const DeviceProfile& profile() const { return profile_; }
  // Replaces the profile (the screen follows); the orientation becomes Portrait.
  void setProfile(DeviceProfile p);
  Idiom idiom() const { return profile_.idiom; }
  bool isPad() const { return profile_.idiom == Idiom::Pad; }

  DeviceOrientation orientation() const { return orientation_; }
  // Posts kDeviceOrientationDidChangeNotification when it changes.
  void setOrientation(DeviceOrientation o);

 private:
  Device();
  DeviceProfile profile_;
  DeviceOrientation orientation_ = DeviceOrientation::Portrait;
};

class Screen {
 public:
  static Screen& main();
  // The whole screen in portrait points, origin 0.
  Rect bounds() const;
  double scale() const;
  // The screen less the status bar when it shows (Application's frame).
  Rect applicationFrame() const;
};

}  // namespace ui
