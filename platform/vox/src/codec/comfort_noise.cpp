// Comfort noise (RFC 3389 without spectral shaping): encode measures the
// level of silence, decode and conceal play white noise at the last level.
#include "codec/codec.h"
#include "codec/codecs.h"
#include "rtp/rtp_packet.h"

#include <cmath>

namespace vox {
namespace {

class ComfortNoiseCodec final : public Codec {
 public:
  explicit ComfortNoiseCodec(int clockRate) : clockRate_(clockRate) {}

  std::string_view name() const override { return "CN"; }
  int clockRate() const override { return clockRate_; }
  int frameSamples() const override { return clockRate_ / 100; }
  int maxFrameBytes() const override { return 1; }

  int encode(std::span<const int16_t> pcm, std::span<uint8_t> out) override {
    if (wholeFrames(*this, pcm.size()) < 0 || out.empty()) return -1;
    out[0] = comfortNoiseLevel(pcm);
    return 1;
  }

  // The payload gives a level, no length: one 10 ms frame comes out, and the
  // caller conceals for as long as the silence lasts.
  int decode(std::span<const uint8_t> payload, std::span<int16_t> pcm) override {
    ComfortNoise cn;
    if (!parseComfortNoise(payload, cn) || pcm.size() < static_cast<size_t>(frameSamples())) return -1;
    setLevel(cn.levelDbov);
    fill(pcm.first(static_cast<size_t>(frameSamples())));
    return frameSamples();
  }

  int conceal(std::span<int16_t> pcm) override {
    if (wholeFrames(*this, pcm.size()) < 0) return -1;
    fill(pcm);
    return static_cast<int>(pcm.size());
  }

  bool setVad(bool) override { return false; }
  bool vadEnabled() const override { return false; }
  bool lastFrameWasSilence() const override { return false; }
  void reset() override {
    amplitude_ = 0.0;
    seed_ = 22222;
  }

 private:
  // Uniform noise in [-a, a] has an RMS of a / sqrt(3); the level is in -dBov
  // with a full-scale square wave (RMS 32767) at 0.
  void setLevel(uint8_t levelDbov) {
    amplitude_ = levelDbov >= 127 ? 0.0 : 32767.0 * std::pow(10.0, -levelDbov / 20.0) * std::sqrt(3.0);
    if (amplitude_ > 32767.0) amplitude_ = 32767.0;
  }

  void fill(std::span<int16_t> pcm) {
    for (int16_t& s : pcm) {
      seed_ = seed_ * 1664525u + 1013904223u;
      const double unit = static_cast<double>(seed_ >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0;
      s = static_cast<int16_t>(std::lround(unit * amplitude_));
    }
  }

  int clockRate_;
  double amplitude_ = 0.0;
  uint32_t seed_ = 22222;
};

}  // namespace

std::unique_ptr<Codec> makeComfortNoiseCodec(int clockRate) {
  return std::make_unique<ComfortNoiseCodec>(clockRate);
}

}  // namespace vox
