// The audio device service: each direction presents the voice engine's
// devices of that direction; a service holds a copy of one of them.
#include "kmdm/kmdm_audio_device.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "kcl/exception.h"
#include "kcl/log.h"
#include "names.h"
#include "vox/voice_engine.h"

namespace {

constexpr const char* kAudioCategory = "audio_device";
constexpr uint32_t kAudioServiceSignature = 0x4b4d4441;  // "KMDA"

// The object behind an audio device handle. Create fills it once, and the getters answer from this
// copy without asking the voice engine again, so an open handle keeps its answers when the device
// list changes.
struct audio_device_service {
  uint32_t signature = kAudioServiceSignature;
  kmdm_audio_device_create_info info{};
  // The device's position in its direction's list at creation, not an identifier taken from the
  // engine. An input and an output can therefore both have id 0, and only id and type together
  // tell them apart.
  int32_t id = 0;
  int32_t type = 0;
  std::string name;
  int32_t flag = 0;
};

// The lock is built on first use. It is recursive, so a thread that already holds it can enumerate
// again without blocking itself.
std::recursive_mutex& enumeration_lock() {
  static std::recursive_mutex lock;
  return lock;
}

// Keeps the engine's order while dropping the other direction, so a position in the result is the
// device index that create takes. If the engine lists microphone A, speaker B and microphone C,
// the inputs are A at 0 and C at 1, and B is output 0.
std::vector<vox::AudioDevice> audio_devices_of(bool in) {
  std::lock_guard lock(enumeration_lock());
  kcl_log_info(kAudioCategory, "void audio_device::enum_in_or_out(bool, audio_device::devices&)", "%s", "enter");
  std::vector<vox::AudioDevice> out;
  for (auto& d : vox::ListAudioDevices()) {
    if (d.capture != in) continue;
    // Logged before the push, while the size of the list still equals the index this device is
    // about to get.
    kcl_log_info(kAudioCategory, "void audio_device::enum_in_or_out(bool, audio_device::devices&)",
                 "device: in = %d, id = %d, source = %d", in ? 1 : 0, static_cast<int>(out.size()), 0);
    out.push_back(std::move(d));
  }
  return out;
}

// Throws on a null handle, so callers run it inside the try block that turns the exception into a
// 0 answer.
audio_device_service* audio_service_of(tag_service_handle* handle) {
  auto* s = reinterpret_cast<audio_device_service*>(handle);
  if (!s) throw std::invalid_argument("no service");
  if (s->signature != kAudioServiceSignature) {
    kcl_log_error("KCL", "kcl::smx::event_queue& kcl::sf::service::get_queue()", "%s", "the service is corrupted");
  }
  return s;
}

}  // namespace

