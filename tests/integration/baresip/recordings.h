// What a side of a call recorded: a PCM16 WAV file read as it stands (a
// file still being written included), and how far a tone stands over the
// rest of it, judged by half seconds.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "tone_meter.h"

namespace bstest {

// A PCM16 WAV file as it stands: its rate, its first channel's samples, and
// whether its header gives the sizes the file has (a finished file).
struct Wav {
  int rate = 0;
  std::vector<int16_t> samples;
  bool finished = false;
};

inline uint32_t le32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) | static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// Where a PCM16 WAV file's samples start in its first `b` bytes: its rate
// and channels, and the data chunk's start and the size its header gives
// (start 0: no data chunk there).
struct WavLayout {
  int rate = 0;
  int channels = 1;
  size_t start = 0;
  uint32_t size = 0;
};

inline WavLayout wav_layout(const std::string& b) {
  WavLayout l;
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return l;
  size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::string id = b.substr(at, 4);
    const uint32_t size = le32(b, at + 4);
    if (id == "fmt " && at + 24 <= b.size()) {
      l.channels = std::max(1, static_cast<int>(static_cast<uint8_t>(b[at + 10])));
      l.rate = static_cast<int>(le32(b, at + 12));
    }
    if (id == "data") {
      l.start = at + 8;
      l.size = size;
      return l;
    }
    at += 8 + size + (size & 1);
  }
  return l;
}

inline Wav read_wav(const std::filesystem::path& path) {
  Wav w;
  std::ifstream in(path, std::ios::binary);
  const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const WavLayout l = wav_layout(b);
  if (l.start == 0) return w;
  w.rate = l.rate;
  const size_t present = b.size() - l.start;
  w.finished = l.size == present && le32(b, 4) == b.size() - 8;
  const size_t step = 2 * static_cast<size_t>(l.channels);
  for (size_t i = l.start; i + 1 < b.size(); i += step)
    w.samples.push_back(static_cast<int16_t>(static_cast<uint8_t>(b[i]) | static_cast<uint8_t>(b[i + 1]) << 8));
  return w;
}

// The tone-over-rest ratio in dB of each half second of the samples from
// `from_s` to `to_s` seconds, in order.
inline std::vector<double> tone_db_blocks(const Wav& w, double hz, double from_s, double to_s) {
  std::vector<double> out;
  if (w.rate <= 0) return out;
  const size_t block = static_cast<size_t>(w.rate / 2);
  const size_t last = std::min(w.samples.size(), static_cast<size_t>(to_s * w.rate));
  for (size_t at = static_cast<size_t>(from_s * w.rate); at + block <= last; at += block) {
    const std::span<const int16_t> s(w.samples.data() + at, block);
    const double tone = voxtest::tonePower(s, w.rate, hz);
    const double rest = std::max(voxtest::powerWithout(s, w.rate, hz), 1e-3);
    out.push_back(10 * std::log10(std::max(tone, 1e-9) / rest));
  }
  return out;
}

// What one side heard: the median and the lowest of its half seconds.
struct Heard {
  double median = -1000;
  double lowest = -1000;
  size_t blocks = 0;
};

inline Heard heard_of(const Wav& w, double hz, double from_s, double to_s) {
  std::vector<double> blocks = tone_db_blocks(w, hz, from_s, to_s);
  Heard h;
  h.blocks = blocks.size();
  if (blocks.empty()) return h;
  std::sort(blocks.begin(), blocks.end());
  h.median = blocks[blocks.size() / 2];
  h.lowest = blocks.front();
  return h;
}

// The mean power of each 20 ms stretch from `from_s` to `to_s` seconds.
inline std::vector<double> stretch_powers(const Wav& w, double from_s, double to_s) {
  std::vector<double> power;
  if (w.rate <= 0) return power;
  const size_t window = static_cast<size_t>(w.rate / 50);
  const size_t last = std::min(w.samples.size(), static_cast<size_t>(to_s * w.rate));
  for (size_t at = static_cast<size_t>(std::max(from_s, 0.0) * w.rate); at + window <= last; at += window) {
    double sum = 0;
    for (size_t i = at; i < at + window; ++i) sum += static_cast<double>(w.samples[i]) * w.samples[i];
    power.push_back(sum / static_cast<double>(window));
  }
  return power;
}

