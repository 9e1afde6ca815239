// Raw PCM sound data: PCM16 little-endian mono at 16 kHz with no header
// (file format 8). The reader joins samples split across pulls.
#pragma once

#include <cstdint>
#include <span>

#include "file/sound_file.h"

namespace vox {

inline constexpr int kRawPcmSampleRate = 16000;

class RawPcmReader {
 public:
  explicit RawPcmReader(ReadFn read);
  // Reads up to out.size() samples. Returns samples, 0 at the end (a final
  // odd byte is dropped), or -1 when the pull failed.
  int read(std::span<int16_t> out);

 private:
  ReadFn read_;
  bool ended_ = false;
};

// PCM16 little-endian bytes <-> samples (the host may be of either order).
void pcm16FromBytes(std::span<const uint8_t> bytes, std::span<int16_t> out);
void pcm16ToBytes(std::span<const int16_t> samples, std::span<uint8_t> out);

}  // namespace vox
