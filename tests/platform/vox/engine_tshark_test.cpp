// tshark dissects what the engine sent during a call: RTP fields across a
// codec switch and DTX, RFC 4733 events, and the RTCP reports of both sides
// over a lossy link, which stop once RTCP is switched off.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "engine_fixture.h"
#include "engine_peers.h"
#include "pcap_writer.h"
#include "tone_meter.h"

namespace voxtest {
namespace {

constexpr uint16_t kPortA = 6000;  // A's RTP and RTCP arrive here (B's side)
constexpr uint16_t kPortB = 6100;  // B's RTCP arrives here (A's side)

// tshark's fields, one line per packet, split at spaces.
std::vector<std::vector<std::string>> dissect(const std::filesystem::path& pcap, const std::string& filter,
                                              const std::string& fields) {
  std::string command = "tshark -r '" + pcap.string() + "' -d udp.port==" + std::to_string(kPortA) +
                        ",rtp -d rtp.pt==101,rtpevent -d udp.port==" + std::to_string(kPortA + 1) +
                        ",rtcp -d udp.port==" + std::to_string(kPortB + 1) + ",rtcp -Y '" + filter +
                        "' -T fields -E separator=/s " + fields + " 2>/dev/null";
  std::vector<std::vector<std::string>> rows;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return rows;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe)) {
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string w; words >> w;) row.push_back(w);
    rows.push_back(row);
  }
  ::pclose(pipe);
  return rows;
}

long num(const std::string& s) { return std::stol(s, nullptr, 0); }

struct EngineTshark : ::testing::Test {
  void SetUp() override {
    if (!havePeer("tshark")) GTEST_SKIP() << "tshark is not installed";
    ASSERT_EQ(0, p.b.codec->SetRecPayloadType(p.chb, codecInst(101, "telephone-event", 8000, 160, 0)));
    ASSERT_EQ(0, p.b.codec->SetRecPayloadType(p.chb, codecInst(97, "speex", 8000, 160, 11000)));
  }
  // Both directions into one capture, at the manual clock's times.
  std::filesystem::path writePcap() {
    auto path = dir / "call.pcap";
    PcapWriter pcap(path.string());
    std::vector<std::tuple<int64_t, uint16_t, std::vector<uint8_t>>> all;
    for (auto& s : p.ab.sent()) all.emplace_back(s.sentMs, static_cast<uint16_t>(kPortA + (s.rtcp ? 1 : 0)), s.bytes);
    for (auto& s : p.ba.sent()) {
      if (s.rtcp) all.emplace_back(s.sentMs, static_cast<uint16_t>(kPortB + 1), s.bytes);
    }
    std::stable_sort(all.begin(), all.end(), [](auto& x, auto& y) { return std::get<0>(x) < std::get<0>(y); });
    for (auto& [ms, port, bytes] : all) pcap.addUdp(40000, port, bytes, ms * 1000);
    EXPECT_TRUE(pcap.close());
    return path;
  }

  bool memoryReset = (vox::MemoryDeviceReset("tshark_a"), true);
  EnginePair p{"memory:tshark_a", "null", LinkImpairment{0.0, 0.05, 0.0}};
  std::filesystem::path dir = peerDir("tshark");
  ~EngineTshark() override { std::filesystem::remove_all(dir); }
};

