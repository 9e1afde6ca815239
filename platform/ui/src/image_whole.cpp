#include "image_whole.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "image_header.h"

namespace ui::detail {

namespace {

// ---- PNG

// The bytes of filtered rows IHDR's fields need: each row one filter byte
// and its samples, packed; an interlaced picture in its seven passes. 0 for
// a combination of depth and colour type the format does not define.
uint64_t pngRowBytes(uint64_t width, uint64_t height, int depth, int colourType, int interlace) {
  int channels = 0;
  switch (colourType) {
    case 0: channels = (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16) ? 1 : 0; break;
    case 2: channels = (depth == 8 || depth == 16) ? 3 : 0; break;
    case 3: channels = (depth == 1 || depth == 2 || depth == 4 || depth == 8) ? 1 : 0; break;
    case 4: channels = (depth == 8 || depth == 16) ? 2 : 0; break;
    case 6: channels = (depth == 8 || depth == 16) ? 4 : 0; break;
    default: break;
  }
  if (channels == 0 || interlace > 1) return 0;
  const uint64_t bitsPerPixel = uint64_t(channels) * uint64_t(depth);
  auto rows = [&](uint64_t w, uint64_t h) { return w == 0 || h == 0 ? 0 : h * (1 + (w * bitsPerPixel + 7) / 8); };
  if (interlace == 0) return rows(width, height);
  // Adam7: each pass's first column and row, and its steps.
  static constexpr int kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                        {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  uint64_t total = 0;
  for (const auto& p : kPasses) {
    const uint64_t w = width > uint64_t(p[0]) ? (width - p[0] + p[2] - 1) / p[2] : 0;
    const uint64_t h = height > uint64_t(p[1]) ? (height - p[1] + p[3] - 1) / p[3] : 0;
    total += rows(w, h);
  }
  return total;
}

// What a zlib stream given in `parts` inflates to, counted and dropped; the
// count stops at `limit` or a little past it, so this costs no more than
// the loader's own pass over what the limit allows.
uint64_t pngInflatedUpTo(const std::vector<std::span<const uint8_t>>& parts, uint64_t limit) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return 0;
  std::array<uint8_t, 16384> sink;
  uint64_t produced = 0;
  int rc = Z_OK;
  for (const auto part : parts) {
    z.next_in = const_cast<Bytef*>(part.data());
    z.avail_in = static_cast<uInt>(part.size());  // a chunk holds less than 2^31 bytes
    while (z.avail_in > 0 && produced < limit && rc == Z_OK) {
      z.next_out = sink.data();
      z.avail_out = static_cast<uInt>(sink.size());
      rc = inflate(&z, Z_NO_FLUSH);
      produced += sink.size() - z.avail_out;
    }
    if (produced >= limit || rc != Z_OK) break;
  }
  inflateEnd(&z);
  return produced;
}

// The bytes an ancillary chunk holds as its reader sees them: a compressed
// text or colour profile inflated (counted up to `limit`), any other as
// stored.
uint64_t pngAncillaryBytes(const uint8_t* type, std::span<const uint8_t> data, uint64_t limit) {
  // Where the compressed part starts: after a keyword (or profile name) and
  // its zero, the method byte; for iTXt also the flag, language and
  // translated keyword, and only when the flag says compressed.
  auto after = [&](size_t from) {
    const auto* zero = static_cast<const uint8_t*>(std::memchr(data.data() + from, 0, data.size() - from));
    return zero ? size_t(zero - data.data()) + 1 : data.size();
  };
  size_t compressedAt = data.size() + 1;
  if (std::memcmp(type, "zTXt", 4) == 0 || std::memcmp(type, "iCCP", 4) == 0) {
    compressedAt = after(0) + 1;
  } else if (std::memcmp(type, "iTXt", 4) == 0) {
    const size_t flag = after(0);
    if (flag + 2 <= data.size() && data[flag] == 1) compressedAt = after(after(flag + 2));
  }
  if (compressedAt > data.size()) return data.size();
  return pngInflatedUpTo({data.subspan(compressedAt)}, limit);
}

bool pngKeepsChunk(const uint8_t* type) {
  // Critical chunks have an upper-case first letter; of the ancillary ones
  // only the transparency changes the pixels the loader makes.
  return (type[0] >= 'A' && type[0] <= 'Z') || std::memcmp(type, "tRNS", 4) == 0;
}

std::optional<std::span<const uint8_t>> pngForLoader(std::span<const uint8_t> b, std::vector<uint8_t>& out) {
  // The signature and IHDR were read with the picture's size.
  if (b.size() < 33) return std::nullopt;
  const uint64_t needed = pngRowBytes(bigEndianAt(b, 16, 4), bigEndianAt(b, 20, 4), b[24], b[25], b[28]);
  if (needed == 0) return std::nullopt;
  // Text, profiles and the like together, as their readers would see them:
  // a megabyte, and as much again as the rows take.
  const uint64_t metadataAllowance = (uint64_t{1} << 20) + needed;
  uint64_t metadata = 0;
  out.assign(b.begin(), b.begin() + 8);
  std::vector<std::span<const uint8_t>> data;
  size_t at = 8;
  bool ended = false;
  while (!ended && b.size() - at >= 12) {
    const uint32_t length = bigEndianAt(b, at, 4);
    if (length > b.size() - at - 12) return std::nullopt;  // cut inside a chunk
    const uint8_t* type = b.data() + at + 4;
    const auto chunk = b.subspan(at + 8, length);
    if (std::memcmp(type, "IDAT", 4) == 0) data.push_back(chunk);
    if (pngKeepsChunk(type)) {
      out.insert(out.end(), b.begin() + at, b.begin() + at + 12 + length);
    } else {
      metadata += pngAncillaryBytes(type, chunk, metadataAllowance - metadata + 1);
      if (metadata > metadataAllowance) return std::nullopt;
    }
    ended = std::memcmp(type, "IEND", 4) == 0;
    at += 12 + size_t{length};
  }
  if (!ended || pngInflatedUpTo(data, needed) < needed) return std::nullopt;
  return std::span<const uint8_t>(out);
}

// ---- JPEG

// Walks the markers as the decoder reads them: segments by their lengths,
// a scan's entropy-coded data up to the next marker (0xFF followed by
// anything but a stuffed zero or a restart), bytes between segments passed
// over. True when a frame of one to four components comes first, then at
// least one and at most kMaxJpegScans scans, then the end-of-image marker.
bool jpegIsWhole(std::span<const uint8_t> b) {
  int components = 0, scans = 0;
  size_t at = 2;  // after SOI
  while (at + 1 < b.size()) {
    if (b[at] != 0xFF || b[at + 1] == 0xFF) {  // a stray byte, or a fill byte before a marker
      ++at;
      continue;
    }
    const uint8_t marker = b[at + 1];
    at += 2;
    if (marker == 0xD9) return components > 0 && scans > 0;  // EOI
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
    if (b.size() - at < 2) return false;
    const size_t length = bigEndianAt(b, at, 2);
    if (length < 2 || length > b.size() - at) return false;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (components > 0 || length < 8) return false;  // one frame
      components = b[at + 7];
      if (components < 1 || components > 4) return false;
    }
    at += length;
    if (marker != 0xDA) continue;
    if (components == 0 || ++scans > kMaxJpegScans) return false;
    while (at + 1 < b.size() && !(b[at] == 0xFF && b[at + 1] != 0x00 && (b[at + 1] < 0xD0 || b[at + 1] > 0xD7))) ++at;
  }
  return false;  // no end-of-image marker: the picture was cut short
}

// ---- BMP

// Compressed rows (RLE8, or RLE4 when `four`): true when the codes reach
// the end-of-bitmap code or the end of the last row within the bytes.
bool bitmapRunsReachEnd(std::span<const uint8_t> d, int64_t rows, bool four) {
  int64_t row = 0;
  size_t at = 0;
  while (d.size() - at >= 2) {
    const uint8_t count = d[at], value = d[at + 1];
    at += 2;
    if (count != 0) continue;  // a run of one value
    if (value == 0) {          // end of a row
      if (++row >= rows) return true;
    } else if (value == 1) {  // end of the bitmap
      return true;
    } else if (value == 2) {  // a move right and down
      if (d.size() - at < 2) return false;
      row += d[at + 1];
      at += 2;
      if (row >= rows) return true;
    } else {  // `value` pixels given one by one, padded to two bytes
      const size_t bytes = four ? (value + 1u) / 2 : value;
      if (d.size() - at < bytes) return false;
      at += (bytes + 1) & ~size_t{1};
      at = std::min(at, d.size());
    }
  }
  return false;
}

// ---- GIF

// The first frame (the only one decoded) makes every pixel its descriptor
// claims: its LZW codes, read from its data sub-blocks, are followed
// through the string table's lengths alone (no pixel is made) until they
// make that many, before the end code, the blocks' terminator or the end
// of the bytes. The loader shows a frame whose codes stop early with the
// rest left clear. A frame that carries more data than its pixels can need
// is no picture either.
bool gifIsWhole(std::span<const uint8_t> b) {
  const auto first = gifFirstFrameAt(b);
  if (!first || *first + 10 > b.size() || !gifFrameDataFitsItsPixels(b, *first)) return false;
  size_t at = *first;
  const uint64_t needed = uint64_t{littleEndianAt(b, at + 5, 2)} * littleEndianAt(b, at + 7, 2);
  const uint8_t packed = b[at + 9];
  at += 10;
  if (packed & 0x80) at += 3u << ((packed & 7) + 1);  // its own colour table
  if (at >= b.size()) return false;
  const int minimum = b[at++];
  if (minimum < 1 || minimum > 11) return false;
  size_t blockLeft = 0;
  bool blocksEnded = false;
  auto nextByte = [&]() -> int {
    while (!blocksEnded && blockLeft == 0 && at < b.size()) {
      blockLeft = b[at++];
      blocksEnded = blockLeft == 0;
    }
    if (blocksEnded || blockLeft == 0 || at >= b.size()) return -1;
    --blockLeft;
    return b[at++];
  };
  constexpr uint32_t kCodes = 4096;
  const uint32_t clear = 1u << minimum, end = clear + 1;
  std::array<uint32_t, kCodes> length{};  // the pixels each code makes
  std::fill(length.begin(), length.begin() + clear, 1u);
  int size = minimum + 1;
  uint32_t next = end + 1, bits = 0;
  int bitCount = 0;
  int64_t previous = -1;
  uint64_t made = 0;
  while (made < needed) {
    while (bitCount < size) {
      const int byte = nextByte();
      if (byte < 0) return false;
      bits |= uint32_t(byte) << bitCount;
      bitCount += 8;
    }
    const uint32_t code = bits & ((1u << size) - 1);
    bits >>= size;
    bitCount -= size;
    if (code == clear) {
      size = minimum + 1;
      next = end + 1;
      previous = -1;
      continue;
    }
    if (code == end || (previous < 0 && code > clear) || code > next) return false;
    if (previous >= 0) {
      const uint32_t grown = length[static_cast<size_t>(previous)] + 1;
      const uint32_t produced = code == next ? grown : length[code];
      if (next < kCodes) {
        length[next++] = grown;
        if (next == (1u << size) && size < 12) ++size;
      }
      made += produced;
    } else {
      made += 1;
    }
    previous = code;
  }
  return true;
}

}  // namespace

