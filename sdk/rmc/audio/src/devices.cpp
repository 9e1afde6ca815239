// The engine's device list as the audio device service, and the installed one.
#include "rmc_audio/devices.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "vox/voice_engine.h"

namespace rmc_audio {

namespace {

// Presents the voice engine's device list as an audio_devices service and picks the service the
// component uses. A handle is a pointer to a heap copy of one list entry, cast to the opaque type:
// create makes it, get_info and get_name read it, and destroy frees it. Two atomic pointers hold
// replacements that take precedence over this list.
struct engine_device {
  int index;
  int type;
  std::string name;
  bool is_default;
};

// Indices count within one direction. With a microphone, a speaker and a second microphone listed
// in that order, input index 1 is the second microphone. A type that is neither input nor output
// gives an empty list.
std::vector<vox::AudioDevice> devices_of_type(int type) {
  std::vector<vox::AudioDevice> out;
  for (const auto& d : vox::ListAudioDevices()) {
    if ((type == kDeviceInput && d.capture) || (type == kDeviceOutput && !d.capture)) out.push_back(d);
  }
  return out;
}

class engine_devices final : public audio_devices {
 public:
  int count_devices(int type) override {
    if (type != kDeviceInput && type != kDeviceOutput) return 0;
    return static_cast<int>(devices_of_type(type).size());
  }
  tag_service_handle* create(const device_create_info& info) override {
    auto list = devices_of_type(info.type);
    // The list is read afresh here and may have shrunk since count_devices, so an index that was
    // valid then can still end in null.
    if (info.index < 0 || info.index >= static_cast<int>(list.size())) return nullptr;
    const auto& d = list[static_cast<size_t>(info.index)];
    auto* made = new engine_device{info.index, info.type, d.name, d.isDefault};
    return reinterpret_cast<tag_service_handle*>(made);
  }
  int get_info(tag_service_handle* device, device_info* info) override {
    if (!device || !info) return 0;
    const auto* d = reinterpret_cast<const engine_device*>(device);
    *info = device_info{};
    info->id = d->index;
    info->type = d->type;
    // strncpy adds no terminator when the name fills its limit, so the last byte is left as the
    // cleared struct has it.
    std::strncpy(info->name, d->name.c_str(), sizeof info->name - 1);
    info->flag = d->is_default ? kDeviceFlagDefault : 0;
    std::strncpy(info->pname, d->name.c_str(), sizeof info->pname - 1);
    return 1;
  }
  int get_name(tag_service_handle* device, char* buffer, size_t size) override {
    if (!device || !buffer || size == 0) return 0;
    const auto* d = reinterpret_cast<const engine_device*>(device);
    std::strncpy(buffer, d->name.c_str(), size - 1);
    buffer[size - 1] = '\0';
    return 1;
  }
  int destroy(tag_service_handle* device) override {
    delete reinterpret_cast<engine_device*>(device);
    return 1;
  }
};

engine_devices& engine_list_devices() {
  static engine_devices devices;
  return devices;
}

std::atomic<audio_devices*> g_installed{nullptr};
std::atomic<audio_devices*> g_default_list{nullptr};

}  // namespace

// Each pointer is loaded once, so a concurrent install of null cannot slip in between the test and
// the use. The services are not owned here and must outlive their use.
audio_devices& current_audio_devices() {
  audio_devices* d = g_installed.load();
  if (d) return *d;
  audio_devices* fallback = g_default_list.load();
  return fallback ? *fallback : engine_list_devices();
}

void install_audio_devices(audio_devices* devices) { g_installed.store(devices); }

void install_default_audio_devices(audio_devices* devices) { g_default_list.store(devices); }

}  // namespace rmc_audio
