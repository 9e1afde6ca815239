// Payload formats: coded frames cut at the MTU and joined back decode to the
// same pictures; malformed payloads are refused.
#include <gtest/gtest.h>

#include "codec/video_codec.h"
#include "rtp/payload_format.h"

using namespace vox::video;

namespace {

struct PayloadCase {
  const char* name;
  CodecKind kind;
  int width;
  int height;
};

class VideoPayloadRoundTrip : public ::testing::TestWithParam<PayloadCase> {};

using Packets = std::vector<std::vector<uint8_t>>;

// Gathers the packets of one frame and counts how often the packetiser flags a last one; callers
// expect exactly 1. The check inside is an EXPECT because ASSERT can't be used in a function that
// returns a value.
Packets cut(PayloadFormat& format, const EncodedFrame& frame, size_t mtu, int& lastFlags) {
  Packets out;
  lastFlags = 0;
  EXPECT_TRUE(format.packetize(frame, mtu, [&](std::span<const uint8_t> p, bool last) {
    out.emplace_back(p.begin(), p.end());
    if (last) ++lastFlags;
  }));
  return out;
}

// The spans point into packets without copying, so the packets must stay alive and unchanged
// during the call.
bool join(PayloadFormat& format, const Packets& packets, EncodedFrame& out) {
  std::vector<std::span<const uint8_t>> spans(packets.begin(), packets.end());
  return format.depacketize(spans, out);
}

}  // namespace

TEST_P(VideoPayloadRoundTrip, CutAtTheMtuAndJoined) {
  const PayloadCase& c = GetParam();
  // The 12 bytes taken off are the fixed RTP header, which leaves 1188 and 488 bytes for the
  // payload.
  for (size_t mtu : {1200u - 12u, 500u - 12u}) {
    // Each size starts with a new encoder and decoder, so the first picture decoded depends on
    // nothing from the round before.
    auto enc = createEncoder(c.kind);
    auto dec = createDecoder(c.kind);
    auto format = createPayloadFormat(c.kind);
    EncoderConfig config{c.width, c.height, 30, 1000, static_cast<int>(mtu)};
    ASSERT_TRUE(enc->configure(config));
    Picture in(c.width, c.height);
    Picture out;
    EncodedFrame frame;
    EncodedFrame joined;
    for (int i = 0; i < 12; ++i) {
      drawPattern(in, static_cast<uint32_t>(i));
      ASSERT_TRUE(enc->encode(in, false, frame));
      // The encoder may succeed and still give no bytes for a picture; there is nothing to cut
      // then.
      if (frame.bytes.empty()) continue;
      int lastFlags = 0;
      Packets packets = cut(*format, frame, mtu, lastFlags);
      ASSERT_FALSE(packets.empty());
      EXPECT_EQ(lastFlags, 1);
      for (const auto& p : packets) EXPECT_LE(p.size(), mtu);
      EXPECT_TRUE(format->isFrameStart(packets.front())) << c.name << " frame " << i;
      // H.264 is left out here: a frame can hold several NAL units, so a later packet may begin
      // one as well.
      for (size_t k = 1; k < packets.size() && c.kind != CodecKind::H264; ++k)
        EXPECT_FALSE(format->isFrameStart(packets[k])) << c.name << " packet " << k;
      ASSERT_TRUE(join(*format, packets, joined)) << c.name << " frame " << i;
      EXPECT_EQ(joined.key, frame.key);
      // One decoder runs through all the pictures, so damage in a joined frame could also show in
      // those predicted from it.
      ASSERT_EQ(dec->decode(joined, out), 1);
      // The number drawn into the pattern tells which picture came out; the PSNR check then tells
      // how well it survived.
      EXPECT_EQ(readFrameNumber(out), i);
      EXPECT_GT(psnr(in, out), 30);
    }
  }
}

