// The audio device calls of the media device manager that the audio
// component makes, behind one small interface. Until the device manager
// installs its forwarder, the voice engine's own device list answers: one
// service per listed device, named as the engine names it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kcl/types.h"

namespace rmc_audio {

// Device types.
inline constexpr int kDeviceInput = 0;
inline constexpr int kDeviceOutput = 1;

// Flag word bits.
inline constexpr uint32_t kDeviceFlagDefault = 1u << 0;
inline constexpr uint32_t kDeviceFlagMapper = 1u << 1;

struct device_create_info {
  int own_thread = 1;
  int version_major = 1;
  int version_minor = 1;
  int type = 0;
  int index = 0;
};

struct device_info {
  int id = 0;
  int type = 0;
  char name[516] = {};  // may end in "\t<source>"
  uint32_t flag = 0;
  char pname[256] = {};
  int sysid = 0;
};

class audio_devices {
 public:
  virtual ~audio_devices() = default;
  virtual int count_devices(int type) = 0;
  // Null when the device service cannot be made.
  virtual tag_service_handle* create(const device_create_info& info) = 0;
  // Returns 1.
  virtual int get_info(tag_service_handle* device, device_info* info) = 0;
  // The display name, terminated within size; returns 1.
  virtual int get_name(tag_service_handle* device, char* buffer, size_t size) = 0;
  virtual int destroy(tag_service_handle* device) = 0;
};

// The one in use; null installs the engine's device list again.
audio_devices& current_audio_devices();
void install_audio_devices(audio_devices* devices);
// The list that answers while none is installed (null: the engine's own).
// The device manager installs its forwarder here.
void install_default_audio_devices(audio_devices* devices);

}  // namespace rmc_audio
