// What the two messengers' speakers played: tone files made with sox, and the
// tail of a WAV file still being written (its header's sizes are not final,
// so the data runs to the end of the file), measured with the voice-engine
// tests' tone meter.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tone_meter.h"

namespace twosound {

inline bool haveSox() { return std::system("sox --version > /dev/null 2>&1") == 0; }

// Four minutes of a sine at `hz`, 16 kHz mono, half of full scale.
inline bool makeTone(const std::filesystem::path& file, int hz) {
  const std::string command = "sox -n -r 16000 -c 1 -b 16 '" + file.string() + "' synth 240 sine " +
                              std::to_string(hz) + " vol 0.5 2> /dev/null";
  return std::system(command.c_str()) == 0 && std::filesystem::exists(file);
}

struct Sound {
  std::vector<int16_t> samples;  // the first channel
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
    out.samples.push_back(static_cast<int16_t>(u16(data + i * frame)));
  }
  return out;
}

// How much sound the file holds so far, in seconds (0 without a header).
inline double lengthSeconds(const std::filesystem::path& file) {
  const Sound all = lastSeconds(file, 1e9);
  return all.rate > 0 ? static_cast<double>(all.samples.size()) / all.rate : 0;
}

// How far the tone at `hz` stands over everything else, in dB.
inline double toneOverRestDb(const Sound& s, double hz) {
  return voxtest::measureTone(s.samples, s.rate, hz).toneToRestDb();
}

// The tone's figure over the steady part of the last `seconds`: the median
// (or the `share` quantile) of its quarter-second windows, so that a late
// packet's gap in one window does not stand for the whole.
inline double steadyToneOverRestDb(const std::filesystem::path& file, double seconds, double hz,
                                   double share = 0.5) {
  const Sound all = lastSeconds(file, seconds);
  const size_t window = static_cast<size_t>(all.rate / 4);
  std::vector<double> figures;
  for (size_t at = 0; window > 0 && at + window <= all.samples.size(); at += window) {
    Sound part;
    part.rate = all.rate;
    part.samples.assign(all.samples.begin() + static_cast<std::ptrdiff_t>(at),
                        all.samples.begin() + static_cast<std::ptrdiff_t>(at + window));
    figures.push_back(toneOverRestDb(part, hz));
  }
  if (figures.empty()) return -150.0;
  std::sort(figures.begin(), figures.end());
  return figures[std::min(figures.size() - 1, static_cast<size_t>(share * static_cast<double>(figures.size())))];
}

// The share of the sound's power at `hz` (a keypad key's frequency), in dB
// under the whole: -3 dB for each tone of an even pair, far below for a
// frequency that is not there.
inline double toneShareDb(const Sound& s, double hz) {
  const double all = voxtest::meanPower(s.samples);
  const double tone = voxtest::tonePower(s.samples, s.rate, hz);
  return all <= 0 || tone <= 0 ? -150.0 : 10.0 * std::log10(tone / all);
}

// The sound's level in dBFS.
inline double levelDb(const Sound& s) { return voxtest::levelDbfs(s.samples); }

}  // namespace twosound
