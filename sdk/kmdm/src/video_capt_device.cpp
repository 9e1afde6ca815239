// The video capture device service: every answer comes from the process's
// video engine, whose reference is taken and given back around each call.
#include "kmdm/kmdm_video_capt_device.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "core_video/core_video.h"
#include "kcl/exception.h"
#include "kcl/log.h"
#include "names.h"

namespace {

constexpr const char* kVideoCategory = "video_capt";
constexpr const char* kVideoLogName = "my_log_context";
constexpr uint32_t kVideoServiceSignature = 0x4b4d4456;  // "KMDV"

// The object behind a camera handle. Create reads the camera's description into it once, and
// get_info copies that out without taking an engine reference.
struct video_capt_service {
  uint32_t signature = kVideoServiceSignature;
  kmdm_video_capt_device_create_info info{};
  kmdm_video_capt_device_info device{};
};

// Holds one engine reference for the scope, also when the engine throws.
class engine_reference {
 public:
  // When the engine is null the constructor throws, and the destructor of an unfinished object
  // does not run, so only a reference really obtained is given back.
  engine_reference() : engine_(GetKCoreVideoEngine()) {
    if (!engine_) throw std::runtime_error("no video engine");
  }
  ~engine_reference() { DeleteKCoreVideoEngine(engine_); }
  // A copy would give the same reference back twice.
  engine_reference(const engine_reference&) = delete;
  engine_reference& operator=(const engine_reference&) = delete;
  IKCoreVideo::Engine* operator->() const { return engine_; }

 private:
  IKCoreVideo::Engine* engine_;
};

// The engine's description of camera `index`; raises when it has none. Both
// texts are cut at 515 bytes and terminated.
void read_camera(int index, kmdm_video_capt_device_info& out) {
  // Clears flag too. It stays 0 until the last step, so a record whose reading failed is never
  // marked as read.
  out = kmdm_video_capt_device_info{};
  out.device_index = index;
  // One byte longer than the size told to the engine, and zeroed. If the engine fills all 516
  // bytes without a terminator, the last byte still ends the text.
  char first[KMDM_VIDEO_CAPT_NAME_SIZE + 1] = {};
  char second[KMDM_VIDEO_CAPT_NAME_SIZE + 1] = {};
  int result = 0;
  int error = 0;
  {
    // The inner scope gives the reference back before the error is raised or the texts are copied.
    // LastError has to be asked inside it, while the engine is still held, so its answer is kept
    // in a variable outside.
    engine_reference engine;
    result = engine->GetCaptureDevice(index, first, KMDM_VIDEO_CAPT_NAME_SIZE, second, KMDM_VIDEO_CAPT_NAME_SIZE);
    if (result != 0) error = engine->LastError();
  }
  if (result != 0) {
    KCL_RAISE(kVideoCategory, kVideoLogName, "eng::get_info GetCaptureDevice failed index=[%d] lasterr=[%d]", index,
              error);
  }
  kmdm::copy_terminated(out.device_name, sizeof out.device_name, std::string(first, strnlen(first, sizeof first - 1)));
  kmdm::copy_terminated(out.unique_id, sizeof out.unique_id, std::string(second, strnlen(second, sizeof second - 1)));
  kcl_log_info(kVideoCategory, "void video_capt_device::system::get_info_impl(kmdm_video_capt_device_info*)",
               "eng::get_info GetCaptureDevice name=%s", out.device_name);
  out.flag = 1;
}

}  // namespace

extern "C" {

int kmdm_video_capt_device_get_version(int32_t version[2]) {
  if (!version) return 0;
  version[0] = 1;
  version[1] = 0;
  return 1;
}

unsigned int kmdm_video_capt_device_count(void) {
  kcl_log_info(kVideoCategory, "unsigned int kmdm_video_capt_device_count()", "%s", "enter");
  try {
    // One reference covers the whole loop, so the engine is held from the first probe to the last.
    engine_reference engine;
    char first[KMDM_VIDEO_CAPT_NAME_SIZE] = {};
    char second[KMDM_VIDEO_CAPT_NAME_SIZE] = {};
    unsigned int count = 0;
    // Counts by probing indexes upwards until the engine refuses one. With three cameras, 0, 1 and
    // 2 succeed and 3 fails, which gives 3. The limit of 100 ends the loop even if the engine
    // never refuses, and a refused index hides those after it.
    while (count < 100 && engine->GetCaptureDevice(static_cast<int>(count), first, sizeof first, second,
                                                   sizeof second) == 0) {
      ++count;
    }
    return count;
  } catch (...) {
    return 0;
  }
}

tag_service_handle* kmdm_video_capt_device_create(const kmdm_video_capt_device_create_info* info) {
  kcl_log_info(kVideoCategory, kVideoLogName, "creating service v%d.%d", 1, 0);
  try {
    if (!info) throw std::invalid_argument("no create info");
    if (info->version_major > 1) {
      KCL_RAISE(kVideoCategory, kVideoLogName, "%s", "the required service version is not supported");
    }
    auto* s = new video_capt_service;
    s->info = *info;
    try {
      // The index is not checked beforehand; the engine's refusal makes read_camera raise. The
      // service is a raw pointer, so it is deleted here before the exception goes on to the outer
      // handler, which logs the failure and returns null.
      read_camera(info->device_index, s->device);
    } catch (...) {
      delete s;
      throw;
    }
    kcl_log_info(kVideoCategory, kVideoLogName, "%s", "service created");
    return reinterpret_cast<tag_service_handle*>(s);
  } catch (...) {
    kcl_log_info(kVideoCategory, kVideoLogName, "%s", "service create failed");
    return nullptr;
  }
}

int kmdm_video_capt_device_destroy(tag_service_handle* handle) {
  kcl_log_info(kVideoCategory, kVideoLogName, "%s", "releasing service");
  // As with the audio service, null releases nothing and the answer is still 1.
  if (auto* s = reinterpret_cast<video_capt_service*>(handle)) {
    s->signature = 0;
    delete s;
  }
  kcl_log_info(kVideoCategory, kVideoLogName, "%s", "service released");
  return 1;
}

int kmdm_video_capt_device_get_info(tag_service_handle* handle, kmdm_video_capt_device_info* info) {
  const auto* s = reinterpret_cast<const video_capt_service*>(handle);
  // Null arguments are tested directly, so unlike the audio getters this one needs no try block.
  if (!s || !info) return 0;
  if (s->signature != kVideoServiceSignature) {
    kcl_log_error("KCL", "kcl::smx::event_queue& kcl::sf::service::get_queue()", "%s", "the service is corrupted");
  }
  *info = s->device;
  return 1;
}

// Takes no handle, because the preview controls act on the process's one engine and not on a
// single camera service. The reference lasts only for the call.
void kmdm_video_capt_device_set_mirror_preview(uint8_t mirror) {
  engine_reference engine;
  engine->SetMirrorLocalVideo(mirror != 0);
}

void kmdm_video_capt_device_resume(void) {
  engine_reference engine;
  engine->Run();
}

void kmdm_video_capt_device_pause(void) {
  engine_reference engine;
  engine->Stop();
}

void kmdm_video_capt_device_set_rotation(int rotation) {
  engine_reference engine;
  // The number is passed on without a range check, so callers must keep it within 0 to 3; 1 asks
  // for 90 degrees.
  engine->SetDeviceRotation(static_cast<IKCoreVideo::DeviceRotation>(rotation));
}

}  // extern "C"
