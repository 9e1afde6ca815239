/*
 * Lists the video cameras the media engine reports and works out which is the front one and which
 * the back. listVideoCameras gathers the devices, cameraIDsFor settles the two wanted IDs, and
 * frontAndBackCameras matches them against the list.
 */
#include "calls/camera_choice.h"

#include <algorithm>

#include "kmdm/kmdm_video_capt_device.h"

namespace calls {

// The device profile's ID wins; otherwise the engine's first camera is the front and its second
// the back. For an empty profile and IDs "a" and "b" this gives front "a", back "b"; with "a"
// alone, back stays empty.
CameraIDs cameraIDsFor(const ui::DeviceProfile& profile, const std::vector<std::string>& engineIDs) {
  CameraIDs ids;
  ids.front = !profile.frontCameraID.empty() ? profile.frontCameraID
              : !engineIDs.empty()           ? engineIDs[0]
                                             : std::string();
  ids.back = !profile.backCameraID.empty() ? profile.backCameraID
             : engineIDs.size() > 1        ? engineIDs[1]
                                           : std::string();
  return ids;
}

KMediaDeviceList listVideoCameras() {
  KMediaDeviceList cameras;
  const unsigned count = std::min(kmdm_video_capt_device_count(), kKMediaMaxDevicesRead);
  for (unsigned i = 0; i < count; ++i) {
    const kmdm_video_capt_device_create_info create{1, 1, 1, static_cast<int32_t>(i)};
    tag_service_handle* device = kmdm_video_capt_device_create(&create);
    if (!device) continue;
    kmdm_video_capt_device_info info{};
    if (kmdm_video_capt_device_get_info(device, &info) != 0) {
      if (auto camera = KMediaDeviceVideo::initWithNativeHandle(&info)) cameras.push_back(std::move(camera));
    }
    // The handle is released whether or not the query gave a camera.
    kmdm_video_capt_device_destroy(device);
  }
  return cameras;
}

Cameras frontAndBackCameras(const ui::DeviceProfile& profile, const KMediaDeviceList& cameras) {
  std::vector<std::string> ids;
  ids.reserve(cameras.size());
  // A null camera adds an empty ID, which keeps the positions cameraIDsFor relies on.
  for (const auto& camera : cameras) ids.push_back(camera ? camera->deviceUID() : std::string());
  const CameraIDs wanted = cameraIDsFor(profile, ids);
  Cameras found;
  for (const auto& camera : cameras) {
    if (!camera) continue;
    // An empty wanted ID matches nothing. If several cameras share an ID, the last one is taken.
    if (!wanted.front.empty() && camera->deviceUID() == wanted.front) found.front = camera;
    if (!wanted.back.empty() && camera->deviceUID() == wanted.back) found.back = camera;
  }
  return found;
}

}  // namespace calls
