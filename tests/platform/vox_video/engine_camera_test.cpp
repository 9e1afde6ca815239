// Cameras: the list (synthetic, Y4M files from the preferences), unknown
// names, rotation, preview mirroring, and the engine's camera alarms.
#include <filesystem>
#include <fstream>

#include "engine/camera.h"
#include "engine/render.h"
#include "fnd/user_defaults.h"
#include "frame/y4m.h"
#include "video_fixture.h"

using namespace video_test;
using vox::video::Picture;

namespace {

class EngineEvents : public VoxVideoCallback {
 public:
  void PerformanceAlarm(int v) override { record(0, v); }
  void BrightnessAlarm(int v) override { record(1, v); }
  void LocalFrameRate(int v) override { record(2, v); }
  void NoPictureAlarm(int v) override { record(3, v); }
  void record(int type, int v) {
    std::lock_guard lock(mutex);
    events.push_back({type, v});
  }
  std::vector<std::pair<int, int>> of(int type) {
    std::lock_guard lock(mutex);
    std::vector<std::pair<int, int>> out;
    for (auto e : events)
      if (e.first == type) out.push_back(e);
    return out;
  }
  std::mutex mutex;
  std::vector<std::pair<int, int>> events;
};

class VideoCameras : public VideoCallFixture {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("vox_video_cam_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (int f = 0; f < 2; ++f) {
      std::ofstream out(dir / ("cam" + std::to_string(f) + ".y4m"), std::ios::binary);
      vox::video::writeY4mHeader(out, 160, 120, 25);
      Picture p(160, 120);
      for (int i = 0; i < 3; ++i) {
        vox::video::drawPattern(p, static_cast<uint32_t>(100 * f + i));
        vox::video::writeY4mFrame(out, p);
      }
    }
    fnd::UserDefaults::standard().set(
        "VoxVideoCameras", fnd::Value(fnd::Array{fnd::Value((dir / "cam0.y4m").string()),
                                                 fnd::Value((dir / "cam1.y4m").string())}));
    VideoCallFixture::SetUp();
    engine->VoxVideo_AddLocalRenderer(kVoxRenderI420, &local);
  }
  void TearDown() override {
    VideoCallFixture::TearDown();
    fnd::UserDefaults::standard().set("VoxVideoCameras", fnd::Value());
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  KeepingRenderer local;
};

}  // namespace

TEST_F(VideoCameras, ListsSyntheticAndFileCamerasAndRefusesUnknownNames) {
  char id[516];
  char name[516];
  ASSERT_EQ(engine->VoxVideo_GetCaptureDevice(0, id, sizeof id, name, sizeof name), 0);
  EXPECT_STREQ(id, "synthetic:0");
  ASSERT_EQ(engine->VoxVideo_GetCaptureDevice(2, id, sizeof id, name, sizeof name), 0);
  EXPECT_EQ(std::string(id), "y4m:" + (dir / "cam1.y4m").string());
  EXPECT_STREQ(name, "cam1.y4m");
  EXPECT_EQ(engine->VoxVideo_GetCaptureDevice(3, id, sizeof id, name, sizeof name), -1);
  EXPECT_EQ(engine->VoxVideo_GetCaptureDevice(0, id, 5, name, sizeof name), -1);  // too small
  EXPECT_EQ(engine->VoxVideo_SetCaptureDevice("y4m:/no/such.y4m", 16), -1);
  EXPECT_EQ(engine->VoxVideo_LastError(), kVoxVideoErrNoSuchCamera);
  VoxVideo_CaptureCapability cap;
  ASSERT_EQ(engine->VoxVideo_GetCaptureCapabilities(1, cap), 0);
  EXPECT_EQ(cap.width, 160);
  EXPECT_EQ(cap.maxFps, 25);
}

TEST_F(VideoCameras, FileCameraLoopsItsPictures) {
  const std::string id = "y4m:" + (dir / "cam1.y4m").string();
  ASSERT_EQ(engine->VoxVideo_SetCaptureDevice(id.c_str(), static_cast<int>(id.size())), 0);
  ASSERT_EQ(engine->VoxVideo_Run(), 0);
  clock.advance(300);  // 25 fps: 8 pictures
  std::lock_guard lock(local.mutex);
  EXPECT_EQ(local.numbers, (std::vector<int>{100, 101, 102, 100, 101, 102, 100, 101}));
  EXPECT_EQ(local.sizes, (std::vector<std::pair<int, int>>{{160, 120}}));
}

