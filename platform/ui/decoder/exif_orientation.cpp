#include "exif_orientation.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace ui::decoder {

namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kShortType = 3;
constexpr size_t kEntryBytes = 12;

// A TIFF block's numbers, in the byte order its header names.
struct TiffReader {
  std::span<const uint8_t> block;
  bool bigEndian = false;

  uint16_t u16(size_t at) const {
    return bigEndian ? static_cast<uint16_t>(block[at] << 8 | block[at + 1])
                     : static_cast<uint16_t>(block[at + 1] << 8 | block[at]);
  }
  uint32_t u32(size_t at) const {
    return bigEndian ? uint32_t{u16(at)} << 16 | u16(at + 2) : uint32_t{u16(at + 2)} << 16 | u16(at);
  }
};

// The Orientation of IFD0 of a TIFF block, or kUpright.
int tiffOrientation(std::span<const uint8_t> block) {
  if (block.size() < 8) return kUpright;
  TiffReader tiff{block};
  if (block[0] == 'M' && block[1] == 'M') tiff.bigEndian = true;
  else if (block[0] != 'I' || block[1] != 'I') return kUpright;
  if (tiff.u16(2) != 42) return kUpright;
  const uint32_t ifd = tiff.u32(4);
  if (ifd > block.size() - 2) return kUpright;
  // Only the entries the block holds, whatever count it claims.
  const size_t held = (block.size() - ifd - 2) / kEntryBytes;
  const size_t entries = std::min<size_t>(tiff.u16(ifd), held);
  for (size_t i = 0; i < entries; ++i) {
    const size_t at = ifd + 2 + i * kEntryBytes;
    if (tiff.u16(at) != kOrientationTag) continue;
    // One SHORT, held in the entry itself.
    if (tiff.u16(at + 2) != kShortType || tiff.u32(at + 4) < 1) return kUpright;
    const uint16_t value = tiff.u16(at + 8);
    return value >= 1 && value <= 8 ? value : kUpright;
  }
  return kUpright;
}

}  // namespace

int jpegOrientation(std::span<const uint8_t> b) {
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return kUpright;
  size_t at = 2;
  while (b.size() - at >= 4) {
    if (b[at] != 0xFF) return kUpright;
    const uint8_t marker = b[at + 1];
    if (marker == 0xFF) {  // a fill byte before the marker
      ++at;
      continue;
    }
    // The first scan, or the end: no EXIF block comes after.
    if (marker == 0xDA || marker == 0xD9) return kUpright;
    // Markers that stand alone, without a length.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    const size_t length = size_t{b[at + 2]} << 8 | b[at + 3];
    if (length < 2) return kUpright;
    const size_t end = std::min(b.size(), at + 2 + length);
    const std::span<const uint8_t> segment = b.subspan(at + 4, end - (at + 4));
    if (marker == 0xE1 && segment.size() >= 6 && std::memcmp(segment.data(), "Exif\0\0", 6) == 0) {
      return tiffOrientation(segment.subspan(6));
    }
    at += 2 + length;
    if (at > b.size()) return kUpright;
  }
  return kUpright;
}

Placement placementOf(int orientation, int width, int height) {
  const bool turned = orientation >= 5 && orientation <= 8;
  Placement p;
  p.width = turned ? height : width;
  p.height = turned ? width : height;
  // Where the stored (x, y) is shown.
  auto shownAt = [&](int64_t x, int64_t y) -> std::pair<int64_t, int64_t> {
    switch (orientation) {
      case 2: return {width - 1 - x, y};
      case 3: return {width - 1 - x, height - 1 - y};
      case 4: return {x, height - 1 - y};
      case 5: return {y, x};
      case 6: return {height - 1 - y, x};
      case 7: return {height - 1 - y, width - 1 - x};
      case 8: return {y, width - 1 - x};
      default: return {x, y};
    }
  };
  auto index = [&](int64_t x, int64_t y) {
    const auto [shownX, shownY] = shownAt(x, y);
    return shownY * p.width + shownX;
  };
  p.origin = index(0, 0);
  p.perColumn = index(1, 0) - p.origin;
  p.perRow = index(0, 1) - p.origin;
  return p;
}

}  // namespace ui::decoder
