// One sine as a table of whole periods, the DTMF pairs, and the mixing of a pair
// into 16-bit stereo frames.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "calls/keypad_tones.h"

namespace calls {

std::shared_ptr<VLTone> VLTone::toneWithFrequency(float frequency) { return std::make_shared<VLTone>(frequency); }

VLTone::VLTone(float frequency) { setFrequency(frequency); }

void VLTone::setFrequency(float frequency) {
  frequency_ = frequency;
  generateToneSamples();
}

void VLTone::generateToneSamples() {
  const double period = frequency_ == 0 ? 0.0 : kKeypadToneSampleRate / static_cast<double>(frequency_);
  samples_.clear();
  currentSample_ = 0;
  // A period shorter than a sample, negative or not a number has no table;
  // neither has one longer than a second (below 1 Hz), which bounds the table.
  if (!(period >= 1.0 && period <= kKeypadToneSampleRate)) return;
  // The table holds whole periods and repeats seamlessly, so the tone sounds
  // at 1/table-length times the periods it holds. One period cut to whole
  // samples would be up to 3 % sharp (1477 Hz in 29 samples sounds at
  // 1521 Hz), beyond what a touch-tone receiver accepts; a few periods bring
  // the sounding frequency within 0.1 % of the asked one.
  int periods = 1;
  double best = std::abs(std::round(period) - period) / period;
  for (int k = 2; k <= kMaxTonePeriods && best > kToneFrequencyTolerance; ++k) {
    if (std::round(k * period) > kKeypadToneSampleRate) break;
    const double error = std::abs(std::round(k * period) - k * period) / (k * period);
    if (error < best) {
      best = error;
      periods = k;
    }
  }
  const int count = std::max(1, static_cast<int>(std::round(periods * period)));
  samples_.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    samples_[static_cast<size_t>(i)] =
        static_cast<float>(std::sin(2.0 * std::numbers::pi * periods * i / static_cast<double>(count)));
  }
}

float VLTone::nextSample() {
  if (samples_.empty()) return 0;
  // The position moves first: the tone repeats every numberOfSamples samples.
  if (++currentSample_ >= numberOfSamples()) currentSample_ = 0;
  return samples_[static_cast<size_t>(currentSample_)];
}

std::vector<float> keypadToneFrequencies(int key) {
  static constexpr float kRows[] = {697, 770, 852, 941};
  static constexpr float kColumns[] = {1209, 1336, 1477};
  if (key < 1 || key > 12) return {};
  return {kRows[(key - 1) / 3], kColumns[(key - 1) % 3]};
}

void fillKeypadToneFrames(const VLToneArray* tones, float volume, int16_t* stereo, size_t frames) {
  size_t sounding = 0;
  if (tones) {
    for (const auto& t : *tones) sounding += (t && t->frequency() > 0) ? 1 : 0;
  }
  // Without a sounding tone the weight would divide by zero: silence.
  if (sounding == 0) {
    std::fill(stereo, stereo + 2 * frames, int16_t{0});
    return;
  }
  const float weight = 1.0f / static_cast<float>(sounding);
  const float amplitude = volume * 32767.0f;
  for (size_t f = 0; f < frames; ++f) {
    float s = 0;
    for (const auto& t : *tones) {
      if (t) s += t->nextSample() * weight;
    }
    const auto value = static_cast<int32_t>(std::clamp(s * amplitude, -32768.0f, 32767.0f));
    stereo[2 * f] = static_cast<int16_t>(value);
    stereo[2 * f + 1] = static_cast<int16_t>(value);
  }
}

}  // namespace calls
