// Codec records, quality settings, the picture-size steps, lip sync and the
// packet trace.
#include <gtest/gtest.h>

#include <cstring>

#include "core_video/engine_factory.h"
#include "log_capture.h"
#include "recording_kit.h"
#include "rmc_audio/engine_info.h"
#include "util.h"

namespace {

using rmc_video::apply_quality_settings;

// Checks the component's helper functions without a service: a record goes in, and the changed
// record, the returned step or the logged line is compared. Settings are put in place by scoped
// preferences that end with their block, so cases do not affect each other. The lip sync case runs
// over a recording kit to see the engine calls. The records built here carry the small values 1
// and 2 in the rate fields, so a field that a setting left alone is easy to tell.
IKCoreVideo::CodecInst inst(int pt, int width, int height, int rate) {
  IKCoreVideo::CodecInst c;
  c.plType = static_cast<uint8_t>(pt);
  c.width = static_cast<uint16_t>(width);
  c.height = static_cast<uint16_t>(height);
  c.frameRate = static_cast<uint8_t>(rate);
  c.bitRate = 1;
  c.maxBitRate = 2;
  c.codecSpecific = 1;
  return c;
}

TEST(QualitySettings, EachSettingLowersOnlyWhatItNames) {
  // Names match in any letter case. A bandwidth name replaces both rates, so CELL turns 1 and 2
  // into 80 and 250, while fast leaves them. XGA does not enlarge 640x480. Payload type 34 comes
  // down to 352x288 even under an unrelated setting. A frame rate of 4 or 31 is ignored and 15 is
  // taken; a codec specific value of 3 is ignored and 4 is taken.
  struct Row {
    const char* key;
    fnd::Value value;
    IKCoreVideo::CodecInst in;
    int bit, max, width, height, rate, specific;
  } rows[] = {
      {"RmcVideoBandwidth", fnd::Value("CELL"), inst(123, 640, 480, 30), 80, 250, 640, 480, 30, 1},
      {"RmcVideoBandwidth", fnd::Value("medium"), inst(123, 640, 480, 30), 300, 2000, 640, 480, 30, 1},
      {"RmcVideoBandwidth", fnd::Value("fast"), inst(123, 640, 480, 30), 1, 2, 640, 480, 30, 1},
      {"RmcVideoResolution", fnd::Value("qvga"), inst(123, 640, 480, 30), 1, 2, 320, 240, 30, 1},
      {"RmcVideoResolution", fnd::Value("XGA"), inst(123, 640, 480, 30), 1, 2, 640, 480, 30, 1},
      {"RmcVideoResolution", fnd::Value("nonsense"), inst(123, 640, 480, 30), 1, 2, 640, 480, 30, 1},
      {"Unrelated", fnd::Value(int64_t{0}), inst(34, 704, 576, 30), 1, 2, 352, 288, 30, 1},
      {"RmcVideoFrameRate", fnd::Value(int64_t{4}), inst(123, 640, 480, 30), 1, 2, 640, 480, 30, 1},
      {"RmcVideoFrameRate", fnd::Value(int64_t{31}), inst(123, 640, 480, 30), 1, 2, 640, 480, 30, 1},
      {"RmcVideoFrameRate", fnd::Value(int64_t{15}), inst(123, 640, 480, 30), 1, 2, 640, 480, 15, 1},
      {"RmcVideoCodecSpecific", fnd::Value(int64_t{3}), inst(123, 640, 480, 30), 1, 2, 640, 480, 30, 1},
      {"RmcVideoCodecSpecific", fnd::Value(int64_t{4}), inst(123, 640, 480, 30), 1, 2, 640, 480, 30, 4},
  };
  for (auto& row : rows) {
    SCOPED_TRACE(row.key);
    kcltest::ScopedPrefs prefs{{row.key, row.value}};
    IKCoreVideo::CodecInst c = row.in;
    apply_quality_settings(c);
    EXPECT_EQ(c.bitRate, row.bit);
    EXPECT_EQ(c.maxBitRate, row.max);
    EXPECT_EQ(c.width, row.width);
    EXPECT_EQ(c.height, row.height);
    EXPECT_EQ(c.frameRate, row.rate);
    EXPECT_EQ(c.codecSpecific, row.specific);
  }
  // Tested outside the table because the rows have no column for the quality field.
  kcltest::ScopedPrefs quality{{"RmcVideoQuality", fnd::Value("talking_head")}};
  IKCoreVideo::CodecInst c = inst(123, 640, 480, 30);
  apply_quality_settings(c);
  EXPECT_EQ(c.quality, 3);
}

TEST(Resolutions, StepDownTheTableAndStopAtTheBottom) {
  rmc_video::resolution r;
  int w = 1280, h = 720;
  std::vector<std::pair<int, int>> steps;
  // Each result is fed back as the next input, so the loop ends only when the bottom size,
  // 320x240, finds nothing lower.
  while (rmc_video::find_lower_resolution(r, w, h)) {
    w = r.width;
    h = r.height;
    steps.push_back({w, h});
  }
  EXPECT_EQ(steps, (std::vector<std::pair<int, int>>{{960, 720}, {640, 480}, {320, 240}}));
  EXPECT_FALSE(rmc_video::find_lower_resolution(r, 192, 144));
  // One pixel wider than the bottom size still finds nothing, whereas 480x360 does step down to
  // 320x240.
  EXPECT_FALSE(rmc_video::find_lower_resolution(r, 321, 240));
  ASSERT_TRUE(rmc_video::find_lower_resolution(r, 480, 360));
  EXPECT_EQ(r.name, "QVGA");
}

TEST(CodecRecords, NamesTerminatedAndParametersExact) {
  rmc_video_codec_info in;
  std::memset(in.plname, 'A', 32);  // 32 characters, then the field's zeros
  in.configParameterSize = 2;
  in.configParameters[0] = 7;
  in.configParameters[1] = 0;  // a zero inside the parameters is a byte like any other
  in.configParameters[2] = 9;  // beyond the size: not copied
  IKCoreVideo::CodecInst out;
  rmc_video::rmccodec_to_voxcodec(in, out);
  // The engine's name field has 32 bytes, so 31 characters and the NUL fit and the last A is
  // dropped.
  EXPECT_EQ(std::strlen(out.plName), 31u);
  EXPECT_EQ(out.configParameterSize, 2);
  EXPECT_EQ(out.configParameters[0], 7);
  EXPECT_EQ(out.configParameters[2], 0);

  // With no NUL anywhere in the source, the copy has to be bounded by the field sizes and not by
  // the string's end.
  std::memset(in.plname, 'B', sizeof in.plname);  // 64 characters, no NUL
  in.configParameterSize = 200;                    // more than the field holds
  rmc_video::rmccodec_to_voxcodec(in, out);
  EXPECT_EQ(std::strlen(out.plName), 31u);
  // The claimed size of 200 is cut to the 64 bytes the field holds, and the reported size is cut
  // with it.
  EXPECT_EQ(out.configParameterSize, 64);
  rmc_video_codec_info back;
  // The other direction: all 32 characters fit into the wider field, and a NUL has to follow them
  // even though the source had none.
  std::memset(out.plName, 'C', sizeof out.plName);
  rmc_video::voxcodec_to_rmccodec(out, back);
  EXPECT_EQ(std::strlen(back.plname), 32u);
  EXPECT_EQ(back.configParameterSize, 64);
}

TEST(LipSync, SettingOffMeansNoEngineCall) {
  cvtest::RecordingKit kit;
  auto engine = cv::KCoreVideo::make_engine(&kit);
  rmc_video::util::vox util(*engine, 3);
  rmc::audio::eng_info info;
  info.audio_channel = 5;
  // The kit's address merely passes for a voice engine here; the test looks only at the recorded
  // calls.
  info.voice_engine = reinterpret_cast<VoxVoiceEngine*>(&kit);
  {
    kcltest::ScopedPrefs prefs{{"RmcVideoLipSync", fnd::Value(int64_t{0})}};
    kit.calls.clear();
    // Switched off counts as success, so callers need not tell it apart from a completed set-up.
    EXPECT_TRUE(util.set_audio_info(info));
    EXPECT_TRUE(kit.calls.empty());
  }
  kit.calls.clear();
  EXPECT_TRUE(util.set_audio_info(info));
  // The order is part of the check: the voice engine is set before the audio channel.
  EXPECT_EQ(kit.calls, (std::vector<std::string>{"SetVoiceEngine", "SetAudioChannel"}));
  // Makes the kit answer -1 for the second call, which must come back as false.
  kit.results["SetAudioChannel"] = -1;
  EXPECT_FALSE(util.set_audio_info(info));
}

TEST(PacketTrace, FirstFiveHundredAtInfoThenVerbose) {
  kcltest::LogCapture log;
  const unsigned char bytes[] = {0x80, 0x7B, 0xAB};
  int counter = 0;
  for (int i = 0; i < 501; ++i) rmc_video::trace_packet(4, bytes, 3, 20, counter, "<<-");
  // The counter is passed by reference and stops at 500 although 501 packets were traced.
  EXPECT_EQ(counter, 500);
  const auto lines = log.lines_with("<<-[ch=4]3:807BAB");
  ASSERT_EQ(lines.size(), 501u);
  // Index 499 is the 500th packet, the last at info level; index 500 is the first verbose one.
  EXPECT_NE(lines[499].find(" [I] "), std::string::npos);
  EXPECT_NE(lines[500].find(" [Z] "), std::string::npos);
}

}  // namespace
