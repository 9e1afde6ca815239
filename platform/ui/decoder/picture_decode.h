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
#include <vector>

namespace ui::decoder {

struct Pixels {
  int width = 0, height = 0;
  std::vector<uint32_t> argb;  // premultiplied, row after row, native byte order
};

// cairo's image surfaces end at this side length.
inline constexpr int kMaxSide = 32767;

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
// arrive. Only what is shown is decoded: a GIF's first frame alone, a
// JPEG's scans once (never the whole picture redrawn after each), which
// `drawing`, when given, counts for a JPEG. None on any failure.
std::optional<Pixels> decodePicture(std::span<const uint8_t> bytes, std::string_view type, int fitWidth,
                                    int fitHeight, int64_t maxPixels, JpegDrawing* drawing = nullptr);

// A GIF of the screen, its colour table and the blocks up to and including
// the first frame, then the trailer; none when no frame starts within the
// bytes.
std::optional<std::vector<uint8_t>> gifFirstFrame(std::span<const uint8_t> bytes);

}  // namespace ui::decoder
