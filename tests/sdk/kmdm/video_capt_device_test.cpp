// The video capture device service over the video engine: the count, each
// camera's description (unique id first, display name second), refused
// indexes and versions, and the preview controls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core_video/core_video.h"
#include "kmdm/kmdm_video_capt_device.h"
#include "log_capture.h"

namespace {

// Checks the capture device service against the video engine's own answers. A test opens a camera
// by index and compares the description read through the handle with what the engine says
// directly; refusals show as a null handle and a log line. The preview controls take no handle and
// act on the engine the service shares.
class Cameras : public ::testing::Test {
 protected:
  kcltest::LogCapture log_;
  static tag_service_handle* open(int index, int version = 1) {
    kmdm_video_capt_device_create_info ci{1, version, 1, index};
    return kmdm_video_capt_device_create(&ci);
  }
  // The engine's own answer for camera `index`.
  static std::pair<std::string, std::string> engine_camera(int index) {
    // The engine obtained here must be given back below, after its answer has been written to the
    // local buffers.
    IKCoreVideo::Engine* engine = GetKCoreVideoEngine();
    char first[516] = {};
    char second[516] = {};
    const int r = engine->GetCaptureDevice(index, first, sizeof first, second, sizeof second);
    DeleteKCoreVideoEngine(engine);
    // A non-zero result becomes two empty strings, which callers have to rule out before
    // comparing.
    return r == 0 ? std::make_pair(std::string(first), std::string(second)) : std::make_pair(std::string(), std::string());
  }
};

TEST_F(Cameras, TheOneSyntheticCameraIsCountedAndDescribed) {
  EXPECT_EQ(kmdm_video_capt_device_count(), 1u);
  tag_service_handle* h = open(0);
  ASSERT_NE(h, nullptr);
  kmdm_video_capt_device_info info;
  // The non-zero fill exposes fields the call leaves unwritten: `device_index` must come back as
  // 0.
  std::memset(&info, 0x55, sizeof info);
  ASSERT_EQ(kmdm_video_capt_device_get_info(h, &info), 1);
  const auto camera = engine_camera(0);
  // Stops the test if the engine gave no answer; otherwise two empty names could match.
  ASSERT_FALSE(camera.first.empty());
  EXPECT_EQ(info.device_index, 0);
  // A caller that needs the unique id therefore has to read `device_name`.
  EXPECT_STREQ(info.device_name, camera.first.c_str());  // the unique id
  EXPECT_STREQ(info.unique_id, camera.second.c_str());   // the display name
  EXPECT_EQ(info.flag, 1);
  EXPECT_TRUE(log_.contains("eng::get_info GetCaptureDevice name=" + camera.first));
  EXPECT_EQ(kmdm_video_capt_device_destroy(h), 1);
}

TEST_F(Cameras, AnUnknownIndexOrVersionTwoGivesNoService) {
  // With one camera only index 0 exists. The description is already fetched during creation, so
  // the failure appears here and not at a later read.
  EXPECT_EQ(open(5), nullptr);
  EXPECT_TRUE(log_.contains("eng::get_info GetCaptureDevice failed index=[5] lasterr=["));
  EXPECT_TRUE(log_.contains("service create failed"));
  EXPECT_EQ(open(0, 2), nullptr);
  EXPECT_TRUE(log_.contains("the required service version is not supported"));
  EXPECT_EQ(kmdm_video_capt_device_create(nullptr), nullptr);
  int32_t version[2] = {};
  EXPECT_EQ(kmdm_video_capt_device_get_version(version), 1);
  EXPECT_EQ(version[0], 1);
  EXPECT_EQ(version[1], 0);
  EXPECT_EQ(kmdm_video_capt_device_destroy(nullptr), 1);
  EXPECT_EQ(log_.count("releasing service"), 1);
  EXPECT_EQ(log_.count("service released"), 1);
}

TEST_F(Cameras, PreviewControlsGoToTheOneEngine) {
  kmdm_video_capt_device_set_mirror_preview(1);
  kmdm_video_capt_device_set_rotation(2);
  kmdm_video_capt_device_resume();
  kmdm_video_capt_device_pause();
  // Mirror and rotation go back to 0 because the settings outlive this test in the shared engine;
  // the count then shows that it still answers.
  kmdm_video_capt_device_set_mirror_preview(0);
  kmdm_video_capt_device_set_rotation(0);
  EXPECT_EQ(kmdm_video_capt_device_count(), 1u);
}

}  // namespace
