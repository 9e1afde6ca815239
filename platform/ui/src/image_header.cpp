#include "image_header.h"

#include <algorithm>
#include <cstring>

namespace ui::detail {

namespace {

std::optional<PictureDimensions> dimensionsOf(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX) return std::nullopt;
  return PictureDimensions{static_cast<int>(width), static_cast<int>(height)};
}

std::optional<PictureDimensions> pngDimensions(std::span<const uint8_t> b) {
  // Signature, then the IHDR chunk: length, type, width, height.
  if (b.size() < 24 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) return std::nullopt;
  return dimensionsOf(bigEndianAt(b, 16, 4), bigEndianAt(b, 20, 4));
}

// The logical screen, grown to cover the first frame (the only one
// decoded): a frame may claim to be larger than the screen (or lie beyond
// it), and the loader allocates what the frame claims. The blocks before
// it are passed over by their lengths.
std::optional<PictureDimensions> gifDimensions(std::span<const uint8_t> b) {
  if (b.size() < 13) return std::nullopt;
  uint64_t width = littleEndianAt(b, 6, 2), height = littleEndianAt(b, 8, 2);
  if (const auto at = gifFirstFrameAt(b); at && *at + 10 <= b.size()) {
    const uint64_t left = littleEndianAt(b, *at + 1, 2), top = littleEndianAt(b, *at + 3, 2);
    width = std::max(width, left + littleEndianAt(b, *at + 5, 2));
    height = std::max(height, top + littleEndianAt(b, *at + 7, 2));
  }
  return dimensionsOf(width, height);
}

std::optional<PictureDimensions> jpegDimensions(std::span<const uint8_t> b) {
  size_t at = 2;  // after SOI
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF) return std::nullopt;
    const uint8_t marker = b[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // no length
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // image data before any frame
    const size_t length = bigEndianAt(b, at + 2, 2);
    if (length < 2) return std::nullopt;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (length < 7 || at + 9 > b.size()) return std::nullopt;
      return dimensionsOf(bigEndianAt(b, at + 7, 2), bigEndianAt(b, at + 5, 2));
    }
    at += 2 + length;
  }
  return std::nullopt;
}

std::optional<PictureDimensions> bmpDimensions(std::span<const uint8_t> b) {
  // File header (14 bytes), then the info header starting with its own size.
  if (b.size() < 18) return std::nullopt;
  // Where the pixels start: the loader reserves a buffer reaching that far
  // before it reads them, so the offset must lie within the bytes given.
  if (littleEndianAt(b, 10, 4) > b.size()) return std::nullopt;
  const uint32_t headerSize = littleEndianAt(b, 14, 4);
  switch (headerSize) {
    case 12:  // OS/2 1.x: 16-bit sides
      if (b.size() < 22) return std::nullopt;
      return dimensionsOf(littleEndianAt(b, 18, 2), littleEndianAt(b, 20, 2));
    case 16: case 40: case 52: case 56: case 64: case 108: case 124: {
      if (b.size() < 26) return std::nullopt;
      const int32_t width = static_cast<int32_t>(littleEndianAt(b, 18, 4));
      const int32_t height = static_cast<int32_t>(littleEndianAt(b, 22, 4));  // negative: top-down
      if (width <= 0 || height == INT32_MIN) return std::nullopt;
      return dimensionsOf(static_cast<uint64_t>(width), static_cast<uint64_t>(height < 0 ? -height : height));
    }
    default:
      return std::nullopt;
  }
}

std::optional<PictureDimensions> tiffDimensions(std::span<const uint8_t> b) {
  if (b.size() < 8) return std::nullopt;
  const bool little = b[0] == 'I';
  auto read = [&](size_t at, int bytes) { return little ? littleEndianAt(b, at, bytes) : bigEndianAt(b, at, bytes); };
  const size_t directory = read(4, 4);
  if (directory > b.size() || b.size() - directory < 2) return std::nullopt;
  const size_t entries = read(directory, 2);
  uint64_t width = 0, height = 0;
  for (size_t i = 0; i < entries; ++i) {
    const size_t entry = directory + 2 + i * 12;
    if (entry + 12 > b.size()) return std::nullopt;
    const uint32_t tag = read(entry, 2), kind = read(entry + 2, 2);
    // SHORT (3) sits in the first two bytes of the value field, LONG (4) fills it.
    const uint32_t value = kind == 3 ? read(entry + 8, 2) : kind == 4 ? read(entry + 8, 4) : 0;
    if (tag == 256) width = value;
    if (tag == 257) height = value;
  }
  return dimensionsOf(width, height);
}

}  // namespace

std::optional<PictureDimensions> readPictureDimensions(std::span<const uint8_t> bytes, std::string_view type) {
  if (type == "png") return pngDimensions(bytes);
  if (type == "gif") return gifDimensions(bytes);
  if (type == "jpeg") return jpegDimensions(bytes);
  if (type == "bmp") return bmpDimensions(bytes);
  if (type == "tiff") return tiffDimensions(bytes);
  return std::nullopt;
}

}  // namespace ui::detail
