// DTMF tone pairs.
#include "dsp/dtmf_tone.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

namespace vox {
namespace {

constexpr int kDtmfRows[4] = {697, 770, 852, 941};
constexpr int kDtmfColumns[4] = {1209, 1336, 1477, 1633};
// Row and column of each event: 0-9, *, #, A-D.
constexpr int kDtmfPlace[16][2] = {{3, 1}, {0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0},
                                   {2, 1}, {2, 2}, {3, 0}, {3, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}};

}  // namespace

bool dtmfPair(int event, DtmfPair& out) {
  if (event < 0 || event > 15) return false;
  out.lowHz = kDtmfRows[kDtmfPlace[event][0]];
  out.highHz = kDtmfColumns[kDtmfPlace[event][1]];
  return true;
}

int dtmfEventForKey(char key) {
  if (key >= '0' && key <= '9') return key - '0';
  if (key == '*') return 10;
  if (key == '#') return 11;
  const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
  if (upper >= 'A' && upper <= 'D') return 12 + (upper - 'A');
  return -1;
}

DtmfToneGenerator::DtmfToneGenerator(int sampleRate) : sampleRate_(std::max(sampleRate, 4000)) {}

bool DtmfToneGenerator::start(int event, int levelDb, int durationMs) {
  DtmfPair pair;
  if (!dtmfPair(event, pair) || levelDb < 0 || levelDb > 63 || durationMs <= 0) return false;
  // Two equal sines with the power of one full-scale sine attenuated by
  // levelDb: each carries half of it.
  amplitude_ = 32767.0 * std::pow(10.0, -levelDb / 20.0) / std::numbers::sqrt2;
  stepLow_ = 2.0 * std::numbers::pi * pair.lowHz / sampleRate_;
  stepHigh_ = 2.0 * std::numbers::pi * pair.highHz / sampleRate_;
  phaseLow_ = 0.0;
  phaseHigh_ = 0.0;
  remaining_ = static_cast<int>(int64_t{durationMs} * sampleRate_ / 1000);
  return true;
}

void DtmfToneGenerator::stop() { remaining_ = 0; }

int DtmfToneGenerator::generate(std::span<int16_t> out, bool mix) {
  const int produced = static_cast<int>(std::min<size_t>(out.size(), static_cast<size_t>(remaining_)));
  for (int i = 0; i < produced; ++i) {
    const double v = amplitude_ * (std::sin(phaseLow_) + std::sin(phaseHigh_));
    phaseLow_ = std::fmod(phaseLow_ + stepLow_, 2.0 * std::numbers::pi);
    phaseHigh_ = std::fmod(phaseHigh_ + stepHigh_, 2.0 * std::numbers::pi);
    const long sum = std::lround(v) + (mix ? out[static_cast<size_t>(i)] : 0);
    out[static_cast<size_t>(i)] = static_cast<int16_t>(std::clamp<long>(sum, -32768, 32767));
  }
  if (!mix) std::fill(out.begin() + produced, out.end(), 0);
  remaining_ -= produced;
  return produced;
}

}  // namespace vox
