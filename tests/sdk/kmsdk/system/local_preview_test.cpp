// The SDK system's camera preview outside calls, on the program's own video
// engine and cameras: one channel at most, the default camera, the stop
// report, each renderer kind, the render and picture requests, and the
// pictures the application holds until it gives them back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "frame/picture.h"
#include "frame/y4m.h"
#include "kcl/exception.h"
#include "kmsdk/system_requests.h"
#include "log_capture.h"
#include "registry_rig.h"
#include "vox/video_engine.h"
#include "vox/voice_engine.h"

namespace {

namespace pev = kmsdk::fsm::event;

kmsdk::video_render window_render(vox::FrameBufferView* view) {
  kmsdk::video_render r;
  r.kind = 1;
  r.window = std::make_shared<kmsdk::video_render_window>();
  r.window->view = view;
  return r;
}

// A picture as the external renderer's callback receives it.
struct PictureRecord {
  int32_t length;
  unsigned char* data;
};

// What the application's external renderer received: the sizes, then the
// synthetic camera's frame numbers read from the I420 pictures.
struct ExternalApp {
  std::mutex mutex;
  std::vector<std::vector<int32_t>> sizes;
  std::vector<int> numbers;
  bool frame_before_size = false;
  static void on_picture(int code, void* record, void* context) {
    auto* self = static_cast<ExternalApp*>(context);
    std::lock_guard lock(self->mutex);
    if (code == 0) {
      const auto* s = static_cast<const int32_t*>(record);
      self->sizes.push_back({s[0], s[1]});
      return;
    }
    const auto* f = static_cast<const PictureRecord*>(record);
    if (self->sizes.empty()) {
      self->frame_before_size = true;
      return;
    }
    vox::video::Picture p(self->sizes.back()[0], self->sizes.back()[1]);
    if (static_cast<size_t>(f->length) != p.data.size()) return;
    std::copy_n(f->data, f->length, p.data.begin());
    self->numbers.push_back(vox::video::readFrameNumber(p));
  }
  size_t frames() {
    std::lock_guard lock(mutex);
    return numbers.size();
  }
};

// I420 pictures to `app`.
kmsdk::video_render external_render(ExternalApp& app) {
  kmsdk::video_render render;
  render.kind = 0;
  render.external = std::make_shared<kmsdk::video_render_external>();
  render.external->format = 0;  // the interface's I420
  render.external->callback = &ExternalApp::on_picture;
  render.external->context = &app;
  return render;
}

class LocalPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    channels_before_ = vox::video_knobs::LiveChannels();
    r.to_idle();
  }

  void start(kmsdk::video_render render, int32_t device_type = 2, std::string device_id = {}) {
    pev::api::start_local_video e;
    e.device.device_type = device_type;
    e.device.device_id = std::move(device_id);
    e.render = std::move(render);
    r.rig.post(e);
    // Waits until the preview's service has taken every request made so far.
    if (r.handlers->preview) rmc_video_count_codecs(r.handlers->preview->service());
  }
  void stop() { r.rig.post(pev::api::stop_local_video()); }
  int channels() const { return vox::video_knobs::LiveChannels() - channels_before_; }

  // Moves the manual clock in 10 ms steps (the cameras give their pictures
  // only as it moves) until `done` holds; at most `max_ms`.
  bool step_until(const std::function<bool()>& done, int max_ms = 3000) {
    for (int t = 0; t < max_ms && !done(); t += 10) {
      r.rig.clock->advance(fnd::Ms(10));
      vox::StepEngines(r.rig.clock->nowMs());
      r.rig.pump();
    }
    r.rig.pump();
    return done();
  }
  std::vector<std::vector<int>> reports_of(int code) const {
    std::vector<std::vector<int>> out;
    for (const auto& g : r.got)
      if (g.code == code) out.push_back(g.v);
    return out;
  }

  kcltest::ScopedPrefs prefs_{{"RmcVideoDisableCpuLoadMonitor", fnd::Value(int64_t{1})}};
  int channels_before_ = 0;
  regrig::RegistryRig r;
};