// The entry "synthetic:1" is the second synthetic camera: its stamps start
// where the first camera's numbers end, so a picture names its camera.
TEST_F(VideoCameras, TheSecondSyntheticCameraStampsItsOwnNumbers) {
  fnd::UserDefaults::standard().set("VoxVideoCameras", fnd::Value(fnd::Array{fnd::Value("synthetic:1")}));
  char id[516];
  char name[516];
  ASSERT_EQ(engine->VoxVideo_GetCaptureDevice(1, id, sizeof id, name, sizeof name), 0);
  EXPECT_STREQ(id, "synthetic:1");
  EXPECT_EQ(engine->VoxVideo_GetCaptureDevice(2, id, sizeof id, name, sizeof name), -1);
  ASSERT_EQ(engine->VoxVideo_SetCaptureDevice("synthetic:1", 11), 0);
  ASSERT_EQ(engine->VoxVideo_Run(), 0);
  clock.advance(100);  // 30 fps: 3 pictures
  std::lock_guard lock(local.mutex);
  const int first = static_cast<int>(vox::video::kSecondSyntheticFirstFrame);
  EXPECT_EQ(local.numbers, (std::vector<int>{first, first + 1, first + 2}));
}

// A step that comes late (a loaded machine) gets the latest picture, not a
// burst of every one it missed; a step a little late still gets each.
TEST_F(VideoCameras, ALateStepTakesOnlyTheLatestPicture) {
  const std::string id = "y4m:" + (dir / "cam1.y4m").string();
  ASSERT_EQ(engine->VoxVideo_SetCaptureDevice(id.c_str(), static_cast<int>(id.size())), 0);
  ASSERT_EQ(engine->VoxVideo_Run(), 0);
  clock.advance(200);  // 25 fps: 5 pictures
  const int before = local.count();
  clock.jump(5000);
  EXPECT_EQ(local.count(), before + 1) << "one picture for five seconds late";
  clock.jump(400);  // 10 pictures due, each still taken
  EXPECT_EQ(local.count(), before + 11);
  clock.advance(200);
  EXPECT_EQ(local.count(), before + 16) << "the pictures go on at the camera's rate";
}

// The count of open cameras follows the camera an engine holds: opened when
// it runs with one chosen (or one is chosen while it runs), closed when the
// choice is withdrawn or the engine terminates.
TEST_F(VideoCameras, OpenCamerasCountsTheCameraAnEngineHolds) {
  const int before = vox::video_knobs::OpenCameras();
  ASSERT_EQ(engine->VoxVideo_SetCaptureDevice("synthetic:0", 11), 0);
  EXPECT_EQ(vox::video_knobs::OpenCameras(), before) << "chosen, not running";
  ASSERT_EQ(engine->VoxVideo_Run(), 0);
  EXPECT_EQ(vox::video_knobs::OpenCameras(), before + 1);
  ASSERT_EQ(engine->VoxVideo_SetCaptureDevice(nullptr, 0), 0);
  EXPECT_EQ(vox::video_knobs::OpenCameras(), before);
  ASSERT_EQ(engine->VoxVideo_SetCaptureDevice("synthetic:0", 11), 0);
  EXPECT_EQ(vox::video_knobs::OpenCameras(), before + 1);
  ASSERT_EQ(engine->VoxVideo_SetCaptureDevice("synthetic:0", 11), 0);
  EXPECT_EQ(vox::video_knobs::OpenCameras(), before + 1) << "replaced, not added";
  ASSERT_EQ(engine->VoxVideo_Terminate(), 0);
  EXPECT_EQ(vox::video_knobs::OpenCameras(), before);
}

TEST_F(VideoCameras, RunRefusedWhenTheCameraCannotOpen) {
  const std::string id = "y4m:" + (dir / "cam0.y4m").string();
  ASSERT_EQ(engine->VoxVideo_SetCaptureDevice(id.c_str(), static_cast<int>(id.size())), 0);
  std::filesystem::remove(dir / "cam0.y4m");
  EXPECT_EQ(engine->VoxVideo_Run(), -1);
  EXPECT_EQ(engine->VoxVideo_LastError(), kVoxVideoErrCannotRun);
}

