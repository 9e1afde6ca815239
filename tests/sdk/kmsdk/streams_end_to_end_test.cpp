// Two video lines in one process over loopback network channels (a real STUN
// server), the test acting as the session system: built, their local
// descriptions exchanged, connected and started; each side's external
// render entry gets the other's camera pictures, the incoming rate and codec
// reach the queue, hold stops the pictures and resume brings them back, and
// a file render entry leaves a recording ffprobe reads. Real time.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "fake_video_devices.h"
#include "fnd/run_loop.h"
#include "engine/render.h"
#include "frame/picture.h"
#include "kmsdk/events.h"
#include "kmsdk/settings.h"
#include "kmsdk/video_stream.h"
#include "log_capture.h"
#include "ports.h"
#include "stund_process.h"

namespace {

namespace e2eev = kmsdk::fsm::event;

// What one side's external render entry saw: pictures (I420), whether their
// camera frame numbers only went up, and the worst PSNR against the camera's
// own pattern of the same number.
struct picture_counter {
  std::atomic<int> frames{0};
  std::atomic<unsigned> width{0};
  std::atomic<unsigned> height{0};
  std::atomic<bool> in_order{true};
  int last_number = -1;
  double worst_psnr = 99.0;
  int measured = 0;
};

void count_remote_picture(int code, void* record, void* context) {
  auto* c = static_cast<picture_counter*>(context);
  if (code != 1) {
    const auto* size = static_cast<const unsigned*>(record);
    c->width = size[0];
    c->height = size[1];
    return;
  }
  struct frame_record {
    int length;
    unsigned char* bytes;
  };
  const auto* f = static_cast<const frame_record*>(record);
  const int w = static_cast<int>(c->width.load()), h = static_cast<int>(c->height.load());
  if (w > 0 && h > 0 && static_cast<size_t>(f->length) == vox::video::Picture::byteSize(w, h)) {
    vox::video::Picture got(w, h);
    std::memcpy(got.data.data(), f->bytes, got.data.size());
    const int n = vox::video::readFrameNumber(got);
    if (n >= 0) {
      if (n <= c->last_number) c->in_order = false;
      c->last_number = n;
      if (c->measured++ % 5 == 0) {  // every fifth picture: drawing the pattern costs
        // The synthetic camera draws at 640x480; the line scales to the codec's size.
        vox::video::Picture drawn(640, 480), expected;
        vox::video::drawPattern(drawn, static_cast<uint32_t>(n));
        vox::video::scalePicture(drawn, w, h, expected);
        c->worst_psnr = std::min(c->worst_psnr, vox::video::psnr(got, expected));
      }
    }
  }
  ++c->frames;
}

class VideoLinesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    rmc_video_init();
    cameras_.setCameras({{"synthetic:0", "Synthetic camera"}});
    p2ptest::randomPortCounter();
    ASSERT_TRUE(stund_.start());
  }

  std::shared_ptr<kmsdk::video_stream> make(bool caller, picture_counter& pictures, const std::string& file) {
    auto m = std::make_shared<kmsdk::video_media_info>(4);
    m->capture_devices.push_back({3, "synthetic:0", nullptr, ""});
    auto external = std::make_shared<kmsdk::video_render>();
    external->kind = 0;
    external->external = std::make_shared<kmsdk::video_render_external>();
    external->external->format = 0;  // I420
    external->external->callback = &count_remote_picture;
    external->external->context = &pictures;
    m->render_devices.push_back({0, "", external, ""});
    if (!file.empty()) {
      auto recorder = std::make_shared<kmsdk::video_render>();
      recorder->kind = 2;
      recorder->file = std::make_shared<kmsdk::video_render_file>();
      recorder->file->path = file;
      m->render_devices.push_back({0, "", recorder, ""});
    }
    kmsdk::stream_allocation_info a;
    a.media = m;
    a.session_settings = &settings_;
    a.local_ip = "127.0.0.1";
    a.stun = "127.0.0.1";
    a.stun_port = stund_.port();
    a.relay = "relay.test";
    a.token = caller ? "token-a" : "token-b";
    a.end_point_type = 1;
    a.caller = caller;
    return std::make_shared<kmsdk::video_stream>(queue_, a, 1);
  }

  // The session system's share: connection infos and statuses kept on the
  // streams, reports counted.
  void pump() {
    fnd::RunLoop::main().runFor(fnd::Ms(10));
    bool closed = false;
    while (auto h = queue_.pop(closed)) {
      switch (h->id()) {
        case e2eev::rmnet::connection_info::id: {
          const auto& e = static_cast<const e2eev::rmnet::connection_info&>(h->held());
          (e.remote ? e.stream->rtcp_info : e.stream->rtp_info) = e.info;
          break;
        }
        case e2eev::rmnet::connection_status::id: {
          const auto& e = static_cast<const e2eev::rmnet::connection_status&>(h->held());
          if (e.status == 0) e.stream->connected = true;
          break;
        }
        case e2eev::rmch::incoming_frame_rate::id:
          ++rates_[static_cast<const e2eev::rmch::incoming_frame_rate&>(h->held()).stream.get()];
          break;
        case e2eev::rmch::incoming_codec_changed::id:
          ++codecs_[static_cast<const e2eev::rmch::incoming_codec_changed&>(h->held()).stream.get()];
          break;
        default:
          break;
      }
    }
  }
  bool pump_until(const std::function<bool()>& done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      pump();
      if (done()) return true;
    }
    return false;
  }
  void pump_for(int ms) {
    pump_until([] { return false; }, ms);
  }
  static void apply_peer(kmsdk::video_stream& self, kmsdk::video_stream& peer) {
    kmsdk::session_update_info update;
    update.connections.entries.push_back(peer.get_local_connection_info());
    ASSERT_TRUE(self.update_media(update));
  }

  kcltest::ScopedPrefs prefs_{{"RmcVideoDisableCpuLoadMonitor", fnd::Value(int64_t{1})}};
  kcltest::LogCapture log_;
  fakes::FakeVideoDevices cameras_;
  p2ptest::StundProcess stund_;
  kmsdk::settings settings_;
  kcl::smx::event_queue queue_;
  std::map<const void*, int> rates_, codecs_;
};