TEST_F(LocalPreview, AWindowPreviewIsDrawnIntoItsViewAndTwoStartsLeaveOneChannel) {
  vox::FrameBufferView first, second;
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
    EXPECT_EQ(first.argb.size(), 64u * 48u * 4u);
  }
  // The camera's frame rate and size reach the application as code 22.
  ASSERT_TRUE(step_until([&] { return !reports_of(22).empty(); }));

  start(window_render(&second));
  EXPECT_EQ(channels(), 1) << "the first channel was released before the second opened";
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
  auto stopped_reports = [&] {
    std::vector<std::vector<int>> out;
    for (const auto& g : r.got)
      if (g.code == 22 && g.v[0] == 3) out.push_back(g.v);
    return out;
  };
  stop();
  ASSERT_EQ(stopped_reports(), (std::vector<std::vector<int>>{{3, 0, 0, 0}})) << "without a preview";
  EXPECT_EQ(r.got[0].session, nullptr);
  vox::FrameBufferView view;
  start(window_render(&view));
  EXPECT_EQ(channels(), 1);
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
  for (size_t i = 1; i < app.numbers.size(); ++i) EXPECT_GT(app.numbers[i], app.numbers[i - 1]) << i;
  EXPECT_GE(app.numbers.front(), 0) << "the synthetic camera's stamped picture";
}