// The 20 ms stretches from `from_s` to `to_s` seconds that hold no sound:
// their level 30 dB or more under the median stretch's. Their start times.
inline std::vector<double> silent_stretches(const Wav& w, double from_s, double to_s) {
  std::vector<double> out;
  const std::vector<double> power = stretch_powers(w, from_s, to_s);
  if (power.empty()) return out;
  std::vector<double> sorted = power;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
  const double floor = sorted[sorted.size() / 2] / 1000;
  for (size_t i = 0; i < power.size(); ++i)
    if (power[i] <= floor) out.push_back(std::max(from_s, 0.0) + 0.02 * static_cast<double>(i));
  return out;
}

// The first 20 ms of `w` with sound, in seconds (-1: none).
inline double first_sound(const bstest::Wav& w) {
  const size_t window = static_cast<size_t>(w.rate / 50);
  for (size_t at = 0; window > 0 && at + window <= w.samples.size(); at += window) {
    double sum = 0;
    for (size_t i = at; i < at + window; ++i) sum += static_cast<double>(w.samples[i]) * w.samples[i];
    if (sum / static_cast<double>(window) > 1e5) return static_cast<double>(at) / w.rate;
  }
  return -1;
}

// The longest run of 20 ms stretches without sound in a row around a
// change the SDK made at about `at_s` (when the test saw the agent's note
// of it): from a second before to half a second after. A stream started
// anew is 90 ms or more of silence at once; a loaded machine's scheduling
// costs a stretch here and there.
inline size_t silent_around(const Wav& w, double at_s) {
  size_t longest = 0, run = 0;
  double last = -1;
  for (double at : silent_stretches(w, at_s - 1.0, at_s + 0.5)) {
    run = last >= 0 && at - last < 0.03 ? run + 1 : 1;
    longest = std::max(longest, run);
    last = at;
  }
  return longest;
}

// The longest run of samples without sound from `from_s` to `to_s`
// seconds, in seconds, wherever it starts: samples 30 dB or more under the
// root mean square of the median 20 ms stretch (a tone's crossings of zero
// are a fraction of a millisecond).
inline double longest_silence(const Wav& w, double from_s, double to_s) {
  std::vector<double> power = stretch_powers(w, from_s, to_s);
  if (power.empty()) return 0;
  const size_t first = static_cast<size_t>(std::max(from_s, 0.0) * w.rate);
  const size_t last = std::min(w.samples.size(), static_cast<size_t>(to_s * w.rate));
  std::nth_element(power.begin(), power.begin() + static_cast<std::ptrdiff_t>(power.size() / 2), power.end());
  const double floor = std::sqrt(power[power.size() / 2] / 1000);
  size_t longest = 0, run = 0;
  for (size_t i = first; i < last; ++i) {
    run = std::abs(static_cast<double>(w.samples[i])) <= floor ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return static_cast<double>(longest) / w.rate;
}

// The seconds a WAV file holds, from its header and its size: a file of
// a minute's sound read whole to be counted takes seconds under
// ThreadSanitizer, and a wait that counts it again and again falls behind.
inline double seconds_in(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string head(4096, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  const WavLayout l = wav_layout(head);
  std::error_code ec;
  const uintmax_t bytes = std::filesystem::file_size(path, ec);
  if (l.start == 0 || l.rate <= 0 || ec || bytes < l.start + 2) return 0;
  // As read_wav counts them: a last sample of the first channel counts.
  const size_t step = 2 * static_cast<size_t>(l.channels);
  return static_cast<double>((bytes - l.start - 2) / step + 1) / l.rate;
}

}  // namespace bstest
