// The call layer's devices: microphones, speakers and cameras as the device
// manager describes them, and the device descriptions and lists the SDK is
// given for them. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kmdm/kmdm_audio_device.h"
#include "kmdm/kmdm_video_capt_device.h"
#include "kmsdk/kmsdk.h"

#include "fnd/object.h"

namespace calls {

class KMediaDevice : public fnd::Object {
 public:
  // Bits of type(): every bit of a mask must be present for a device to match.
  static constexpr uint32_t kTypeAudio = 2;
  static constexpr uint32_t kTypeVideo = 4;
  static constexpr uint32_t kTypeAudioInput = 8;
  static constexpr uint32_t kTypeAudioOutput = 16;

  uint32_t type() const { return type_; }
  bool isDefault() const { return isDefault_; }
  const std::string& displayName() const { return displayName_; }
  void setDisplayName(std::string name) { displayName_ = std::move(name); }
  const std::string& deviceUID() const { return deviceUID_; }
  const std::string& deviceModelUID() const { return deviceModelUID_; }
  void* nativeHandle() const { return nullptr; }

  // The description of this device for the SDK: device type 3 (by id) with
  // the id text; every other field zero. The id points into this object, so
  // the record is valid while the device lives and its id is unchanged. The
  // base device describes no device (type 0).
  virtual kmsdk_media_device_info mediaDeviceInfo() const;

  // "<Class: 0x... "name" isDefault:1>".
  std::string description() const override;
  // Same class and equal device id, model id and display name.
  bool isEqual(const fnd::Object& other) const override;
  size_t hash() const override;

 protected:
  virtual const char* className() const { return "KMediaDevice"; }
  uint32_t type_ = 0;
  bool isDefault_ = false;
  std::string displayName_;
  std::string deviceUID_;
  std::string deviceModelUID_;
};

using KMediaDevicePtr = std::shared_ptr<KMediaDevice>;
using KMediaDeviceList = std::vector<KMediaDevicePtr>;

class KMediaDeviceAudio : public KMediaDevice {
 public:
  // From the device manager's record: its name "id\tsource" gives the id and
  // the source number; a name without exactly one tab is the whole id with
  // source 0. The model id is the record's second name, the default flag bit
  // 0 of its flag; type 2 plus 8 for an input, 16 for an output. Null for a
  // null record.
  static std::shared_ptr<KMediaDeviceAudio> initWithNativeHandle(const kmdm_audio_device_info* info);

  int32_t source() const { return source_; }
  // Type 3 with the id text "<id>\t<source>" (the SDK matches the name up to
  // the tab).
  kmsdk_media_device_info mediaDeviceInfo() const override;

 protected:
  const char* className() const override { return "KMediaDeviceAudio"; }

 private:
  int32_t source_ = 0;
  std::string mediaId_;
};

class KMediaDeviceVideo : public KMediaDevice {
 public:
  // From the capture device record: the id is its first text (the platform's
  // unique camera id), the display name its second, the default flag its flag
  // byte; type 4. Null for a null record.
  static std::shared_ptr<KMediaDeviceVideo> initWithNativeHandle(const kmdm_video_capt_device_info* info);

  // Type 3 with the device id.
  kmsdk_media_device_info mediaDeviceInfo() const override;

 protected:
  const char* className() const override { return "KMediaDeviceVideo"; }
};

// A zero-filled device list holding, in order, the description of every
// device whose type has all bits of `mask`; at most KMSDK_MAX_DEVICES
// entries. The entries point into the devices (see mediaDeviceInfo()).
kmsdk_media_device_info_list mediaDeviceListForDevicesOfType(const KMediaDeviceList& devices, uint32_t mask);
inline kmsdk_media_device_info_list audioInputDeviceInfoList(const KMediaDeviceList& devices) {
  return mediaDeviceListForDevicesOfType(devices, KMediaDevice::kTypeAudioInput);
}
inline kmsdk_media_device_info_list audioOutputDeviceInfoList(const KMediaDeviceList& devices) {
  return mediaDeviceListForDevicesOfType(devices, KMediaDevice::kTypeAudioOutput);
}
inline kmsdk_media_device_info_list videoCaptureInfoList(const KMediaDeviceList& devices) {
  return mediaDeviceListForDevicesOfType(devices, KMediaDevice::kTypeVideo);
}

}  // namespace calls
