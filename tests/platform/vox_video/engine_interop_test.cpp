// The engine's RTP against ffmpeg over UDP on 127.0.0.1, in real time:
// ffmpeg decodes what we send to the pattern's frame numbers, and what
// ffmpeg sends renders here at its size and rate.
#include <poll.h>

#include <cstdio>
#include <fstream>

#include "../vox/engine_peers.h"
#include "engine/render.h"
#include "frame/y4m.h"
#include "video_fixture.h"

using namespace video_test;
using vox::video::Picture;

namespace {

// One codec with what both directions need: the SDP from which ffmpeg receives our stream, and the
// encoder arguments with which it sends us its own.
struct PeerCase {
  // Used to look up the engine's codec, and also in directory names and the test's suffix, so it
  // has to stay within letters, digits and underscores.
  const char* name;
  int payloadType;
  int width;
  int height;
  // A printf format with exactly one %d, which takes the port ffmpeg is to listen on.
  const char* sdpLines;
  std::vector<std::string> ffmpegCodec;
};

// Payload type 34 is statically assigned to H.263, so its entry needs no rtpmap line; the other
// two use dynamic types and must name their format. H.263 runs at 352x288 because its baseline
// allows a few fixed sizes, and 640x480 is not among them.
const PeerCase kPeerCases[] = {
    {"LSVX", 123, 640, 480, "m=video %d RTP/AVP 123\na=rtpmap:123 VP8/90000\n",
     {"-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-lag-in-frames", "0", "-threads", "1", "-b:v", "1M", "-payload_type", "123"}},
    {"H264", 126, 640, 480, "m=video %d RTP/AVP 126\na=rtpmap:126 H264/90000\na=fmtp:126 packetization-mode=1\n",
     {"-c:v", "libx264", "-profile:v", "baseline", "-tune", "zerolatency", "-pix_fmt", "yuv420p", "-payload_type",
      "126"}},
    {"H263", 34, 352, 288, "m=video %d RTP/AVP 34\n",
     {"-s", "352x288", "-c:v", "h263", "-rtpflags", "rfc2190", "-ps", "1000", "-mb_info", "1000"}},
};

class VideoPeer : public ::testing::TestWithParam<PeerCase> {
 protected:
  void SetUp() override {
    if (!voxtest::havePeer("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
    engine = GetNewVideoEngine(6);
    ASSERT_EQ(engine->VoxVideo_Init(0, 0, 0, 0), 0);
    ch = engine->VoxVideo_CreateChannel(-1);
  }
  void TearDown() override {
    // TearDown also runs when SetUp skipped the test, and then no engine was made.
    if (engine) DeleteVideoEngine(engine);
  }
  // Our stream at this MTU over UDP to ffmpeg, which decodes 90 frames.
  void decodedByFfmpeg(const PeerCase& c, int mtu);
  VoxVideoEngine* engine = nullptr;
  int ch = -1;
};

}  // namespace

// At both MTUs: 500 cuts every frame into many more packets (H.264 FU-A
// fragments, H.263 at GOB or byte boundaries).
TEST_P(VideoPeer, FfmpegDecodesOurStream) {
  const PeerCase& c = GetParam();
  for (int mtu : {1200, 500}) {
    SCOPED_TRACE(mtu);
    decodedByFfmpeg(c, mtu);
    // A fatal assertion inside the helper returns from the helper alone. Without this check the
    // second MTU would run on an engine left halfway through the first.
    if (HasFatalFailure()) return;
  }
}

void VideoPeer::decodedByFfmpeg(const PeerCase& c, int mtu) {
  const auto dir = voxtest::peerDir(std::string("video_out_") + c.name + "_" + std::to_string(mtu));
  const auto out = dir / "out.y4m";
  int port = -1;
  const pid_t pid = voxtest::startPeerOnHeldPortPair(
      [&](int chosen) {
        char media[256];
        std::snprintf(media, sizeof media, c.sdpLines, chosen);
        {
          // The inner scope closes the file, and so flushes it, before ffmpeg is started and reads
          // it.
          std::ofstream sdp(dir / "call.sdp");
          sdp << "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=video\nc=IN IP4 127.0.0.1\nt=0 0\n" << media;
        }
        // The whitelist is needed because an SDP read from a file makes ffmpeg open udp and rtp
        // inputs, which it otherwise refuses. With -frames:v 90 ffmpeg ends by itself, and that is
        // what waitPeer relies on.
        return voxtest::startPeer(
            voxtest::withReusableBinds({"ffmpeg", "-hide_banner", "-loglevel", "error", "-protocol_whitelist",
                                        "file,udp,rtp", "-i", (dir / "call.sdp").string(), "-frames:v", "90", "-y",
                                        out.string()}),
            dir / "ffmpeg.log");
      },
      port, true);
  ASSERT_GT(pid, 0) << voxtest::readText(dir / "ffmpeg.log");
  voxtest::UdpTransport udp(port);
  ASSERT_EQ(engine->VoxVideo_SetSendTransport(ch, &udp), 0);
  ASSERT_EQ(engine->VoxVideo_SetMTU(ch, mtu), 0);
  ASSERT_EQ(engine->VoxVideo_SetSendCodec(ch, codecNamed(engine, c.name, c.width, c.height), 0), 0);
  ASSERT_EQ(engine->VoxVideo_SetCaptureDevice("synthetic:0", 11), 0);
  ASSERT_EQ(engine->VoxVideo_StartSend(ch), 0);
  ASSERT_EQ(engine->VoxVideo_Run(), 0);
  // The engine keeps sending while this waits, since ffmpeg exits only once it has its 90 frames,
  // or is given up on after 30 seconds.
  const int status = voxtest::waitPeer(pid, std::chrono::seconds(30));
  engine->VoxVideo_Stop();
  engine->VoxVideo_StopSend(ch);
  // udp lives on this stack frame while the engine goes on to the next MTU, so it is detached
  // first. The exit status is checked after that, so a failure there returns with the engine no
  // longer pointing at it.
  engine->VoxVideo_SetSendTransport(ch, nullptr);
  ASSERT_EQ(status, 0) << voxtest::readText(dir / "ffmpeg.log");

  std::ifstream in(out, std::ios::binary);
  vox::video::Y4mReader reader;
  ASSERT_TRUE(reader.open(in)) << reader.error();
  EXPECT_EQ(reader.header().width, c.width);
  EXPECT_EQ(reader.header().height, c.height);
  Picture p;
  std::vector<int> numbers;
  double sum = 0;
  while (reader.next(p)) {
    numbers.push_back(vox::video::readFrameNumber(p));
    // The reference starts as the 640x480 camera picture and is scaled to the codec's size, so for
    // H.263 the comparison is made at 352x288.
    Picture camera(640, 480);
    vox::video::drawPattern(camera, static_cast<uint32_t>(numbers.back()));
    Picture expected;
    vox::video::scalePicture(camera, c.width, c.height, expected);
    sum += vox::video::psnr(p, expected);
  }
  ASSERT_EQ(numbers.size(), 90u);
  // Numbers must rise by one, so a lost, repeated or reordered frame fails here. The first may be
  // anything, as ffmpeg can join late: a start at 3 has to end at 92.
  for (size_t i = 1; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], numbers[i - 1] + 1) << i;
  std::printf("%s to ffmpeg at MTU %d: 90 frames from number %d, mean PSNR %.1f dB\n", c.name, mtu, numbers.front(),
              sum / 90);
  EXPECT_GE(sum / 90, 30.0);
  std::filesystem::remove_all(dir);
}

TEST_P(VideoPeer, FfmpegStreamRendersAtItsSizeAndRate) {
  const PeerCase& c = GetParam();
  // The port is taken before ffmpeg starts, so its first packets already find a bound socket. The
  // descriptor taken here is closed by the test itself.
  testfakes::HeldPort pair(testfakes::PortKind::Udp, true);
  const int port = pair.port();
  const int fd = pair.take(0);
  ASSERT_GE(fd, 0);
  const auto dir = voxtest::peerDir(std::string("video_in_") + c.name);
  // Asks for a 4 MiB receive buffer, so a burst from ffmpeg can wait in the kernel while the
  // receiver thread is busy. The kernel may grant less.
  int big = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);