TEST_F(VideoCameras, RotationSwapsTheSizeAndMirrorTouchesOnlyThePreview) {
  startSending(codecNamed(engine, "I420", 640, 480));  // raw: the sent picture is exact
  ASSERT_EQ(engine->VoxVideo_SetDeviceRotation(4), -1);
  ASSERT_EQ(engine->VoxVideo_MirrorLocalPreview(true), 0);
  runInStep(100);
  {
    std::lock_guard lock(local.mutex);
    ASSERT_FALSE(local.pictures.empty());
    Picture camera(640, 480);
    vox::video::drawPattern(camera, 0);
    Picture mirrored;
    vox::video::mirrorPicture(camera, mirrored);
    EXPECT_EQ(vox::video::psnr(local.pictures.front(), mirrored), 99);
  }
  {
    std::lock_guard lock(remote.mutex);
    ASSERT_FALSE(remote.numbers.empty());
    EXPECT_EQ(remote.numbers.front(), 0);  // the sent picture is not mirrored
  }
  ASSERT_EQ(engine->VoxVideo_SetDeviceRotation(1), 0);
  ASSERT_EQ(engine->VoxVideo_SetSendCodec(tx, codecNamed(engine, "I420", 480, 640), 0), 0);
  runInStep(100);
  std::lock_guard lock(local.mutex);
  EXPECT_EQ(local.sizes.back(), (std::pair<int, int>{480, 640}));
  std::lock_guard rlock(remote.mutex);
  EXPECT_EQ(remote.sizes.back(), (std::pair<int, int>{480, 640}));
}

TEST_F(VideoCameras, NoPictureAlarmRaisedAfterTwoSecondsAndCleared) {
  EngineEvents events;
  engine->VoxVideo_SetCallback(&events);
  ASSERT_EQ(engine->VoxVideo_SetCaptureDevice("synthetic:0", 11), 0);
  ASSERT_EQ(engine->VoxVideo_Run(), 0);
  clock.advance(2000);
  EXPECT_TRUE(events.of(3).empty());
  auto rates = events.of(2);
  ASSERT_FALSE(rates.empty());
  EXPECT_NEAR(rates.back().second, 30, 1);
  vox::video_knobs::StopCameras(true);
  clock.advance(3000);
  vox::video_knobs::StopCameras(false);
  EXPECT_EQ(events.of(3), (std::vector<std::pair<int, int>>{{3, 1}}));
  clock.advance(1100);
  EXPECT_EQ(events.of(3), (std::vector<std::pair<int, int>>{{3, 1}, {3, 0}}));
  engine->VoxVideo_SetCallback(nullptr);
}

TEST_F(VideoCameras, SlowEncodingRaisesTheOveruseAlarmAndItClears) {
  EngineEvents events;
  engine->VoxVideo_SetCallback(&events);
  // 30 pictures a second at 40 ms each: 1.2 s of encoding every second. A
  // picture no channel encodes costs nothing. On the manual clock the real
  // encoding takes no time (the clock stands still within a step), so the
  // machine's load plays no part.
  vox::video_knobs::SlowEncoding(40);
  ASSERT_EQ(engine->VoxVideo_SetCaptureDevice("synthetic:0", 11), 0);
  ASSERT_EQ(engine->VoxVideo_Run(), 0);
  runInStep(1100);
  EXPECT_TRUE(events.of(0).empty());
  startSending(codecNamed(engine, "LSVX", 320, 240));
  runInStep(2000);
  EXPECT_EQ(events.of(0), (std::vector<std::pair<int, int>>{{0, 1}}));
  // Still overused: raised once, not again each second.
  runInStep(1000);
  EXPECT_EQ(events.of(0), (std::vector<std::pair<int, int>>{{0, 1}}));
  vox::video_knobs::SlowEncoding(0);
  runInStep(2000);
  // Cleared, and not raised again while the encoding stays cheap.
  EXPECT_EQ(events.of(0), (std::vector<std::pair<int, int>>{{0, 1}, {0, 0}}));
  engine->VoxVideo_SetCallback(nullptr);
}

TEST_F(VideoCameras, DarkPicturesRaiseTheBrightnessAlarm) {
  EngineEvents events;
  engine->VoxVideo_SetCallback(&events);
  engine->VoxVideo_EnableBrightnessAlarm(1);
  Picture dark(64, 48);
  std::fill(dark.data.begin(), dark.data.end(), uint8_t{128});
  std::fill_n(dark.data.begin(), 64 * 48, uint8_t{10});
  ASSERT_EQ(engine->VoxVideo_IncomingCapturedFrame(kVoxRenderI420, dark.data.data(), 64, 48, 0, 0), 0);
  clock.advance(1100);
  EXPECT_EQ(events.of(1), (std::vector<std::pair<int, int>>{{1, 1}}));
  Picture light(64, 48);
  vox::video::drawPattern(light, 1);
  ASSERT_EQ(engine->VoxVideo_IncomingCapturedFrame(kVoxRenderI420, light.data.data(), 64, 48, 0, 0), 0);
  clock.advance(1000);
  EXPECT_EQ(events.of(1), (std::vector<std::pair<int, int>>{{1, 1}, {1, 0}}));
  EXPECT_EQ(engine->VoxVideo_IncomingCapturedFrame(3, light.data.data(), 64, 48, 0, 0), -1);
  engine->VoxVideo_SetCallback(nullptr);
}
