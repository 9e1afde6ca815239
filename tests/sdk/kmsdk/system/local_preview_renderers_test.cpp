// The camera preview's recording file and Flash page, its render and
// picture requests, the pictures the application holds until it gives
// them back, and the channel's reports as events.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <future>

#include "held_port.h"
#include "preview_rig.h"

namespace {

using previewrig::LocalPreview;
using previewrig::window_render;
namespace pev = kmsdk::fsm::event;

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

// A Flash page's client sends the cookie and reads the first picture's size
// words: the camera's picture, drawn by the renderer's own local device.
TEST_F(LocalPreview, AFlashPreviewStreamsTheCameraPicture) {
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
  // Held for the test: the preview's server binds beside it (SO_REUSEADDR)
  // and listens; no other socket can take the port before it does.
  testfakes::HeldPort held(testfakes::PortKind::Tcp);
  const uint16_t port = held.port();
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
  start(window_render(&first));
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
  const void* id = r.handlers->snapshots[0]->data();
  EXPECT_EQ(id, bytes->data());
  EXPECT_EQ(bytes.use_count(), 3) << "both entries hold the picture";

  pev::api::free_snapshot unknown;
  unknown.picture = &first;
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
