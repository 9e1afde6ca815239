// Codecs: a 1 kHz tone through encode and decode keeps its level and stands
// above the coding noise; sizes, discontinuous transmission, concealment and
// malformed payloads.
#include "codec/codec.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "tone_meter.h"

namespace vox {
namespace {

struct RoundTripCase {
  const char* name;
  int plfreq;
  int rate;
  int packetMs;
  size_t bytesPerPacket;     // 0: variable
  double maxLevelLossDb;     // tone level lost on the way
  double minToneToRestDb;    // tone over coding noise after the trip
};

// The vocoders (G.729, Speex, AMR) model speech, not sines: their figures
// are what the libraries reach on a steady tone, with some margin.
const RoundTripCase kRoundTrips[] = {
    {"PCMU", 8000, 0, 20, 160, 0.5, 35.0},
    {"PCMA", 8000, 0, 20, 160, 0.5, 35.0},
    {"G729", 8000, 0, 20, 20, 2.0, 20.0},
    {"speex", 8000, 11000, 20, 28, 2.0, 20.0},
    {"speex", 8000, 15200, 20, 38, 2.0, 30.0},
    {"speex", 16000, 22000, 20, 0, 2.0, 30.0},
    {"amr", 8000, 12200, 20, 32, 2.0, 25.0},
};

class CodecRoundTrip : public testing::TestWithParam<RoundTripCase> {};

TEST_P(CodecRoundTrip, ToneKeepsItsLevel) {
  const RoundTripCase& c = GetParam();
  auto codec = createCodec(c.name, c.plfreq, c.rate);
  ASSERT_NE(codec, nullptr);
  EXPECT_EQ(codec->clockRate(), c.plfreq);
  const std::vector<int16_t> input = voxtest::makeTone(c.plfreq, 1000.0, 1000, -10.0);
  const size_t packet = static_cast<size_t>(c.plfreq * c.packetMs / 1000);
  std::vector<int16_t> output;
  std::vector<uint8_t> payload(static_cast<size_t>(codec->maxFrameBytes()) * 8);
  std::vector<int16_t> decoded(packet * 2);
  for (size_t at = 0; at + packet <= input.size(); at += packet) {
    const int bytes = codec->encode(std::span(input).subspan(at, packet), payload);
    ASSERT_GT(bytes, 0) << at;
    if (c.bytesPerPacket != 0) {
      EXPECT_EQ(static_cast<size_t>(bytes), c.bytesPerPacket);
    }
    const int samples = codec->decode(std::span(payload).first(static_cast<size_t>(bytes)), decoded);
    ASSERT_EQ(static_cast<size_t>(samples), packet);
    output.insert(output.end(), decoded.begin(), decoded.begin() + samples);
  }
  // Skip the first 200 ms: codecs settle, and their delay shifts the tone.
  const auto settled = std::span(output).subspan(static_cast<size_t>(c.plfreq / 5));
  const voxtest::ToneReading in = voxtest::measureTone(std::span(input).subspan(static_cast<size_t>(c.plfreq / 5)), c.plfreq, 1000.0);
  const voxtest::ToneReading out = voxtest::measureTone(settled, c.plfreq, 1000.0);
  std::printf("  %s/%d@%d: tone %.2f dBFS (in %.2f), tone over rest %.1f dB (total %.3f)\n", c.name, c.plfreq, c.rate,
              out.toneDbfs, in.toneDbfs, out.toneToRestDb(), out.totalDbfs);
  EXPECT_NEAR(out.toneDbfs, in.toneDbfs, c.maxLevelLossDb);
  EXPECT_GE(out.toneToRestDb(), c.minToneToRestDb);
}

INSTANTIATE_TEST_SUITE_P(Codecs, CodecRoundTrip, testing::ValuesIn(kRoundTrips),
                         [](const testing::TestParamInfo<RoundTripCase>& row) {
                           return std::string(row.param.name) + std::to_string(row.param.plfreq) + "_" +
                                  std::to_string(row.param.rate);
                         });

TEST(Codec, FactoryRefusesWhatNoLibraryDoes) {
  EXPECT_EQ(createCodec("iLBC", 8000), nullptr);
  EXPECT_EQ(createCodec("ISAC", 16000), nullptr);
  EXPECT_EQ(createCodec("IPCMWB", 16000), nullptr);
  EXPECT_EQ(createCodec("EG711U", 8000), nullptr);
  EXPECT_EQ(createCodec("telephone-event", 8000), nullptr);
  EXPECT_EQ(createCodec("PCMU", 16000), nullptr);
  EXPECT_EQ(createCodec("speex", 32000), nullptr);
  EXPECT_EQ(createCodec("amr", 16000), nullptr);
  ASSERT_NE(createCodec("pcmu", 8000), nullptr);
  EXPECT_EQ(createCodec("Speex", 16000)->frameSamples(), 320);
  EXPECT_EQ(createCodec("CN", 16000)->frameSamples(), 160);
}

TEST(Codec, G711LawsRoundTripEveryCode) {
  for (int code = 0; code < 256; ++code) {
    const auto c = static_cast<uint8_t>(code);
    // 0x7F and 0xFF are mu-law's two zeros; A-law has no such pair.
    if (code != 0x7F) {
      EXPECT_EQ(linearToUlaw(ulawToLinear(c)), c) << code;
    }
    EXPECT_EQ(linearToAlaw(alawToLinear(c)), c) << code;
  }
  EXPECT_EQ(linearToUlaw(0), 0xFF);
  EXPECT_EQ(linearToAlaw(0), 0xD5);
  EXPECT_EQ(ulawToLinear(0x00), -32124);
  EXPECT_EQ(alawToLinear(0xAA), 32256);
}

TEST(Codec, WrongLengthsAreRefused) {
  for (const char* name : {"PCMU", "G729", "speex", "amr", "CN"}) {
    auto codec = createCodec(name, 8000);
    ASSERT_NE(codec, nullptr) << name;
    std::vector<int16_t> pcm(static_cast<size_t>(codec->frameSamples()) + 1);
    std::vector<uint8_t> out(4096);
    EXPECT_EQ(codec->encode(pcm, out), -1) << name;
    EXPECT_EQ(codec->encode({}, out), -1) << name;
    EXPECT_EQ(codec->encode(std::span(pcm).first(static_cast<size_t>(codec->frameSamples())), std::span(out).first(0)), -1)
        << name;
    EXPECT_EQ(codec->conceal(pcm), -1) << name;
  }
}

TEST(Codec, MalformedPayloadsAreRefusedAndTheCodecGoesOn) {
  struct Bad {
    const char* name;
    std::vector<uint8_t> payload;
  };
  const Bad cases[] = {
      {"G729", std::vector<uint8_t>(7, 0x55)},         // neither voice frames nor a SID
      {"G729", {}},
      {"amr", {0x4C}},                                 // 12.2 kbit/s ToC without its bits
      {"amr", {0x54, 1, 2, 3}},                        // reserved frame type 10
      {"CN", {0x80}},                                  // level above 127
      {"speex", {}},
  };
  for (const Bad& bad : cases) {
    auto codec = createCodec(bad.name, 8000);
    std::vector<int16_t> pcm(1600);
    EXPECT_EQ(codec->decode(bad.payload, pcm), -1) << bad.name;
    EXPECT_EQ(codec->conceal(std::span(pcm).first(static_cast<size_t>(codec->frameSamples()))), codec->frameSamples());
  }
  // Random bytes are Speex bits of some kind: they must decode or be refused,
  // never read past the payload (the sanitizers watch).
  auto speex = createCodec("speex", 16000);
  std::vector<uint8_t> noise(200);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 37 + 11);
  std::vector<int16_t> pcm(3200);
  EXPECT_LE(speex->decode(noise, pcm), 3200);
}

TEST(Codec, G711ConcealmentRepeatsThenFadesOut) {
  auto codec = createCodec("PCMU", 8000);
  const std::vector<int16_t> tone = voxtest::makeTone(8000, 1000.0, 20, -10.0);
  std::vector<uint8_t> payload(160);
  std::vector<int16_t> pcm(160);
  ASSERT_EQ(codec->encode(tone, payload), 160);
  ASSERT_EQ(codec->decode(payload, pcm), 160);
  std::vector<int16_t> lost(80);
  ASSERT_EQ(codec->conceal(lost), 80);
  EXPECT_NEAR(voxtest::measureTone(lost, 8000, 1000.0).toneDbfs, -10.5, 1.5);   // still the tone
  for (int i = 0; i < 5; ++i) codec->conceal(lost);
  EXPECT_LT(voxtest::levelDbfs(lost), -25.0);                                    // 50-60 ms: fading
  codec->conceal(lost);
  EXPECT_EQ(voxtest::levelDbfs(lost), voxtest::kSilenceDbfs);                    // from 60 ms: silent
}

TEST(Codec, VadFindsSilence) {
  const std::vector<int16_t> silence(160, 0);
  const std::vector<int16_t> tone = voxtest::makeTone(8000, 1000.0, 20, -10.0);
  for (const char* name : {"PCMU", "G729", "speex"}) {
    auto codec = createCodec(name, 8000);
    ASSERT_TRUE(codec->setVad(true)) << name;
    std::vector<uint8_t> out(1024);
    int silentBytes = -1;
    // Every VAD waits a little (hangover) before it calls the input silence.
    for (int i = 0; i < 50; ++i) silentBytes = codec->encode(silence, out);
    EXPECT_TRUE(codec->lastFrameWasSilence()) << name;
    EXPECT_LE(silentBytes, 10) << name;
    EXPECT_GT(codec->encode(tone, out), 10) << name;
    EXPECT_FALSE(codec->lastFrameWasSilence()) << name;
  }
  EXPECT_FALSE(createCodec("CN", 8000)->setVad(true));
}

TEST(Codec, ComfortNoiseCarriesTheLevel) {
  auto cn = createCodec("CN", 8000);
  const std::vector<int16_t> noise = voxtest::makeTone(8000, 300.0, 10, -40.0);
  uint8_t level = 0;
  ASSERT_EQ(cn->encode(noise, std::span(&level, 1)), 1);
  std::vector<int16_t> pcm(80);
  ASSERT_EQ(cn->decode(std::span(&level, 1), pcm), 80);
  // A sine at -40 dBFS is -43 dBov; the noise comes back at that power.
  EXPECT_EQ(level, 43);
  EXPECT_NEAR(voxtest::levelDbfs(pcm), -40.0, 1.5);
  ASSERT_EQ(cn->conceal(pcm), 80);
  EXPECT_NEAR(voxtest::levelDbfs(pcm), -40.0, 1.5);
}

}  // namespace
}  // namespace vox
