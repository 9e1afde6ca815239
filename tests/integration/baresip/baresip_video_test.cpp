// Video calls between the SDK, through its C interface, and baresip, H.264
// both ways: the SDK's own packetizer and decoder against ffmpeg's encoder
// and decoder inside baresip. The SDK calls the agent and the agent calls
// the SDK. Each side's camera stamps its frame number into its pictures:
// the SDK's synthetic camera counts from 0, the agent plays a file of the
// same pattern numbered from kAgentFirst. Each side must show pictures of
// the other's camera, read back by their stamps and close to the pattern
// of that number (PSNR): the SDK's external render entry gets the agent's
// pictures in order (the agent plays its file once, or from the start again
// when it runs out); the agent writes pictures it decoded to PNG files on
// command, and later ones show later SDK frames. What the SDK sends the
// agent is captured on the loopback interface: its H.264 stream's sequence
// numbers run without a gap over every picture it carries. Where that
// capture cannot be made or trusted the test is skipped with the reason,
// after the pictures are judged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "baresip_call_rig.h"
#include "held_port.h"
#include "loopback_capture.h"
#include "engine/render.h"
#include "frame/picture.h"
#include "frame/y4m.h"
#include "kmsdk/kmsdk.h"

namespace baresip_video {

constexpr uint32_t kAgentFirst = 40000;  // the agent's first frame number
constexpr int kAgentFrames = 150;        // frames in the agent's file (10 s at 15/s), played once
constexpr int kAgentWidth = 352;
constexpr int kAgentHeight = 288;
constexpr int kSdkCameraWidth = 640;  // the synthetic camera's pictures
constexpr int kSdkCameraHeight = 480;
constexpr double kLeastPsnr = 28.0;  // dB; a wrong or broken picture reads far lower

// The agent's camera: its pattern frames kAgentFirst on, as a Y4M file.
bool write_agent_source(const std::filesystem::path& file) {
  std::ofstream out(file, std::ios::binary);
  vox::video::writeY4mHeader(out, kAgentWidth, kAgentHeight, 15);
  vox::video::Picture p(kAgentWidth, kAgentHeight);
  for (int i = 0; i < kAgentFrames; ++i) {
    vox::video::drawPattern(p, kAgentFirst + static_cast<uint32_t>(i));
    vox::video::writeY4mFrame(out, p);
  }
  return static_cast<bool>(out);
}

// The camera's pattern of frame n drawn at width x height and scaled to the
// picture's size, and the PSNR of the picture against it.
double psnr_to_pattern(const vox::video::Picture& got, uint32_t n, int width, int height) {
  vox::video::Picture drawn(width, height);
  vox::video::drawPattern(drawn, n);
  if (got.width == width && got.height == height) return vox::video::psnr(got, drawn);
  vox::video::Picture expected;
  vox::video::scalePicture(drawn, got.width, got.height, expected);
  return vox::video::psnr(got, expected);
}

// What the SDK's external render entry got, on the SDK's render thread:
// pictures stamped with one of the agent's numbers (distinct numbers,
// whether each was newer than the one before or the file started again),
// pictures stamped otherwise, and the worst PSNR of a sample of them.
struct AgentPictures {
  std::mutex lock;
  int width = 0;
  int height = 0;
  int agent_frames = 0;
  int other_frames = 0;
  int out_of_order = 0;
  int last = -1;
  std::set<int> numbers;
  double worst_psnr = 99;
  int measured = 0;

