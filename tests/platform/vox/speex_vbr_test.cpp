// What the Speex decoder accepts from a peer: the SDK offers Speex without
// a "vbr" parameter, so a standard agent may send variable-rate frames of
// any mode, one or more to a packet. Each such packet must decode to its
// whole length of sound, and the tone must come through.
#include <speex/speex.h>

#include <gtest/gtest.h>

#include <set>

#include "codec/codec.h"
#include "tone_meter.h"

namespace vox {
namespace {

struct VbrCase {
  int plfreq;
  int framesPerPacket;
};

class SpeexVariableRate : public testing::TestWithParam<VbrCase> {};

TEST_P(SpeexVariableRate, PacketsOfAnySizeDecodeWhole) {
  const VbrCase c = GetParam();
  void* encoder = speex_encoder_init(c.plfreq == 16000 ? &speex_wb_mode : &speex_nb_mode);
  int on = 1;
  float quality = 8;  // the control takes a float
  speex_encoder_ctl(encoder, SPEEX_SET_VBR, &on);
  speex_encoder_ctl(encoder, SPEEX_SET_VBR_QUALITY, &quality);
  int frame = 0;
  speex_encoder_ctl(encoder, SPEEX_GET_FRAME_SIZE, &frame);
  SpeexBits bits;
  speex_bits_init(&bits);

  auto codec = createCodec("speex", c.plfreq);
  ASSERT_NE(codec, nullptr);
  // A tone that comes and goes, so the encoder changes its rate.
  std::vector<int16_t> input = voxtest::makeTone(c.plfreq, 1000.0, 2000, -10.0);
  for (size_t i = 0; i < input.size(); ++i)
    if ((i / static_cast<size_t>(c.plfreq / 4)) % 2 == 1) input[i] /= 64;
  const size_t packet = static_cast<size_t>(frame * c.framesPerPacket);
  std::vector<int16_t> output, decoded(packet * 2);
  std::set<int> sizes;
  char payload[2000];
  for (size_t at = 0; at + packet <= input.size(); at += packet) {
    speex_bits_reset(&bits);
    for (int f = 0; f < c.framesPerPacket; ++f) speex_encode_int(encoder, input.data() + at + f * frame, &bits);
    const int bytes = speex_bits_write(&bits, payload, sizeof payload);
    sizes.insert(bytes);
    const int samples = codec->decode(std::span(reinterpret_cast<const uint8_t*>(payload), static_cast<size_t>(bytes)),
                                      decoded);
    ASSERT_EQ(samples, static_cast<int>(packet)) << "a packet of " << bytes << " bytes at " << at;
    output.insert(output.end(), decoded.begin(), decoded.begin() + samples);
  }
  speex_bits_destroy(&bits);
  speex_encoder_destroy(encoder);
  EXPECT_GT(sizes.size(), 1u) << "the encoder kept one rate";
  // The loud quarter second after the first: the tone over the rest (a
  // vocoder at a low rate keeps a sine about 10 dB over its own noise; a
  // broken decode reads 0 dB or less).
  const size_t quarter = static_cast<size_t>(c.plfreq / 4);
  const voxtest::ToneReading loud =
      voxtest::measureTone(std::span(output).subspan(2 * quarter + quarter / 4, quarter / 2), c.plfreq, 1000.0);
  EXPECT_GE(loud.toneToRestDb(), 6.0);
}

INSTANTIATE_TEST_SUITE_P(Rates, SpeexVariableRate,
                         testing::Values(VbrCase{8000, 1}, VbrCase{8000, 2}, VbrCase{16000, 1}),
                         [](const testing::TestParamInfo<VbrCase>& row) {
                           return "Speex" + std::to_string(row.param.plfreq / 1000) + "k" +
                                  std::to_string(row.param.framesPerPacket) + "Frames";
                         });

}  // namespace
}  // namespace vox