TEST_F(VideoLinesEndToEnd, PicturesBothWaysHoldResumeAndRecording) {
  const auto dir = std::filesystem::temp_directory_path() / ("kmsdk_e2e_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string recording = (dir / "b.avi").string();
  picture_counter at_a, at_b;
  {
    auto a = make(true, at_a, "");
    auto b = make(false, at_b, recording);
    a->start_local_discovery(nullptr, 4000);
    b->start_local_discovery(nullptr, 4000);
    ASSERT_TRUE(pump_until([&] { return a->rtp_info && a->rtcp_info && b->rtp_info && b->rtcp_info; }, 8000))
        << "no local candidates";
    ASSERT_NO_FATAL_FAILURE(apply_peer(*a, *b));
    ASSERT_NO_FATAL_FAILURE(apply_peer(*b, *a));
    ASSERT_TRUE(pump_until([&] { return a->connected && b->connected; }, 8000)) << "not connected";
    EXPECT_EQ(a->mode, 2);
    a->start_media();
    b->start_media();
    ASSERT_EQ(a->send_codecs.codecs.size(), 1u);
    ASSERT_EQ(b->send_codecs.codecs.size(), 1u);

    ASSERT_TRUE(pump_until([&] { return at_a.frames > 15 && at_b.frames > 15; }, 8000))
        << at_a.frames << " / " << at_b.frames;
    for (const picture_counter* c : {&at_a, &at_b}) {
      EXPECT_GT(c->width.load(), 0u);
      EXPECT_GT(c->measured, 0) << "no numbered picture";
      EXPECT_TRUE(c->in_order.load());
      EXPECT_GE(c->worst_psnr, 30.0);
    }
    pump_until([&] { return rates_[a.get()] > 0 && rates_[b.get()] > 0; }, 4000);
    EXPECT_GT(rates_[a.get()], 0);
    EXPECT_GT(rates_[b.get()], 0);
    EXPECT_GT(codecs_[a.get()], 0);
    EXPECT_GT(codecs_[b.get()], 0);

    a->hold_media();
    pump_for(500);  // pictures in flight arrive
    const int held_at_b = at_b.frames;
    pump_for(1000);
    EXPECT_LE(at_b.frames - held_at_b, 1) << "held: no pictures from A";
    a->resume_media();
    EXPECT_TRUE(pump_until([&] { return at_b.frames > held_at_b + 10; }, 8000)) << "resumed: pictures again";

    b->destroy();
    a->destroy();
  }
  ASSERT_TRUE(std::filesystem::exists(recording));
  FILE* p = ::popen(("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + recording + "' 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  EXPECT_NE(out.find("video"), std::string::npos) << out;
  std::filesystem::remove_all(dir);
}

}  // namespace