  KeepingRenderer renderer;
  // Counts and sizes are enough here, so the pictures themselves need not pile up in memory.
  renderer.keepPictures = false;
  // The rate reports, each with the frames rendered when it came.
  struct RatesAndFrames : RecordingChannelCallback {
    explicit RatesAndFrames(KeepingRenderer& r) : renderer(r) {}
    void IncomingRate(int, int fps, int kbps) override {
      // The count is read before this object's mutex is taken, so the renderer is not called with
      // it held. Both vectors then grow under one lock, which keeps entry i of one matched to
      // entry i of the other.
      const int frames = renderer.count();
      std::lock_guard lock(mutex);
      rates.push_back({fps, kbps});
      renderedAtReport.push_back(frames);
    }
    KeepingRenderer& renderer;
    std::vector<int> renderedAtReport;
  } events(renderer);
  if (c.payloadType != 34) {  // H.263 is decoded without being registered
    ASSERT_EQ(engine->VoxVideo_SetReceiveCodec(ch, codecNamed(engine, c.name, c.width, c.height), 0), 0);
  }
  engine->VoxVideo_SetChannelCallback(ch, &events);
  engine->VoxVideo_AddRemoteRenderer(ch, kVoxRenderI420, &renderer, 0, 0);
  engine->VoxVideo_StartRender(ch);

