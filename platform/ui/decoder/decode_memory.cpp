// What a decode needs in memory, from the picture's header alone: the
// decoder program's memory limit, and the refusal of a picture whose
// decode would pass kMaxDecodeBytes before anything is allocated for it.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "image_header.h"
#include "picture_decode.h"

namespace ui::decoder {

namespace {

// Byte counts are worked out in floating point, so that no header's
// fields, however large, overflow them; a count past 2^62 stays there.
using Bytes = double;

uint64_t wholeBytes(Bytes b) { return b >= 0x1p62 ? uint64_t{1} << 62 : static_cast<uint64_t>(std::ceil(b)); }

// The loaders' fixed state and the libraries' working rows.
constexpr Bytes kFixed = 8 << 20;

// The bytes as the decoder program reads them in: a buffer grown by
// doubling, which may reach the next power of two.
Bytes readIn(size_t fileBytes) { return static_cast<Bytes>(std::bit_ceil(std::max<size_t>(fileBytes, 1))); }

struct Sides {
  Bytes width = 0, height = 0;
  Bytes pixels() const { return width * height; }
};

// The pixels shown, from the picture's size and the fit.
Bytes shownPixels(Sides s, int fitWidth, int fitHeight) {
  if (s.width <= 0 || s.height <= 0 || s.width > kMaxSide || s.height > kMaxSide) return s.pixels();
  const auto [w, h] = fittedSize(static_cast<int>(s.width), static_cast<int>(s.height), fitWidth, fitHeight);
  return Bytes(w) * Bytes(h);
}

// Through a gdk-pixbuf loader: its picture (at most four bytes a pixel), a
// copy scaled to the size shown when that differs, and the pixels handed
// back; `perPixel` bytes a pixel of the loader's own besides.
Bytes loaderStages(Sides s, Bytes shown, Bytes perPixel) {
  const Bytes own = s.pixels();
  return (4 + perPixel) * own + (shown != own ? 4 * shown : 0) + 4 * shown + 64 * s.width;
}

// ---- JPEG: libjpeg holds every coefficient (two bytes each, every
// component counted at the full size) while it gathers the scans, and
// draws the picture at its scale; then the picture is scaled to the size
// shown and handed back.
Bytes jpegNeeds(std::span<const uint8_t> b, int fitWidth, int fitHeight, int64_t maxPixels) {
  Sides s{std::sqrt(Bytes(maxPixels)), std::sqrt(Bytes(maxPixels))};
  Bytes components = 4;
  size_t at = 2;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF) break;
    const uint8_t marker = b[at + 1];
    if (marker == 0xFF || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
      at += marker == 0xFF ? 1 : 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) break;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame && at + 10 <= b.size()) {
      s = {Bytes(ui::detail::bigEndianAt(b, at + 7, 2)), Bytes(ui::detail::bigEndianAt(b, at + 5, 2))};
      components = b[at + 9];
      break;
    }
    at += 2 + ui::detail::bigEndianAt(b, at + 2, 2);
  }
  const Bytes shown = shownPixels(s, fitWidth, fitHeight);
  const Bytes coefficients = 2 * components * (std::ceil(s.width / 16) * 16) * (std::ceil(s.height / 16) * 16);
  Bytes drawn = s.pixels();
  if (s.width > 0 && s.width <= kMaxSide && s.height > 0 && s.height <= kMaxSide) {
    const Bytes scale = jpegScaleDenominator(unsigned(s.width), unsigned(s.height), fitWidth, fitHeight);
    drawn = std::ceil(s.width / scale) * std::ceil(s.height / scale);
  }
  const Bytes decoding = coefficients + 3 * drawn;
  const Bytes scaling = drawn != shown ? 3 * drawn + 3 * shown : 0;
  const Bytes handing = (drawn != shown ? 3 * shown : 3 * drawn) + 4 * shown;
  return std::max({decoding, scaling, handing});
}