// H.263 uses 352x288, a standard size of the format. I420 is kept small because it isn't
// compressed: 160x120 is already 28800 bytes, more than 24 packets of 1188.
INSTANTIATE_TEST_SUITE_P(Payloads, VideoPayloadRoundTrip,
                         ::testing::Values(PayloadCase{"VP8", CodecKind::Vp8, 640, 480},
                                           PayloadCase{"H264", CodecKind::H264, 640, 480},
                                           PayloadCase{"H263", CodecKind::H263, 352, 288},
                                           PayloadCase{"I420", CodecKind::I420, 160, 120}),
                         [](const auto& param) { return std::string(param.param.name); });

// H.264 in packetization mode 0 (RFC 6184): the encoder cuts its slices to
// the payload size and the packetiser sends each NAL unit whole, so every
// packet is one NAL unit within the limit and none is an FU-A (type 28);
// the packets still join into the pictures sent.
TEST(VideoPayload, H264Mode0SendsEachNalUnitWholeWithinThePayload) {
  for (size_t limit : {1200u - 12u, 500u - 12u}) {
    SCOPED_TRACE(limit);
    auto enc = createEncoder(CodecKind::H264);
    auto dec = createDecoder(CodecKind::H264);
    auto format = createPayloadFormat(CodecKind::H264, 0);
    EncoderConfig config{640, 480, 30, 2000, static_cast<int>(limit)};
    // Mode 0 has no way to split a NAL unit, so the encoder has to keep its slices within the
    // limit itself.
    config.nalUnitsFitPayload = true;
    ASSERT_TRUE(enc->configure(config));
    Picture in(640, 480);
    Picture out;
    EncodedFrame frame;
    EncodedFrame joined;
    size_t packetsSeen = 0;
    for (int i = 0; i < 12; ++i) {
      drawPattern(in, static_cast<uint32_t>(i));
      ASSERT_TRUE(enc->encode(in, i == 6, frame));
      if (frame.bytes.empty()) continue;
      int lastFlags = 0;
      const Packets packets = cut(*format, frame, limit, lastFlags);
      EXPECT_EQ(lastFlags, 1);
      for (const auto& p : packets) {
        ASSERT_FALSE(p.empty());
        // The low five bits of the first byte are the NAL type. Types 1 to 23 are single units;
        // aggregates and fragments start at 24.
        const int type = p[0] & 0x1F;
        EXPECT_TRUE(type >= 1 && type <= 23) << "NAL type " << type << " in frame " << i;
        EXPECT_LE(p.size(), limit) << "frame " << i;
      }
      packetsSeen += packets.size();
      ASSERT_TRUE(join(*format, packets, joined)) << "frame " << i;
      ASSERT_EQ(dec->decode(joined, out), 1);
      EXPECT_EQ(readFrameNumber(out), i);
    }
    // Twelve pictures in more than 24 packets means over two packets each on average, so slicing
    // did take place.
    EXPECT_GT(packetsSeen, 24u) << "pictures larger than one packet were cut into slices";
  }

  // A NAL unit over the limit goes whole in mode 0, in FU-A fragments in mode 1.
  EncodedFrame big;
  // A start code followed by 0x65, whose low five bits give type 5, an IDR slice. With the 300
  // bytes added the unit is 301 bytes long, three times the limit of 100 used below.
  big.bytes = {0, 0, 0, 1, 0x65};
  big.bytes.resize(big.bytes.size() + 300, 0x11);
  int lastFlags = 0;
  // In mode 0 the oversized unit is neither split nor refused: one packet of 301 bytes comes out,
  // without the start code.
  const Packets whole = cut(*createPayloadFormat(CodecKind::H264, 0), big, 100, lastFlags);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].size(), 301u);
  EXPECT_EQ(whole[0][0], 0x65);
  // Without a mode argument the format fragments. Two bytes of each FU-A packet are headers, so at
  // most 98 of the 300 bytes fit in one and at least four packets are needed.
  const Packets fragments = cut(*createPayloadFormat(CodecKind::H264), big, 100, lastFlags);
  ASSERT_GT(fragments.size(), 1u);
  EXPECT_EQ(fragments[0][0] & 0x1F, 28);
}

