// What the video component asks of the video capture device service, behind
// one small interface: the information of a device given by its handle, and
// a device service for the camera of an index. Until the device service
// installs its forwarder, the video engine's own camera list answers: the
// first text of a camera is its unique id, the second its display name.
#pragma once

#include "kcl/c_interface.h"

namespace rmc_video {

struct capture_device_create_info {
  int header[3] = {1, 1, 1};
  int index = 0;
};

struct capture_device_info {
  int id = 0;
  char name[516] = {};          // the unique id the engine selects the camera by
  char display_name[520] = {};
};

class capture_devices {
 public:
  virtual ~capture_devices() = default;
  // Null when the device service cannot be made.
  virtual tag_service_handle* create(const capture_device_create_info& info) = 0;
  // 1 with the record filled, 0 when the handle gives nothing.
  virtual int get_info(tag_service_handle* device, capture_device_info* info) = 0;
  // Returns 1.
  virtual int destroy(tag_service_handle* device) = 0;
};

// The one in use; null installs the engine's camera list again.
capture_devices& current_capture_devices();
void install_capture_devices(capture_devices* devices);

}  // namespace rmc_video
