// Device helpers: orientation fallback, feature bits, frames, delayed calls.
#include "widgets/device_additions.h"

#include <cmath>

#include "fnd/run_loop.h"
#include "ui/application.h"

namespace widgets {

bool isPad() { return ui::Device::current().isPad(); }

ui::DeviceOrientation deviceOrientation() {
  ui::DeviceOrientation o = ui::Device::current().orientation();
  // A device lying flat or not yet reporting has no usable direction, so the status bar's
  // orientation stands in. The cast goes through int, so it relies on both enums using the same
  // numbers.
  if (o == ui::DeviceOrientation::Unknown || o == ui::DeviceOrientation::FaceUp ||
      o == ui::DeviceOrientation::FaceDown)
    return static_cast<ui::DeviceOrientation>(static_cast<int>(ui::Application::shared().statusBarOrientation()));
  return o;
}

int deviceFeaturesFor(const ui::DeviceProfile& p) {
  int bits = kFeatureVoice;
  if (!p.systemVersion.empty() && p.systemVersion[0] > '3' && p.hasCamera && p.cameraRecordsMovies)
    bits |= kFeatureVideo | kFeatureVideoRecording;
  if (p.hasFrontCamera) bits |= kFeatureFrontCamera;
  return bits;
}

int deviceFeatures() {
  // Worked out on the first call and kept for the life of the process; later changes to the
  // profile are not picked up.
  static const int bits = deviceFeaturesFor(ui::Device::current().profile());
  return bits;
}

// For the voice feature, 1 means an iPhone and 0 an iPod touch or the simulator. Other models and
// other features give -1.
int capabilityForFeature(int feature) {
  if (feature != kFeatureVoice) return -1;
  const std::string& model = ui::Device::current().profile().model;
  if (model == "iPhone") return 1;
  if (model == "iPod touch" || model == "iPhone Simulator") return 0;
  return -1;
}

ui::Rect defaultViewFrame() { return ui::Rect(0, 20, 320, 368); }

ui::Rect contentFrameBelowNavigationBar() {
  ui::Rect app = ui::Application::shared().applicationFrame();
  // The origin is 0,0 rather than the application frame's own, and 44 is taken off the height for
  // the bar.
  return ui::Rect(0, 0, app.width(), app.height() - 44);
}

void dispatchAfterDelay(double seconds, std::function<void()> fn) {
  // Zero, negative and NaN delays all become 0 ms. Others are rounded to the nearest millisecond,
  // so 1.5 gives 1500.
  long ms = seconds > 0 ? std::lround(seconds * 1000) : 0;
  fnd::RunLoop::current().performAfter(fnd::Ms(ms), std::move(fn));
}

}  // namespace widgets
