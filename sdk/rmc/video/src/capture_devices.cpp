// The engine's camera list as the capture device service, and the installed one.
#include "rmc_video/capture_devices.h"

#include <atomic>
#include <cstring>

#include "core_video/core_video.h"

namespace rmc_video {

namespace {

// A device handle is the address of one of these heap records: create() allocates it, destroy()
// frees it, and get_info() casts back without a check, so only handles from this service may be
// passed in.
struct engine_camera {
  capture_device_info info;
};

class engine_capture_devices final : public capture_devices {
 public:
  tag_service_handle* create(const capture_device_create_info& request) override {
    IKCoreVideo::Engine* engine = GetKCoreVideoEngine();
    auto* made = new engine_camera;
    const int result = engine->GetCaptureDevice(request.index, made->info.name, sizeof made->info.name,
                                                made->info.display_name, sizeof made->info.display_name);
    // The engine reference goes back before the result is tested, so success and failure both
    // release it.
    DeleteKCoreVideoEngine(engine);
    if (result != 0) {
      delete made;
      return nullptr;
    }
    made->info.id = request.index;
    return reinterpret_cast<tag_service_handle*>(made);
  }
  int get_info(tag_service_handle* device, capture_device_info* info) override {
    // A null argument returns 0 and leaves the caller's record untouched.
    if (!device || !info) return 0;
    *info = reinterpret_cast<const engine_camera*>(device)->info;
    return 1;
  }
  int destroy(tag_service_handle* device) override {
    delete reinterpret_cast<engine_camera*>(device);
    return 1;
  }
};

engine_capture_devices g_engine_devices;
std::atomic<capture_devices*> g_installed{nullptr};

}  // namespace

// The installed service is borrowed, not owned: it must outlive its use here, and installing null
// brings the engine's list back.
capture_devices& current_capture_devices() {
  capture_devices* installed = g_installed.load();
  return installed ? *installed : g_engine_devices;
}

void install_capture_devices(capture_devices* devices) { g_installed.store(devices); }

}  // namespace rmc_video
