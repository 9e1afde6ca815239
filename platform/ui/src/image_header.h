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

// For the loader types "png" (IHDR), "gif" (the logical screen, grown to cover every frame), "jpeg" (the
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

}  // namespace ui::detail
