#include "calls/camera_choice.h"

namespace calls {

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

}  // namespace calls
