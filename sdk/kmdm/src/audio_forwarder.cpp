// The audio media component's device calls, answered by the audio device
// service's C functions.
#include <cstring>

#include "kmdm/forwarder.h"
#include "kmdm/kmdm_audio_device.h"
#include "names.h"
#include "rmc_audio/devices.h"

namespace kmdm {
namespace {

// A stateless adapter between the component's records and the C ones. Handles pass through
// unchanged, so a device made by create goes back to the same service in the other calls.
class audio_forwarder final : public rmc_audio::audio_devices {
 public:
  int count_devices(int type) override {
    return static_cast<int>(kmdm_audio_device_count_devices(static_cast<kmdm_device_type>(type)));
  }
  tag_service_handle* create(const rmc_audio::device_create_info& info) override {
    // Filled by position, so the order must follow the declaration of
    // kmdm_audio_device_create_info. All the fields are integers there, and a swap could go
    // unnoticed.
    kmdm_audio_device_create_info ci{info.own_thread, info.version_major, info.version_minor, info.type, info.index};
    return kmdm_audio_device_create(&ci);
  }
  int get_info(tag_service_handle* device, rmc_audio::device_info* info) override {
    if (!info) return 0;
    // Read into a local record first, so a failed call leaves the caller's record untouched.
    kmdm_audio_device_info in{};
    if (!kmdm_audio_device_get_info(device, &in)) return 0;
    *info = rmc_audio::device_info{};
    info->id = in.id;
    info->type = in.type;
    copy_terminated(info->name, sizeof info->name, in.name, strnlen(in.name, sizeof in.name));
    info->flag = static_cast<uint32_t>(in.flag);
    copy_terminated(info->pname, sizeof info->pname, in.pname, strnlen(in.pname, sizeof in.pname));
    info->sysid = in.sysid;
    return 1;
  }
  int get_name(tag_service_handle* device, char* buffer, size_t size) override {
    // Stricter than the C function, which answers 1 for size 0.
    if (size == 0 || !buffer) return 0;
    return kmdm_audio_device_get_name(device, buffer, static_cast<unsigned int>(size));
  }
  int destroy(tag_service_handle* device) override { return kmdm_audio_device_destroy(device); }
};

}  // namespace

void install_audio_forwarder() {
  // Static because the component is handed its address and may use it after this function returns.
  // Repeated calls pass the same object.
  static audio_forwarder forwarder;
  rmc_audio::install_default_audio_devices(&forwarder);
}

}  // namespace kmdm
