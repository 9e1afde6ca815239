// Pictures from outside are decoded by the decoder program (platform/ui/
// decoder), one process per picture, under limits that hold whatever the
// picture's shape: its address space, its processor time, and a wall-clock
// deadline past which it is killed. The process is always reaped.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "picture_decode.h"

namespace ui::detail {

// What one decode may take: the decoder's address space beyond what it
// holds once started, its processor time, and the wall-clock time until it
// is killed.
struct DecodeLimits {
  uint64_t memoryBytes = 0;
  int cpuSeconds = 0;
  double wallSeconds = 0;
};

// The limits of a decode of a picture of `pixels` pixels (what its header
// claims, within the path's cap) whose decode needs `memoryBytes`
// (decoder::decodeMemory).
DecodeLimits decodeLimits(int64_t pixels, uint64_t memoryBytes);

// What a decoder process was given and took: its largest resident memory
// as it told it with its answer (0 when it gave none), its processor time
// (user and system) as the system counted it, and the signal that ended it
// (0 when it exited).
struct DecoderUse {
  bool started = false;
  DecodeLimits limits;
  uint64_t peakBytes = 0;
  double cpuSeconds = 0;
  int signal = 0;
};

// The decoder program: next to the running program, else in the build
// folder this library was built in; empty when neither has it.
const std::string& pictureDecoderPath();

// Decodes `bytes` as decoder::decodePicture does, in the decoder program
// under decodeLimits of what the header claims (the path's cap when it
// claims nothing readable); a picture whose decode would need more than
// decoder::kMaxDecodeBytes is refused without one. None on any failure, a
// decode past its limits included. `use`, when given, tells what the
// decoder took.
std::optional<decoder::Pixels> decodeInOwnProcess(std::span<const uint8_t> bytes, std::string_view type,
                                                  int fitWidth, int fitHeight, int64_t maxPixels,
                                                  DecoderUse* use = nullptr);

// The same under the limits given.
std::optional<decoder::Pixels> decodeUnderLimits(std::span<const uint8_t> bytes, std::string_view type,
                                                 int fitWidth, int fitHeight, int64_t maxPixels,
                                                 const DecodeLimits& limits, DecoderUse* use = nullptr);

// How many pictures this process has handed to decodeInOwnProcess so far,
// whether or not a decoder program started for them.
uint64_t picturesHandedToDecoder();

}  // namespace ui::detail
