// The SDK system's camera preview outside calls: one channel at most, the
// view drawn into, the stop report, the external renderer's pictures, the
// default camera and a render kind it does not know.
#include "preview_rig.h"

namespace {

using previewrig::LocalPreview;
using previewrig::window_render;
using previewrig::ExternalApp;
using previewrig::external_render;
namespace pev = kmsdk::fsm::event;

// Posts start and stop requests to the SDK system and checks which channels live, which view is
// drawn and what the application is told. The cameras give pictures only as the manual clock
// moves, so the tests wait through step_until() rather than by sleeping. channels() counts from
// the level noted in SetUp, so channels that existed earlier do not disturb the checks. View and
// renderer state is read under its own mutex.
TEST_F(LocalPreview, AWindowPreviewIsDrawnIntoItsViewAndTwoStartsLeaveOneChannel) {
  first.width = second.width = 64;
  first.height = second.height = 48;
  start(window_render(&first));
  ASSERT_NE(r.handlers->preview, nullptr);
  EXPECT_EQ(channels(), 1);
  ASSERT_TRUE(step_until([&] {
    std::lock_guard lock(first.mutex);
    return first.version >= 2;
  }));
  {
    std::lock_guard lock(first.mutex);
    // Four bytes a pixel at the view's size, not the camera's: 64 x 48 x 4 = 12288.
    EXPECT_EQ(first.argb.size(), 64u * 48u * 4u);
  }
  // The camera's frame rate and size reach the application as code 22.
  ASSERT_TRUE(step_until([&] { return !reports_of(22).empty(); }));

  start(window_render(&second));
  EXPECT_EQ(channels(), 1) << "the first channel was released before the second opened";
  // The count is taken after the second start; if it is unchanged once the second view has two
  // pictures, the first has been let go.
  uint64_t first_drawn = 0;
  {
    std::lock_guard lock(first.mutex);
    first_drawn = first.version;
  }
  ASSERT_TRUE(step_until([&] {
    std::lock_guard lock(second.mutex);
    return second.version >= 2;
  }));
  std::lock_guard lock(first.mutex);
  EXPECT_EQ(first.version, first_drawn) << "the old view is no longer drawn";
}

TEST_F(LocalPreview, StopReportsStoppedWithOrWithoutAPreview) {
  // Code 22 also carries the frame rate and size, so only reports whose first value is 3 count as
  // stops.
  auto stopped_reports = [&] {
    std::vector<std::vector<int>> out;
    for (const auto& g : r.got)
      if (g.code == 22 && g.v[0] == 3) out.push_back(g.v);
    return out;
  };
  stop();
  ASSERT_EQ(stopped_reports(), (std::vector<std::vector<int>>{{3, 0, 0, 0}})) << "without a preview";
  EXPECT_EQ(r.got[0].session, nullptr);
  start(window_render(&first));
  EXPECT_EQ(channels(), 1);
  // Drops the reports so far, including the first stop, so the last check sees only the second
  // one.
  r.got.clear();
  stop();
  EXPECT_EQ(r.handlers->preview, nullptr);
  EXPECT_EQ(channels(), 0);
  EXPECT_EQ(stopped_reports(), (std::vector<std::vector<int>>{{3, 0, 0, 0}}));
}

TEST_F(LocalPreview, TheExternalRendererGetsTheSizeThenTheCameraPictures) {
  ExternalApp app;
  start(external_render(app));
  ASSERT_TRUE(step_until([&] { return app.frames() >= 5; }));
  stop();
  std::lock_guard lock(app.mutex);
  EXPECT_FALSE(app.frame_before_size);
  ASSERT_FALSE(app.sizes.empty());
  EXPECT_EQ(app.sizes.front(), (std::vector<int32_t>{640, 480}));
  // Numbers must rise strictly: a skipped picture is allowed, a repeated or reordered one is not.
  for (size_t i = 1; i < app.numbers.size(); ++i) EXPECT_GT(app.numbers[i], app.numbers[i - 1]) << i;
  EXPECT_GE(app.numbers.front(), 0) << "the synthetic camera's stamped picture";
}

TEST_F(LocalPreview, TheDefaultCameraComesFromTheDefaultDevices) {
  const auto dir = std::filesystem::temp_directory_path() / ("preview_cam_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto y4m = dir / "small.y4m";
  {
    std::ofstream out(y4m, std::ios::binary);
    // 176 by 144 differs from the synthetic camera's 640 by 480, so the first reported width tells
    // which camera was opened.
    vox::video::writeY4mHeader(out, 176, 144, 15);
    vox::video::Picture p(176, 144);
    for (int i = 0; i < 3; ++i) vox::video::writeY4mFrame(out, p);
  }
  kcltest::ScopedPrefs cameras{{"VoxVideoCameras", fnd::Value(fnd::Array{fnd::Value(y4m.string())})}};
  struct Case {
    bool defaults_set;
    int32_t width;
  };
  // The first case posts an empty device list and expects the 640 camera; the second names the
  // file as "y4m:" plus its path and expects 176.
  for (const Case c : {Case{false, 640}, Case{true, 176}}) {
    pev::api::set_default_devices d;
    d.media_type = 2;
    if (c.defaults_set) {
      kmsdk::media_device_info camera;
      camera.device_type = 3;
      camera.device_id = "y4m:" + y4m.string();
      d.capture = {camera};
    }
    r.rig.post(d);
    ExternalApp app;
    start(external_render(app));
    ASSERT_TRUE(step_until([&] { return app.frames() >= 1; })) << c.defaults_set;
    stop();
    std::lock_guard lock(app.mutex);
    EXPECT_EQ(app.sizes.front().at(0), c.width) << "defaults set: " << c.defaults_set;
  }
  std::filesystem::remove_all(dir);
}
// Starts from a working preview, so the checks show that the failed start both removed the old one
// and left no half-opened channel behind.
TEST_F(LocalPreview, ABadRenderKindLeavesNoPreviewAndNoChannel) {
  start(window_render(&first));
  pev::api::start_local_video bad;
  bad.device.device_type = 2;
  bad.render.kind = 7;
  // The test turns the machine itself, so the failure reaches it; the
  // SDK's own thread logs it and goes on.
  EXPECT_THROW(r.rig.post(bad), kcl::exception);
  r.rig.pump();
  EXPECT_EQ(r.handlers->preview, nullptr) << "the old preview went first";
  EXPECT_EQ(channels(), 0);
}
}  // namespace