// ---- TIFF: the loader keeps a copy of the bytes; libtiff decodes a strip
// (or tile) at a time into a buffer of its samples as they stand (up to
// four planes of them at once when the samples lie in planes), then
// converts it into the loader's picture; an uncompressed single strip is
// read a row at a time. A JPEG-coded strip also holds libjpeg's
// coefficients.
Bytes tiffNeeds(std::span<const uint8_t> b, int fitWidth, int fitHeight, int64_t maxPixels) {
  const Sides cap{std::sqrt(Bytes(maxPixels)), std::sqrt(Bytes(maxPixels))};
  if (b.size() < 8) return loaderStages(cap, shownPixels(cap, fitWidth, fitHeight), 0);
  const bool little = b[0] == 'I';
  auto read = [&](size_t at, int n) {
    return little ? ui::detail::littleEndianAt(b, at, n) : ui::detail::bigEndianAt(b, at, n);
  };
  const size_t directory = read(4, 4);
  if (directory > b.size() || b.size() - directory < 2) return loaderStages(cap, shownPixels(cap, fitWidth, fitHeight), 0);
  Bytes width = 0, height = 0, samples = 1, bits = 1, compression = 1, planar = 1, rowsPerStrip = 0, strips = 1;
  Bytes tileWidth = 0, tileLength = 0;
  const size_t entries = read(directory, 2);
  for (size_t i = 0; i < entries && directory + 2 + i * 12 + 12 <= b.size(); ++i) {
    const size_t entry = directory + 2 + i * 12;
    const uint32_t tag = read(entry, 2), kind = read(entry + 2, 2), count = read(entry + 4, 4);
    const Bytes value = kind == 3 ? read(entry + 8, 2) : kind == 4 ? read(entry + 8, 4) : 0;
    switch (tag) {
      case 256: width = value; break;
      case 257: height = value; break;
      case 258: {  // one size for each sample: the largest counts
        const size_t at = count <= 2 ? entry + 8 : read(entry + 8, 4);
        bits = 0;
        for (uint32_t k = 0; k < count && at + 2 * k + 2 <= b.size(); ++k) bits = std::max(bits, Bytes(read(at + 2 * k, 2)));
        break;
      }
      case 259: compression = value; break;
      case 273: strips = std::max<Bytes>(count, 1); break;
      case 277: samples = std::max<Bytes>(value, 1); break;
      case 278: rowsPerStrip = value; break;
      case 284: planar = value; break;
      case 322: tileWidth = value; break;
      case 323: tileLength = value; break;
      default: break;
    }
  }
  const Sides s = width > 0 && height > 0 ? Sides{width, height} : cap;
  const bool tiled = tileWidth > 0 && tileLength > 0;
  const bool separate = planar == 2;
  const Bytes planeSamples = separate ? 1 : samples;
  const Bytes rows = rowsPerStrip > 0 ? std::min(rowsPerStrip, s.height) : s.height;
  const Bytes rowBytes = std::ceil(s.width * planeSamples * bits / 8);
  Bytes chunkPixels = tiled ? tileWidth * tileLength : s.width * rows;
  Bytes chunk = tiled ? std::ceil(chunkPixels * planeSamples * bits / 8) : rowBytes * rows;
  if (!tiled && !separate && compression == 1 && strips == 1) {
    chunk = rowBytes;  // read a row at a time
    chunkPixels = s.width;
  }
  if (separate) chunk *= std::min<Bytes>(samples, 4);
  const bool jpeg = compression == 6 || compression == 7;
  const Bytes coefficients = jpeg ? 2 * samples * chunkPixels : 0;
  return loaderStages(s, shownPixels(s, fitWidth, fitHeight), 0) + chunk + coefficients + readIn(b.size());
}

// The screen, grown to cover the first frame, as the loader sizes its
// picture.
Sides gifSides(std::span<const uint8_t> b) {
  if (b.size() < 13) return {};
  Bytes width = ui::detail::littleEndianAt(b, 6, 2), height = ui::detail::littleEndianAt(b, 8, 2);
  if (const auto at = ui::detail::gifFirstFrameAt(b); at && *at + 10 <= b.size()) {
    width = std::max(width, Bytes(ui::detail::littleEndianAt(b, *at + 1, 2) + ui::detail::littleEndianAt(b, *at + 5, 2)));
    height = std::max(height, Bytes(ui::detail::littleEndianAt(b, *at + 3, 2) + ui::detail::littleEndianAt(b, *at + 7, 2)));
  }
  return {width, height};
}

}  // namespace

uint64_t decodeMemory(std::span<const uint8_t> bytes, std::string_view type, int fitWidth, int fitHeight,
                      int64_t maxPixels) {
  const Sides cap{std::sqrt(Bytes(std::max<int64_t>(maxPixels, 1))), std::sqrt(Bytes(std::max<int64_t>(maxPixels, 1)))};
  auto claimedOr = [&](Sides s) { return s.width > 0 && s.height > 0 ? s : cap; };
  Bytes needs = 0;
  if (type == "jpeg") {
    needs = jpegNeeds(bytes, fitWidth, fitHeight, maxPixels);
  } else if (type == "tiff") {
    needs = tiffNeeds(bytes, fitWidth, fitHeight, maxPixels);
  } else if (type == "gif") {
    // The loader keeps the frame's data, and its picture twice: as
    // composed and as handed out.
    const Sides s = claimedOr(gifSides(bytes));
    needs = loaderStages(s, shownPixels(s, fitWidth, fitHeight), 4) + readIn(bytes.size());
  } else {
    // PNG (IHDR), BMP (its info header); an icon file's entry at the cap.
    Sides s;
    if (type == "png" && bytes.size() >= 24) {
      s = {Bytes(ui::detail::bigEndianAt(bytes, 16, 4)), Bytes(ui::detail::bigEndianAt(bytes, 20, 4))};
    } else if (type == "bmp" && bytes.size() >= 26) {
      const bool os2 = ui::detail::littleEndianAt(bytes, 14, 4) == 12;
      s = {Bytes(ui::detail::littleEndianAt(bytes, 18, os2 ? 2 : 4)),
           std::abs(Bytes(static_cast<int32_t>(ui::detail::littleEndianAt(bytes, os2 ? 20 : 22, os2 ? 2 : 4))))};
    }
    s = claimedOr(s);
    needs = loaderStages(s, shownPixels(s, fitWidth, fitHeight), 0);
  }
  return wholeBytes(kFixed + readIn(bytes.size()) + needs);
}

}  // namespace ui::decoder
