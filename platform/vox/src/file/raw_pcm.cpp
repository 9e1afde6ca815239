// Raw PCM16 little-endian reading and the byte conversions.
#include "file/raw_pcm.h"

#include <algorithm>
#include <array>

namespace vox {

RawPcmReader::RawPcmReader(ReadFn read) : read_(std::move(read)) {}

int RawPcmReader::read(std::span<int16_t> out) {
  if (ended_ || out.empty()) return 0;
  std::array<uint8_t, 2048> bytes{};
  size_t written = 0;
  while (written < out.size()) {
    const size_t want = std::min(bytes.size(), 2 * (out.size() - written));
    // Whole pulls keep sample pairs together; only the end can split one.
    const int got = readFully(read_, std::span(bytes).first(want));
    if (got < 0) return -1;
    const size_t samples = static_cast<size_t>(got) / 2;
    pcm16FromBytes(std::span(bytes).first(samples * 2), out.subspan(written, samples));
    written += samples;
    if (static_cast<size_t>(got) < want) {
      ended_ = true;
      break;
    }
  }
  return static_cast<int>(written);
}

void pcm16FromBytes(std::span<const uint8_t> bytes, std::span<int16_t> out) {
  const size_t n = std::min(bytes.size() / 2, out.size());
  for (size_t i = 0; i < n; ++i) {
    out[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8));
  }
}

void pcm16ToBytes(std::span<const int16_t> samples, std::span<uint8_t> out) {
  const size_t n = std::min(samples.size(), out.size() / 2);
  for (size_t i = 0; i < n; ++i) {
    const auto v = static_cast<uint16_t>(samples[i]);
    out[2 * i] = static_cast<uint8_t>(v);
    out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
  }
}

}  // namespace vox
