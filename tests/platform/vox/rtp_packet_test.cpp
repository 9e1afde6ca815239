// RTP headers: every way a buffer can fail to be a packet, and build/parse
// round trips; telephone-event and comfort-noise payloads.
#include "rtp/rtp_packet.h"

#include <gtest/gtest.h>

#include <vector>

namespace vox {
namespace {

// Takes ints so that tests can list plain numbers; each is cut to its low eight bits.
std::vector<uint8_t> bytesOf(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// A 12-byte header with first byte b0, then extra bytes.
std::vector<uint8_t> headerThen(int b0, std::initializer_list<int> extra) {
  // The fixed bytes give no marker, payload type 0, sequence 0x1234, timestamp 0x320 = 800 and
  // SSRC 0xDEADBEEF. In b0 the top two bits are the version, 0x20 is padding, 0x10 is extension
  // and the low four bits count CSRCs. Nothing is added to match b0, so a case can announce parts
  // that are not there.
  std::vector<uint8_t> out = bytesOf({b0, 0x00, 0x12, 0x34, 0, 0, 0x03, 0x20, 0xDE, 0xAD, 0xBE, 0xEF});
  for (int v : extra) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// payloadBytes is compared only when the expected error is Ok; in the other rows it is a filler.
struct HeaderCase {
  const char* what;
  std::vector<uint8_t> data;
  RtpError error;
  size_t payloadBytes;
};

TEST(RtpPacket, HeaderCases) {
  // Lengths announced in the packet are set against the bytes really present. An extension of 2
  // words needs 8 bytes after its 4-byte header, and 4 are refused. The last padding byte counts
  // itself: {9, 9, 0, 2} leaves 4 - 2 = 2 payload bytes, while a count of 4 with 3 bytes after the
  // header is refused. With CSRCs, padding may not reach back into them.
  const HeaderCase cases[] = {
      {"empty", {}, RtpError::TooShort, 0},
      {"11 bytes", std::vector<uint8_t>(11, 0x80), RtpError::TooShort, 0},
      {"header only", headerThen(0x80, {}), RtpError::Ok, 0},
      {"payload", headerThen(0x80, {1, 2, 3}), RtpError::Ok, 3},
      {"version 0", headerThen(0x00, {1}), RtpError::BadVersion, 0},
      {"version 1", headerThen(0x40, {1}), RtpError::BadVersion, 0},
      {"version 3", headerThen(0xC0, {1}), RtpError::BadVersion, 0},
      {"15 CSRCs, none there", headerThen(0x8F, {}), RtpError::CsrcPastEnd, 0},
      {"2 CSRCs, 7 bytes there", headerThen(0x82, {0, 0, 0, 1, 0, 0, 0}), RtpError::CsrcPastEnd, 0},
      {"2 CSRCs", headerThen(0x82, {0, 0, 0, 1, 0, 0, 0, 2, 9}), RtpError::Ok, 1},
      {"extension bit, no header", headerThen(0x90, {0xBE, 0xDE}), RtpError::ExtensionPastEnd, 0},
      {"extension of 65535 words", headerThen(0x90, {0xBE, 0xDE, 0xFF, 0xFF, 1, 2, 3, 4}), RtpError::ExtensionPastEnd, 0},
      {"extension one word short", headerThen(0x90, {0xBE, 0xDE, 0, 2, 1, 2, 3, 4}), RtpError::ExtensionPastEnd, 0},
      {"extension of one word", headerThen(0x90, {0xBE, 0xDE, 0, 1, 1, 2, 3, 4, 7}), RtpError::Ok, 1},
      {"padding count 0", headerThen(0xA0, {1, 2, 0}), RtpError::BadPadding, 0},
      {"padding past the header", headerThen(0xA0, {1, 2, 4}), RtpError::BadPadding, 0},
      {"padding into the CSRCs", headerThen(0xA1, {0, 0, 0, 5}), RtpError::BadPadding, 0},
      {"padding only", headerThen(0xA0, {0, 0, 3}), RtpError::Ok, 0},
      {"padding", headerThen(0xA0, {9, 9, 0, 2}), RtpError::Ok, 2},
      {"padding bit, no byte after the header", headerThen(0xA0, {}), RtpError::BadPadding, 0},
  };
  for (const HeaderCase& c : cases) {
    const RtpParse parse = parseRtp(c.data);
    EXPECT_EQ(parse.error, c.error) << c.what << ": " << toString(parse.error);
    if (c.error == RtpError::Ok) {
      EXPECT_EQ(parse.packet.payload.size(), c.payloadBytes) << c.what;
    }
  }
}

TEST(RtpPacket, FieldsAndA64KiBPacket) {
  std::vector<uint8_t> big = headerThen(0x80, {});
  // The marker is the top bit of the byte that holds the payload type, so both must come back
  // apart.
  big[1] = 0x80 | 99;
  big.resize(65536, 0x5A);
  const RtpParse parse = parseRtp(big);
  ASSERT_TRUE(parse);
  const RtpHeader& h = parse.packet.header;
  EXPECT_TRUE(h.marker);
  EXPECT_EQ(h.payloadType, 99);
  EXPECT_EQ(h.sequence, 0x1234);
  EXPECT_EQ(h.timestamp, 800u);
  EXPECT_EQ(h.ssrc, 0xDEADBEEFu);
  // The size does not fit in 16 bits, so a length narrowed to uint16_t would show here.
  EXPECT_EQ(parse.packet.payload.size(), 65536u - 12);
  // The payload points into the caller's buffer instead of being a copy, so that buffer must
  // outlive the parsed packet.
  EXPECT_EQ(parse.packet.payload.data(), big.data() + 12);
}

// Marker, payload type, sequence and CSRC count are at their largest values, so a field cut short
// or spilling into its neighbour changes the result.
TEST(RtpPacket, BuildThenParseGivesTheSameHeader) {
  const std::vector<uint8_t> extension = bytesOf({1, 2, 3, 4, 5, 6, 7, 8});
  RtpHeader h;
  h.marker = true;
  h.payloadType = 127;
  h.sequence = 65535;
  h.timestamp = 0xFFFFFFF0u;
  h.ssrc = 42;
  h.csrcCount = 15;
  for (uint32_t i = 0; i < 15; ++i) h.csrcs[i] = 1000 + i;
  h.hasExtension = true;
  h.extensionProfile = 0xBEDE;
  h.extension = extension;
  const std::vector<uint8_t> payload = bytesOf({0xAA, 0xBB, 0xCC});
  std::vector<uint8_t> out(200);
  const int size = buildRtp(h, payload, out);
  // 15 CSRCs take 60 bytes, and the extension has a 4-byte header before its 8 bytes: 87 in all.
  ASSERT_EQ(size, 12 + 60 + 4 + 8 + 3);
  // Only the written bytes are parsed; the unused rest of the 200 would otherwise count as
  // payload.
  const RtpParse parse = parseRtp(std::span(out).first(static_cast<size_t>(size)));
  ASSERT_TRUE(parse) << toString(parse.error);
  const RtpHeader& back = parse.packet.header;
  EXPECT_EQ(back.marker, h.marker);
  EXPECT_EQ(back.payloadType, h.payloadType);
  EXPECT_EQ(back.sequence, h.sequence);
  EXPECT_EQ(back.timestamp, h.timestamp);
  EXPECT_EQ(back.ssrc, h.ssrc);
  EXPECT_EQ(back.csrcCount, 15);
  EXPECT_EQ(back.csrcs, h.csrcs);
  EXPECT_EQ(back.extensionProfile, 0xBEDE);
  // The four-iterator form of std::equal also fails when the lengths differ.
  EXPECT_TRUE(std::equal(back.extension.begin(), back.extension.end(), extension.begin(), extension.end()));
  EXPECT_TRUE(std::equal(parse.packet.payload.begin(), parse.packet.payload.end(), payload.begin(), payload.end()));
}

// Each wrong value is put right before the next is set, so every refusal has a single cause.
TEST(RtpPacket, BuildRefusesWhatItCannotWrite) {
  std::vector<uint8_t> out(64);
  const std::vector<uint8_t> payload(10, 1);
  RtpHeader h;
  // A plain header of 12 bytes and a payload of 10 need exactly 22.
  EXPECT_EQ(buildRtp(h, payload, std::span(out).first(21)), -1);    // one byte short
  EXPECT_EQ(buildRtp(h, payload, std::span(out).first(22)), 22);
  // The payload type has seven bits, so 127 is the largest.
  h.payloadType = 128;
  EXPECT_EQ(buildRtp(h, payload, out), -1);
  h.payloadType = 0;
  // The CSRC count has four bits, so 15 is the largest.
  h.csrcCount = 16;
  EXPECT_EQ(buildRtp(h, payload, out), -1);
  h.csrcCount = 0;
  // The header gives the extension's length in 32-bit words, which cannot express 3 bytes.
  const std::vector<uint8_t> oddExtension(3, 0);
  h.hasExtension = true;
  h.extension = oddExtension;
  EXPECT_EQ(buildRtp(h, payload, out), -1);
}

TEST(RtpPacket, TelephoneEventBytes) {
  TelephoneEvent e;
  e.event = 5;
  e.end = true;
  e.volume = 10;
  e.duration = 1280;
  uint8_t out[4] = {};
  ASSERT_EQ(buildTelephoneEvent(e, out), 4);
  // The second byte joins the end bit and the volume, 0x80 | 10 = 0x8A. The duration is
  // big-endian: 1280 = 0x0500.
  EXPECT_EQ(bytesOf({out[0], out[1], out[2], out[3]}), bytesOf({0x05, 0x8A, 0x05, 0x00}));
  TelephoneEvent back;
  ASSERT_TRUE(parseTelephoneEvent(out, back));
  EXPECT_EQ(back.event, 5);
  EXPECT_TRUE(back.end);
  EXPECT_EQ(back.volume, 10);
  EXPECT_EQ(back.duration, 1280);
  EXPECT_FALSE(parseTelephoneEvent(std::span(out).first(3), back));
  // The volume has six bits, so 63 is the largest.
  e.volume = 64;
  EXPECT_EQ(buildTelephoneEvent(e, out), -1);
  EXPECT_EQ(buildTelephoneEvent(TelephoneEvent{}, std::span(out).first(3)), -1);
}

TEST(RtpPacket, ComfortNoisePayload) {
  ComfortNoise cn;
  const std::vector<uint8_t> levelOnly = bytesOf({40});
  ASSERT_TRUE(parseComfortNoise(levelOnly, cn));
  EXPECT_EQ(cn.levelDbov, 40);
  EXPECT_TRUE(cn.reflection.empty());
  const std::vector<uint8_t> withCoefficients = bytesOf({60, 1, 2});
  // The same object is parsed into again, so the earlier result must be replaced.
  ASSERT_TRUE(parseComfortNoise(withCoefficients, cn));
  EXPECT_EQ(cn.reflection.size(), 2u);
  uint8_t out[3] = {};
  EXPECT_EQ(buildComfortNoise(cn, out), 3);
  EXPECT_EQ(out[0], 60);
  EXPECT_FALSE(parseComfortNoise({}, cn));
  // The level has seven bits; 128 sets the bit above them.
  EXPECT_FALSE(parseComfortNoise(bytesOf({128}), cn));
  const std::vector<int16_t> silence(80, 0);
  // The level counts decibels below full scale, so larger is quieter. Silence has no finite level
  // and gets the limit, 127; a signal held at full scale gives 0.
  EXPECT_EQ(comfortNoiseLevel(silence), 127);
  const std::vector<int16_t> fullSquare(80, 32767);
  EXPECT_EQ(comfortNoiseLevel(fullSquare), 0);
}

}  // namespace
}  // namespace vox
