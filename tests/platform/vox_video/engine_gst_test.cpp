// Against GStreamer's rtpbin with AVPF and retransmission: its NACKs and
// PLIs reach the engine over a lossy link, and its decoded picture recovers.
#include <poll.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "../vox/engine_peers.h"
#include "engine/render.h"
#include "frame/y4m.h"
#include "rtp/rtcp_feedback.h"
#include "video_fixture.h"

using namespace video_test;
using vox::video::Picture;

namespace {

// Our RTP to the peer with 5 % lost; RTCP as it is.
class LossyUdp : public Vox_transport {
 public:
  explicit LossyUdp(int port) : udp_(port) {}
  int SendPacket(int ch, const void* data, int len) override {
    {
      // The engine may send from more than one thread, and the generator is shared state, so each
      // draw is taken under the lock. The lock is gone again before the socket is used.
      std::lock_guard lock(mutex_);
      // A dropped packet still returns its full length, so to the engine it looks sent and the gap
      // shows up first in the peer's feedback. The fixed seed 11 gives the same run of draws in
      // every run.
      if (std::uniform_real_distribution<double>(0, 1)(rng_) < 0.05) return len;
    }
    return udp_.SendPacket(ch, data, len);
  }
  int SendRTCPPacket(int ch, const void* data, int len) override { return udp_.SendRTCPPacket(ch, data, len); }

 private:
  voxtest::UdpTransport udp_;
  std::mutex mutex_;
  std::mt19937 rng_{11};
};

}  // namespace

