// RTCP: compound packets built and read back, hostile packets, receive
// statistics against a known loss and jitter pattern, round-trip time.
#include "rtp/rtcp.h"

#include <gtest/gtest.h>

#include <vector>

namespace vox {
namespace {

RtcpCompound senderReport() {
  RtcpCompound c;
  c.ssrc = 0x11223344;
  c.hasSenderInfo = true;
  c.sender = {0x0123456789ABCDEFull, 160000, 1000, 160000};
  c.blockCount = 2;
  c.blocks[0] = {0xAABBCCDD, 12, 5, 0x1000A, 16, 0x12345678, 65536};
  c.blocks[1] = {0x01020304, 0, -3, 99, 0, 0, 0};
  c.setCname("alice@127.0.0.1");
  c.bye = true;
  return c;
}

TEST(Rtcp, CompoundPacketRoundTrip) {
  const RtcpCompound sent = senderReport();
  std::vector<uint8_t> out(1500);
  const int size = buildRtcp(sent, out);
  // SR 28 + 2 blocks 48, SDES 8 + 2 + 15 + END padded to 28, BYE 8.
  ASSERT_EQ(size, 76 + 28 + 8);
  EXPECT_EQ(out[0], 0x82);
  EXPECT_EQ(out[1], 200);
  EXPECT_EQ(out[76 + 1], 202);
  EXPECT_EQ(out[104 + 1], 203);
  const RtcpParse parse = parseRtcp(std::span(out).first(static_cast<size_t>(size)));
  ASSERT_TRUE(parse) << toString(parse.error);
  const RtcpCompound& got = parse.compound;
  EXPECT_EQ(got.ssrc, sent.ssrc);
  ASSERT_TRUE(got.hasSenderInfo);
  EXPECT_EQ(got.sender.ntp, sent.sender.ntp);
  EXPECT_EQ(got.sender.rtpTimestamp, 160000u);
  EXPECT_EQ(got.sender.packetCount, 1000u);
  EXPECT_EQ(got.sender.octetCount, 160000u);
  ASSERT_EQ(got.blockCount, 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(got.blocks[i].ssrc, sent.blocks[i].ssrc);
    EXPECT_EQ(got.blocks[i].fractionLost, sent.blocks[i].fractionLost);
    EXPECT_EQ(got.blocks[i].cumulativeLost, sent.blocks[i].cumulativeLost);
    EXPECT_EQ(got.blocks[i].extendedHighestSeq, sent.blocks[i].extendedHighestSeq);
    EXPECT_EQ(got.blocks[i].jitter, sent.blocks[i].jitter);
    EXPECT_EQ(got.blocks[i].lastSr, sent.blocks[i].lastSr);
    EXPECT_EQ(got.blocks[i].delaySinceLastSr, sent.blocks[i].delaySinceLastSr);
  }
  EXPECT_EQ(got.cnameView(), "alice@127.0.0.1");
  EXPECT_TRUE(got.bye);
  EXPECT_EQ(buildRtcp(sent, std::span(out).first(static_cast<size_t>(size - 1))), -1);
}

TEST(Rtcp, ReceiverReportWithoutExtras) {
  RtcpCompound rr;
  rr.ssrc = 7;
  std::vector<uint8_t> out(64);
  ASSERT_EQ(buildRtcp(rr, out), 8);
  const RtcpParse parse = parseRtcp(std::span(out).first(8));
  ASSERT_TRUE(parse);
  EXPECT_FALSE(parse.compound.hasSenderInfo);
  EXPECT_EQ(parse.compound.blockCount, 0u);
  EXPECT_EQ(parse.compound.cnameLength, 0u);
}

struct HostileCase {
  const char* what;
  std::vector<uint8_t> data;
  RtcpError error;
};

TEST(Rtcp, HostilePacketsAreRefusedOrReadSafely) {
  std::vector<uint8_t> manyEmpty = {0x80, 201, 0, 1, 0, 0, 0, 9};
  for (int i = 0; i < 200; ++i) manyEmpty.insert(manyEmpty.end(), {0x80, 204, 0, 0});
  const HostileCase cases[] = {
      {"empty", {}, RtcpError::TooShort},
      {"7 bytes", {0x80, 201, 0, 1, 0, 0, 0}, RtcpError::TooShort},
      {"version 1", {0x40, 201, 0, 1, 0, 0, 0, 1}, RtcpError::BadVersion},
      {"length past the end", {0x80, 201, 0, 2, 0, 0, 0, 1}, RtcpError::LengthPastEnd},
      {"starts with SDES", {0x81, 202, 0, 1, 0, 0, 0, 1}, RtcpError::NotReport},
      {"RR counts a block it lacks", {0x81, 201, 0, 1, 0, 0, 0, 1}, RtcpError::BadReport},
      {"SR without sender info", {0x80, 200, 0, 1, 0, 0, 0, 1}, RtcpError::BadReport},
      {"second packet version 0", {0x80, 201, 0, 1, 0, 0, 0, 1, 0x00, 202, 0, 0}, RtcpError::BadVersion},
      {"SDES item past its packet", {0x80, 201, 0, 1, 0, 0, 0, 1, 0x81, 202, 0, 2, 0, 0, 0, 1, 1, 200, 'a', 'b'},
       RtcpError::Ok},
      {"SDES chunk counts past its packet", {0x80, 201, 0, 1, 0, 0, 0, 1, 0x9F, 202, 0, 0}, RtcpError::Ok},
      {"BYE counts past its packet", {0x80, 201, 0, 1, 0, 0, 0, 1, 0x9F, 203, 0, 0}, RtcpError::Ok},
      {"hundreds of packets", manyEmpty, RtcpError::Ok},
  };
  for (const HostileCase& c : cases) {
    const RtcpParse parse = parseRtcp(c.data);
    EXPECT_EQ(parse.error, c.error) << c.what << ": " << toString(parse.error);
    EXPECT_EQ(parse.compound.cnameLength, 0u) << c.what;
    EXPECT_FALSE(parse.compound.bye) << c.what;
  }
}

// 8 kHz packets of 20 ms: sequence i, timestamp 160 i, sent at 20 i ms.
constexpr int64_t kPacketMicros = 20000;

TEST(ReceiveStatistics, LossAndJitterOfAKnownPattern) {
  ReceiveStatistics stats(8000);
  // 100 packets, five lost; every other packet is 2 ms late (16 units), so
  // each transit difference is 16 and the jitter tends to 16.
  const std::set<int> lost = {10, 20, 30, 40, 50};
  for (int i = 0; i < 100; ++i) {
    if (lost.count(i) != 0) continue;
    const int64_t arrival = i * kPacketMicros + (i % 2 == 1 ? 2000 : 0);
    stats.onPacket(static_cast<uint16_t>(1000 + i), static_cast<uint32_t>(160 * i), arrival);
  }
  // The first packet is on probation: counting starts at the second.
  EXPECT_EQ(stats.received(), 94u);
  EXPECT_EQ(stats.expected(), 99);
  EXPECT_EQ(stats.cumulativeLost(), 5);
  EXPECT_EQ(stats.extendedHighestSeq(), 1099u);
  EXPECT_GE(stats.jitter(), 14u);
  EXPECT_LE(stats.jitter(), 16u);
  ReportBlock block = stats.makeReportBlock(0xABCD, 0);
  EXPECT_EQ(block.ssrc, 0xABCDu);
  EXPECT_EQ(block.fractionLost, 5 * 256 / 99);
  EXPECT_EQ(block.cumulativeLost, 5);
  EXPECT_EQ(block.lastSr, 0u);
  EXPECT_EQ(block.delaySinceLastSr, 0u);
  // The next interval loses nothing; a duplicate counts as received.
  for (int i = 100; i < 110; ++i) stats.onPacket(static_cast<uint16_t>(1000 + i), 160u * i, i * kPacketMicros);
  stats.onPacket(1105, 160u * 105, 111 * kPacketMicros);
  block = stats.makeReportBlock(0xABCD, 0);
  EXPECT_EQ(block.fractionLost, 0);
  EXPECT_EQ(block.cumulativeLost, 4);
}

// A packet overtaken by its successor (a stream moved to another path
// between them) counts as received, in its place: nothing lost, nothing twice.
TEST(ReceiveStatistics, AReorderedPairIsNeitherLostNorCountedTwice) {
  ReceiveStatistics stats(8000);
  for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 10, 12, 13, 14, 15, 16, 17, 18, 19})
    stats.onPacket(static_cast<uint16_t>(1000 + i), 160u * i, (i == 10 ? 11 : i) * kPacketMicros + 500);
  EXPECT_EQ(stats.received(), 19u);  // the first is on probation
  EXPECT_EQ(stats.extendedHighestSeq(), 1019u);
  EXPECT_EQ(stats.cumulativeLost(), 0);
  EXPECT_EQ(stats.makeReportBlock(1, 0).fractionLost, 0);
}