  static void on_picture(int code, void* record, void* context) {
    auto* self = static_cast<AgentPictures*>(context);
    std::lock_guard guard(self->lock);
    if (code != 1) {
      const auto* size = static_cast<const unsigned*>(record);
      self->width = static_cast<int>(size[0]);
      self->height = static_cast<int>(size[1]);
      return;
    }
    struct frame_record {
      int length;
      unsigned char* bytes;
    };
    const auto* f = static_cast<const frame_record*>(record);
    if (self->width <= 0 || static_cast<size_t>(f->length) != vox::video::Picture::byteSize(self->width, self->height))
      return;
    vox::video::Picture got(self->width, self->height);
    std::memcpy(got.data.data(), f->bytes, got.data.size());
    const int n = vox::video::readFrameNumber(got);
    if (n < static_cast<int>(kAgentFirst) || n >= static_cast<int>(kAgentFirst) + kAgentFrames) {
      ++self->other_frames;
      return;
    }
    ++self->agent_frames;
    // The file starting again goes back to its first frames; any other step
    // back is a picture shown out of order.
    if (self->last >= 0 && n <= self->last && !(n < self->last - kAgentFrames / 2)) ++self->out_of_order;
    self->last = n;
    self->numbers.insert(n);
    if (self->measured++ % 4 == 0)  // drawing the pattern costs: every fourth picture
      self->worst_psnr = std::min(self->worst_psnr, psnr_to_pattern(got, static_cast<uint32_t>(n), kAgentWidth, kAgentHeight));
  }

  std::string summary() {
    std::lock_guard guard(lock);
    char text[200];
    std::snprintf(text, sizeof text, "%dx%d, %d of the agent's pictures (%zu numbers, %d out of order), %d others, worst PSNR %.1f dB",
                  width, height, agent_frames, numbers.size(), out_of_order, other_frames, worst_psnr);
    return text;
  }
};

// A picture the agent decoded, from its PNG snapshot: its size from the
// PNG header, its pixels as I420 through ffmpeg. Empty when not (yet) read.
vox::video::Picture read_snapshot(const std::filesystem::path& png) {
  vox::video::Picture out;
  std::ifstream in(png, std::ios::binary);
  std::string head(24, '\0');
  if (!in.read(head.data(), 24) || head.compare(1, 3, "PNG") != 0 || head.compare(12, 4, "IHDR") != 0) return out;
  auto be32 = [&](size_t at) {
    return static_cast<int>(static_cast<uint8_t>(head[at]) << 24 | static_cast<uint8_t>(head[at + 1]) << 16 |
                            static_cast<uint8_t>(head[at + 2]) << 8 | static_cast<uint8_t>(head[at + 3]));
  };
  const int width = be32(16), height = be32(20);
  if (width <= 0 || height <= 0 || width > 4096 || height > 4096) return out;
  const std::filesystem::path yuv = png.string() + ".yuv";
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" + png.string() +
                              "' -f rawvideo -pix_fmt yuv420p '" + yuv.string() + "'";
  if (std::system(command.c_str()) != 0) return out;
  std::ifstream raw(yuv, std::ios::binary);
  vox::video::Picture p(width, height);
  if (!raw.read(reinterpret_cast<char*>(p.data.data()), static_cast<std::streamsize>(p.data.size()))) return out;
  return p;
}

struct VideoDirection {
  bool sdk_calls;
  bool h264_mode_0_only = false;  // the agent has H.264 in packetization mode 0 alone
};

class BaresipVideoCalls : public bstest::CallRig, public ::testing::WithParamInterface<VideoDirection> {
 protected:
  void SetUp() override {
    if (!peers_installed()) GTEST_SKIP() << "baresip or kamailio is not installed";
    for (const char* m : {"avcodec", "avformat", "fakevideo", "snapshot"})
      if (!bstest::BaresipPeer::has_module(m)) GTEST_SKIP() << "this baresip has no " << m << " module";
    if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) GTEST_SKIP() << "ffmpeg is not installed";
    video_.source = fnd::Paths::home() / "agent-camera.y4m";
    ASSERT_TRUE(write_agent_source(video_.source));
    video_.width = kAgentWidth;
    video_.height = kAgentHeight;
    video_.h264_mode_0_only = GetParam().h264_mode_0_only;
    // H.264 is the one video codec both have once the SDK leaves out H.263
    // (which it ranks first for a peer that has it).
    fnd::UserDefaults::standard().set("UseRTPVideoCodecH263", fnd::Value(0));
    start_parties("PCMU", 600, 1000, &video_);
  }

  void TearDown() override {
    CallRig::TearDown();
    fnd::UserDefaults::standard().remove("UseRTPVideoCodecH263");
  }