TEST_F(LocalPreview, TheDefaultCameraComesFromTheDefaultDevices) {
  const auto dir = std::filesystem::temp_directory_path() / ("preview_cam_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto y4m = dir / "small.y4m";
  {
    std::ofstream out(y4m, std::ios::binary);
    vox::video::writeY4mHeader(out, 176, 144, 15);
    vox::video::Picture p(176, 144);
    for (int i = 0; i < 3; ++i) vox::video::writeY4mFrame(out, p);
  }
  kcltest::ScopedPrefs cameras{{"VoxVideoCameras", fnd::Value(fnd::Array{fnd::Value(y4m.string())})}};
  struct Case {
    bool defaults_set;
    int32_t width;
  };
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

TEST_F(LocalPreview, AFilePreviewRecordsCifAtThirtyPicturesASecond) {
  if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffprobe is not installed";
  const auto dir = std::filesystem::temp_directory_path() / ("preview_file_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "preview.y4m").string();
  kmsdk::video_render render;
  render.kind = 2;
  render.file = std::make_shared<kmsdk::video_render_file>(kmsdk::video_render_file{path});
  start(render);
  step_until([] { return false; }, 1000);
  stop();
  std::string probed;
  if (FILE* p = ::popen(("ffprobe -v error -select_streams v:0 -show_entries stream=width,height,r_frame_rate "
                         "-of csv=p=0 '" + path + "' 2>&1").c_str(), "r")) {
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) probed.append(buffer, n);
    ::pclose(p);
  }
  EXPECT_EQ(probed, "352,288,30/1\n");
  std::filesystem::remove_all(dir);
}

// A port of 127.0.0.1 that nothing holds right now.
uint16_t preview_free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

// A Flash page's client sends the cookie and reads the first picture's size
// words: the camera's picture, drawn by the renderer's own local device.
TEST_F(LocalPreview, AFlashPreviewStreamsTheCameraPicture) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
  const uint16_t port = preview_free_port();
  ASSERT_NE(port, 0);
  kmsdk::video_render render;
  render.kind = 3;
  render.flash = std::make_shared<kmsdk::video_render_flash>();
  render.flash->format = 8;  // the interface's ARGB32
  render.flash->port = port;
  render.flash->cookie = "preview-cookie";
  start(render);
  ASSERT_NE(r.handlers->preview, nullptr);
  auto client = std::async(std::launch::async, [port] {
    const std::string script = "import socket\n"
                               "s=socket.create_connection(('127.0.0.1'," + std::to_string(port) + "),timeout=20)\n"
                               "s.sendall(b'preview-cookie')\n"
                               "d=b''\n"
                               "while len(d)<8:\n"
                               "  c=s.recv(8-len(d))\n"
                               "  if not c: break\n"
                               "  d+=c\n"
                               "print(d.hex())\n";
    std::string out;
    if (FILE* p = ::popen(("timeout 30 python3 -c \"" + script + "\" 2>&1").c_str(), "r")) {
      char buffer[256];
      size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
      ::pclose(p);
    }
    return out;
  });
  // The pictures flow while the client connects (bounded by its time-out).
  while (client.wait_for(std::chrono::seconds(0)) != std::future_status::ready) step_until([] { return false; }, 10);
  EXPECT_EQ(client.get(), "00000280000001e0\n") << "640 by 480";
  stop();
  EXPECT_EQ(channels(), 0);
}

TEST_F(LocalPreview, ABadRenderKindLeavesNoPreviewAndNoChannel) {
  vox::FrameBufferView view;
  start(window_render(&view));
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

// Render requests reach the rendering pin (kind 3 and a missing preview do
// nothing); the engine gives no camera pictures, so a picture request
// reports nothing. A picture the channel reports is kept under the address
// the application receives until it gives it back.
TEST_F(LocalPreview, RenderAndPictureRequestsAndKeptPictures) {
  for (int32_t op : {0, 1, 2, 3}) {
    pev::api::video_render v;
    v.operation = op;
    r.rig.post(v);  // no preview: nothing
  }
  vox::FrameBufferView view;
  start(window_render(&view));
  for (int32_t op : {0, 1, 2, 3}) {
    pev::api::video_render v;
    v.operation = op;
    v.value = 1;
    r.rig.post(v);
  }
  r.got.clear();
  pev::api::local_video_snapshot ask;
  ask.format = 0;
  r.rig.post(ask);
  rmc_video_count_codecs(r.handlers->preview->service());
  step_until([] { return false; }, 200);
  EXPECT_EQ(reports_of(23).size(), 0u) << "the engine refuses camera pictures";

  auto bytes = std::make_shared<std::vector<uint8_t>>(std::vector<uint8_t>{'p', 'i', 'x'});
  pev::rmch::video_snapshot shot;
  shot.values[0] = 2;  // the video service's second format: the interface's 1
  shot.values[1] = 3;
  shot.values[2] = 1;
  shot.values[3] = 3;
  shot.picture = bytes;
  r.rig.post(shot);
  r.rig.post(shot);  // the same picture twice: kept twice under one address
  shot.picture.reset();
  ASSERT_EQ(r.codes(), (std::vector<int>{23, 23}));
  EXPECT_EQ(r.got[0].v, (std::vector<int>{1, 3, 1, 3}));
  EXPECT_EQ(r.got[0].text, "pix");
  EXPECT_EQ(r.got[0].session, nullptr);
  ASSERT_EQ(r.handlers->snapshots.size(), 2u);
  const void* id = r.handlers->snapshots[0].id;
  EXPECT_EQ(id, bytes->data());
  EXPECT_EQ(bytes.use_count(), 3) << "both entries hold the picture";

  pev::api::free_snapshot unknown;
  unknown.picture = &view;
  r.rig.post(unknown);
  EXPECT_EQ(r.handlers->snapshots.size(), 2u) << "an address nobody holds changes nothing";
  pev::api::free_snapshot give_back;
  give_back.picture = id;
  r.rig.post(give_back);
  EXPECT_EQ(r.handlers->snapshots.size(), 1u) << "only the earlier entry goes";
  r.rig.post(give_back);
  EXPECT_TRUE(r.handlers->snapshots.empty());
  EXPECT_EQ(bytes.use_count(), 1);
}

}  // namespace

namespace {

// The channel's reports as the events the system's queue receives.
TEST(LocalPreviewReports, EachChannelCodeBecomesItsEvent) {
  kcl::smx::event_queue q;
  const int error = 12105;
  const rmc_ed_error pin_error{1, nullptr, 120104};
  const int rate = 15;
  const rmc_video_ed_size size{320, 240};
  for (int code : {0, 1, 15, 16, 2, 13, 17}) {
    const void* data = code == 0 ? static_cast<const void*>(&error)
                       : code == 1 ? static_cast<const void*>(&pin_error)
                       : code == 16 ? static_cast<const void*>(&size)
                                    : static_cast<const void*>(&rate);
    kmsdk::local_video_preview::post_channel_report(q, code, data);
  }
  kmsdk::local_video_preview::post_channel_report(q, 0, nullptr);
  std::vector<std::string> got;
  while (q.size() > 0) {
    bool closed = false;
    auto held = q.pop(closed);
    const auto& e = held->held();
    std::string text = std::to_string(held->id());
    if (held->id() == pev::rmch::channel_error::id) {
      text += ":" + std::to_string(static_cast<const pev::rmch::channel_error&>(e).code);
    } else if (held->id() == pev::rmch::local_frame_rate::id) {
      text += ":" + std::to_string(static_cast<const pev::rmch::local_frame_rate&>(e).rate);
    } else if (held->id() == pev::rmch::local_frame_size::id) {
      const auto& z = static_cast<const pev::rmch::local_frame_size&>(e);
      text += ":" + std::to_string(z.width) + "x" + std::to_string(z.height);
    }
    got.push_back(text);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"6002:12105", "6002:120104", "6010:15", "6011:320x240"}));
}

}  // namespace
