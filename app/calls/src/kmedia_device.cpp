// Device objects and the device lists handed to the SDK.
#include "calls/kmedia_device.h"

#include <cstdlib>
#include <cstring>
#include <functional>

#include "fnd/text.h"

namespace calls {

namespace {

// A NUL-terminated field of a fixed-size record, never read past its end.
std::string kmediaFixedText(const char* field, size_t size) {
  return std::string(field, strnlen(field, size));
}

// The pod borrows the string's buffer instead of copying it, so it holds good only while that
// string lives unchanged. Empty text leaves the pod zeroed, with a null chars pointer.
tag_pod_string kmediaPodOf(const std::string& text) {
  tag_pod_string pod{};
  if (!text.empty()) {
    pod.length = static_cast<uint32_t>(text.size());
    pod.chars = text.data();
  }
  return pod;
}

}  // namespace

kmsdk_media_device_info KMediaDevice::mediaDeviceInfo() const { return kmsdk_media_device_info{}; }

std::string KMediaDevice::description() const {
  std::string out = "<";
  out.append(className()).append(": ");
  fnd::appendPointerText(out, this);
  return out.append(" \"").append(displayName_).append("\" isDefault:").append(isDefault_ ? "1>" : "0>");
}

bool KMediaDevice::isEqual(const fnd::Object& other) const {
  if (this == &other) return true;
  const auto* o = dynamic_cast<const KMediaDevice*>(&other);
  // The cast accepts derived classes too, so the class names must also match before any field is
  // compared.
  if (!o || std::strcmp(o->className(), className()) != 0) return false;
  return o->deviceUID_ == deviceUID_ && o->deviceModelUID_ == deviceModelUID_ && o->displayName_ == displayName_;
}

// Hashes the same three fields isEqual compares, so equal devices hash alike; isDefault_ and type_
// count in neither. The separators keep "ab" + "c" apart from "a" + "bc".
size_t KMediaDevice::hash() const {
  return std::hash<std::string>{}(deviceUID_ + "\t " + deviceModelUID_ + "\t " + displayName_);
}

std::shared_ptr<KMediaDeviceAudio> KMediaDeviceAudio::initWithNativeHandle(const kmdm_audio_device_info* info) {
  if (!info) return nullptr;
  auto device = std::make_shared<KMediaDeviceAudio>();
  const std::string text = kmediaFixedText(info->name, sizeof info->name);
  const size_t tab = text.find('\t');
  // Only a name with exactly one tab is split: "mic\t2" gives UID "mic" and source 2, while
  // "a\tb\t3" stays whole as the UID and source_ keeps its initial value.
  if (tab != std::string::npos && text.find('\t', tab + 1) == std::string::npos) {
    device->deviceUID_ = text.substr(0, tab);
    // The source is read as an integer would be: leading digits, else 0.
    device->source_ = static_cast<int32_t>(std::strtol(text.c_str() + tab + 1, nullptr, 10));
  } else {
    device->deviceUID_ = text;
  }
  device->deviceModelUID_ = kmediaFixedText(info->pname, sizeof info->pname);
  device->isDefault_ = (info->flag & 1) != 0;
  device->type_ = kTypeAudio;
  if (info->type == kmdm_device_input) device->type_ |= kTypeAudioInput;
  if (info->type == kmdm_device_output) device->type_ |= kTypeAudioOutput;
  // Always joined with a tab, even when the name had none. It is kept as a member because
  // mediaDeviceInfo hands out a pointer into it.
  device->mediaId_ = device->deviceUID_ + "\t" + std::to_string(device->source_);
  return device;
}

kmsdk_media_device_info KMediaDeviceAudio::mediaDeviceInfo() const {
  kmsdk_media_device_info info{};
  info.type = 3;
  info.device_id = kmediaPodOf(mediaId_);
  return info;
}

std::shared_ptr<KMediaDeviceVideo> KMediaDeviceVideo::initWithNativeHandle(const kmdm_video_capt_device_info* info) {
  if (!info) return nullptr;
  auto device = std::make_shared<KMediaDeviceVideo>();
  device->deviceUID_ = kmediaFixedText(info->device_name, sizeof info->device_name);
  device->displayName_ = kmediaFixedText(info->unique_id, sizeof info->unique_id);
  device->isDefault_ = info->flag != 0;
  device->type_ = kTypeVideo;
  return device;
}

kmsdk_media_device_info KMediaDeviceVideo::mediaDeviceInfo() const {
  kmsdk_media_device_info info{};
  info.type = 3;
  info.device_id = kmediaPodOf(deviceUID_);
  return info;
}

// The entries point into strings owned by the devices, so the devices must outlive the use of the
// returned list.
kmsdk_media_device_info_list mediaDeviceListForDevicesOfType(const KMediaDeviceList& devices, uint32_t mask) {
  kmsdk_media_device_info_list list{};
  for (const auto& device : devices) {
    // Devices past the capacity are dropped without notice; earlier ones in the input order win.
    if (list.count >= KMSDK_MAX_DEVICES) break;
    // Every bit of the mask must be set, not just one: type 4 against mask 6 gives 4 and is passed
    // over. A mask of 0 lets every non-null device through.
    if (!device || (device->type() & mask) != mask) continue;
    list.devices[list.count++] = device->mediaDeviceInfo();
  }
  return list;
}

}  // namespace calls
