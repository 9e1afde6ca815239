// A WAV file of a sine tone (mono PCM16, 16 kHz unless told) for the ringing
// tests and the tone a standard agent plays.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>

namespace kmsdktest {

inline void write_wav_tone(const std::filesystem::path& path, double hz, int ms, int rate = 16000,
                           double amplitude = 8000) {
  const uint32_t samples = static_cast<uint32_t>(static_cast<int64_t>(ms) * rate / 1000);
  std::ofstream out(path, std::ios::binary);
  auto put = [&out](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  out.write("RIFF", 4);
  put(36 + samples * 2, 4);
  out.write("WAVEfmt ", 8);
  put(16, 4);
  put(1, 2);
  put(1, 2);
  put(static_cast<uint32_t>(rate), 4);
  put(static_cast<uint32_t>(rate) * 2, 4);
  put(2, 2);
  put(16, 2);
  out.write("data", 4);
  put(samples * 2, 4);
  for (uint32_t i = 0; i < samples; ++i) {
    put(static_cast<uint16_t>(static_cast<int16_t>(amplitude * std::sin(2 * std::numbers::pi * hz * i / rate))), 2);
  }
}

}  // namespace kmsdktest