TEST(VideoPayload, MalformedPayloadsAreRefused) {
  struct Case {
    const char* what;
    CodecKind kind;
    // The packets of one frame in order. Some faults show only between two of them: in "I420 gap"
    // the first brings bytes 0 and 1 and the second claims offset 3. A 2x2 I420 picture needs 4 +
    // 1 + 1 = 6 bytes, so 2 are too short and 7 too long.
    Packets packets;
  } cases[] = {
      {"VP8 empty", CodecKind::Vp8, {{}}},
      {"VP8 descriptor only", CodecKind::Vp8, {{0x10}}},
      {"VP8 cut extension", CodecKind::Vp8, {{0x90}}},
      {"VP8 cut picture id", CodecKind::Vp8, {{0x90, 0x80, 0x80}}},
      {"VP8 all fields, no data", CodecKind::Vp8, {{0x90, 0xF0, 0x80, 0x01, 0x02, 0x03}}},
      {"VP8 not a start", CodecKind::Vp8, {{0x00, 0x9D}}},
      {"H264 forbidden bit", CodecKind::H264, {{0x85, 0x88}}},
      {"H264 FU-A without start", CodecKind::H264, {{0x7C, 0x05, 0x11}, {0x7C, 0x45, 0x12}}},
      {"H264 FU-A never ended", CodecKind::H264, {{0x7C, 0x85, 0x11}}},
      {"H264 FU-A header only", CodecKind::H264, {{0x7C, 0x85}}},
      {"H264 two FU-A starts", CodecKind::H264, {{0x7C, 0x85, 0x11}, {0x7C, 0x85, 0x11}}},
      {"H264 STAP-A past end", CodecKind::H264, {{0x78, 0x00, 0x09, 0x67, 0x42}}},
      {"H264 STAP-A cut length", CodecKind::H264, {{0x78, 0x00, 0x01, 0x67, 0x00}}},
      {"H264 STAP-A empty", CodecKind::H264, {{0x78}}},
      {"H264 STAP-A zero length", CodecKind::H264, {{0x78, 0x00, 0x00}}},
      {"H264 STAP-B", CodecKind::H264, {{0x79, 0x00, 0x00, 0x00, 0x01, 0x67}}},
      {"H263 cut mode A header", CodecKind::H263, {{0x00, 0x60, 0x00}}},
      {"H263 cut mode B header", CodecKind::H263, {{0x80, 0x60, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}},
      {"H263 first packet SBIT", CodecKind::H263, {{0x08, 0x60, 0x00, 0x00, 0x00}}},
      {"H263 byte left open", CodecKind::H263, {{0x03, 0x60, 0x00, 0x00, 0x00, 0x00, 0x80}, {0x00, 0x60, 0, 0, 1}}},
      {"I420 header only", CodecKind::I420, {{0, 16, 0, 16, 0, 0, 0, 0}}},
      {"I420 not from offset 0", CodecKind::I420, {{0, 2, 0, 2, 0, 0, 0, 1, 9}}},
      {"I420 zero size", CodecKind::I420, {{0, 0, 0, 2, 0, 0, 0, 0, 9}}},
      {"I420 gap", CodecKind::I420, {{0, 2, 0, 2, 0, 0, 0, 0, 1, 2}, {0, 2, 0, 2, 0, 0, 0, 3, 4}}},
      {"I420 size change", CodecKind::I420, {{0, 2, 0, 2, 0, 0, 0, 0, 1, 2}, {0, 4, 0, 2, 0, 0, 0, 2, 4}}},
      {"I420 short", CodecKind::I420, {{0, 2, 0, 2, 0, 0, 0, 0, 1, 2}}},
      {"I420 too long", CodecKind::I420, {{0, 2, 0, 2, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7}}},
  };
  for (const Case& c : cases) {
    // A new format and output for each case keep one refusal from influencing the next.
    auto format = createPayloadFormat(c.kind);
    EncodedFrame out;
    EXPECT_FALSE(join(*format, c.packets, out)) << c.what;
  }
}

TEST(VideoPayload, StapAAndSplitBytesAreRead) {
  // STAP-A carrying two NAL units.
  auto h264 = createPayloadFormat(CodecKind::H264);
  EncodedFrame out;
  // 0x78 is type 24, STAP-A. Length 0x0002 takes 67 42 and length 0x0001 takes 65; each unit gets
  // its own start code in the output. The 0x65 is an IDR slice, which makes the frame a key frame.
  ASSERT_TRUE(join(*h264, {{0x78, 0x00, 0x02, 0x67, 0x42, 0x00, 0x01, 0x65}}, out));
  EXPECT_EQ(out.bytes, (std::vector<uint8_t>{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x65}));
  EXPECT_TRUE(out.key);
  EXPECT_TRUE(h264->isFrameStart(std::vector<uint8_t>{0x78, 0x00, 0x02, 0x67, 0x42}));

  // RFC 2190: a byte split 3/5 between two packets (EBIT 5, SBIT 3), mode B second.
  auto h263 = createPayloadFormat(CodecKind::H263);
  // The first payload ends in 0xE7 (1110 0111) with its low five bits to be ignored, which leaves
  // 111. The second header's 0x98 says to skip three bits of 0x1F (0001 1111), which leaves 11111.
  // Together they make 0xFF, one byte in the output where the packets had two.
  ASSERT_TRUE(join(*h263,
                   {{0x05, 0x60, 0x00, 0x00, 0x00, 0x00, 0x80, 0xE7},
                    {0x98, 0x70, 0, 0, 0, 0, 0, 0, 0x1F, 0x44}},
                   out));
  EXPECT_EQ(out.bytes, (std::vector<uint8_t>{0x00, 0x00, 0x80, 0xFF, 0x44}));
  // The width comes from the payload header: the top three bits of 0x60 are 011, the source format
  // code for 352x288.
  EXPECT_EQ(out.width, 352);
  EXPECT_TRUE(out.key);

  // Packetisers refuse MTUs too small for their headers.
  EncodedFrame frame;
  // Ten bytes are to go out with a limit of 4. The I420 header alone takes 8 and the short H.263
  // header 4, so no data could follow.
  frame.bytes.assign(10, 1);
  for (CodecKind kind : {CodecKind::Vp8, CodecKind::H263, CodecKind::I420})
    EXPECT_FALSE(createPayloadFormat(kind)->packetize(frame, 4, [](auto, bool) {}));
}

// Here a payload is judged alone, without its neighbours, which catches what no other packet could
// mend. VP8's 0x90 announces an extension byte that isn't there, while 0x10 followed by one data
// byte is enough.
TEST(VideoPayload, UnreadablePayloadsAreKnownOnArrival) {
  struct Case {
    CodecKind kind;
    std::vector<uint8_t> payload;
    bool readable;
  } cases[] = {
      {CodecKind::Vp8, {0x90}, false},
      {CodecKind::Vp8, {0x10, 0x9D}, true},
      {CodecKind::H264, {0x7C, 0x05}, false},
      {CodecKind::H264, {0x7C, 0xC5, 0x11}, false},  // FU-A both start and end
      {CodecKind::H264, {0x78, 0x00, 0x09, 0x67}, false},
      {CodecKind::H264, {0x78, 0x00, 0x01, 0x67}, true},
      {CodecKind::H264, {0x7A, 0x00}, false},  // MTAP
      {CodecKind::H263, {0x00, 0x60, 0x00}, false},
      {CodecKind::H263, {0x00, 0x60, 0x00, 0x00, 0x00}, true},
      {CodecKind::I420, {0, 2, 0, 2, 0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(createPayloadFormat(c.kind)->isReadable(c.payload), c.readable)
        << static_cast<int>(c.kind) << " " << c.payload.size();
  }
}
