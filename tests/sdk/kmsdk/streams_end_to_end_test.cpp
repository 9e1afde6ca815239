// Two audio lines, then two video lines, in one process over loopback
// network channels (a real STUN server), the test acting as the session
// system: built, their local descriptions exchanged, connected and started.
// Audio: a sound track played into A is heard in B's WAV render device as
// the same tone, as long and as loud. Video: each side's external render
// entry gets the other's camera pictures in order and in good quality, the
// incoming rate and codec reach the queue, hold stops the pictures and
// resume brings them back, and a file render entry leaves a recording
// ffprobe reads. Real time.
#include <algorithm>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "engine/render.h"
#include "fake_audio_devices.h"
#include "fake_video_devices.h"
#include "fnd/run_loop.h"
#include "frame/picture.h"
#include "kmsdk/audio_stream.h"
#include "kmsdk/events.h"
#include "kmsdk/settings.h"
#include "kmsdk/video_stream.h"
#include "log_capture.h"
#include "ports.h"
#include "stund_process.h"
#include "tone_meter.h"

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
  // Written on the render thread, read by the test once pictures came.
  std::atomic<int> last_number{-1};
  std::atomic<double> worst_psnr{99.0};
  std::atomic<int> measured{0};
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
        c->worst_psnr = std::min(c->worst_psnr.load(), vox::video::psnr(got, expected));
      }
    }
  }
  ++c->frames;
}

std::string command_output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// The first channel's 16-bit samples and the rate of a WAV file; empty when unreadable.
std::vector<int16_t> wav_samples(const std::string& path, int& rate) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<int16_t> out;
  rate = 0;
  int channels = 1;
  auto u32 = [&](size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0) return out;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const size_t size = std::min<size_t>(u32(at + 4), bytes.size() - at - 8);
    if (id == "fmt " && size >= 16) {
      channels = std::max(1, static_cast<int>(static_cast<uint8_t>(bytes[at + 10])));
      rate = static_cast<int>(u32(at + 12));
    }
    if (id == "data") {
      const size_t frames = size / (2 * static_cast<size_t>(channels));
      out.resize(frames);
      for (size_t i = 0; i < frames; ++i) std::memcpy(&out[i], bytes.data() + at + 8 + i * 2 * channels, 2);
      return out;
    }
    at += 8 + size + (size & 1);
  }
  return out;
}

// "RMS amplitude" of `sox <path> -n stat`.
double sox_rms(const std::string& path) {
  const std::string text = command_output("sox '" + path + "' -n stat 2>&1");
  const size_t at = text.find("RMS     amplitude:");
  return at == std::string::npos ? 0.0 : std::atof(text.c_str() + at + 18);
}

class LinesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    rmc_video_init();
    rmc_audio_init();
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
    return std::make_shared<kmsdk::video_stream>(queue_, allocation(m, caller), 1);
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
  // The peer's local description applied; `only` keeps just that codec.
  static void apply_peer(kmsdk::media_stream& self, kmsdk::media_stream& peer, const char* only = nullptr) {
    kmsdk::session_update_info update;
    auto entry = peer.get_local_connection_info();
    if (only) {
      auto& codecs = entry->codecs.codecs;
      codecs.erase(std::remove_if(codecs.begin(), codecs.end(), [&](const auto& c) { return c->name() != only; }),
                   codecs.end());
    }
    update.connections.entries.push_back(entry);
    ASSERT_TRUE(self.update_media(update));
  }
  // Builds, exchanges descriptions and connects two lines.
  void connect_lines(kmsdk::media_stream& a, kmsdk::media_stream& b, const char* only = nullptr) {
    a.start_local_discovery(nullptr, 4000);
    b.start_local_discovery(nullptr, 4000);
    ASSERT_TRUE(pump_until([&] { return a.rtp_info && a.rtcp_info && b.rtp_info && b.rtcp_info; }, 8000))
        << "no local candidates";
    ASSERT_NO_FATAL_FAILURE(apply_peer(a, b, only));
    ASSERT_NO_FATAL_FAILURE(apply_peer(b, a, only));
    ASSERT_TRUE(pump_until([&] { return a.connected && b.connected; }, 8000)) << "not connected";
    EXPECT_EQ(a.mode, 2);
  }
  kmsdk::stream_allocation_info allocation(kmsdk::media_info_ptr m, bool caller) {
    kmsdk::stream_allocation_info a;
    a.media = std::move(m);
    // The tone is measured whole: voice-activity detection (on by default)
    // would cut its onset.
    settings_.rtp_enable_vad = 0;
    a.session_settings = &settings_;
    a.local_ip = "127.0.0.1";
    a.stun = "127.0.0.1";
    a.stun_port = stund_.port();
    a.relay = "relay.test";
    a.token = caller ? "token-a" : "token-b";
    a.end_point_type = 1;
    a.caller = caller;
    return a;
  }

  fakes::FakeAudioDevices speakers_;
  kcltest::ScopedPrefs prefs_{{"RmcVideoDisableCpuLoadMonitor", fnd::Value(int64_t{1})}};
  kcltest::LogCapture log_;
  fakes::FakeVideoDevices cameras_;
  p2ptest::StundProcess stund_;
  kmsdk::settings settings_;
  kcl::smx::event_queue queue_;
  std::map<const void*, int> rates_, codecs_;
};

