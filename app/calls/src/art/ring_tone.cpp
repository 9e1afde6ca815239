// The incoming-call notification's ring, made as samples.
#include <algorithm>
#include <cmath>

#include "calls/drawn_resources.h"
#include "vox/wav_bytes.h"

namespace calls {

std::vector<uint8_t> localNotificationRingWav() {
  constexpr int kRate = 8000;
  // On 0.4 s, off 0.2 s, on 0.4 s, then 1.0 s of silence.
  constexpr int kOn = kRate * 4 / 10, kGap = kRate * 2 / 10, kTail = kRate;
  constexpr int kFrames = kOn + kGap + kOn + kTail;
  std::vector<int16_t> samples(kFrames, 0);
  for (int ring = 0; ring < 2; ++ring) {
    const int start = ring * (kOn + kGap);
    for (int i = 0; i < kOn; ++i) {
      const double t = static_cast<double>(i) / kRate;
      // A short fade at both ends keeps the edges from clicking.
      const double edge = std::min({1.0, i / 80.0, (kOn - 1 - i) / 80.0});
      const double v = 0.35 * edge * (std::sin(2 * M_PI * 440 * t) + std::sin(2 * M_PI * 480 * t));
      samples[static_cast<size_t>(start + i)] = static_cast<int16_t>(std::lround(v * 32767 / 2));
    }
  }
  return vox::pcm16WavBytes(kRate, 1, samples);
}

}  // namespace calls
