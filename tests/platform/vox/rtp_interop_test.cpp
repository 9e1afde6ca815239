// tshark reads the RTP, telephone-event and RTCP packets we build exactly as
// we built them (packets written to a pcap file, no sockets).
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "codec/codec.h"
#include "fnd/paths.h"
#include "pcap_writer.h"
#include "rtp/rtcp.h"
#include "rtp/rtp_packet.h"
#include "tone_meter.h"

namespace vox {
namespace {

constexpr uint16_t kRtpPort = 5004;
constexpr uint16_t kRtcpPort = 5005;
// A dynamic payload type has no fixed meaning, so tsharkFields has to map this number to the
// telephone-event dissector.
constexpr uint8_t kEventPayloadType = 101;

bool haveTshark() { return std::system("command -v tshark >/dev/null 2>&1") == 0; }

// tshark's field lines for a capture, one per packet.
std::vector<std::string> tsharkFields(const std::string& pcap, const std::string& options) {
  // The capture holds no call setup from which tshark could learn what the ports carry, so the -d
  // rules name the protocol for each port and for the event payload type. Fields are parted by a
  // single space.
  const std::string command = "tshark -r '" + pcap + "' -d udp.port==" + std::to_string(kRtpPort) +
                              ",rtp -d rtp.pt==" + std::to_string(kEventPayloadType) + ",rtpevent -d udp.port==" +
                              std::to_string(kRtcpPort) + ",rtcp -T fields -E separator=/s " + options + " 2>/dev/null";
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
    // Only the line end is stripped. Trailing spaces stand for empty fields and must stay, because
    // the expected lines contain them.
    std::string line(buffer);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    lines.push_back(line);
  }
  pclose(pipe);
  return lines;
}

class RtpInterop : public testing::Test {
 protected:
  void SetUp() override {
    if (!haveTshark()) GTEST_SKIP() << "tshark is not installed";
  }

  // buildRtp returns the written size or -1. The check is an EXPECT because ASSERT needs a
  // function returning void, and max keeps a -1 from turning into a huge resize.
  std::vector<uint8_t> packet(const RtpHeader& header, std::span<const uint8_t> payload) {
    std::vector<uint8_t> out(1500);
    const int n = buildRtp(header, payload, out);
    EXPECT_GT(n, 0);
    out.resize(static_cast<size_t>(std::max(n, 0)));
    return out;
  }

