// A scripted audio device service for the audio media tests: a list of
// devices with names (which may end in "\t<source>"), types and default
// flags, a knob that makes creation fail, and counters of the device
// services made and given back. Installs itself while it lives.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "rmc_audio/devices.h"

namespace fakes {

class FakeAudioDevices final : public rmc_audio::audio_devices {
 public:
  struct Device {
    std::string name;
    int type;  // rmc_audio::kDeviceInput or kDeviceOutput
    bool isDefault;
  };

  // Starts with one default "null" device per direction.
  FakeAudioDevices();
  ~FakeAudioDevices() override;

  // Knobs.
  void setDevices(std::vector<Device> devices);
  std::atomic<bool> failCreate{false};

  // A device service on the listed device at `index` (for mode 3 create infos).
  tag_service_handle* open(size_t index);

  int live() const;
  int created() const;

  int count_devices(int type) override;
  tag_service_handle* create(const rmc_audio::device_create_info& info) override;
  int get_info(tag_service_handle* device, rmc_audio::device_info* info) override;
  int get_name(tag_service_handle* device, char* buffer, size_t size) override;
  int destroy(tag_service_handle* device) override;

 private:
  struct Open {
    size_t index;
  };
  std::vector<size_t> indexesOfType(int type) const;

  mutable std::mutex mutex_;
  std::vector<Device> devices_;
  int live_ = 0;
  int created_ = 0;
};

}  // namespace fakes
