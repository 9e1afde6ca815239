#include "image_icon.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "image_whole.h"

namespace ui::detail {

namespace {

constexpr size_t kIconDirectoryHeader = 6, kIconEntrySize = 16;
constexpr int kMaxIconSide = 256;

uint32_t iconFieldAt(std::span<const uint8_t> b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + i];
  return v;
}

// A bitmap entry's info header: at least the 40-byte one, its width the
// directory's, its height twice the directory's (colour rows, then mask
// rows), its rows uncompressed (as the format has them; compressed rows
// would be walked code by code for each entry that points at them); its
// colour table, colour rows and transparency mask (one bit a pixel, rows
// padded to four bytes) whole (see bitmapIsWhole), which for uncompressed
// rows is read from the header in constant time.
bool iconBitmapAgrees(std::span<const uint8_t> data, int width, int height) {
  if (data.size() < 40) return false;
  const uint32_t headerSize = iconFieldAt(data, 0, 4);
  const auto biWidth = static_cast<int32_t>(iconFieldAt(data, 4, 4));
  const auto biHeight = static_cast<int32_t>(iconFieldAt(data, 8, 4));
  const uint32_t bits = iconFieldAt(data, 14, 2);
  const uint32_t compression = iconFieldAt(data, 16, 4);
  const bool knownBits = bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32;
  const uint64_t maskBytes = (uint64_t(width) + 31) / 32 * 4 * uint64_t(height);
  return headerSize >= 40 && headerSize <= data.size() && biWidth == width && biHeight == 2 * height && knownBits &&
         compression == 0 && bitmapIsWhole(data, 0, 0, height, maskBytes);
}

}  // namespace

bool isIconFile(std::span<const uint8_t> b) {
  return b.size() >= kIconDirectoryHeader && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0 && (b[4] | b[5]) != 0;
}

std::optional<IconEntry> chooseIconEntry(std::span<const uint8_t> b, int wantWidth, int wantHeight) {
  if (!isIconFile(b)) return std::nullopt;
  const size_t count = iconFieldAt(b, 4, 2);
  if (b.size() < kIconDirectoryHeader + count * kIconEntrySize) return std::nullopt;
  std::optional<IconEntry> best;
  int bestBits = 0;
  // Ranks an entry: covering the wanted size beats not covering it; among
  // those that cover, smaller is nearer; among those that do not, larger.
  auto rank = [&](int w, int h, int bits) {
    const bool covers = wantWidth <= 0 || (w >= wantWidth && h >= wantHeight);
    const int area = w * h;
    return std::make_tuple(covers, wantWidth <= 0 ? area : (covers ? -area : area), bits);
  };
  for (size_t i = 0; i < count; ++i) {
    const size_t at = kIconDirectoryHeader + i * kIconEntrySize;
    const int w = b[at] == 0 ? kMaxIconSide : b[at];
    const int h = b[at + 1] == 0 ? kMaxIconSide : b[at + 1];
    const int bits = static_cast<int>(iconFieldAt(b, at + 6, 2));
    const uint64_t size = iconFieldAt(b, at + 8, 4), offset = iconFieldAt(b, at + 12, 4);
    if (size == 0 || offset > b.size() || size > b.size() - offset) return std::nullopt;
    IconEntry entry{w, h, b.subspan(offset, size), false};
    entry.png = size >= 8 && std::memcmp(entry.data.data(), "\x89PNG\r\n\x1a\n", 8) == 0;
    if (!entry.png && !iconBitmapAgrees(entry.data, w, h)) continue;
    if (!best || rank(w, h, bits) > rank(best->width, best->height, bestBits)) {
      best = entry;
      bestBits = bits;
    }
  }
  return best;
}

std::vector<uint8_t> singleEntryIconFile(const IconEntry& entry) {
  std::vector<uint8_t> out(kIconDirectoryHeader + kIconEntrySize, 0);
  out[2] = 1;  // type: icon
  out[4] = 1;  // one entry
  uint8_t* e = out.data() + kIconDirectoryHeader;
  e[0] = static_cast<uint8_t>(entry.width == kMaxIconSide ? 0 : entry.width);
  e[1] = static_cast<uint8_t>(entry.height == kMaxIconSide ? 0 : entry.height);
  // Planes and bits as the bitmap's own header gives them.
  e[4] = 1;
  e[6] = entry.data[14];
  e[7] = entry.data[15];
  const auto put32 = [](uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put32(e + 8, static_cast<uint32_t>(entry.data.size()));
  put32(e + 12, static_cast<uint32_t>(kIconDirectoryHeader + kIconEntrySize));
  // Grown then filled: GCC 12 at -O3 misreads an insert at the end of this
  // 22-byte vector as writing past it.
  const size_t head = out.size();
  out.resize(head + entry.data.size());
  std::copy(entry.data.begin(), entry.data.end(), out.begin() + static_cast<std::ptrdiff_t>(head));
  return out;
}

}  // namespace ui::detail
