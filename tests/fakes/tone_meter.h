// Measures tones in PCM16 audio for the voice-engine tests: the power at one
// frequency (Goertzel, Hann window) against the power of everything else,
// and levels in dBFS, where a full-scale sine (amplitude 32767) is 0 dBFS.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <span>
#include <vector>

namespace voxtest {

// Mean power of a full-scale sine: the 0 dBFS reference.
inline constexpr double kFullScaleSinePower = 32767.0 * 32767.0 / 2.0;
// Floor for levels of silence.
inline constexpr double kSilenceDbfs = -150.0;

inline double powerToDbfs(double power) {
  return power <= 0.0 ? kSilenceDbfs : std::max(kSilenceDbfs, 10.0 * std::log10(power / kFullScaleSinePower));
}

// Mean power of the samples (the square of the RMS).
inline double meanPower(std::span<const int16_t> samples) {
  if (samples.empty()) return 0.0;
  double sum = 0.0;
  for (int16_t s : samples) sum += static_cast<double>(s) * s;
  return sum / static_cast<double>(samples.size());
}

// Level of all the samples in dBFS.
inline double levelDbfs(std::span<const int16_t> samples) { return powerToDbfs(meanPower(samples)); }

// |X|^2 of the Hann-windowed samples at hz (Goertzel).
inline double hannGoertzel(std::span<const int16_t> samples, int sampleRate, double hz) {
  const size_t n = samples.size();
  const double w = 2.0 * std::numbers::pi * hz / sampleRate;
  const double coeff = 2.0 * std::cos(w);
  double s1 = 0.0;
  double s2 = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double window = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
    const double s0 = samples[i] * window + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return std::max(0.0, s1 * s1 + s2 * s2 - coeff * s1 * s2);
}

// Mean power of the component at hz: the Hann-windowed spectrum summed over
// the bins within 3 bins of hz, so a tone's leakage is counted with it and a
// sine of amplitude A gives A*A/2 wherever it falls between bins.
inline double tonePower(std::span<const int16_t> samples, int sampleRate, double hz) {
  const size_t n = samples.size();
  if (n < 16) return 0.0;
  const double bin = static_cast<double>(sampleRate) / static_cast<double>(n);
  double sum = 0.0;
  for (int k = -3; k <= 3; ++k) sum += hannGoertzel(samples, sampleRate, hz + k * bin);
  // Parseval with the Hann window's mean square of 3/8, one-sided spectrum.
  return 16.0 * sum / (3.0 * static_cast<double>(n) * static_cast<double>(n));
}

// Mean power of everything but the component at hz: the samples through a
// narrow notch (about 25 Hz wide at 8 kHz), after the notch has settled.
inline double powerWithout(std::span<const int16_t> samples, int sampleRate, double hz) {
  constexpr double r = 0.99;
  const double c = 2.0 * std::cos(2.0 * std::numbers::pi * hz / sampleRate);
  const size_t settle = std::min(samples.size() / 4, static_cast<size_t>(4.0 / (1.0 - r)));
  double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0, sum = 0.0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const double x = samples[i];
    const double y = x - c * x1 + x2 + r * c * y1 - r * r * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    if (i >= settle) sum += y * y;
  }
  const size_t counted = samples.size() - settle;
  return counted == 0 ? 0.0 : sum / static_cast<double>(counted);
}

struct ToneReading {
  double toneDbfs = kSilenceDbfs;     // the component at the frequency
  double restDbfs = kSilenceDbfs;     // everything else
  double totalDbfs = kSilenceDbfs;
  double toneToRestDb() const { return toneDbfs - restDbfs; }
};

inline ToneReading measureTone(std::span<const int16_t> samples, int sampleRate, double hz) {
  ToneReading r;
  r.toneDbfs = powerToDbfs(tonePower(samples, sampleRate, hz));
  r.restDbfs = powerToDbfs(powerWithout(samples, sampleRate, hz));
  r.totalDbfs = powerToDbfs(meanPower(samples));
  return r;
}

// The median, over consecutive windows of windowMs, of the tone-to-rest
// ratio at hz: the steady part of a sound, which a few disturbed windows (a
// jitter buffer settling, a peer's late burst) do not move.
inline double medianToneToRestDb(std::span<const int16_t> samples, int sampleRate, double hz, int windowMs = 100) {
  const size_t window = static_cast<size_t>(sampleRate) * static_cast<size_t>(windowMs) / 1000;
  std::vector<double> ratios;
  for (size_t at = 0; window > 0 && at + window <= samples.size(); at += window)
    ratios.push_back(measureTone(samples.subspan(at, window), sampleRate, hz).toneToRestDb());
  if (ratios.empty()) return 0.0;
  std::nth_element(ratios.begin(), ratios.begin() + static_cast<std::ptrdiff_t>(ratios.size() / 2), ratios.end());
  return ratios[ratios.size() / 2];
}

// A sine at hz of ms milliseconds at a level in dBFS, starting at phase 0.
inline std::vector<int16_t> makeTone(int sampleRate, double hz, int ms, double dbfs) {
  const double amplitude = 32767.0 * std::pow(10.0, dbfs / 20.0);
  std::vector<int16_t> out(static_cast<size_t>(sampleRate) * static_cast<size_t>(ms) / 1000);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / sampleRate)));
  }
  return out;
}

}  // namespace voxtest
