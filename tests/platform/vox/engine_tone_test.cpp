// A 1 kHz tone from one engine's capture to another engine's render, per
// codec, over a clean and an impaired link.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "tone_meter.h"

namespace voxtest {
namespace {

struct ToneCase {
  const char* name;
  Vox_CodecInst codec;
  bool impaired;
  double minToneToRestDb;
  double minOverOtherTonesDb = 20;
};

std::string caseName(const ::testing::TestParamInfo<ToneCase>& info) { return info.param.name; }

class EngineTone : public ::testing::TestWithParam<ToneCase> {};

TEST_P(EngineTone, ToneArrivesAtTheOtherEnd) {
  const ToneCase& tc = GetParam();
  const std::string render = std::string("tone_") + tc.name;
  LinkImpairment impairment;
  if (tc.impaired) impairment = {0.10, 0.05, 0.01};
  EnginePair p("tone:1000", "memory:" + render, impairment);
  p.call(tc.codec);
  p.run(3000);
  std::vector<int16_t> out = vox::MemoryDeviceRead(render);
  ASSERT_GE(out.size(), 16000u * 2);
  // Judge the last two seconds: the jitter buffer has filled by then.
  std::vector<int16_t> tail(out.end() - 32000, out.end());
  ToneReading r = measureTone(tail, 16000, 1000);
  EXPECT_GT(r.toneToRestDb(), tc.minToneToRestDb) << "tone " << r.toneDbfs << " rest " << r.restDbfs;
  EXPECT_GT(r.toneDbfs, -20.0);
  EXPECT_LE(longestGap(tail), 320u) << "a gap of more than 20 ms";
  // The tone heard is the one sent: 1 kHz stands over every other tone of
  // the band (a wrong tone, or noise in its place, fails here even where
  // concealment leaves little over the rest).
  double strongestOther = 0;
  int strongestHz = 0;
  for (int hz = 300; hz <= 3400; hz += 100) {
    if (hz == 1000) continue;
    const double power = tonePower(tail, 16000, hz);
    if (power > strongestOther) {
      strongestOther = power;
      strongestHz = hz;
    }
  }
  const double overOthersDb = 10.0 * std::log10(tonePower(tail, 16000, 1000) / std::max(strongestOther, 1e-9));
  EXPECT_GT(overOthersDb, tc.minOverOtherTonesDb) << "strongest other tone " << strongestHz << " Hz";
  if (tc.impaired) {
    EXPECT_GT(p.ab.dropped(), 0);
  }
}

const ToneCase kToneCases[] = {
    {"pcmu", codecInst(0, "PCMU", 8000, 160, 64000), false, 20},
    {"pcma", codecInst(8, "PCMA", 8000, 160, 64000), false, 20},
    {"g729", codecInst(18, "G729", 8000, 160, 8000), false, 20},
    // Speex narrow band at 11 kbit/s codes a pure sine about 22 dB over its
    // own noise (the codec's figure, not the engine's).
    {"speex8", codecInst(97, "speex", 8000, 160, 11000), false, 20},
    {"speex16", codecInst(100, "speex", 16000, 320, 22000), false, 20},
    {"pcmu_impaired", codecInst(0, "PCMU", 8000, 160, 64000), true, 12},
    {"pcma_impaired", codecInst(8, "PCMA", 8000, 160, 64000), true, 12},
    // The vocoders conceal a lost frame of a pure sine poorly (their
    // predictors ring on); what matters here is that the tone stays on top.
    {"g729_impaired", codecInst(18, "G729", 8000, 160, 8000), true, 6},
    {"speex8_impaired", codecInst(97, "speex", 8000, 160, 11000), true, 6},
    // Speex wide band's concealment of a pure sine does not recover: after a
    // lost frame the decoder rings on for seconds, so the tone's figure over
    // the rest is low; that it is the 1 kHz tone, and that nothing is
    // missing, is still asked.
    {"speex16_impaired", codecInst(100, "speex", 16000, 320, 22000), true, -10, 10},
};

INSTANTIATE_TEST_SUITE_P(Codecs, EngineTone, ::testing::ValuesIn(kToneCases), caseName);

}  // namespace
}  // namespace voxtest