  // The call's media, offered (or taken into the answer) as an application
  // does: sound from and to the system's defaults, video from the synthetic
  // camera to the external render entry, both ways.
  void give_media(void* session) {
    kmsdk_audio_media_info audio{};
    audio.direction = 4;
    audio.flag = 1;
    audio.capture_devices.count = audio.render_devices.count = 1;
    audio.capture_devices.devices[0].type = audio.render_devices.devices[0].type = 2;
    kmsdk_set_audio_media(bob_.sdk, session, 1, &audio);
    kmsdk_video_media_info video{};
    video.direction = 4;
    video.capture_devices.count = 1;
    video.capture_devices.devices[0].type = 3;
    video.capture_devices.devices[0].device_id = kmsdkc::text(camera_);
    video.render_devices.count = 1;
    kmsdk_media_device_info& target = video.render_devices.devices[0];
    target.type = 4;
    target.render.kind = 0;
    target.render.info.external.format = 0;  // I420
    target.render.info.external.frame_callback = &AgentPictures::on_picture;
    target.render.info.external.context = &pictures_;
    kmsdk_set_video_media(bob_.sdk, session, 1, &video);
    kmsdk_update_media(bob_.sdk, session);
  }

  const std::string camera_ = "synthetic:0";
  bstest::AgentVideo video_;
  AgentPictures pictures_;
};