TEST(VideoGst, NacksAndPlisFromRtpbinReachTheEngine) {
  if (!voxtest::havePeer("gst-launch-1.0")) GTEST_SKIP() << "gst-launch-1.0 not installed";
  VoxVideoEngine* engine = GetNewVideoEngine(6);
  ASSERT_EQ(engine->VoxVideo_Init(0, 0, 0, 0), 0);
  const int ch = engine->VoxVideo_CreateChannel(-1);
  // This socket is bound before the peer starts because the port the kernel picks, read back
  // below, goes into the peer's command line as the target for its RTCP.
  int ourRtcp = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = voxtest::loopback(0);
  ASSERT_EQ(::bind(ourRtcp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t alen = sizeof a;
  ::getsockname(ourRtcp, reinterpret_cast<sockaddr*>(&a), &alen);
  const int ourRtcpPort = ntohs(a.sin_port);

  const auto dir = voxtest::peerDir("video_gst");
  const auto out = dir / "out.y4m";
  const std::string caps =
      "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=VP8,payload=123,rtcp-fb-nack=true,"
      "rtcp-fb-nack-pli=true";
  int peerPort = -1;
  const pid_t pid = voxtest::startGstOnHeldPortPair([&](int chosen) -> std::vector<std::string> {
    // RTP comes in on the chosen port and RTCP on the one above it, while the peer's own RTCP
    // leaves for our socket. sync=false and async=false keep that sink from waiting on the clock
    // or holding up the pipeline's start. request-keyframe makes the depayloader ask for a key
    // frame after loss, which is where PLIs come from.
    return {"rtpbin", "name=rb", "rtp-profile=avpf", "do-retransmission=true", "udpsrc",
            "port=" + std::to_string(chosen), caps, "!", "rb.recv_rtp_sink_0", "udpsrc",
            "port=" + std::to_string(chosen + 1), "!", "rb.recv_rtcp_sink_0", "rb.send_rtcp_src_0", "!", "udpsink",
            "host=127.0.0.1", "port=" + std::to_string(ourRtcpPort), "sync=false", "async=false", "rb.", "!",
            "rtpvp8depay", "request-keyframe=true", "wait-for-keyframe=true", "!", "vp8dec", "!", "y4menc", "!",
            "filesink", "location=" + out.string()};
  }, dir / "gst.log", peerPort, true);
  ASSERT_GT(pid, 0) << voxtest::readText(dir / "gst.log");

  std::mutex fbMutex;
  size_t nackPackets = 0;
  size_t pliPackets = 0;
  std::vector<std::vector<uint8_t>> peerRtcp;
  std::atomic<bool> stop{false};
  std::thread rtcpReader([&] {
    std::vector<uint8_t> buf(65536);
    while (!stop) {
      pollfd pfd{ourRtcp, POLLIN, 0};
      // The 20 ms timeout lets the loop see stop even when the peer has gone silent, so the join
      // below cannot hang on a quiet socket.
      if (::poll(&pfd, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(ourRtcp, buf.data(), buf.size(), 0);
      if (n <= 0) continue;
      vox::video::RtcpFeedback fb;
      vox::video::parseRtcpFeedback(std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)), 0, fb);
      {
        std::lock_guard lock(fbMutex);
        peerRtcp.emplace_back(buf.begin(), buf.begin() + n);
        // One datagram can hold several RTCP packets back to back. The length field counts 32-bit
        // words less one, so a value of 3 moves on by 3 * 4 + 4 = 16 bytes. The loop condition
        // keeps all four header bytes inside the received data.
        for (size_t i = 0; i + 4 <= static_cast<size_t>(n);) {
          // Type 205 with format 1 is a generic NACK and type 206 with format 1 a PLI. These count
          // RTCP packets, not the sequence numbers listed in them.
          if (buf[i + 1] == 205 && (buf[i] & 0x1F) == 1) ++nackPackets;
          if (buf[i + 1] == 206 && (buf[i] & 0x1F) == 1) ++pliPackets;
          i += (static_cast<size_t>(buf[i + 2]) << 8 | buf[i + 3]) * 4 + 4;
        }
      }
      // The engine gets the whole datagram, and gets it after fbMutex is released, so whatever it
      // does in answer does not run under the test's lock.
      engine->VoxVideo_ReceivedRTCPPacket(ch, buf.data(), static_cast<int>(n));
    }
  });

  LossyUdp link(peerPort);
  ASSERT_EQ(engine->VoxVideo_SetSendTransport(ch, &link), 0);
  ASSERT_EQ(engine->VoxVideo_EnableRTCP(ch, 1), 0);
  engine->VoxVideo_EnablePLI(ch, 1);
  engine->VoxVideo_EnableNACK(ch, 1);
  ASSERT_EQ(engine->VoxVideo_SetSendCodec(ch, codecNamed(engine, "LSVX", 320, 240, 500), 0), 0);
  ASSERT_EQ(engine->VoxVideo_SetCaptureDevice("synthetic:0", 11), 0);
  ASSERT_EQ(engine->VoxVideo_StartSend(ch), 0);
  ASSERT_EQ(engine->VoxVideo_Run(), 0);
  // Six seconds of sending at least, and on until the peer has written 90
  // pictures (each 320x240 I420 plus its FRAME line), so a busy machine
  // that decodes slowly still gives the whole measure.
  const auto started = std::chrono::steady_clock::now();
  // This comes to 90 * (115200 + 6) = 10368540 bytes. The file's own header is not counted, so the
  // last picture may be a few bytes short, which is far above the 60 pictures required below.
  const std::uintmax_t picturesWanted = 90u * (320u * 240u * 3u / 2u + 6u);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto ran = std::chrono::steady_clock::now() - started;
    std::error_code ec;
    const std::uintmax_t written = std::filesystem::file_size(out, ec);
    // Until the peer creates its file, file_size reports an error and returns the largest possible
    // value. Without the !ec check that value would pass as enough pictures.
    if (ran >= std::chrono::seconds(6) && !ec && written >= picturesWanted) break;
    // After 60 seconds the loop gives up without failing; the picture count checked below then
    // decides.
    if (ran >= std::chrono::seconds(60)) break;
  }
  // Sending ends first, then the peer, then the reader, so the peer's RTCP is still drained while
  // it shuts down. The reader uses both the socket and the engine, so it has to be joined before
  // either goes away.
  engine->VoxVideo_Stop();
  voxtest::endPeer(pid, SIGINT);
  stop = true;
  rtcpReader.join();
  ::close(ourRtcp);
  engine->VoxVideo_SetSendTransport(ch, nullptr);
  VoxVideo_FrameStatistics s;
  // The statistics belong to the channel, so they are copied out before the engine is deleted. The
  // counters printed below need no lock now that the reader has been joined.
  engine->VoxVideo_GetFrameStatistics(ch, s);
  DeleteVideoEngine(engine);

  std::printf("gst: %zu RTCP packets from the peer, %zu with NACK, %zu with PLI; %u key frames sent\n",
              peerRtcp.size(), nackPackets, pliPackets, s.sentKeyFrames);
  // What the peer decoded: the last pictures are whole again.
  std::ifstream in(out, std::ios::binary);
  vox::video::Y4mReader reader;
  ASSERT_TRUE(reader.open(in)) << voxtest::readText(dir / "gst.log");
  Picture p;
  std::vector<double> quality;
  while (reader.next(p)) {
    Picture camera(640, 480);
    // Each decoded picture carries its frame number in the pattern, so the reference is redrawn
    // from that number and scaled like the sent one. Pictures missing from the file therefore do
    // not shift the comparison.
    vox::video::drawPattern(camera, static_cast<uint32_t>(vox::video::readFrameNumber(p)));
    Picture expected;
    vox::video::scalePicture(camera, 320, 240, expected);
    quality.push_back(vox::video::psnr(p, expected));
  }
  ASSERT_GT(quality.size(), 60u);
  double tail = 0;
  // The size check above guarantees more than 60 entries, so size() - 30 cannot wrap. Only the end
  // is measured, since pictures damaged by loss earlier on are expected.
  for (size_t i = quality.size() - 30; i < quality.size(); ++i) tail += quality[i];
  tail /= 30;
  std::printf("gst: %zu pictures decoded, last second %.1f dB\n", quality.size(), tail);
  EXPECT_GT(nackPackets, 0u);
  if (pliPackets > 0) {
    // The first key frame opens the stream, so an answer to a PLI needs at least a second one.
    // Whether a PLI comes at all depends on how well retransmission repaired the losses, hence the
    // condition.
    EXPECT_GT(s.sentKeyFrames, 1u);  // answered
  }
  EXPECT_GE(tail, 30.0);
  std::filesystem::remove_all(dir);
}
