// Device helpers the screens share: tablet test, orientation with a
// fallback, feature bits and capabilities, standard frames, and a delayed
// call on the current run loop. Main thread.
#pragma once

#include <functional>

#include "ui/device.h"
#include "ui/geometry.h"

namespace widgets {

// Feature bits: voice always; video (2 and 4) when the system version's
// first character is above "3" and the camera records movies; 8 for a
// front camera.
enum DeviceFeature : int { kFeatureVoice = 1, kFeatureVideo = 2, kFeatureVideoRecording = 4, kFeatureFrontCamera = 8 };

bool isPad();
// The device orientation; the status bar's when the device's is unknown,
// face up or face down (the number carried over as the platform does).
ui::DeviceOrientation deviceOrientation();
// The bits for a profile, and for the current device computed once.
int deviceFeaturesFor(const ui::DeviceProfile& profile);
int deviceFeatures();
// For feature 1: 1 on "iPhone", 0 on "iPod touch" and "iPhone Simulator",
// -1 on other models; -1 for any other feature.
int capabilityForFeature(int feature);

// The frame screens load their views with: (0, 20, 320, 368).
ui::Rect defaultViewFrame();
// The application frame moved to the origin and 44 points less high.
ui::Rect contentFrameBelowNavigationBar();

// Runs fn on the current thread's run loop after `seconds` (0 when negative).
void dispatchAfterDelay(double seconds, std::function<void()> fn);

}  // namespace widgets