extern "C" {

int kmdm_audio_device_get_version(int32_t version[2]) {
  if (!version) return 0;
  version[0] = 1;
  version[1] = 0;
  return 1;
}

unsigned int kmdm_audio_device_count_devices(kmdm_device_type type) {
  unsigned int count = 0;
  try {
    // Without this test another value would count the outputs, because the comparison passed below
    // is false for everything but input.
    if (type == kmdm_device_input || type == kmdm_device_output) {
      count = static_cast<unsigned int>(audio_devices_of(type == kmdm_device_input).size());
    }
  } catch (...) {
    // Exceptions must not leave a C function, so a failed enumeration reads as no devices.
    count = 0;
  }
  kcl_log_info(kAudioCategory, "unsigned int kmdm_audio_device_count_devices(kmdm_device_type)",
               "device type=[%d], count=[%d]", static_cast<int>(type), static_cast<int>(count));
  return count;
}

tag_service_handle* kmdm_audio_device_create(const kmdm_audio_device_create_info* info) {
  kcl_log_info(kAudioCategory, "*", "creating service v%d.%d", 1, 0);
  try {
    if (!info) throw std::invalid_argument("no create info");
    if (info->version_major > 1) KCL_RAISE(kAudioCategory, "*", "%s", "the required service version is not supported");
    kcl_log_info(kAudioCategory,
                 "audio_device::system::system(kcl::smx::event_queue&, const kmdm_audio_device_create_info&)",
                 "ci.device_index_=%d, ci.type_=%d", info->device_index_, info->type_);
    // Zero selects the inputs and every other value the outputs. The stored type is normalised
    // below, so type_ 7 is kept as 1.
    const bool in = info->type_ == 0;
    // The list is read afresh, so the index is checked against the devices present now and not
    // against an earlier count.
    const auto list = audio_devices_of(in);
    // Negative indexes must be refused before the cast to size_t below, which would turn -1 into a
    // huge position. With two devices 0 and 1 pass; an empty list refuses every index.
    if (info->device_index_ < 0 || info->device_index_ >= static_cast<int>(list.size())) {
      KCL_RAISE(kAudioCategory, "*", "no device at index %d", info->device_index_);
    }
    const auto& d = list[static_cast<size_t>(info->device_index_)];
    auto* s = new audio_device_service;
    s->info = *info;
    s->id = info->device_index_;
    s->type = in ? 0 : 1;
    s->name = d.name;
    s->flag = d.isDefault ? 1 : 0;
    kcl_log_info(kAudioCategory, "*", "%s", "service created");
    return reinterpret_cast<tag_service_handle*>(s);
  } catch (...) {
    kcl_log_info(kAudioCategory, "*", "%s", "service create failed");
    return nullptr;
  }
}

int kmdm_audio_device_destroy(tag_service_handle* handle) {
  kcl_log_info(kAudioCategory, "*", "%s", "releasing service");
  // A null handle skips the release and still answers 1.
  if (auto* s = reinterpret_cast<audio_device_service*>(handle)) {
    s->signature = 0;
    delete s;
  }
  kcl_log_info(kAudioCategory, "*", "%s", "service released");
  return 1;
}

// The service holds only a description, so open and close have nothing to do and answer 1 without
// looking at the handle.
int kmdm_audio_device_open(tag_service_handle*) { return 1; }
int kmdm_audio_device_close(tag_service_handle*) { return 1; }

int kmdm_audio_device_get_info(tag_service_handle* handle, kmdm_audio_device_info* info) {
  try {
    const audio_device_service* s = audio_service_of(handle);
    if (!info) return 0;
    info->id = s->id;
    info->type = s->type;
    // Zero-fills the rest of the field, so no old bytes of the caller's record remain. A name of
    // 600 bytes is cut to 515 and a NUL.
    kmdm::copy_terminated(info->name, sizeof info->name, s->name);
    info->flag = s->flag;
    // The service has one name and one number, so pname repeats name and sysid repeats id.
    kmdm::copy_terminated(info->pname, sizeof info->pname, s->name);
    info->sysid = s->id;
    return 1;
  } catch (...) {
    return 0;
  }
}

int kmdm_audio_device_get_name(tag_service_handle* handle, char* buffer, unsigned int size) {
  try {
    const audio_device_service* s = audio_service_of(handle);
    // Must come before the copy, whose size - 1 would wrap around for 0. It also precedes the
    // buffer test, so a null buffer with size 0 answers 1.
    if (size == 0) return 1;
    if (!buffer) return 0;
    kmdm::copy_terminated(buffer, size, s->name);
    return 1;
  } catch (...) {
    return 0;
  }
}

int kmdm_audio_device_is_muted(tag_service_handle* handle, uint8_t* muted) {
  try {
    // Called only for its null check; the returned service is not needed.
    audio_service_of(handle);
    if (!muted) return 0;
    *muted = 0;
    return 1;
  } catch (...) {
    return 0;
  }
}

int kmdm_audio_device_mute(tag_service_handle*, uint8_t) { return 0; }

}  // extern "C"
