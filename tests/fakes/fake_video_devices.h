// A scripted video capture device service for the video media tests: a list
// of cameras (unique id and display name; none by default), a knob that makes
// creation fail, and a count of the device services still open. Installs
// itself while it lives.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "rmc_video/capture_devices.h"

namespace fakes {

class FakeVideoDevices final : public rmc_video::capture_devices {
 public:
  struct Camera {
    std::string uniqueId;
    std::string name;
  };

  FakeVideoDevices();
  ~FakeVideoDevices() override;

  void setCameras(std::vector<Camera> cameras);
  std::atomic<bool> failCreate{false};

  // A device service on the camera at `index` (for capture pins and create infos).
  tag_service_handle* open(size_t index);
  int live() const;
  // Handles given to get_info or destroy that this object never made (or
  // already destroyed): left alone, only counted.
  int strays() const;

  tag_service_handle* create(const rmc_video::capture_device_create_info& info) override;
  int get_info(tag_service_handle* device, rmc_video::capture_device_info* info) override;
  int destroy(tag_service_handle* device) override;

 private:
  struct Open {
    size_t index;
  };
  mutable std::mutex mutex_;
  bool made(tag_service_handle* device) const;  // with mutex_ held

  std::vector<Camera> cameras_;
  std::unordered_set<const Open*> open_;
  int live_ = 0;
  int strays_ = 0;
};

}  // namespace fakes
