// The width and height a picture's own header claims, read from its bytes
// before any decoder sees them, so that a picture whose size would cost too
// much memory is refused without allocating anything for it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace ui::detail {

struct PictureDimensions {
  int width = 0;
  int height = 0;
  int64_t pixels() const { return int64_t{width} * int64_t{height}; }
};

// For the loader types "png" (IHDR), "gif" (the logical screen, grown to cover the first frame), "jpeg" (the
// first frame header), "bmp" (the info header, whose own size field must be
// one the format defines, and whose pixel offset must lie within the bytes)
// and "tiff" (the first directory). Nothing when the header is cut short,
// malformed, or claims a side of 0.
std::optional<PictureDimensions> readPictureDimensions(std::span<const uint8_t> bytes, std::string_view type);

// The unsigned number of `bytes` bytes (at most 4) at `at`, which the
// caller has checked lie within `b`.
inline uint32_t bigEndianAt(std::span<const uint8_t> b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | b[at + i];
  return v;
}

inline uint32_t littleEndianAt(std::span<const uint8_t> b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}


// The end of a GIF's data sub-blocks starting at `at` (after their zero
// terminator), or the end of the bytes when they are cut short.
inline size_t gifSubBlocksEnd(std::span<const uint8_t> b, size_t at) {
  while (at < b.size()) {
    const size_t length = b[at];
    at += 1 + length;
    if (length == 0) return at < b.size() ? at : b.size();
  }
  return b.size();
}

// Where a GIF's first frame (its image descriptor) starts: after the
// screen, its colour table and the extensions before the frame, stray bytes
// between blocks passed over as the loader passes over them. None when the
// trailer or the end of the bytes comes first.
inline std::optional<size_t> gifFirstFrameAt(std::span<const uint8_t> b) {
  if (b.size() < 13) return std::nullopt;
  size_t at = 13;
  if (b[10] & 0x80) at += 3u << ((b[10] & 7) + 1);  // the global colour table
  while (at < b.size() && b[at] != 0x2C) {
    if (b[at] == 0x3B) return std::nullopt;  // the trailer
    at = b[at] == 0x21 ? gifSubBlocksEnd(b, at + 2) : at + 1;  // an extension: its label, then sub-blocks
  }
  if (at >= b.size()) return std::nullopt;
  return at;
}

// Whether the GIF frame whose descriptor is at `at` carries no more data
// than its pixels can need: a code of at most 12 bits for each pixel, a
// clear code now and then and the sub-blocks' length bytes come to less
// than two bytes a pixel. Codes past that draw nothing (a stream of clear
// codes under a 1 x 1 frame) and cost their decode time all the same.
inline bool gifFrameDataFitsItsPixels(std::span<const uint8_t> b, size_t at) {
  if (at + 10 > b.size()) return false;
  const uint64_t pixels = uint64_t{littleEndianAt(b, at + 5, 2)} * littleEndianAt(b, at + 7, 2);
  size_t data = at + 10;
  if (b[at + 9] & 0x80) data += 3u << ((b[at + 9] & 7) + 1);  // its own colour table
  if (data >= b.size()) return true;  // cut short: told apart elsewhere
  const size_t end = gifSubBlocksEnd(b, data + 1);
  return end - data <= 2 * pixels + 4096;
}

}  // namespace ui::detail