  std::string path_ = (fnd::Paths::home() / "rtp.pcap").string();
};

TEST_F(RtpInterop, TsharkReadsVoiceAndEventPacketsAsBuilt) {
  auto codec = createCodec("PCMU", 8000);
  const std::vector<int16_t> tone = voxtest::makeTone(8000, 1000.0, 100, -10.0);
  voxtest::PcapWriter pcap(path_);
  ASSERT_TRUE(pcap.ok());
  std::vector<std::string> expected;
  RtpHeader h;
  h.ssrc = 0x1234ABCD;
  h.payloadType = 0;
  // Five 20 ms voice packets across the sequence wrap; the first has the marker.
  for (int i = 0; i < 5; ++i) {
    // The sequences run 65533, 65534, 65535, 0, 1.
    h.sequence = static_cast<uint16_t>(65533 + i);
    // The timestamp wraps as well, at 4294967296: the third packet's 4294967320 becomes 24 and the
    // fifth packet has 344.
    h.timestamp = 4294967000u + static_cast<uint32_t>(160 * i);
    h.marker = i == 0;
    // The CSRC values are set every time, but only the last packet counts them, so the others must
    // show an empty CSRC field.
    h.csrcCount = i == 4 ? 2 : 0;
    h.csrcs[0] = 11;
    h.csrcs[1] = 22;
    std::vector<uint8_t> payload(160);
    ASSERT_EQ(codec->encode(std::span(tone).subspan(static_cast<size_t>(160 * i), 160), payload), 160);
    pcap.addUdp(40000, kRtpPort, packet(h, payload), 20000 * i);
    // Every requested field keeps its separator even when empty. A voice packet without CSRCs
    // therefore ends in five spaces, one before the CSRC field and four before the event fields.
    // Repeated CSRCs are joined by a comma, in hex: 11 and 22 give 0x0000000b and 0x00000016.
    expected.push_back("0 " + std::to_string(h.sequence) + " " + std::to_string(h.timestamp) + " " +
                       (h.marker ? "1" : "0") + " 0x1234abcd" + (i == 4 ? " 0x0000000b,0x00000016" : " ") + "    ");
  }
  // Digit 5: three updates of growing duration, then three end packets, all
  // with the event's timestamp; the first has the marker.
  h.payloadType = kEventPayloadType;
  h.csrcCount = 0;
  // Five voice packets of 160 samples make 800, so the event starts where the voice ended. After
  // the wrap this is 344 + 160 = 504.
  const uint32_t eventTimestamp = 4294967000u + 800;
  for (int i = 0; i < 6; ++i) {
    h.sequence = static_cast<uint16_t>(2 + i);
    h.timestamp = eventTimestamp;
    h.marker = i == 0;
    TelephoneEvent event;
    event.event = 5;
    event.volume = 10;
    event.end = i >= 3;
    // The durations are 400, 800 and 1200, then 1280 in all three end packets.
    event.duration = static_cast<uint16_t>(i >= 3 ? 1280 : 400 * (i + 1));
    uint8_t payload[4];
    ASSERT_EQ(buildTelephoneEvent(event, payload), 4);
    pcap.addUdp(40000, kRtpPort, packet(h, payload), 100000 + 20000 * i);
    // The two spaces after the SSRC enclose the empty CSRC field.
    expected.push_back("101 " + std::to_string(h.sequence) + " " + std::to_string(eventTimestamp) + " " +
                       (h.marker ? "1" : "0") + " 0x1234abcd  5 " + (event.end ? "1" : "0") + " 10 " +
                       std::to_string(event.duration));
  }
  // The capture must be closed before tshark opens it, so that all packets are in the file.
  ASSERT_TRUE(pcap.close());
  const std::vector<std::string> lines =
      tsharkFields(path_, "-e rtp.p_type -e rtp.seq -e rtp.timestamp -e rtp.marker -e rtp.ssrc -e rtp.csrc.item "
                          "-e rtpevent.event_id -e rtpevent.end_of_event -e rtpevent.volume -e rtpevent.duration");
  // Comparing whole vectors also catches a missing, extra or misplaced packet.
  EXPECT_EQ(lines, expected);
}

TEST_F(RtpInterop, TsharkReadsOurReports) {
  RtcpCompound report;
  report.ssrc = 0x0BADCAFE;
  report.hasSenderInfo = true;
  report.sender = {ntpFromUnixMicros(1'700'000'000'000'000), 48000, 300, 48000};
  report.blockCount = 1;
  // The extended sequence 0x10005 is one cycle and sequence 5, which tshark prints as two fields.
  report.blocks[0] = {0x1234ABCD, 25, 7, 0x10005, 42, 0x11112222, 655};
  report.setCname("bob@127.0.0.1");
  std::vector<uint8_t> bytes(512);
  const int n = buildRtcp(report, bytes);
  ASSERT_GT(n, 0);
  bytes.resize(static_cast<size_t>(n));
  voxtest::PcapWriter pcap(path_);
  pcap.addUdp(40001, kRtcpPort, bytes, 0);
  ASSERT_TRUE(pcap.close());
  const std::vector<std::string> lines =
      tsharkFields(path_, "-e rtcp.pt -e rtcp.senderssrc -e rtcp.sender.packetcount -e rtcp.ssrc.identifier "
                          "-e rtcp.ssrc.fraction -e rtcp.ssrc.cum_nr -e rtcp.ssrc.high_cycles -e rtcp.ssrc.high_seq "
                          "-e rtcp.ssrc.jitter "
                          "-e rtcp.ssrc.lsr -e rtcp.ssrc.dlsr -e rtcp.sdes.text");
  // The sender report and the SDES share one datagram, so tshark prints one line, with both packet
  // types in its first field.
  ASSERT_EQ(lines.size(), 1u);
  // The SDES chunk's SSRC joins the report block's; tshark shows the LSR in
  // decimal (0x11112222) and the extended sequence as cycles and sequence.
  EXPECT_EQ(lines[0], "200,202 0x0badcafe 300 0x1234abcd,0x0badcafe 25 7 1 5 42 286335522 655 bob@127.0.0.1");
}

}  // namespace
}  // namespace vox
