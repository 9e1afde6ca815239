// Two channels of one engine joined by their transports: per codec, the
// synthetic camera's pictures arrive whole, in order and sharp; a new send
// size comes with the next key frame.
#include <cstdio>

#include "engine/render.h"
#include "video_fixture.h"

using namespace video_test;
using vox::video::Picture;

namespace {

struct CallCase {
  const char* name;
  int width;
  int height;
  int payloadType;
};

// The fixture is already a gtest Test, so only WithParamInterface is added; TestWithParam would
// bring in a second Test base.
class VideoCall : public VideoCallFixture, public ::testing::WithParamInterface<CallCase> {};

// The camera's picture n at the codec's size, as the engine scales it.
Picture expectedPicture(int n, int w, int h) {
  // The camera draws at 640x480 and other sizes are scaled from that. Drawing the pattern directly
  // at 352x288 would give a different picture, and the PSNR would then count scaling as codec
  // loss.
  Picture camera(640, 480);
  vox::video::drawPattern(camera, static_cast<uint32_t>(n));
  if (w == 640 && h == 480) return camera;
  Picture out;
  vox::video::scalePicture(camera, w, h, out);
  return out;
}

}  // namespace

TEST_P(VideoCall, ThreeHundredFramesInOrderAndSharp) {
  const CallCase& c = GetParam();
  VoxVideo_CodecInst codec = codecNamed(engine, c.name, c.width, c.height);
  // The type comes from the table row, so the codec change reported at the receiver can be
  // compared with a known number.
  codec.plType = static_cast<unsigned char>(c.payloadType);
  startSending(codec);
  runInStep(10000);
  std::lock_guard lock(remote.mutex);
  // Ten seconds at 30 pictures a second make 300. Up to five may be absent, but the loop below
  // wants consecutive numbers, so they can be missing only at the start or the end.
  ASSERT_GE(remote.numbers.size(), 295u);  // the first step may miss the first picture
  double sum = 0;
  for (size_t i = 0; i < remote.numbers.size(); ++i) {
    if (i > 0) {
      EXPECT_EQ(remote.numbers[i], remote.numbers[i - 1] + 1) << i;
    }
    // The reference is built from the number read out of the rendered picture, not from i, so a
    // late first picture does not shift the comparison.
    sum += vox::video::psnr(remote.pictures[i], expectedPicture(remote.numbers[i], c.width, c.height));
  }
  const double mean = sum / static_cast<double>(remote.numbers.size());
  std::printf("%s %dx%d: %zu frames rendered, mean PSNR %.1f dB\n", c.name, c.width, c.height,
              remote.numbers.size(), mean);
  EXPECT_GE(mean, 30.0);
  std::lock_guard events(rxEvents.mutex);
  // The whole call may report just one codec change, the first one, and the renderer may see just
  // one size.
  ASSERT_EQ(rxEvents.codecChanges.size(), 1u);
  EXPECT_EQ(rxEvents.codecChanges[0], (std::array<int, 3>{c.payloadType, c.width, c.height}));
  EXPECT_EQ(remote.sizes, (std::vector<std::pair<int, int>>{{c.width, c.height}}));
}

INSTANTIATE_TEST_SUITE_P(Codecs, VideoCall,
                         ::testing::Values(CallCase{"LSVX", 640, 480, 123}, CallCase{"H264", 640, 480, 126},
                                           CallCase{"H263", 352, 288, 34}, CallCase{"I420", 640, 480, 99}),
                         [](const auto& param) { return std::string(param.param.name); });

// The size is changed in the middle of a call. It must cost exactly one more key frame, and the
// picture numbers must run on across the change without a gap.
TEST_F(VideoCallFixture, NewSendSizeArrivesWithTheNextKeyFrame) {
  startSending(codecNamed(engine, "LSVX", 640, 480));
  runInStep(500);
  const int before = sentFrames();
  VoxVideo_FrameStatistics s0;
  engine->VoxVideo_GetFrameStatistics(tx, s0);
  ASSERT_EQ(engine->VoxVideo_SetSendCodec(tx, codecNamed(engine, "LSVX", 320, 240), 0), 0);
  runInStep(500);
  VoxVideo_FrameStatistics s1;
  engine->VoxVideo_GetFrameStatistics(tx, s1);
  EXPECT_EQ(s1.sentKeyFrames, s0.sentKeyFrames + 1);
  EXPECT_GT(sentFrames(), before);
  std::lock_guard events(rxEvents.mutex);
  // The first entry is the start at 640x480, the second the switch to 320x240.
  ASSERT_EQ(rxEvents.codecChanges.size(), 2u);
  EXPECT_EQ(rxEvents.codecChanges[1], (std::array<int, 3>{123, 320, 240}));
  std::lock_guard lock(remote.mutex);
  EXPECT_EQ(remote.sizes.back(), (std::pair<int, int>{320, 240}));
  for (size_t i = 1; i < remote.numbers.size(); ++i) EXPECT_EQ(remote.numbers[i], remote.numbers[i - 1] + 1);
}

TEST_F(VideoCallFixture, UnsupportedCodecsAreRefused) {
  for (const char* name : {"VP71", "LSVX-S", "H264-SVC", "XYZ"}) {
    VoxVideo_CodecInst c = codecNamed(engine, "LSVX", 640, 480);
    // Only the name is replaced in an otherwise valid codec, so the name alone can be the reason
    // for the refusal.
    std::snprintf(c.plName, sizeof c.plName, "%s", name);
    EXPECT_EQ(engine->VoxVideo_SetSendCodec(tx, c, 0), -1) << name;
    EXPECT_EQ(engine->VoxVideo_LastError(), kVoxVideoErrCodecNotSupported);
    EXPECT_EQ(engine->VoxVideo_SetReceiveCodec(rx, c, 0), -1) << name;
  }
  EXPECT_EQ(engine->VoxVideo_GetNofCodecs(), 4);
  // The listed raw type 130 does not fit RTP's seven bits.
  VoxVideo_CodecInst raw;
  ASSERT_EQ(engine->VoxVideo_GetCodec(3, raw), 0);
  EXPECT_STREQ(raw.plName, "I420");
  EXPECT_EQ(raw.plType, 130);
  EXPECT_EQ(engine->VoxVideo_SetSendCodec(tx, raw, 0), -1);
  EXPECT_EQ(engine->VoxVideo_SetReceiveCodec(rx, raw, 0), -1);
  VoxVideo_CodecInst c;
  // The four codecs have indexes 0 to 3, so 4 is the first one past the end.
  EXPECT_EQ(engine->VoxVideo_GetCodec(4, c), -1);
  EXPECT_EQ(engine->VoxVideo_StartSend(99), -1);
  EXPECT_EQ(engine->VoxVideo_LastError(), kVoxVideoErrInvalidChannel);
}
