// tshark dissects the RTCP of a lossy call without retransmission: SR, RR,
// SDES, PLI from the receiver, and key frames answering them.
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "../vox/engine_peers.h"
#include "pcap_writer.h"
#include "rtp/rtp_packet.h"
#include "video_fixture.h"

using namespace video_test;

namespace {

constexpr uint16_t kVideoPortTx = 7000;  // the sender's RTP and RTCP (+1) arrive here
constexpr uint16_t kVideoPortRx = 7100;

// tshark's answers for a display filter: one line per packet.
std::vector<std::string> dissectVideo(const std::filesystem::path& pcap, const std::string& filter,
                                      const std::string& fields) {
  // These ports don't tell tshark what they carry, so each -d names the protocol: RTP on the
  // receiver's port, RTCP on the port above it for both sides. The filter stands in single quotes
  // and so can't contain one itself.
  const std::string command = "tshark -r '" + pcap.string() + "' -d udp.port==" + std::to_string(kVideoPortRx) +
                              ",rtp -d udp.port==" + std::to_string(kVideoPortRx + 1) + ",rtcp -d udp.port==" +
                              std::to_string(kVideoPortTx + 1) + ",rtcp -Y '" + filter + "' -T fields " + fields +
                              " 2>/dev/null";
  std::vector<std::string> rows;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    // Each read makes one row, so a line must fit the buffer to be counted once; a frame number
    // easily does.
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) rows.emplace_back(line);
    ::pclose(pipe);
  }
  return rows;
}

}  // namespace

TEST_F(VideoCallFixture, TsharkSeesReportsDescriptionsAndPictureLossIndications) {
  if (!voxtest::havePeer("tshark")) GTEST_SKIP() << "tshark not installed";
  // The fixed seed makes the generator draw the same sequence in each run.
  std::mt19937 rng(3);
  toRx->delayMs = [&](size_t, bool rtcp) -> int64_t {
    // A delay of -1 loses the packet. About 3% of the RTP goes this way, while RTCP in the same
    // direction passes without delay.
    return !rtcp && std::uniform_real_distribution<double>(0, 1)(rng) < 0.03 ? -1 : 0;
  };
  // Nothing is lost on the way back, so the receiver's reports and picture loss indications reach
  // the sender.
  toTx->delayMs = [](size_t, bool) { return int64_t{0}; };
  enableFeedback(tx);
  enableFeedback(rx);
  engine->VoxVideo_EnableNACK(rx, 0);  // losses are repaired by key frames only
  startSending(codecNamed(engine, "LSVX", 320, 240, 300));
  runLossy(6000);
  VoxVideo_FrameStatistics s;
  engine->VoxVideo_GetFrameStatistics(tx, s);

  const auto dir = voxtest::peerDir("video_tshark");
  const auto pcap = dir / "call.pcap";
  {
    // The writer lives in this block only, so it is gone before tshark opens the file.
    voxtest::PcapWriter writer(pcap.string());
    ASSERT_TRUE(writer.ok());
    std::lock_guard a(toRx->mutex);
    std::lock_guard b(toTx->mutex);
    // Times are made up, 10 apart, and the three streams follow one another in the file. That
    // order isn't the call's, which doesn't matter because only counts are compared.
    int64_t t = 0;
    for (const auto& p : toRx->rtp) writer.addUdp(kVideoPortTx, kVideoPortRx, p, t += 10);
    for (const auto& p : toRx->rtcp) writer.addUdp(kVideoPortTx + 1, kVideoPortRx + 1, p, t += 10);
    for (const auto& p : toTx->rtcp) writer.addUdp(kVideoPortRx + 1, kVideoPortTx + 1, p, t += 10);
  }
  // RTCP packet types 200, 201 and 202 are SR, RR and SDES. A compound packet is one frame in the
  // capture, so it counts once under each type it holds.
  const size_t srs = dissectVideo(pcap, "rtcp.pt==200", "-e frame.number").size();
  const size_t rrs = dissectVideo(pcap, "rtcp.pt==201", "-e frame.number").size();
  const size_t sdes = dissectVideo(pcap, "rtcp.pt==202", "-e frame.number").size();
  const size_t plis = dissectVideo(pcap, "rtcp.psfb.fmt==1", "-e frame.number").size();
  const size_t malformed = dissectVideo(pcap, "_ws.malformed || _ws.expert.severity==error", "-e frame.number").size();
  const size_t vp8 = dissectVideo(pcap, "rtp.p_type==123", "-e frame.number").size();
  std::printf("tshark: %zu SR, %zu RR, %zu SDES, %zu PLI, %zu RTP; %u key frames sent\n", srs, rrs, sdes, plis, vp8,
              s.sentKeyFrames);
  EXPECT_GE(srs, 3u);
  EXPECT_GE(rrs, 3u);
  // Each report is expected to travel with a source description in the same compound packet.
  EXPECT_GE(sdes, srs + rrs);
  EXPECT_GE(plis, 1u);
  EXPECT_EQ(malformed, 0u);
  EXPECT_EQ(vp8, toRx->rtp.size());
  EXPECT_GT(s.sentKeyFrames, 1u);  // PLIs answered
  // The first key frame opens the stream unasked, so the others can't outnumber the requests: four
  // sent need at least three.
  EXPECT_LE(static_cast<int>(s.sentKeyFrames) - 1, txEvents.keyRequests.load());
  std::filesystem::remove_all(dir);
}
