// A picture's bytes judged before any loader sees them: whole (every row
// the header claims is there), and costing no more to decode than the size
// it claims justifies. The loaders accept pictures that end early (filling
// the rest grey or black) and spend memory and time on parts of a file that
// add no pixels (a PNG's text chunks inflated in full, a progressive JPEG's
// picture redrawn after every scan, a BMP's colour table reserved from its
// count alone); what reaches them here has neither.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace ui::detail {

// The most scans a JPEG may have. Encoders write up to about 20 for a
// progressive picture (ten for a colour one by default) and one per
// component for a sequential one; the decoder passes over every block of
// the picture for each scan.
inline constexpr int kMaxJpegScans = 32;

// The bytes to hand the loader of `type` ("png", "jpeg", "bmp", "gif",
// "tiff"): for a PNG a copy in `trimmed` of its chunks that make pixels
// (IHDR, PLTE, tRNS, IDAT, IEND and any other critical one; no text,
// profile or other ancillary chunk), whose image data inflates to every
// row IHDR needs, and whose ancillary chunks, compressed ones inflated,
// hold no more than a megabyte and as much again as its rows; a JPEG of one to four components whose scans, at most
// kMaxJpegScans, are followed by its end-of-image marker; a BMP whose
// colour table its bits can index and its bytes hold, and whose pixel data
// covers every row (compressed rows: reaching the end-of-bitmap code or the
// last row); a GIF whose first frame's codes make every pixel it claims.
// TIFF as given: its loader refuses a cut picture itself. None when
// refused.
std::optional<std::span<const uint8_t>> pictureForLoader(std::span<const uint8_t> bytes, std::string_view type,
                                                         std::vector<uint8_t>& trimmed);

// A device-independent bitmap (info header, colour table, pixel rows) as a
// BMP file holds it after its 14-byte file header, or an icon file's bitmap
// entry: `infoAt` is where the info header starts, `pixelsAt` where the
// pixel rows start (0: right after the colour table), `rows` how many rows
// of colour pixels it must hold, `maskBytes` how many bytes must follow
// uncompressed rows (an icon's transparency mask). True when the colour
// table fits what its bits can index and lies within the bytes, and the
// pixel rows are all there, as the BMP rules above say.
bool bitmapIsWhole(std::span<const uint8_t> bytes, size_t infoAt, uint64_t pixelsAt, int64_t rows,
                   uint64_t maskBytes = 0);

}  // namespace ui::detail