TEST_P(BaresipVideoCalls, EachSideSeesTheOthersCamera) {
  const VideoDirection d = GetParam();
  // What the SDK sends the agent, captured on the loopback interface as it goes.
  bstest::LoopbackCapture capture;
  const std::string to_agent = "udp and dst portrange " + std::to_string(bstest::BaresipPeer::kFirstRtpPort) + "-" +
                               std::to_string(bstest::BaresipPeer::kLastRtpPort) + " and not src portrange " +
                               std::to_string(bstest::BaresipPeer::kFirstRtpPort) + "-" +
                               std::to_string(bstest::BaresipPeer::kLastRtpPort);
  const bool capturing = bstest::LoopbackCapture::installed() && capture.start(home_ / "sdk-to-agent.pcap", to_agent);
  void* session = nullptr;
  connect_call(d.sdk_calls, session, [this](void* s) { give_media(s); });
  if (HasFatalFailure()) return;
  // The agent's media ports of this call (other agents may use the range too).
  std::set<uint16_t> agent_ports;
  for (uint16_t port : testfakes::portsHeldBy(agent_.pid(), testfakes::PortKind::Udp)) {
    if (port >= bstest::BaresipPeer::kFirstRtpPort && port <= bstest::BaresipPeer::kLastRtpPort) agent_ports.insert(port);
  }

  // The SDK shows the agent's camera: a good part of its file's frames.
  const bool sdk_saw = until(
      [&] {
        std::lock_guard guard(pictures_.lock);
        return pictures_.numbers.size() >= 20;
      },
      60000);

  // The agent shows the SDK's camera: three pictures it decoded, one after
  // the other, each of the SDK's numbers and each later than the one before.
  std::vector<int> agent_numbers;
  std::vector<double> agent_psnr;
  std::string agent_trouble;
  for (int shot = 0; shot < 3 && agent_trouble.empty(); ++shot) {
    const auto png = agent_.snapshot_received("received-" + std::to_string(shot) + ".png");
    vox::video::Picture got;
    if (!until(
            [&] {
              got = read_snapshot(png);
              return !got.empty();
            },
            30000)) {
      agent_trouble = "no snapshot " + png.string();
      break;
    }
    const int n = vox::video::readFrameNumber(got);
    agent_numbers.push_back(n);
    agent_psnr.push_back(n >= 0 && n < static_cast<int>(kAgentFirst)
                             ? psnr_to_pattern(got, static_cast<uint32_t>(n), kSdkCameraWidth, kSdkCameraHeight)
                             : 0);
    // The next snapshot a little later (the stream moves on meanwhile).
    c_run_loop_run_for(300);
  }

  end_call(d.sdk_calls, session);
  if (HasFatalFailure()) return;
  const long capture_dropped = capture.stop();

  std::string agent_text;
  for (size_t i = 0; i < agent_numbers.size(); ++i) {
    char one[64];
    std::snprintf(one, sizeof one, " frame %d (%.1f dB)", agent_numbers[i], agent_psnr[i]);
    agent_text += one;
  }
  std::printf("[ baresip ] %s, H.264: the SDK got %s; the agent decoded%s\n",
              d.sdk_calls ? "SDK calls agent" : "agent calls SDK", pictures_.summary().c_str(), agent_text.c_str());

  EXPECT_TRUE(sdk_saw) << pictures_.summary() << "\n" << bob_.seen() << agent_.log();
  {
    std::lock_guard guard(pictures_.lock);
    EXPECT_EQ(pictures_.out_of_order, 0);
    EXPECT_GE(pictures_.worst_psnr, kLeastPsnr);
    EXPECT_EQ(pictures_.width, kAgentWidth);
    EXPECT_EQ(pictures_.height, kAgentHeight);
  }
  ASSERT_TRUE(agent_trouble.empty()) << agent_trouble << "\n" << agent_.log();
  ASSERT_EQ(agent_numbers.size(), 3u);
  for (size_t i = 0; i < agent_numbers.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(agent_numbers[i], 0);
    EXPECT_LT(agent_numbers[i], static_cast<int>(kAgentFirst));  // the SDK's camera, not the agent's own
    EXPECT_GE(agent_psnr[i], kLeastPsnr);
    if (i > 0) {
      EXPECT_GT(agent_numbers[i], agent_numbers[i - 1]);
    }
  }

  // The SDK's H.264 stream, as captured: its sequence numbers run without a
  // gap (a receiver counts each gap as a loss; in mode 0 it is a lost slice).
  // A capture that cannot tell (none, or one that lost packets itself)
  // leaves the test skipped with its reason, never passed.
  const std::string capture_trouble = bstest::LoopbackCapture::trouble(capturing, capture_dropped, capture.report());
  if (!capture_trouble.empty()) GTEST_SKIP() << "the SDK's H.264 sequence numbers are not judged: " << capture_trouble;
  const auto streams = capture.rtp_streams(agent_ports, 96);
  std::string ports;
  for (uint16_t p : agent_ports) ports += " " + std::to_string(p);
  ASSERT_EQ(streams.size(), 1u) << "video streams to the agent's ports" << ports << "; " << capture.report();
  const auto& video = streams.begin()->second;
  // The pictures it carries, one RTP timestamp each: at least the distinct
  // ones the agent decoded from it (how many more depends on how fast the
  // machine encodes, not on what was sent).
  const std::set<uint32_t> frames(video.timestamps.begin(), video.timestamps.end());
  std::printf("[ baresip ] the SDK sent %zu H.264 packets of %zu pictures under payload type %d\n",
              video.sequences.size(), frames.size(), video.payload_type);
  const std::set<int> shown(agent_numbers.begin(), agent_numbers.end());
  EXPECT_GE(frames.size(), shown.size()) << "the capture holds fewer pictures than the agent showed";
  EXPECT_EQ(video.gaps(), "") << video.sequences.size() << " packets";
}

std::string video_direction_name(const ::testing::TestParamInfo<VideoDirection>& info) {
  return std::string(info.param.sdk_calls ? "SdkCalls" : "AgentCalls") + (info.param.h264_mode_0_only ? "Mode0" : "");
}

// An agent that has H.264 in mode 0 only (RFC 6184's mandatory mode) gets
// video both ways: the SDK answers its offer in that mode, and it answers the
// SDK's offer, which lists mode 0 after mode 1, in mode 0.
INSTANTIATE_TEST_SUITE_P(H264, BaresipVideoCalls,
                         ::testing::Values(VideoDirection{true}, VideoDirection{false}, VideoDirection{true, true},
                                           VideoDirection{false, true}),
                         video_direction_name);

}  // namespace baresip_video