// A 3 s 1 kHz track into A, heard in B's WAV device: codec as chosen, then PCMU only.
TEST_F(LinesEndToEnd, AudioTrackHeardAtTheOtherSide) {
  for (const char* only : {static_cast<const char*>(nullptr), "PCMU"}) {
    SCOPED_TRACE(only ? only : "chosen codec");
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kmsdk_tone_" + std::to_string(::getpid()) + (only ? "_pcmu" : "_chosen"));
    std::filesystem::create_directories(dir);
    const std::string in = (dir / "in.wav").string(), out = (dir / "out.wav").string(),
                      a_out = (dir / "a.wav").string();
    ASSERT_EQ(std::system(("sox -n -r 16000 -b 16 '" + in + "' synth 3 sine 1000").c_str()), 0);
    speakers_.setDevices({{"null", rmc_audio::kDeviceInput, true},
                          {"wav:" + a_out, rmc_audio::kDeviceOutput, false},
                          {"wav:" + out, rmc_audio::kDeviceOutput, true}});
    auto media = [](const std::string& speaker) {
      auto m = std::make_shared<kmsdk::audio_media_info>(4);
      m->capture_devices.push_back({0, "null", nullptr, ""});
      m->render_devices.push_back({0, speaker, nullptr, ""});
      return m;
    };
    {
      auto a = std::make_shared<kmsdk::audio_stream>(queue_, allocation(media("wav:" + a_out), true), 1, false);
      auto b = std::make_shared<kmsdk::audio_stream>(queue_, allocation(media("wav:" + out), false), 1, false);
      ASSERT_NO_FATAL_FAILURE(connect_lines(*a, *b, only));
      a->start_media();
      b->start_media();
      ASSERT_EQ(a->send_codecs.codecs.empty(), false);
      if (only) {
        EXPECT_EQ(a->send_codecs.codecs.front()->name(), "PCMU");
      }
      pump_for(500);
      {
        // The track plays to its end however slowly the machine runs, then
        // its last packets cross to B.
        std::atomic<bool> ended{false};
        rmc::audio::sound_file track(
            *a->channel(), in,
            [&](int code, void*) {
              if (code == rmc_pin_event_end_of_stream) ended = true;
            },
            false, 1.0f, 0, true);
        track.start();
        EXPECT_TRUE(pump_until([&] { return ended.load(); }, 60000)) << "the track did not end";
        pump_for(1000);
      }
      b->destroy();
      a->destroy();
    }
    int rate = 0;
    const std::vector<int16_t> heard = wav_samples(out, rate);
    ASSERT_GT(rate, 0);
    int16_t peak = 0;
    for (int16_t v : heard) peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(v)));
    ASSERT_GT(peak, 1000) << "nothing heard";
    size_t first = heard.size(), last = 0;
    for (size_t i = 0; i < heard.size(); ++i) {
      if (std::abs(heard[i]) > peak / 4) {
        first = std::min(first, i);
        last = i;
      }
    }
    // The track as one tone of about its length. B plays in real time: on a
    // starved machine its jitter buffer drops packets that came too late and
    // conceals the gaps of ones still to come (a run at load 36 on 8 cores
    // heard 2.2 s and 3.9 s), so the length is bounded loosely; what the
    // code controls, the tone itself, is judged below.
    const double seconds = static_cast<double>(last - first + 1) / rate;
    EXPECT_GE(seconds, 3.0 * 2 / 3);
    EXPECT_LE(seconds, 3.0 * 4 / 3);
    // The purity is judged on the steady tone, window by window: the codec's
    // onset and ending, and a late packet's concealment on a busy machine,
    // spread energy over every band in a few windows; the median window
    // is the codec's own figure. The rest is what a narrow notch at 1 kHz
    // leaves, not the mean power less the tone's: Speex's level moves a
    // little from frame to frame, so the Hann-weighted estimate of the tone
    // misses the window's plain mean by more than the coding noise, which
    // then reads as nothing or as several times itself.
    const size_t edge = static_cast<size_t>(rate) / 5;
    ASSERT_GT(last - first + 1, 2 * edge);
    const std::span<const int16_t> steady(heard.data() + first + edge, last + 1 - first - 2 * edge);
    ASSERT_GT(steady.size(), 10u * static_cast<size_t>(rate) / 10) << "fewer than ten windows of 100 ms";
    // Both codecs keep a pure tone over 20 dB above their coding noise: G.711
    // about 35 dB, narrowband Speex at 11 kbit/s about 30.
    EXPECT_GT(voxtest::medianToneToRestDb(steady, rate, 1000.0), 20.0);
    const std::string segment = (dir / "segment.wav").string();
    ASSERT_EQ(std::system(("sox '" + out + "' '" + segment + "' remix 1 trim " + std::to_string(first) + "s " +
                           std::to_string(last - first + 1) + "s")
                              .c_str()),
              0);
    const double in_rms = sox_rms(in), out_rms = sox_rms(segment);
    ASSERT_GT(in_rms, 0.0);
    ASSERT_GT(out_rms, 0.0);
    EXPECT_NEAR(20.0 * std::log10(out_rms / in_rms), 0.0, 3.0);
    if (!::testing::Test::HasFailure()) std::filesystem::remove_all(dir);
  }
}

