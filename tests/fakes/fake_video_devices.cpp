/*
 * Serves a scripted list of cameras as capture devices and checks the handles it gets back. open()
 * makes an Open holding the camera's index and enters it in open_; get_info() and destroy() look a
 * handle up there before using it, and count unknown ones as strays. The mutex guards the list,
 * the set and both counters.
 */
#include "fake_video_devices.h"

#include <cstring>

namespace fakes {

FakeVideoDevices::FakeVideoDevices() { rmc_video::install_capture_devices(this); }

FakeVideoDevices::~FakeVideoDevices() { rmc_video::install_capture_devices(nullptr); }

void FakeVideoDevices::setCameras(std::vector<Camera> cameras) {
  std::lock_guard lock(mutex_);
  cameras_ = std::move(cameras);
}

tag_service_handle* FakeVideoDevices::open(size_t index) {
  std::lock_guard lock(mutex_);
  if (index >= cameras_.size()) return nullptr;
  ++live_;
  auto* made = new Open{index};
  open_.insert(made);
  return reinterpret_cast<tag_service_handle*>(made);
}

int FakeVideoDevices::live() const {
  std::lock_guard lock(mutex_);
  return live_;
}

int FakeVideoDevices::strays() const {
  std::lock_guard lock(mutex_);
  return strays_;
}

bool FakeVideoDevices::made(tag_service_handle* device) const {
  // Compares addresses without reading through the pointer, so a handle already destroyed can be
  // looked up.
  return open_.count(reinterpret_cast<const Open*>(device)) != 0;
}

tag_service_handle* FakeVideoDevices::create(const rmc_video::capture_device_create_info& info) {
  if (failCreate.load() || info.index < 0) return nullptr;
  return open(static_cast<size_t>(info.index));
}

int FakeVideoDevices::get_info(tag_service_handle* device, rmc_video::capture_device_info* info) {
  if (!device || !info) return 0;
  std::lock_guard lock(mutex_);
  if (!made(device)) {
    ++strays_;
    return 0;
  }
  const size_t index = reinterpret_cast<const Open*>(device)->index;
  // setCameras() may have shortened the list since this handle was opened.
  if (index >= cameras_.size()) return 0;
  *info = rmc_video::capture_device_info{};
  // Ids start at 1: the camera at index 0 gets id 1.
  info->id = static_cast<int>(index) + 1;
  // Copying one byte less than the size leaves the zeroed last byte, so a long name is cut but
  // still terminated.
  std::strncpy(info->name, cameras_[index].uniqueId.c_str(), sizeof info->name - 1);
  std::strncpy(info->display_name, cameras_[index].name.c_str(), sizeof info->display_name - 1);
  return 1;
}

int FakeVideoDevices::destroy(tag_service_handle* device) {
  if (!device) return 1;
  std::lock_guard lock(mutex_);
  if (!made(device)) {
    ++strays_;
    return 1;
  }
  open_.erase(reinterpret_cast<const Open*>(device));
  delete reinterpret_cast<Open*>(device);
  --live_;
  return 1;
}

}  // namespace fakes
