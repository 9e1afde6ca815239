// The synthetic pattern, its frame stamp, PSNR and the Y4M reader.
#include <gtest/gtest.h>

#include <sstream>

#include "engine/render.h"
#include "frame/picture.h"
#include "frame/y4m.h"

using vox::video::Picture;

// Checks the synthetic test pictures and their Y4M form by round trips. A pattern is drawn with a
// frame number stamped into its pixels, then copied, scaled or written to a stream, and the number
// is read back from the result. PSNR is checked against known differences. The Y4M reader is
// opened on a stream first, then asked for pictures one by one, and bad input must fail at
// whichever of the two steps meets it.
TEST(VideoPicture, StampReadsBackForEveryNumberAndSize) {
  for (auto [w, h] : {std::pair{640, 480}, {352, 288}, {176, 144}, {128, 96}}) {
    Picture p(w, h);
    // The stamp carries 16 bits, so 65535 is the largest number that reads back whole and 65536 +
    // 7 comes back as 7.
    for (uint32_t n : {0u, 1u, 2u, 255u, 256u, 4097u, 65535u, 65536u + 7}) {
      vox::video::drawPattern(p, n);
      EXPECT_EQ(vox::video::readFrameNumber(p), static_cast<int>(n & 0xFFFF)) << w << "x" << h;
    }
  }
  Picture tiny(8, 8);
  EXPECT_EQ(vox::video::readFrameNumber(tiny), -1);
  // The stamp survives scaling to the codecs' sizes.
  Picture big(640, 480);
  vox::video::drawPattern(big, 4660);
  // Three of these sizes change the 4:3 shape and one enlarges, so the stamp must survive uneven
  // stretching as well as shrinking.
  for (auto [w, h] : {std::pair{352, 288}, {320, 240}, {176, 144}, {1280, 720}}) {
    Picture small;
    vox::video::scalePicture(big, w, h, small);
    EXPECT_EQ(vox::video::readFrameNumber(small), 4660) << w << "x" << h;
  }
}

TEST(VideoPicture, PsnrOfEqualDifferentAndMismatchedPictures) {
  Picture a(64, 48);
  vox::video::drawPattern(a, 3);
  Picture b = a;
  // Equal pictures have zero error, for which the PSNR formula has no finite value; 99 stands for
  // that case.
  EXPECT_EQ(vox::video::psnr(a, b), 99);
  // Clamping keeps 254 and 255 from wrapping to 0 and 1, which would be a huge error. An error of
  // 2 gives 20*log10(255/2), about 42.1 dB.
  for (auto& byte : b.data) byte = static_cast<uint8_t>(std::min(255, byte + 2));
  EXPECT_NEAR(vox::video::psnr(a, b), 42.1, 0.3);  // every sample off by 2 (a few clipped)
  Picture c(32, 48);
  EXPECT_EQ(vox::video::psnr(a, c), 0);
}

namespace {

// A non-empty header is written as it stands, so it must bring its own newline. Frame i is stamped
// with i.
std::string y4mBytes(int w, int h, int frames, const std::string& header = "") {
  std::ostringstream out;
  if (header.empty())
    vox::video::writeY4mHeader(out, w, h, 25);
  else
    out << header;
  Picture p(w, h);
  for (int i = 0; i < frames; ++i) {
    vox::video::drawPattern(p, static_cast<uint32_t>(i));
    vox::video::writeY4mFrame(out, p);
  }
  return out.str();
}

}  // namespace

TEST(VideoY4m, ReadsWhatItWrites) {
  std::istringstream in(y4mBytes(320, 240, 3));
  vox::video::Y4mReader reader;
  ASSERT_TRUE(reader.open(in)) << reader.error();
  EXPECT_EQ(reader.header().width, 320);
  EXPECT_EQ(reader.header().height, 240);
  EXPECT_EQ(reader.header().rateNum, 25);
  Picture p;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(reader.next(p));
    EXPECT_EQ(vox::video::readFrameNumber(p), i);
  }
  // The end of the stream after the last whole frame also answers false.
  EXPECT_FALSE(reader.next(p));
}

TEST(VideoY4m, UnknownRateReadsAsThirty) {
  // A 16x16 4:2:0 picture takes 256 luma and 2 * 64 chroma bytes, 384 in all.
  std::istringstream in("YUV4MPEG2 C420 W16 H16 Ip F0:1 A1:1\nFRAME\n" + std::string(384, 'x'));
  vox::video::Y4mReader reader;
  ASSERT_TRUE(reader.open(in)) << reader.error();
  EXPECT_EQ(reader.header().rateNum, 30);
  EXPECT_EQ(reader.header().rateDen, 1);
}

TEST(VideoY4m, RefusesBadStreams) {
  // Size and newline are valid here, so only the length can cause the refusal.
  const std::string longLine = "YUV4MPEG2 W16 H16 X" + std::string(600, 'a') + "\n";
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"not y4m", "RIFF....\n"},
      {"no size", "YUV4MPEG2 F25:1\n"},
      {"zero width", "YUV4MPEG2 W0 H16\n"},
      {"huge", "YUV4MPEG2 W100000 H16\n"},
      {"too wide", "YUV4MPEG2 W4098 H16\n"},
      {"interlaced", "YUV4MPEG2 W16 H16 It\n"},
      {"4:4:4", "YUV4MPEG2 W16 H16 C444\n"},
      {"10 bit", "YUV4MPEG2 W16 H16 C420p10\n"},
      {"bad rate", "YUV4MPEG2 W16 H16 F25\n"},
      {"zero denominator", "YUV4MPEG2 W16 H16 F25:0\n"},
      {"negative rate", "YUV4MPEG2 W16 H16 F-25:1\n"},
      {"sign", "YUV4MPEG2 W-16 H16\n"},
      {"long header", longLine},
      {"no newline", "YUV4MPEG2 W16 H16"},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.bytes);
    vox::video::Y4mReader reader;
    EXPECT_FALSE(reader.open(in)) << c.what;
  }
  // A good header with a bad frame header or a short picture.
  for (const std::string& body : {std::string("FRAMX\n") + std::string(384, 'x'),
                                  std::string("FRAME\n") + std::string(100, 'x')}) {
    // The header opens without rate or chroma tags, so the failure must come from next(): a wrong
    // marker before a full 384 bytes, or only 100 of them.
    std::istringstream in("YUV4MPEG2 W16 H16\n" + body);
    vox::video::Y4mReader reader;
    ASSERT_TRUE(reader.open(in));
    Picture p;
    EXPECT_FALSE(reader.next(p));
  }
}
