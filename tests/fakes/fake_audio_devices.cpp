/*
 * Serves audio device calls from a list held in memory and counts the handles it gives out. The
 * constructor installs the object as the device service and the destructor takes it out again. A
 * handle is a small heap object holding an index into the list; get_info and get_name look the
 * device up through it, and destroy frees it. One mutex guards the list and both counters.
 */
#include "fake_audio_devices.h"

#include <cstring>

namespace fakes {

FakeAudioDevices::FakeAudioDevices() {
  devices_ = {{"null", rmc_audio::kDeviceInput, true}, {"null", rmc_audio::kDeviceOutput, true}};
  rmc_audio::install_audio_devices(this);
}

FakeAudioDevices::~FakeAudioDevices() { rmc_audio::install_audio_devices(nullptr); }

void FakeAudioDevices::setDevices(std::vector<Device> devices) {
  std::lock_guard lock(mutex_);
  devices_ = std::move(devices);
}

// The caller has to hold mutex_; the mutex is not recursive, so locking it here would hang
// count_devices and create.
std::vector<size_t> FakeAudioDevices::indexesOfType(int type) const {
  std::vector<size_t> out;
  for (size_t i = 0; i < devices_.size(); ++i) {
    if (devices_[i].type == type) out.push_back(i);
  }
  return out;
}

// Does not check index: one past the end of the list shows up later, when at() throws in get_info
// or get_name.
tag_service_handle* FakeAudioDevices::open(size_t index) {
  std::lock_guard lock(mutex_);
  ++live_;
  ++created_;
  return reinterpret_cast<tag_service_handle*>(new Open{index});
}

int FakeAudioDevices::live() const {
  std::lock_guard lock(mutex_);
  return live_;
}

int FakeAudioDevices::created() const {
  std::lock_guard lock(mutex_);
  return created_;
}

int FakeAudioDevices::count_devices(int type) {
  std::lock_guard lock(mutex_);
  return static_cast<int>(indexesOfType(type).size());
}

// info.index counts within one type. With an input followed by two outputs, output 1 is list entry
// 2. The inner block releases the mutex before open locks it again.
tag_service_handle* FakeAudioDevices::create(const rmc_audio::device_create_info& info) {
  if (failCreate.load()) return nullptr;
  size_t index = 0;
  {
    std::lock_guard lock(mutex_);
    auto of = indexesOfType(info.type);
    if (info.index < 0 || static_cast<size_t>(info.index) >= of.size()) return nullptr;
    index = of[static_cast<size_t>(info.index)];
  }
  return open(index);
}

int FakeAudioDevices::get_info(tag_service_handle* device, rmc_audio::device_info* info) {
  std::lock_guard lock(mutex_);
  const auto* o = reinterpret_cast<const Open*>(device);
  *info = rmc_audio::device_info{};
  const Device& d = devices_.at(o->index);
  info->id = static_cast<int>(o->index);
  info->type = d.type;
  std::strncpy(info->name, d.name.c_str(), sizeof info->name - 1);
  info->flag = d.isDefault ? rmc_audio::kDeviceFlagDefault : 0;
  std::strncpy(info->pname, "fake", sizeof info->pname - 1);
  info->sysid = 7;
  return 1;
}

int FakeAudioDevices::get_name(tag_service_handle* device, char* buffer, size_t size) {
  std::lock_guard lock(mutex_);
  const auto* o = reinterpret_cast<const Open*>(device);
  std::strncpy(buffer, ("Fake " + devices_.at(o->index).name).c_str(), size - 1);
  // strncpy writes no terminator when the name fills the space, so the last byte is set here; size
  // has to be at least 1.
  buffer[size - 1] = '\0';
  return 1;
}

int FakeAudioDevices::destroy(tag_service_handle* device) {
  std::lock_guard lock(mutex_);
  delete reinterpret_cast<Open*>(device);
  --live_;
  return 1;
}

}  // namespace fakes
