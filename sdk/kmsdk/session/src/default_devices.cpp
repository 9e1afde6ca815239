// The default devices: the audio and capture device lists of the media
// components, the rotation through the video engine.
#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "core_video/core_video.h"
#include "kmdm/forwarder.h"
#include "kmsdk/helpers.h"
#include "kmsdk/ring_players.h"
#include "rmc_audio/devices.h"
#include "rmc_video/capture_devices.h"

namespace kmsdk {
namespace {

class component_devices final : public media_devices {
 public:
  // The audio media component names its devices through the device manager.
  component_devices() { kmdm::install_audio_forwarder(); }

  // A sound file on its output device, or an RTTTL ring tone on the default
  // output; both from the device manager's audio devices.
  std::shared_ptr<audio_player> create_audio_player(const media_device_info& device, const std::string& path,
                                                    int option) override {
    return std::make_shared<device_audio_player>(device, path, option != 0);
  }
  std::shared_ptr<rtttl_player> create_rtttl_player(const std::string& path, bool loop) override {
    return std::make_shared<tone_rtttl_player>(path, loop);
  }

  int count_audio_devices(int type) override { return rmc_audio::current_audio_devices().count_devices(type); }

  audio_device audio_device_info(int type, int index) override {
    rmc_audio::audio_devices& list = rmc_audio::current_audio_devices();
    rmc_audio::device_create_info ci;
    ci.type = type;
    ci.index = index;
    tag_service_handle* h = list.create(ci);
    if (!h) throw std::runtime_error("unable to create the service");
    rmc_audio::device_info info;
    const int ok = list.get_info(h, &info);
    list.destroy(h);
    if (!ok) throw std::runtime_error("unable to read the device");
    audio_device d;
    d.name.assign(info.name, strnlen(info.name, sizeof info.name));
    d.name = d.name.substr(0, d.name.find('\t'));  // the name up to its source
    d.flag = info.flag;
    return d;
  }

  // Devices of this platform are never muted, and their mute does nothing.
  bool audio_device_is_muted(int, const std::string&, bool& muted) override {
    muted = false;
    return true;
  }
  bool audio_device_mute(int, const std::string&, bool) override { return false; }

  tag_service_handle* open_audio_device(int type, const std::string& name) override {
    rmc_audio::audio_devices& list = rmc_audio::current_audio_devices();
    const int count = list.count_devices(type);
    int chosen = -1;
    for (int i = 0; i < count && chosen < 0; ++i) {
      audio_device d;
      try {
        d = audio_device_info(type, i);
      } catch (const std::exception&) {
        continue;
      }
      if (name.empty() ? (d.flag & rmc_audio::kDeviceFlagDefault) != 0 : d.name == name.substr(0, name.find('\t'))) {
        chosen = i;
      }
    }
    if (chosen < 0 && name.empty() && count > 0) chosen = 0;
    if (chosen < 0) return nullptr;
    rmc_audio::device_create_info ci;
    ci.type = type;
    ci.index = chosen;
    return list.create(ci);
  }
  void close_audio_device(tag_service_handle* device) override {
    if (device) rmc_audio::current_audio_devices().destroy(device);
  }

  int count_capture_devices() override {
    int n = 0;
    while (n < 100) {
      tag_service_handle* h = create_capture_device(n);
      if (!h) break;
      destroy_capture_device(h);
      ++n;
    }
    return n;
  }
  // A camera's handle is only known to the capture devices that made it:
  // its name and its release go there even when others were installed since.
  tag_service_handle* create_capture_device(int index) override {
    rmc_video::capture_devices& maker = rmc_video::current_capture_devices();
    rmc_video::capture_device_create_info ci;
    ci.index = index;
    tag_service_handle* device = maker.create(ci);
    if (device) {
      std::lock_guard lock(makers_mutex_);
      makers_[device] = &maker;
    }
    return device;
  }
  std::string capture_device_name(tag_service_handle* device) override {
    rmc_video::capture_device_info info;
    if (!maker_of(device).get_info(device, &info)) return {};
    return std::string(info.name, strnlen(info.name, sizeof info.name));
  }
  void destroy_capture_device(tag_service_handle* device) override {
    rmc_video::capture_devices* maker = &rmc_video::current_capture_devices();
    {
      std::lock_guard lock(makers_mutex_);
      if (auto it = makers_.find(device); it != makers_.end()) {
        maker = it->second;
        makers_.erase(it);
      }
    }
    maker->destroy(device);
  }
  void set_capture_rotation(int rotation) override {
    IKCoreVideo::Engine* engine = GetKCoreVideoEngine();
    engine->SetDeviceRotation(static_cast<IKCoreVideo::DeviceRotation>(rotation));
    DeleteKCoreVideoEngine(engine);
  }

 private:
  // The makers of the cameras not yet destroyed; a handle made elsewhere
  // goes to the capture devices installed now.
  rmc_video::capture_devices& maker_of(tag_service_handle* device) {
    std::lock_guard lock(makers_mutex_);
    const auto it = makers_.find(device);
    return it != makers_.end() ? *it->second : rmc_video::current_capture_devices();
  }

  std::mutex makers_mutex_;
  std::unordered_map<tag_service_handle*, rmc_video::capture_devices*> makers_;
};

std::atomic<media_devices*> installed_devices{nullptr};

}  // namespace

media_devices& current_media_devices() {
  if (media_devices* d = installed_devices.load()) return *d;
  static component_devices defaults;
  return defaults;
}

void install_media_devices(media_devices* devices) { installed_devices.store(devices); }

}  // namespace kmsdk