TEST_F(LinesEndToEnd, VideoPicturesBothWaysHoldResumeAndRecording) {
  const auto dir = std::filesystem::temp_directory_path() / ("kmsdk_e2e_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string recording = (dir / "b.avi").string();
  picture_counter at_a, at_b;
  {
    auto a = make(true, at_a, "");
    auto b = make(false, at_b, recording);
    ASSERT_NO_FATAL_FAILURE(connect_lines(*a, *b));
    a->start_media();
    b->start_media();
    ASSERT_EQ(a->send_codecs.codecs.size(), 1u);
    ASSERT_EQ(b->send_codecs.codecs.size(), 1u);

    // The first pictures wait for both encoders and a key frame each way: a
    // loaded machine is given half a minute.
    ASSERT_TRUE(pump_until([&] { return at_a.frames > 15 && at_b.frames > 15; }, 30000))
        << at_a.frames << " / " << at_b.frames;
    for (const picture_counter* c : {&at_a, &at_b}) {
      EXPECT_GT(c->width.load(), 0u);
      EXPECT_GT(c->measured.load(), 0) << "no numbered picture";
      EXPECT_TRUE(c->in_order.load());
      EXPECT_GE(c->worst_psnr.load(), 30.0);
    }
    pump_until([&] { return rates_[a.get()] > 0 && rates_[b.get()] > 0; }, 4000);
    EXPECT_GT(rates_[a.get()], 0);
    EXPECT_GT(rates_[b.get()], 0);
    EXPECT_GT(codecs_[a.get()], 0);
    EXPECT_GT(codecs_[b.get()], 0);

    a->hold_media();
    // Held, A sends nothing: once the pictures already on their way have
    // arrived, B's count stays still for a whole second. A loaded machine
    // may take a while to deliver those, so the count is read until it
    // settles rather than after a fixed pause.
    int held_at_b = at_b.frames;
    bool settled = false;
    for (int i = 0; i < 30 && !settled; ++i) {
      pump_for(1000);
      settled = at_b.frames == held_at_b;
      held_at_b = at_b.frames;
    }
    EXPECT_TRUE(settled) << "held: pictures from A kept arriving";
    a->resume_media();
    EXPECT_TRUE(pump_until([&] { return at_b.frames > held_at_b + 10; }, 8000)) << "resumed: pictures again";

    b->destroy();
    a->destroy();
  }
  ASSERT_TRUE(std::filesystem::exists(recording));
  FILE* p =
      ::popen(("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + recording + "' 2>&1").c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  EXPECT_NE(out.find("video"), std::string::npos) << out;
  std::filesystem::remove_all(dir);
}

}  // namespace