TEST(ReceiveStatistics, SequenceWrapAndLargeJumps) {
  ReceiveStatistics stats(8000);
  for (int i = 0; i < 20; ++i) stats.onPacket(static_cast<uint16_t>(65530 + i), 160u * i, i * kPacketMicros);
  EXPECT_EQ(stats.extendedHighestSeq(), 65536u + 13);
  EXPECT_EQ(stats.cumulativeLost(), 0);
  // A jump of 20000 is believed only once the next packet follows it.
  EXPECT_FALSE(stats.onPacket(20000, 0, 21 * kPacketMicros));
  EXPECT_EQ(stats.extendedHighestSeq(), 65536u + 13);
  EXPECT_TRUE(stats.onPacket(20001, 160, 22 * kPacketMicros));
  EXPECT_EQ(stats.extendedHighestSeq(), 20001u);
  EXPECT_EQ(stats.received(), 1u);
}

TEST(Rtcp, RoundTripFromLsrAndDlsr) {
  // The remote end sent an SR at NTP time T; we hold it 250 ms and report;
  // our report reaches the remote end 300 ms after T: the network took 50 ms.
  const int64_t t = 1'700'000'000'000'000;
  const uint64_t srNtp = ntpFromUnixMicros(t);
  ReceiveStatistics stats(8000);
  stats.onPacket(1, 0, 0);
  stats.onPacket(2, 160, kPacketMicros);
  stats.onSenderReport(srNtp, t + 20'000);
  const ReportBlock block = stats.makeReportBlock(1, t + 270'000);
  EXPECT_EQ(block.lastSr, compactNtp(srNtp));
  EXPECT_EQ(block.delaySinceLastSr, 250u * 65536 / 1000);
  const uint32_t arrival = compactNtp(ntpFromUnixMicros(t + 300'000));
  EXPECT_NEAR(static_cast<double>(roundTripMs(arrival, block.lastSr, block.delaySinceLastSr)), 50.0, 1.0);
  EXPECT_EQ(roundTripMs(arrival, 0, 0), -1);                          // no SR seen
  EXPECT_EQ(roundTripMs(block.lastSr, block.lastSr, 65536), -1);      // would be negative
}

TEST(Rtcp, NtpAndIntervals) {
  EXPECT_EQ(ntpFromUnixMicros(0), uint64_t{2208988800u} << 32);
  EXPECT_EQ(ntpFromUnixMicros(500000) & 0xFFFFFFFFu, 0x80000000u);
  const struct {
    double uniform;
    bool first;
    int64_t ms;
  } rows[] = {{0.0, false, 2500}, {0.5, false, 5000}, {0.999999, false, 7499}, {0.5, true, 2500}, {-1.0, false, 2500}};
  for (const auto& row : rows) EXPECT_EQ(rtcpIntervalMs(row.uniform, row.first), row.ms) << row.uniform;
}

}  // namespace
}  // namespace vox
