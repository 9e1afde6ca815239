// Decoding a picture's bytes into premultiplied ARGB32 pixels, through the
// gdk-pixbuf loader of its format (libjpeg for JPEG). The decoder program
// runs this on pictures from outside, under its memory and processor-time
// limits; the library runs it itself only on the program's own resource
// pictures.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace ui::decoder {

struct Pixels {
  int width = 0, height = 0;
  std::vector<uint32_t> argb;  // premultiplied, row after row, native byte order
};

// cairo's image surfaces end at this side length.
inline constexpr int kMaxSide = 32767;

// The most memory one decode may take beyond what the decoder program holds
// once started (about 14 MB): every path's pictures, whatever their sample
// format, are decoded within 300 MB, and a picture whose header says its
// decode needs more is refused before it is decoded.
inline constexpr uint64_t kMaxDecodeBytes = uint64_t{280} << 20;

// The memory decoding `bytes` of loader type `type` at the size that fits
// fitWidth x fitHeight takes at most, from what its header says: the bytes
// as read in (and the loader's own copy, for the loaders that keep one),
// the picture at each stage of its decode (the loader's, a scaled copy, the
// pixels handed back), a JPEG's coefficients, a TIFF's strip or tile as its
// samples stand, and the loaders' fixed state. A picture whose header
// cannot be read counts as one of maxPixels.
uint64_t decodeMemory(std::span<const uint8_t> bytes, std::string_view type, int fitWidth, int fitHeight,
                      int64_t maxPixels);

// The size a width x height picture is shown at within fitWidth x
// fitHeight: scaled down, aspect kept, never up; its own with no fit.
std::pair<int, int> fittedSize(int width, int height, int fitWidth, int fitHeight);

// libjpeg's scale (1, 2, 4 or 8: the picture drawn at 1/n) for a JPEG of
// width x height shown at the size that fits fitWidth x fitHeight: the
// smallest that still covers it.
unsigned jpegScaleDenominator(unsigned width, unsigned height, int fitWidth, int fitHeight);

// What a JPEG's decode drew: how many times its picture was drawn from its
// coefficients, and how many rows were drawn in all. A progressive JPEG's
// scans are gathered first, so the picture is drawn once, each row once.
struct JpegDrawing {
  int outputPasses = 0;
  int64_t rowsDrawn = 0;
};

// Decodes `bytes` of loader type `type` ("png", "jpeg", "gif", "bmp",
// "tiff", "ico") straight at the size that fits fitWidth x fitHeight
// (aspect kept, never up; 0: its own size), refusing a picture of more than
// maxPixels before its pixels are allocated, and one whose rows did not all
// arrive, or whose decode needs more than kMaxDecodeBytes (decodeMemory).
// Only what is shown is decoded: a GIF's first frame alone, a
// JPEG's scans once (never the whole picture redrawn after each), which
// `drawing`, when given, counts for a JPEG. A JPEG is handed back upright
// as its EXIF orientation says (jpegOrientation), sides traded for one
// turned a quarter, which is then what fits the box. None on any failure.
std::optional<Pixels> decodePicture(std::span<const uint8_t> bytes, std::string_view type, int fitWidth,
                                    int fitHeight, int64_t maxPixels, JpegDrawing* drawing = nullptr);

// A GIF of what draws its first frame: the header, the screen and its
// colour table, the frame's control block (the last before it) and the
// frame, then the trailer; no other extension nor stray byte. None when no
// frame starts within the bytes.
std::optional<std::vector<uint8_t>> gifFirstFrame(std::span<const uint8_t> bytes);

}  // namespace ui::decoder
