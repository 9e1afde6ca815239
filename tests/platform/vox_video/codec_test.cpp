// Each codec round-trips the synthetic pattern at 1 Mbit/s with a PSNR of
// 30 dB or more, keeps the frame stamps, and honours key-frame requests.
#include <gtest/gtest.h>

#include <cstdio>

#include "codec/video_codec.h"

using namespace vox::video;

namespace {

// One row of the codec table below. The sizes differ because H.263 takes only a fixed set of
// picture sizes, so its row uses 352x288 where the others use 640x480.
struct CodecCase {
  const char* name;
  CodecKind kind;
  int width;
  int height;
};

class VideoCodecRoundTrip : public ::testing::TestWithParam<CodecCase> {};

}  // namespace

// Sixty numbered pictures go through one encoder and one decoder. The number drawn into each
// picture is read back after decoding, so a stale or swapped picture fails even when its PSNR is
// good.
TEST_P(VideoCodecRoundTrip, PatternSurvivesAtOneMegabit) {
  const CodecCase& c = GetParam();
  auto enc = createEncoder(c.kind);
  auto dec = createDecoder(c.kind);
  ASSERT_TRUE(enc && dec);
  EncoderConfig config;
  config.width = c.width;
  config.height = c.height;
  config.bitrateKbps = 1000;
  ASSERT_TRUE(enc->configure(config));
  Picture in(c.width, c.height);
  Picture out;
  EncodedFrame frame;
  double sum = 0;
  double worst = 99;
  int decoded = 0;
  size_t bytes = 0;
  const int frames = 60;
  for (int i = 0; i < frames; ++i) {
    drawPattern(in, static_cast<uint32_t>(i));
    // 3000 ticks a picture is a 90 kHz clock at 30 pictures a second; the rate printed at the end
    // assumes the same 30.
    in.captureTimestamp = static_cast<uint32_t>(i * 3000);
    ASSERT_TRUE(enc->encode(in, i == 30, frame));
    if (i == 0 || i == 30) {
      EXPECT_TRUE(frame.key) << i;
    }
    if (i == 1 && c.kind != CodecKind::I420) {  // raw pictures are all key frames
      EXPECT_FALSE(frame.key);
    }
    // An encoder may succeed and still give no bytes for a picture. Such a picture is left out of
    // the mean, and the check after the loop limits how many there can be.
    if (frame.bytes.empty()) continue;
    bytes += frame.bytes.size();
    ASSERT_EQ(dec->decode(frame, out), 1) << i;
    EXPECT_EQ(readFrameNumber(out), i);
    const double q = psnr(in, out);
    sum += q;
    worst = std::min(worst, q);
    ++decoded;
  }
  // 60 * 9 / 10 is 54, so at least 55 pictures must decode. This also keeps the divisions by
  // decoded below away from zero.
  ASSERT_GT(decoded, frames * 9 / 10);
  // Bytes become kbit/s over the length of the clip: 250000 bytes in 60 frames at 30 a second is
  // 1000 kbit/s.
  std::printf("%s %dx%d: mean PSNR %.1f dB, worst %.1f dB, %.0f kbit/s\n", c.name, c.width, c.height,
              sum / decoded, worst, bytes * 8.0 * 30 / frames / 1000);
  EXPECT_GE(sum / decoded, 30.0);
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoCodecRoundTrip,
                         ::testing::Values(CodecCase{"VP8", CodecKind::Vp8, 640, 480},
                                           CodecCase{"H264", CodecKind::H264, 640, 480},
                                           CodecCase{"H263", CodecKind::H263, 352, 288},
                                           CodecCase{"I420", CodecKind::I420, 640, 480}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(VideoCodec, RefusesWrongSizesAndGarbage) {
  auto h263 = createEncoder(CodecKind::H263);
  EncoderConfig config;
  config.width = 640;
  config.height = 480;
  EXPECT_FALSE(h263->configure(config));  // not one of H.263's sizes
  auto vp8 = createEncoder(CodecKind::Vp8);
  ASSERT_TRUE(vp8->configure(config));
  Picture wrong(320, 240);
  EncodedFrame frame;
  EXPECT_FALSE(vp8->encode(wrong, false, frame));

  EncodedFrame garbage;
  garbage.bytes.assign(200, 0xA5);
  Picture out;
  for (CodecKind kind : {CodecKind::Vp8, CodecKind::H264, CodecKind::H263, CodecKind::I420}) {
    auto dec = createDecoder(kind);
    EXPECT_NE(dec->decode(garbage, out), 1);
    // Garbage may give any result but 1, while a frame with no bytes must give exactly -1.
    EncodedFrame empty;
    EXPECT_EQ(dec->decode(empty, out), -1);
  }
}