TEST_F(EngineTshark, FieldsOfRtpEventsAndReports) {
  TestEngine& a = p.a;
  TestEngine& b = p.b;
  const int cha = p.cha;
  const int chb = p.chb;
  LoopLink& ab = p.ab;
  auto run = [&](int64_t ms) { p.run(ms); };
  // Tone, silence, tone: PCMU first, then Speex with VAD while sending.
  auto tone = makeTone(16000, 1000, 2000, -10);
  std::vector<int16_t> silence(16000, 0);
  vox::MemoryDeviceWrite("tshark_a", tone.data(), tone.size());
  vox::MemoryDeviceWrite("tshark_a", silence.data(), silence.size());
  vox::MemoryDeviceWrite("tshark_a", tone.data(), tone.size());
  ASSERT_EQ(0, a.codec->SetSendCodec(cha, codecInst(0, "PCMU", 8000, 160, 64000)));
  ASSERT_EQ(0, a.dtmf->SetSendDTMFPayloadType(cha, 101));
  ASSERT_EQ(0, a.rtcp->SetRTCPStatus(cha, true));
  ASSERT_EQ(0, b.rtcp->SetRTCPStatus(chb, true));
  ASSERT_EQ(0, a.base->StartSend(cha));
  run(600);
  ASSERT_EQ(0, a.dtmf->SendDTMF(cha, 5, true, 160, 10));
  run(400);
  ASSERT_EQ(0, a.codec->SetSendCodec(cha, codecInst(97, "speex", 8000, 160, 11000)));
  ASSERT_EQ(0, a.codec->SetVADStatus(cha, true));
  run(11000);
  ASSERT_EQ(0, a.rtcp->SetRTCPStatus(cha, false));
  ASSERT_EQ(0, b.rtcp->SetRTCPStatus(chb, false));
  const int64_t rtcpOffAt = p.clock.now();
  run(8000);
  auto pcap = writePcap();

  // RTP: payload type as set, sequence +1, timestamp +160 per 20 ms (also
  // across DTX gaps), a marker exactly after a gap or a comfort-noise packet.
  auto rtp = dissect(pcap, "rtp", "-e frame.time_relative -e rtp.p_type -e rtp.seq -e rtp.timestamp -e rtp.marker");
  ASSERT_GT(rtp.size(), 200u);
  bool sawPcmu = false, sawSpeex = false, sawEvent = false, sawMarkAfterCn = false;
  for (size_t i = 1; i < rtp.size(); ++i) {
    const auto& prev = rtp[i - 1];
    const auto& row = rtp[i];
    ASSERT_EQ(5u, row.size());
    const long pt = num(row[1]);
    sawPcmu |= pt == 0;
    sawSpeex |= pt == 97;
    EXPECT_TRUE(pt == 0 || pt == 97 || pt == 13 || pt == 101) << pt;
    EXPECT_EQ((num(prev[2]) + 1) & 0xFFFF, num(row[2])) << "packet " << i;
    const long stepMs = std::lround((std::stod(row[0]) - std::stod(prev[0])) * 1000);
    if (pt == 101 || num(prev[1]) == 101) {
      sawEvent = true;
      continue;  // an event keeps its own timestamp
    }
    EXPECT_EQ(stepMs / 20 * 160, (num(row[3]) - num(prev[3])) & 0xFFFFFFFF) << "packet " << i;
    if (pt == 13) continue;
    const bool afterGap = num(prev[1]) == 13 || stepMs > 20;
    EXPECT_EQ(afterGap, row[4] == "1") << "packet " << i;
    sawMarkAfterCn |= afterGap && num(prev[1]) == 13;
  }
  EXPECT_TRUE(sawPcmu && sawSpeex && sawEvent && sawMarkAfterCn);

  // RFC 4733: event 5 at volume 10, one timestamp, growing duration, the
  // marker on the first, three end packets.
  auto events = dissect(pcap, "rtpevent", "-e rtp.marker -e rtp.timestamp -e rtpevent.event_id -e "
                                          "rtpevent.volume -e rtpevent.end_of_event -e rtpevent.duration");
  ASSERT_EQ(10u, events.size());
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(i == 0 ? "1" : "0", events[i][0]);
    EXPECT_EQ(events[0][1], events[i][1]);
    EXPECT_EQ("5", events[i][2]);
    EXPECT_EQ("10", events[i][3]);
    EXPECT_EQ(i >= 7 ? "1" : "0", events[i][4]);
    EXPECT_EQ(std::to_string(std::min<size_t>(i + 1, 8) * 160), events[i][5]);
  }

  // RTCP: A's SRs, B's RRs about A's stream with the link's losses.
  auto reports = dissect(pcap, "rtcp.pt==200 || rtcp.pt==201",
                         "-e frame.time_relative -e rtcp.pt -e rtcp.ssrc.fraction -e rtcp.ssrc.cum_nr "
                         "-e rtcp.ssrc.high_seq -e rtcp.ssrc.jitter");
  int srs = 0, rrs = 0;
  for (auto& row : reports) {
    ASSERT_GE(row.size(), 2u);
    // The capture has the manual clock's whole steps: a report stamped with
    // the switch-off's own step was sent in that step's ticks, before the
    // switch-off; one sent after it is stamped a step later at the earliest.
    const int64_t at = ab.sent().front().sentMs + std::lround(std::stod(row[0]) * 1000);
    EXPECT_LE(at, rtcpOffAt) << "a report after SetRTCPStatus(false), at " << row[0] << " s";
    if (row[1].find("200") == 0) ++srs;
    if (row[1].find("201") != 0) continue;
    ++rrs;
    ASSERT_EQ(6u, row.size());
    // The RR's figures against the link up to its time.
    long highest = -1;
    for (auto& s : ab.sentRtp()) {
      if (s.sentMs + 10 > at) break;
      if (!s.dropped) highest = s.header.sequence;  // a packet the link lost never arrived
    }
    // Never ahead of the link; behind it by at most the few packets a loaded
    // machine's receive thread may not have taken in yet (60 ms).
    EXPECT_LE(static_cast<uint16_t>(highest - num(row[4])), 3) << "highest sequence";
    EXPECT_LE(num(row[3]), ab.dropped());
    EXPECT_LT(num(row[2]), 64);   // about 5 % of 256
    EXPECT_LT(num(row[5]), 200);  // the link adds no jitter beyond DTX
  }
  EXPECT_GE(srs, 2);
  EXPECT_GE(rrs, 2);
  VoxRTCPStatistics stats{};
  ASSERT_EQ(0, b.rtcp->GetRTCPStatistics(chb, stats));
  EXPECT_GT(stats.cumulativeLost, 0u);
}

}  // namespace
}  // namespace voxtest
