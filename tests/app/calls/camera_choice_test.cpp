/*
 * Checks how the front and back camera ids are chosen. An id named in the device profile wins,
 * even if the engine lists no cameras; an empty one takes the engine's first camera for the front
 * or second for the back, and stays empty when the list is too short.
 */
#include "calls/camera_choice.h"

#include <gtest/gtest.h>

namespace {

ui::DeviceProfile profileNaming(std::string front, std::string back) {
  ui::DeviceProfile p = ui::DeviceProfile::phone();
  p.frontCameraID = std::move(front);
  p.backCameraID = std::move(back);
  return p;
}

TEST(CameraChoice, TakesTheProfilesIdsElseTheEnginesFirstAndSecondCamera) {
  struct Case {
    const char* what;
    ui::DeviceProfile profile;
    std::vector<std::string> engine;
    calls::CameraIDs ids;
  };
  // Each id is chosen by itself, so both can be the same: with "cam1" named for the front, the
  // back still takes the engine's second camera, "cam1".
  const Case cases[] = {
      {"defaults", profileNaming("", ""), {"cam0", "cam1", "cam2"}, {"cam0", "cam1"}},
      {"one camera", profileNaming("", ""), {"cam0"}, {"cam0", ""}},
      {"no camera", profileNaming("", ""), {}, {"", ""}},
      {"named", profileNaming("cam2", "cam0"), {"cam0", "cam1", "cam2"}, {"cam2", "cam0"}},
      {"front named", profileNaming("cam1", ""), {"cam0", "cam1"}, {"cam1", "cam1"}},
      {"named, engine empty", profileNaming("f", "b"), {}, {"f", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(calls::cameraIDsFor(c.profile, c.engine), c.ids) << c.what;
}

}  // namespace