bool bitmapIsWhole(std::span<const uint8_t> b, size_t infoAt, uint64_t pixelsAt, int64_t rows, uint64_t maskBytes) {
  if (b.size() < infoAt + 16 || rows <= 0) return false;
  const uint32_t headerSize = littleEndianAt(b, infoAt, 4);
  if (headerSize < 12 || headerSize > b.size() - infoAt) return false;
  int64_t width = 0;
  uint32_t bits = 0, compression = 0, colours = 0;
  if (headerSize == 12) {  // OS/2 1.x: 16-bit sides, three-byte colours
    width = littleEndianAt(b, infoAt + 4, 2);
    bits = littleEndianAt(b, infoAt + 10, 2);
  } else {
    width = static_cast<int32_t>(littleEndianAt(b, infoAt + 4, 4));
    bits = littleEndianAt(b, infoAt + 14, 2);
    if (headerSize >= 20) compression = littleEndianAt(b, infoAt + 16, 4);
    if (headerSize >= 36) colours = littleEndianAt(b, infoAt + 32, 4);
  }
  if (width <= 0 || !(bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32)) return false;
  // The loader reserves the colour table from its count before it reads a
  // colour: no more colours than the bits can index (and none past 256 for
  // the true-colour kinds), and all of them within the bytes.
  if (colours > (bits <= 8 ? (1u << bits) : 256u)) return false;
  const uint64_t entries = colours != 0 ? colours : (bits <= 8 ? (1u << bits) : 0);
  uint64_t tableAt = infoAt + headerSize;
  if (headerSize == 40 && compression == 3) tableAt += 12;  // the three colour masks follow a short header
  const uint64_t tableEnd = tableAt + entries * (headerSize == 12 ? 3 : 4);
  if (tableEnd > b.size()) return false;
  const uint64_t pixels = std::max(pixelsAt, tableEnd);
  if (pixels > b.size()) return false;
  switch (compression) {
    case 0:  // rows of pixels, each padded to four bytes
    case 3: {
      if (compression == 3 && bits != 16 && bits != 32) return false;
      const uint64_t stride = (uint64_t(width) * bits + 31) / 32 * 4;
      return stride * uint64_t(rows) + maskBytes <= b.size() - pixels;
    }
    case 1:
    case 2:
      if (bits != (compression == 1 ? 8u : 4u)) return false;
      return bitmapRunsReachEnd(b.subspan(pixels), rows, compression == 2);
    default:
      return false;  // kinds the loader does not read
  }
}

std::optional<std::span<const uint8_t>> pictureForLoader(std::span<const uint8_t> bytes, std::string_view type,
                                                         std::vector<uint8_t>& trimmed) {
  if (type == "png") return pngForLoader(bytes, trimmed);
  if (type == "jpeg") return jpegIsWhole(bytes) ? std::optional(bytes) : std::nullopt;
  if (type == "bmp") {
    if (bytes.size() < 26) return std::nullopt;
    const auto height = static_cast<int32_t>(littleEndianAt(bytes, 14, 4) == 12 ? littleEndianAt(bytes, 20, 2)
                                                                                    : littleEndianAt(bytes, 22, 4));
    const int64_t rows = height < 0 ? -int64_t{height} : height;
    return bitmapIsWhole(bytes, 14, littleEndianAt(bytes, 10, 4), rows) ? std::optional(bytes) : std::nullopt;
  }
  if (type == "gif") return gifIsWhole(bytes) ? std::optional(bytes) : std::nullopt;
  return bytes;
}

}  // namespace ui::detail
