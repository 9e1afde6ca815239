// What the two messengers' speakers played: tone files made with sox, the
// tail of a WAV file still being written (its header's sizes are not final,
// so the data runs to the end of the file), and a Goertzel filter that
// weighs one frequency against the rest of the sound.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace twosound {

inline bool haveSox() { return std::system("sox --version > /dev/null 2>&1") == 0; }

// Four minutes of a sine at `hz`, 16 kHz mono, half of full scale.
inline bool makeTone(const std::filesystem::path& file, int hz) {
  const std::string command = "sox -n -r 16000 -c 1 -b 16 '" + file.string() + "' synth 240 sine " +
                              std::to_string(hz) + " vol 0.5 2> /dev/null";
  return std::system(command.c_str()) == 0 && std::filesystem::exists(file);
}

struct Sound {
  std::vector<double> samples;  // the first channel, -1..1
  int rate = 16000;
};

// The last `seconds` of the file's first channel (16-bit PCM).
inline Sound lastSeconds(const std::filesystem::path& file, double seconds) {
  Sound out;
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0) return out;
  auto u16 = [&bytes](size_t at) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  int channels = 1;
  size_t at = 12;
  size_t data = 0;
  while (at + 8 <= bytes.size()) {
    const std::string id = bytes.substr(at, 4);
    const uint32_t size = u32(at + 4);
    if (id == "fmt " && at + 16 <= bytes.size()) {
      channels = static_cast<int>(u16(at + 10));
      out.rate = static_cast<int>(u32(at + 12));
    }
    if (id == "data") {
      data = at + 8;
      break;
    }
    at += 8 + size + (size & 1);
  }
  if (data == 0 || channels < 1) return out;
  const size_t frame = 2 * static_cast<size_t>(channels);
  const size_t frames = (bytes.size() - data) / frame;
  const size_t wanted = std::min(frames, static_cast<size_t>(seconds * out.rate));
  for (size_t i = frames - wanted; i < frames; ++i) {
    const auto v = static_cast<int16_t>(u16(data + i * frame));
    out.samples.push_back(v / 32768.0);
  }
  return out;
}

// Mean square of the sound.
inline double power(const Sound& s) {
  double sum = 0;
  for (double v : s.samples) sum += v * v;
  return s.samples.empty() ? 0 : sum / static_cast<double>(s.samples.size());
}

// Mean square of the part of the sound at `hz` (Goertzel over a whole
// number of the tone's periods, so that nothing leaks out of its bin).
inline double tonePower(const Sound& s, double hz) {
  const double period = s.rate / hz;
  const size_t n = static_cast<size_t>(std::floor(static_cast<double>(s.samples.size()) / period) * period);
  if (n == 0) return 0;
  const double w = 2 * M_PI * hz / s.rate;
  const double coefficient = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (size_t i = s.samples.size() - n; i < s.samples.size(); ++i) {
    const double s0 = s.samples[i] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  const double magnitude2 = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  return 2 * magnitude2 / (static_cast<double>(n) * static_cast<double>(n));
}

// How far the tone at `hz` stands over everything else, in dB.
inline double toneOverRestDb(const Sound& s, double hz) {
  const double tone = tonePower(s, hz);
  const double rest = std::max(power(s) - tone, 1e-12);
  return 10 * std::log10(std::max(tone, 1e-12) / rest);
}

// The sound's level in dB of full scale (-120 for silence).
inline double levelDb(const Sound& s) { return 10 * std::log10(std::max(power(s), 1e-12)); }

}  // namespace twosound
