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
// claims, within the path's cap) from `fileBytes` bytes.
DecodeLimits decodeLimits(int64_t pixels, size_t fileBytes);

// The decoder program: next to the running program, else in the build
// folder this library was built in; empty when neither has it.
const std::string& pictureDecoderPath();

// Decodes `bytes` as decoder::decodePicture does, in the decoder program
// under decodeLimits of what the header claims (the path's cap when it
// claims nothing readable). None on any failure, a decode past its limits
// included.
std::optional<decoder::Pixels> decodeInOwnProcess(std::span<const uint8_t> bytes, std::string_view type,
                                                  int fitWidth, int fitHeight, int64_t maxPixels);

// How many pictures this process has handed to decodeInOwnProcess so far,
// whether or not a decoder program started for them.
uint64_t picturesHandedToDecoder();

}  // namespace ui::detail