  std::atomic<bool> stop{false};
  std::thread receiver([&] {
    std::vector<uint8_t> buf(65536);
    while (!stop) {
      pollfd pfd{fd, POLLIN, 0};
      if (::poll(&pfd, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
      if (n > 0) engine->VoxVideo_ReceivedRTPPacket(ch, buf.data(), static_cast<int>(n));
    }
  });
  // -re paces ffmpeg at the source's own rate, so 4 seconds at 30 fps makes 120 frames in real
  // time. The source is 640x480 in all cases; the H.263 arguments scale it down.
  std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                                   "testsrc=size=640x480:rate=30", "-t", "4"};
  argv.insert(argv.end(), c.ffmpegCodec.begin(), c.ffmpegCodec.end());
  argv.insert(argv.end(), {"-f", "rtp", "rtp://127.0.0.1:" + std::to_string(port)});
  const pid_t pid = voxtest::startPeer(argv, dir / "ffmpeg.log");
  const int status = voxtest::waitPeer(pid, std::chrono::seconds(30));
  // ffmpeg's exit does not mean the last packets have been received and decoded, so the receiver
  // keeps running until 100 frames are rendered or 5 seconds pass.
  EXPECT_TRUE(waitFor([&] { return renderer.count() >= 100; }, 5000));
  // The receiver is joined before its socket is closed, and both callbacks are detached before the
  // status check can return, because events and renderer are locals that the engine would
  // otherwise outlive.
  stop = true;
  receiver.join();
  ::close(fd);
  engine->VoxVideo_SetChannelCallback(ch, nullptr);
  engine->VoxVideo_AddRemoteRenderer(ch, kVoxRenderI420, nullptr, 0, 0);
  ASSERT_EQ(status, 0) << voxtest::readText(dir / "ffmpeg.log");
  {
    std::lock_guard lock(renderer.mutex);
    std::printf("%s from ffmpeg: %d frames rendered\n", c.name, renderer.frames);
    EXPECT_GE(renderer.frames, 100);  // 120 sent
    ASSERT_FALSE(renderer.sizes.empty());
    EXPECT_EQ(renderer.sizes.front(), (std::pair<int, int>{c.width, c.height}));
  }
  std::lock_guard lock(events.mutex);
  ASSERT_FALSE(events.codecChanges.empty());
  EXPECT_EQ(events.codecChanges.front(), (std::array<int, 3>{c.payloadType, c.width, c.height}));
  // The engine's rate is the frames it delivered in each of its seconds:
  // what the renderer had when a report came lies between the frames counted
  // up to that report (less the one being rendered) and up to the next (a
  // frame decoded while the report was on its way counts in the next second).
  // The figures themselves follow ffmpeg, which falls behind on a busy
  // machine and catches up in bursts.
  std::string seconds;
  int reported = 0;
  ASSERT_EQ(events.rates.size(), events.renderedAtReport.size());
  for (size_t i = 0; i < events.rates.size(); ++i) {
    reported += events.rates[i].first;
    seconds += " " + std::to_string(events.rates[i].first);
    // With reports of 28, 30 and 31, the count at the first must lie from 27 to 58 and at the
    // second from 57 to 89. The last report has no successor, so its upper bound is everything
    // rendered.
    const int upToNext = i + 1 < events.rates.size() ? reported + events.rates[i + 1].first : renderer.count();
    EXPECT_GE(events.renderedAtReport[i], reported - 1) << "report " << i;
    EXPECT_LE(events.renderedAtReport[i], upToNext) << "report " << i;
  }
  // The bounds above would also hold for an empty list of reports, so at least one second with
  // frames in it is required.
  EXPECT_GT(reported, 0);
  std::printf("%s from ffmpeg: frames in each second:%s\n", c.name, seconds.c_str());
  std::filesystem::remove_all(dir);
}

// The codec name becomes the suffix of each test, which makes a failure readable and lets one
// codec be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Peers, VideoPeer, ::testing::ValuesIn(kPeerCases),
                         [](const auto& param) { return std::string(param.param.name); });
