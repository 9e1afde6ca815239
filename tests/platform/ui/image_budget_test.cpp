// Pictures from outside through each path that decodes them: hostile ones
// (small files that cost the loader far more than their size, or that never
// arrived whole) are refused, and those that are whole pictures costly only
// in their shape decoded, within the path's budget, measured, with and
// without the checks of their bytes in front of the decoder program;
// ordinary ones of the formats each path accepts still decode, and those
// of other formats are refused before the decoder program sees them.
#include <gtest/gtest.h>
#include <jpeglib.h>
#include <sys/wait.h>

#include <csignal>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "decode_budget.h"
#include "image_decoder.h"
#include "image_whole.h"
#include "picture_decode.h"
#include "source_tree.h"
#include "ui/image.h"

namespace ui {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- PNG

void budgetPut32(Bytes& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

Bytes deflated(const Bytes& raw) {
  uLongf size = compressBound(raw.size());
  Bytes out(size);
  EXPECT_EQ(compress2(out.data(), &size, raw.data(), raw.size(), 9), Z_OK);
  out.resize(size);
  return out;
}

Bytes pngChunkOf(const char* type, const Bytes& data) {
  Bytes out;
  budgetPut32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  if (!data.empty()) crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));  // a null start resets it
  budgetPut32(out, static_cast<uint32_t>(crc));
  return out;
}

struct PngShape {
  bool palette = false;     // colour 0 red, colour 1 blue; else 8-bit RGB
  bool interlaced = false;  // the seven passes of Adam7
};

// A PNG of width x height whose left half is red and right half blue, its
// image data holding `rowsGiven` of its rows (all: -1), with `extra` chunks
// between IHDR (and PLTE) and the image data.
Bytes pngPicture(uint32_t width, uint32_t height, const std::vector<Bytes>& extra = {}, int64_t rowsGiven = -1,
                 PngShape shape = {}) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  Bytes ihdr;
  budgetPut32(ihdr, width);
  budgetPut32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, uint8_t(shape.palette ? 3 : 2), 0, 0, uint8_t(shape.interlaced ? 1 : 0)});
  std::vector<Bytes> chunks = {pngChunkOf("IHDR", ihdr)};
  if (shape.palette) chunks.push_back(pngChunkOf("PLTE", {255, 0, 0, 0, 0, 255}));
  chunks.insert(chunks.end(), extra.begin(), extra.end());
  // Each pass: its first column and row, and its steps; one pass of every
  // pixel when not interlaced.
  static constexpr uint32_t kAdam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                            {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  static constexpr uint32_t kWhole[1][4] = {{0, 0, 1, 1}};
  const auto passes = shape.interlaced ? std::span<const uint32_t[4]>(kAdam7) : std::span<const uint32_t[4]>(kWhole);
  Bytes raw;
  const uint32_t rows = rowsGiven < 0 ? height : static_cast<uint32_t>(rowsGiven);
  for (const auto& pass : passes) {
    for (uint32_t y = pass[1]; y < rows; y += pass[3]) {
      if (pass[0] >= width) break;
      raw.push_back(0);  // no filter
      for (uint32_t x = pass[0]; x < width; x += pass[2]) {
        const bool left = x < width / 2;
        if (shape.palette) raw.push_back(left ? 0 : 1);
        else raw.insert(raw.end(), {uint8_t(left ? 255 : 0), 0, uint8_t(left ? 0 : 255)});
      }
    }
  }
  chunks.push_back(pngChunkOf("IDAT", deflated(raw)));
  chunks.push_back(pngChunkOf("IEND", {}));
  for (const Bytes& chunk : chunks) out.insert(out.end(), chunk.begin(), chunk.end());
  return out;
}

// A text chunk whose text inflates to 7.9 MB (just under the 8 MB that
// libpng reads of one chunk): zTXt, or iTXt compressed.
Bytes bigTextChunk(bool international) {
  static const Bytes text = deflated(Bytes(7900 * 1000, 'a'));
  Bytes data = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
  if (international) data.insert(data.end(), {1, 0, 0, 0});  // compressed, deflate, no language, no keyword
  else data.push_back(0);
  data.insert(data.end(), text.begin(), text.end());
  return pngChunkOf(international ? "iTXt" : "zTXt", data);
}

Bytes pngWithTexts(int chunks, bool international) {
  return pngPicture(1, 1, std::vector<Bytes>(static_cast<size_t>(chunks), bigTextChunk(international)));
}

// ---- JPEG

// A JPEG of width x height through libjpeg: left half red, right half blue
// (flat grey when `flat`), progressive when asked; its samples stored as
// RGB rather than YCbCr when `rgb` (as a TIFF of RGB strips holds them). A
// flat progressive picture comes in `scans` scans when given: its DC
// coefficients, then its AC ones in bands.
Bytes jpegPicture(int width, int height, bool progressive, bool flat = false, bool rgb = false, int scans = 0) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = flat ? 1 : 3;
  c.in_color_space = flat ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  if (rgb) jpeg_set_colorspace(&c, JCS_RGB);
  jpeg_set_quality(&c, 90, TRUE);
  if (progressive) jpeg_simple_progression(&c);
  std::vector<jpeg_scan_info> script;
  if (progressive && flat && scans > 1) {
    script.push_back({1, {0}, 0, 0, 0, 0});
    for (int band = 0; band < scans - 1; ++band) {
      script.push_back({1, {0}, 1 + 63 * band / (scans - 1), 63 * (band + 1) / (scans - 1), 0, 0});
    }
    c.scan_info = script.data();
    c.num_scans = static_cast<int>(script.size());
  }
  jpeg_start_compress(&c, TRUE);
  std::vector<JSAMPLE> row(static_cast<size_t>(width) * c.input_components);
  for (int x = 0; x < width; ++x) {
    if (flat) {
      row[x] = 128;
    } else {
      row[3 * x] = x < width / 2 ? 255 : 0;
      row[3 * x + 1] = 0;
      row[3 * x + 2] = x < width / 2 ? 0 : 255;
    }
  }
  JSAMPROW rows[1] = {row.data()};
  while (c.next_scanline < c.image_height) jpeg_write_scanlines(&c, rows, 1);
  jpeg_finish_compress(&c);
  Bytes out(buffer, buffer + size);
  jpeg_destroy_compress(&c);
  free(buffer);
  return out;
}

// Where each scan header (SOS) starts, walking the segments.
std::vector<size_t> jpegScanHeaders(const Bytes& b) {
  std::vector<size_t> at;
  size_t i = 2;
  while (i + 4 <= b.size()) {
    if (b[i] != 0xFF) { ++i; continue; }
    const uint8_t marker = b[i + 1];
    if (marker == 0x00 || marker == 0xFF || (marker >= 0xD0 && marker <= 0xD7)) { ++i; continue; }
    if (marker == 0xD9) break;
    if (marker == 0xDA) at.push_back(i);
    i += 2 + ((size_t{b[i + 2]} << 8) | b[i + 3]);
  }
  return at;
}

// A progressive picture with `extra` empty scans (the last scan's header
// again, with no data) before its end: each makes the loader draw the whole
// picture again.
Bytes jpegWithEmptyScans(int side, int extra) {
  Bytes b = jpegPicture(side, side, true, true);
  const size_t last = jpegScanHeaders(b).back();
  const Bytes header(b.begin() + last, b.begin() + last + 2 + ((size_t{b[last + 2]} << 8) | b[last + 3]));
  Bytes out(b.begin(), b.end() - 2);  // without EOI
  for (int i = 0; i < extra; ++i) out.insert(out.end(), header.begin(), header.end());
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// A sequential picture whose scan stops after `dataBytes` bytes of its
// entropy-coded data, followed by the end-of-image marker: every marker in
// place, the rows past those bytes never coded.
Bytes jpegWithScanStopped(const Bytes& whole, size_t dataBytes) {
  const size_t scan = jpegScanHeaders(whole).front();
  const size_t data = scan + 2 + ((size_t{whole[scan + 2]} << 8) | whole[scan + 3]);
  Bytes out(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(data + dataBytes));
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// ---- BMP

void budgetPut32le(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A BMP: headers, `palette` (four bytes a colour), then `pixels` as given.
Bytes bmpFile(int width, int height, int bits, uint32_t colours, const Bytes& palette, const Bytes& pixels,
              uint32_t compression = 0) {
  Bytes out = {'B', 'M'};
  budgetPut32le(out, static_cast<uint32_t>(54 + palette.size() + pixels.size()));
  budgetPut32le(out, 0);
  budgetPut32le(out, static_cast<uint32_t>(54 + palette.size()));
  budgetPut32le(out, 40);
  budgetPut32le(out, static_cast<uint32_t>(width));
  budgetPut32le(out, static_cast<uint32_t>(height));
  out.insert(out.end(), {1, 0, static_cast<uint8_t>(bits), 0});
  budgetPut32le(out, compression);
  budgetPut32le(out, static_cast<uint32_t>(pixels.size()));
  budgetPut32le(out, 2835);
  budgetPut32le(out, 2835);
  budgetPut32le(out, colours);
  budgetPut32le(out, 0);
  out.insert(out.end(), palette.begin(), palette.end());
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

// 24-bit, left half red, right half blue, rows bottom-up.
Bytes bmpPicture(int width, int height) {
  Bytes pixels;
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) / 4 * 4;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) pixels.insert(pixels.end(), {uint8_t(x < width / 2 ? 0 : 255), 0, uint8_t(x < width / 2 ? 255 : 0)});
    pixels.resize(static_cast<size_t>(y + 1) * stride, 0);
  }
  return bmpFile(width, height, 24, 0, {}, pixels);
}

// 8-bit run-length coded: each row a run of colour 0 (red) and one of
// colour 1 (blue), then the end of the bitmap.
Bytes bmpRunLengthPicture(int width, int height) {
  Bytes pixels;
  for (int y = 0; y < height; ++y) {
    pixels.insert(pixels.end(), {uint8_t(width / 2), 0, uint8_t(width - width / 2), 1, 0, 0});
  }
  pixels.insert(pixels.end(), {0, 1});
  return bmpFile(width, height, 8, 2, {0, 0, 255, 0, 255, 0, 0, 0}, pixels, 1);
}

// ---- GIF

// Colour 0 red, 1 blue, 2 white, 3 black.
constexpr uint8_t kGifColours[12] = {255, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0};

// A frame's pixels as LZW codes of the smallest code size (2): each index,
// and after every second one a clear code, so every code stays three bits
// long; then `idle` clear codes more, which draw nothing, and the end
// code. Only the first `given` pixels (all: -1) are coded, so a frame can
// end early with its end markers in place. Packed into data sub-blocks and
// their terminator.
Bytes gifFrameData(const std::vector<uint8_t>& indices, int64_t given = -1, int64_t idle = 0) {
  constexpr uint32_t kClear = 4, kEnd = 5;
  std::vector<uint32_t> codes = {kClear};
  const size_t count = given < 0 ? indices.size() : static_cast<size_t>(given);
  for (size_t i = 0; i < count; ++i) {
    codes.push_back(indices[i]);
    if (i % 2 == 1) codes.push_back(kClear);
  }
  codes.insert(codes.end(), static_cast<size_t>(idle), kClear);
  codes.push_back(kEnd);
  Bytes packed;
  uint32_t bits = 0;
  int held = 0;
  for (uint32_t code : codes) {
    bits |= code << held;
    held += 3;
    for (; held >= 8; held -= 8, bits >>= 8) packed.push_back(static_cast<uint8_t>(bits));
  }
  if (held > 0) packed.push_back(static_cast<uint8_t>(bits));
  Bytes out = {2};  // the code size
  for (size_t at = 0; at < packed.size(); at += 255) {
    const size_t n = std::min<size_t>(255, packed.size() - at);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), packed.begin() + static_cast<std::ptrdiff_t>(at),
               packed.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  out.push_back(0);
  return out;
}

void budgetPut16le(Bytes& out, uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); }

// A GIF of `frames` frames of width x height, each after a control block
// (a tenth of a second), the first frame's pixels `first`, coded up to
// `given` of them, the others all white.
Bytes gifPicture(int width, int height, int frames, const std::vector<uint8_t>& first, int64_t given = -1) {
  Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
  budgetPut16le(out, static_cast<uint32_t>(width));
  budgetPut16le(out, static_cast<uint32_t>(height));
  out.insert(out.end(), {0x81, 0, 0});  // a global table of four colours
  out.insert(out.end(), std::begin(kGifColours), std::end(kGifColours));
  const Bytes firstData = gifFrameData(first, given);
  const Bytes otherData = frames > 1 ? gifFrameData(std::vector<uint8_t>(first.size(), 2)) : Bytes();
  for (int i = 0; i < frames; ++i) {
    out.insert(out.end(), {0x21, 0xF9, 4, 0, 10, 0, 0, 0});
    out.insert(out.end(), {0x2C, 0, 0, 0, 0});
    budgetPut16le(out, static_cast<uint32_t>(width));
    budgetPut16le(out, static_cast<uint32_t>(height));
    out.push_back(0);
    const Bytes& data = i == 0 ? firstData : otherData;
    out.insert(out.end(), data.begin(), data.end());
  }
  out.push_back(0x3B);
  return out;
}

// A GIF of a side x side screen whose one frame, of 1 x 1, carries `idle`
// clear codes after its pixel: millions of codes, each drawing nothing.
Bytes gifOfIdleCodes(int side, int64_t idle) {
  Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
  budgetPut16le(out, static_cast<uint32_t>(side));
  budgetPut16le(out, static_cast<uint32_t>(side));
  out.insert(out.end(), {0x81, 0, 0});
  out.insert(out.end(), std::begin(kGifColours), std::end(kGifColours));
  out.insert(out.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0});
  const Bytes data = gifFrameData({0}, -1, idle);
  out.insert(out.end(), data.begin(), data.end());
  out.push_back(0x3B);
  return out;
}

// Left half red, right half blue.
std::vector<uint8_t> gifHalves(int width, int height) {
  std::vector<uint8_t> indices;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) indices.push_back(x < width / 2 ? 0 : 1);
  return indices;
}

// ---- TIFF

// A little-endian TIFF of width x height, `samples` samples a pixel of
// `bits` bits each (RGB, the samples past the third extra), its pixels in
// one strip stored as `compression` says (1 none, 7 JPEG, 8 deflate).
Bytes tiffOfOneStrip(int width, int height, int samples, int bits, uint32_t compression, const Bytes& strip) {
  Bytes out = {'I', 'I', 42, 0};
  const uint32_t entries = 10, directoryAt = 8, bitsAt = directoryAt + 2 + entries * 12 + 4;
  const uint32_t stripAt = bitsAt + 2 * static_cast<uint32_t>(samples);
  budgetPut32le(out, directoryAt);
  budgetPut16le(out, entries);
  auto entry = [&](uint32_t tag, uint32_t kind, uint32_t count, uint32_t value) {
    budgetPut16le(out, tag);
    budgetPut16le(out, kind);
    budgetPut32le(out, count);
    budgetPut32le(out, value);  // a SHORT sits in the first two bytes, little-endian
  };
  entry(256, 4, 1, static_cast<uint32_t>(width));
  entry(257, 4, 1, static_cast<uint32_t>(height));
  entry(258, 3, static_cast<uint32_t>(samples), bitsAt);
  entry(259, 3, 1, compression);
  entry(262, 3, 1, 2);  // RGB
  entry(273, 4, 1, stripAt);
  entry(277, 3, 1, static_cast<uint32_t>(samples));
  entry(278, 4, 1, static_cast<uint32_t>(height));
  entry(279, 4, 1, static_cast<uint32_t>(strip.size()));
  entry(284, 3, 1, 1);  // samples together
  budgetPut32le(out, 0);  // no next directory
  for (int i = 0; i < samples; ++i) budgetPut16le(out, static_cast<uint32_t>(bits));
  out.insert(out.end(), strip.begin(), strip.end());
  return out;
}

// An uncompressed 8-bit RGB TIFF in one strip, left half red, right half
// blue.
Bytes tiffPicture(int width, int height) {
  Bytes pixels;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels.insert(pixels.end(), {uint8_t(x < width / 2 ? 255 : 0), 0, uint8_t(x < width / 2 ? 0 : 255)});
  return tiffOfOneStrip(width, height, 3, 8, 1, pixels);
}

// An 8-bit RGB TIFF of width x height in one JPEG-coded strip (`strip`, an
// interchange stream of its own, its samples stored as RGB).
Bytes tiffOfJpegStrip(int width, int height, const Bytes& strip) { return tiffOfOneStrip(width, height, 3, 8, 7, strip); }

// Zeros deflated as one zlib stream, made a megabyte at a time.
Bytes deflatedZeros(uint64_t count) {
  z_stream z{};
  EXPECT_EQ(deflateInit(&z, 9), Z_OK);
  const Bytes zeros(1 << 20, 0);
  Bytes out, room(1 << 16);
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0 && count > 0) {
      z.next_in = const_cast<Bytef*>(zeros.data());
      z.avail_in = static_cast<uInt>(std::min<uint64_t>(count, zeros.size()));
      count -= z.avail_in;
    }
    z.next_out = room.data();
    z.avail_out = static_cast<uInt>(room.size());
    rc = deflate(&z, count == 0 ? Z_FINISH : Z_NO_FLUSH);
    out.insert(out.end(), room.begin(), room.end() - z.avail_out);
  }
  deflateEnd(&z);
  return out;
}

// A side x side TIFF of `samples` samples a pixel of `bits` bits each,
// all zero, in one deflate strip: small as a file, its strip as large as
// its samples make it.
Bytes tiffOfSamples(int side, int samples, int bits) {
  static std::map<std::tuple<int, int, int>, Bytes> made;
  const auto key = std::make_tuple(side, samples, bits);
  if (auto it = made.find(key); it != made.end()) return it->second;
  const Bytes strip = deflatedZeros(uint64_t(side) * uint64_t(side) * uint64_t(samples) * uint64_t(bits) / 8);
  Bytes out = tiffOfOneStrip(side, side, samples, bits, 8, strip);
  return made.emplace(key, std::move(out)).first->second;
}

// ---- Icon files

// An icon file of one entry: a PNG as it is; a BMP as a bitmap entry (its
// info header and rows, its height doubled for the transparency mask,
// which follows as clear rows).
Bytes iconFileOf(const Bytes& picture) {
  const bool png = picture[0] == 0x89;
  auto side = [&](size_t at, bool bigEndian) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{picture[at + i]} << (bigEndian ? 8 * (3 - i) : 8 * i);
    return v;
  };
  const uint32_t width = png ? side(16, true) : side(18, false), height = png ? side(20, true) : side(22, false);
  Bytes entry;
  if (png) {
    entry = picture;
  } else {
    entry.assign(picture.begin() + 14, picture.end());
    const uint32_t doubled = height * 2;
    for (int i = 0; i < 4; ++i) entry[8 + i] = static_cast<uint8_t>(doubled >> (8 * i));
    // The mask's rows only for a bitmap whose colour rows are all there.
    const size_t colourRows = (static_cast<size_t>(width) * picture[28] + 31) / 32 * 4 * height;
    if (picture.size() >= 54 + colourRows) entry.resize(entry.size() + (width + 31) / 32 * 4 * height, 0);
  }
  Bytes out = {0, 0, 1, 0, 1, 0};
  out.insert(out.end(), {uint8_t(width >= 256 ? 0 : width), uint8_t(height >= 256 ? 0 : height), 0, 0, 1, 0,
                         uint8_t(png ? 32 : picture[28]), 0});
  budgetPut32le(out, static_cast<uint32_t>(entry.size()));
  budgetPut32le(out, 22);
  out.insert(out.end(), entry.begin(), entry.end());
  return out;
}

// An icon file of `entries` 16 x 16 entries that all point at one bitmap
// coded in runs: `runs` runs of one pixel, no row ever ended, then the
// end of the bitmap.
Bytes iconOfManyEntries(int entries, size_t runs) {
  Bytes bitmap;
  for (uint32_t field : {40u, 16u, 32u}) budgetPut32le(bitmap, field);
  bitmap.insert(bitmap.end(), {1, 0, 8, 0});
  for (uint32_t field : {1u, static_cast<uint32_t>(runs * 2 + 2), 0u, 0u, 2u, 0u}) budgetPut32le(bitmap, field);
  bitmap.insert(bitmap.end(), {0, 0, 255, 0, 255, 0, 0, 0});
  for (size_t i = 0; i < runs; ++i) bitmap.insert(bitmap.end(), {1, 0});
  bitmap.insert(bitmap.end(), {0, 1});
  Bytes out = {0, 0, 1, 0};
  budgetPut16le(out, static_cast<uint32_t>(entries));
  const uint32_t bitmapAt = 6 + 16 * static_cast<uint32_t>(entries);
  for (int i = 0; i < entries; ++i) {
    out.insert(out.end(), {16, 16, 0, 0, 1, 0, 8, 0});
    budgetPut32le(out, static_cast<uint32_t>(bitmap.size()));
    budgetPut32le(out, bitmapAt);
  }
  out.insert(out.end(), bitmap.begin(), bitmap.end());
  return out;
}

// An icon file of one 24-bit bitmap entry whose transparency mask is not
// there: its colour rows end the file.
Bytes iconWithoutMask(int side) {
  Bytes ico = iconFileOf(bmpPicture(side, side));
  const size_t mask = static_cast<size_t>((side + 31) / 32 * 4 * side);
  ico.resize(ico.size() - mask);
  const uint32_t entryBytes = static_cast<uint32_t>(ico.size() - 22);
  for (int i = 0; i < 4; ++i) ico[14 + i] = static_cast<uint8_t>(entryBytes >> (8 * i));
  return ico;
}

// The loader type of a picture as the library names it, from its leading
// bytes.
std::string loaderType(const Bytes& b) {
  if (b.size() >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0) return "ico";
  if (b.size() >= 2 && b[0] == 0x89) return "png";
  if (b.size() >= 2 && b[0] == 0xFF) return "jpeg";
  if (b.size() >= 2 && b[0] == 'G') return "gif";
  if (b.size() >= 2 && b[0] == 'B') return "bmp";
  return "tiff";
}

// ---- The paths

// Each path decodes what it is sent as the program does: at the size it
// draws, under its cap on the source's pixels, in the formats it accepts.
// An icon file's entry comes through the site icon's path.
struct PicturePath {
  const char* name;
  int fit;                  // the largest side drawn, in pixels
  int64_t maxSourcePixels;  // the cap on the source's pixels
  int side;                 // the largest square picture the path accepts
  bool iconFile;            // the picture sent as an icon file's entry
  ImageFormats formats;     // what the path decodes
};

using enum ImageFormat;
// A peer sends the photos a phone keeps (JPEG, PNG, GIF) and the BMP and
// TIFF files offered as photos; the display-image service serves what web
// pages show; a site serves an icon file or a web picture.
constexpr ImageFormats kPhotoFormats = {Jpeg, Png, Gif, Bmp, Tiff};
constexpr ImageFormats kDisplayImageFormats = {Jpeg, Png, Gif};
constexpr ImageFormats kSiteIconFormats = {Icon, Png, Gif, Jpeg};

const PicturePath kPicturePaths[] = {
    {"received photo", 1024, int64_t{16} * 1024 * 1024, 4096, false, kPhotoFormats},
    {"display image", 256, int64_t{2048} * 2048, 2048, false, kDisplayImageFormats},
    {"site icon", 32, int64_t{512} * 512, 512, false, kSiteIconFormats},
    {"icon file entry", 32, int64_t{512} * 512, 256, true, kSiteIconFormats},
};

// The most any decoder process may hold, whatever the picture; and what it
// holds once started, with what it may keep between pictures, before its
// limits count.
constexpr uint64_t kDecoderMostBytes = uint64_t{300} << 20;
constexpr uint64_t kDecoderStartedBytes = (uint64_t{32} << 20) + decoder::kMostKeptBytes;

Image decodeThrough(const PicturePath& path, const Bytes& bytes) {
  return Image::decodeToFit(bytes, path.fit, path.fit, path.maxSourcePixels, path.formats);
}

struct HostilePicture {
  const char* what;
  Bytes (*make)(int side);
  bool bitmapOrPng = true;  // can be an icon file's entry
  bool whole = false;       // a whole picture, costly only in its shape: decoded within the budget
};

// Pictures made once for every path that sends them (some take a while
// to make).
const Bytes& madeOnce(const std::string& key, Bytes (*make)()) {
  static std::map<std::string, Bytes> made;
  auto it = made.find(key);
  if (it == made.end()) it = made.emplace(key, make()).first;
  return it->second;
}

// A progressive picture of `side` in 32 scans, the most the checks let
// through.
Bytes jpegOf32Scans(int side) { return jpegPicture(side, side, true, true, false, detail::kMaxJpegScans); }

const HostilePicture kHostilePictures[] = {
    // Costly beyond their size.
    {"BMP, 16 x 16 1-bit claiming 0xFFFFFFFF colours",
     [](int) { return bmpFile(16, 16, 1, 0xFFFFFFFFu, {}, {}); }},
    {"BMP, 16 x 16 8-bit claiming 0x80000000 colours, its pixels there",
     [](int) { return bmpFile(16, 16, 8, 0x80000000u, {}, Bytes(256, 0)); }},
    {"PNG, 1 x 1 with 16 zTXt chunks of 7.9 MB each", [](int) { return pngWithTexts(16, false); }},
    {"PNG, 1 x 1 with 16 iTXt chunks of 7.9 MB each", [](int) { return pngWithTexts(16, true); }},
    {"progressive JPEG of the largest side with 4000 empty scans", [](int side) { return jpegWithEmptyScans(side, 4000); },
     false},
    {"GIF whose 1 x 1 frame under a 4096 x 4096 screen carries 4 million clear codes",
     [](int) { return madeOnce("gifIdle4M", [] { return gifOfIdleCodes(4096, 4'000'000); }); }, false},
    {"GIF whose 1 x 1 frame under a 4096 x 4096 screen carries 12 million clear codes",
     [](int) { return madeOnce("gifIdle12M", [] { return gifOfIdleCodes(4096, 12'000'000); }); }, false},
    // Never arrived whole.
    {"BMP of the largest side, 54 bytes: no pixel data", [](int side) { return bmpFile(side, side, 24, 0, {}, {}); }},
    {"PNG of the largest side with an empty image data stream",
     [](int side) { return pngPicture(uint32_t(side), uint32_t(side), {}, 0); }},
    {"PNG whose image data holds half its rows", [](int side) { return pngPicture(uint32_t(side), 64, {}, 32); }},
    {"JPEG cut in half", [](int side) {
       Bytes b = jpegPicture(std::min(side, 256), std::min(side, 256), false);
       b.resize(b.size() / 2);
       return b;
     }, false},
    {"GIF cut inside its picture's data", [](int) {
       std::ifstream in(testsupport::sourcePath("tests/platform/ui/data/two_colors.gif"), std::ios::binary);
       Bytes b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
       b.resize(b.size() - 6);
       return b;
     }, false},
    {"progressive JPEG cut after its first scans", [](int side) {
       Bytes b = jpegPicture(std::min(side, 256), std::min(side, 256), true);
       b.resize(jpegScanHeaders(b)[3]);
       return b;
     }, false},
    // Many frames or entries, each cheap, their cost growing with their count.
    {"GIF of 32,000 frames of 1 x 1",
     [](int) { return madeOnce("gif32000", [] { return gifPicture(1, 1, 32000, {0}); }); }, false, true},
    {"GIF of 60,000 frames of 1 x 1",
     [](int) { return madeOnce("gif60000", [] { return gifPicture(1, 1, 60000, {0}); }); }, false, true},
    {"icon file of 65,535 entries all pointing at one long run-length bitmap",
     [](int) { return madeOnce("ico65535", [] { return iconOfManyEntries(65535, 500000); }); }, false},
    {"progressive JPEG of the largest side in 32 scans", [](int side) { return jpegOf32Scans(side); }, false, true},
    // Never arrived whole, their end markers in place.
    {"GIF whose first frame's codes stop halfway, its end markers put back", [](int side) {
       const int s = std::min(side, 64);
       return gifPicture(s, s, 1, gifHalves(s, s), int64_t{s} * s / 2);
     }, false},
    {"icon file whose bitmap entry has no transparency mask", [](int side) { return iconWithoutMask(std::min(side, 64)); },
     false},
    // Costly in its samples: 16 of 16 bits a pixel, the largest side in
    // one strip of 512 MB from 522 KB.
    {"TIFF of the largest side, 16 samples of 16 bits a pixel in one deflate strip",
     [](int side) { return tiffOfSamples(side, 16, 16); }, false},
    {"progressive JPEG of its first scans, its end marker put back", [](int side) {
       Bytes b = jpegPicture(std::min(side, 256), std::min(side, 256), true);
       b.resize(jpegScanHeaders(b)[3]);
       b.insert(b.end(), {0xFF, 0xD9});
       return b;
     }, false},
    {"JPEG of the largest side whose scan stops at a marker after 8 bytes",
     [](int side) { return jpegWithScanStopped(jpegPicture(side, side, false, true), 8); }, false},
    {"TIFF whose JPEG strip has no scan data", [](int) {
       return tiffOfJpegStrip(512, 512, jpegWithScanStopped(jpegPicture(512, 512, false, false, true), 0));
     }, false},
    {"TIFF whose JPEG strip is cut in half", [](int) {
       Bytes strip = jpegPicture(512, 512, false, false, true);
       strip.resize(strip.size() / 2);
       return tiffOfJpegStrip(512, 512, strip);
     }, false},
};

TEST(PicturePaths, HostilePicturesAreRefusedWithinThePathsBudget) {
  const bool metered = testing::measureDecode([] {}).has_value();
  for (const PicturePath& path : kPicturePaths) {
    for (const HostilePicture& hostile : kHostilePictures) {
      if (path.iconFile && !hostile.bitmapOrPng) continue;  // no icon entry holds a JPEG
      SCOPED_TRACE(std::string(path.name) + ": " + hostile.what);
      Bytes bytes = hostile.make(path.side);
      if (path.iconFile) bytes = iconFileOf(bytes);
      const testing::DecodeBudget budget =
          testing::decodeBudget(testing::budgetedPixels(bytes, path.maxSourcePixels, path.fit), bytes.size(), path.maxSourcePixels);
      Image decoded;
      const auto cost = testing::measureDecode([&] { decoded = decodeThrough(path, bytes); });
      if (hostile.whole) {
        EXPECT_TRUE(decoded) << "the placeholder, where the picture belongs";
      } else {
        EXPECT_FALSE(decoded) << "decoded as " << decoded.pixelWidth() << " x " << decoded.pixelHeight()
                              << ", where the placeholder belongs";
      }
      if (!cost) continue;
      EXPECT_LE(cost->peakHeapBytes, budget.heapBytes) << "bytes at the peak";
      EXPECT_LE(cost->cpuSeconds, budget.cpuSeconds) << "seconds of processor time";
      EXPECT_LE(cost->wallSeconds, budget.wallSeconds) << "seconds in all";
    }
  }
  if (!metered) GTEST_SKIP() << "no sanitizer runtime counts the heap here: refusals checked, costs not measured";
}

// The same pictures straight to the decoder program, none of the checks
// of their bytes in front of it: its limits alone end whatever costs too
// much, each within the path's budget, and every decoder process left
// waits for its next picture: none is still decoding or left unreaped.
TEST(PicturePaths, HostilePicturesStayWithinTheBudgetWithoutTheChecksOfTheirBytes) {
  for (const PicturePath& path : kPicturePaths) {
    for (const HostilePicture& hostile : kHostilePictures) {
      if (path.iconFile && !hostile.bitmapOrPng) continue;
      SCOPED_TRACE(std::string(path.name) + ": " + hostile.what);
      Bytes bytes = hostile.make(path.side);
      if (path.iconFile) bytes = iconFileOf(bytes);
      const double allowed = testing::decodeBudget(0, bytes.size(), path.maxSourcePixels).wallSeconds;
      const auto start = std::chrono::steady_clock::now();
      detail::DecoderUse use;
      (void)detail::decodeInOwnProcess(bytes, loaderType(bytes), path.fit, path.fit, path.maxSourcePixels, &use);
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      EXPECT_LE(took.count(), allowed) << "seconds in all";
      // The decoder itself, within its limits: its memory as it counted
      // it (when it answered), its processor time as the system did.
      if (!use.started) continue;
      EXPECT_LE(use.peakBytes, kDecoderMostBytes) << "the decoder's resident memory at its peak";
      EXPECT_LE(use.peakBytes, use.limits.memoryBytes + kDecoderStartedBytes) << "the decoder's resident memory at its peak";
      EXPECT_LE(use.cpuSeconds, use.limits.cpuSeconds + 1.5) << "the decoder's processor time";
    }
  }
  EXPECT_LE(waitpid(-1, nullptr, WNOHANG), 0) << "a decoder process is left unreaped";
  EXPECT_EQ(detail::picturesUnderWayInDecoders(), 0u) << "a decoder process is left decoding";
}

// Ordinary pictures: each format, a progressive JPEG and a PNG with small
// text chunks among them, and icon files of a PNG and of a bitmap entry.
// Each is 40 x 30, red on the left, blue on the right; the paths draw it at
// its own size.
struct OrdinaryPicture {
  const char* what;
  Bytes bytes;
  ImageFormat format;
  bool bitmapOrPng;  // can be an icon file's entry
};

std::vector<OrdinaryPicture> ordinaryPictures() {
  Bytes text = {'T', 'i', 't', 'l', 'e', 0};
  const std::string title = "a picture with a title";
  text.insert(text.end(), title.begin(), title.end());
  Bytes compressedText = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
  const Bytes comment = deflated(Bytes(600, 'c'));
  compressedText.insert(compressedText.end(), comment.begin(), comment.end());
  const Bytes progressive = jpegPicture(40, 30, true);
  EXPECT_GT(jpegScanHeaders(progressive).size(), 1u) << "libjpeg wrote the progressive picture in one scan";
  std::ifstream gif(testsupport::sourcePath("tests/platform/ui/data/two_colors.gif"), std::ios::binary);
  return {
      {"PNG", pngPicture(40, 30), Png, true},
      {"interlaced PNG", pngPicture(40, 30, {}, -1, {.interlaced = true}), Png, true},
      {"PNG of a palette with its transparency chunk",
       pngPicture(40, 30, {pngChunkOf("tRNS", {255, 255})}, -1, {.palette = true}), Png, true},
      {"PNG with a tEXt and a zTXt chunk",
       pngPicture(40, 30, {pngChunkOf("tEXt", text), pngChunkOf("zTXt", compressedText)}), Png, true},
      {"baseline JPEG", jpegPicture(40, 30, false), Jpeg, false},
      {"progressive JPEG", progressive, Jpeg, false},
      {"24-bit BMP", bmpPicture(40, 30), Bmp, true},
      {"run-length coded BMP", bmpRunLengthPicture(40, 30), Bmp, false},  // an icon entry is never compressed
      {"GIF", Bytes(std::istreambuf_iterator<char>(gif), std::istreambuf_iterator<char>()), Gif, false},
      {"animated GIF, its first frame shown", gifPicture(40, 30, 3, gifHalves(40, 30)), Gif, false},
      {"TIFF", tiffPicture(40, 30), Tiff, false},
      {"TIFF of a JPEG strip", tiffOfJpegStrip(40, 30, jpegPicture(40, 30, false, false, true)), Tiff, false},
      {"icon file of a PNG entry", iconFileOf(pngPicture(40, 30)), Icon, false},
      {"icon file of a bitmap entry", iconFileOf(bmpPicture(40, 30)), Icon, false},
  };
}

// Every path decodes the ordinary pictures of the formats it accepts and
// refuses the others before handing their bytes to the decoder program.
TEST(PicturePaths, EachPathDecodesItsOwnFormatsAndNoOther) {
  const auto pictures = ordinaryPictures();
  for (const PicturePath& path : kPicturePaths) {
    for (const OrdinaryPicture& picture : pictures) {
      if (path.iconFile && !picture.bitmapOrPng) continue;
      SCOPED_TRACE(std::string(path.name) + ": " + picture.what);
      const Bytes bytes = path.iconFile ? iconFileOf(picture.bytes) : picture.bytes;
      const bool accepted = path.formats.contains(path.iconFile ? Icon : picture.format);
      const uint64_t handedBefore = detail::picturesHandedToDecoder();
      const Image decoded = decodeThrough(path, bytes);
      EXPECT_EQ(detail::picturesHandedToDecoder() - handedBefore, accepted ? 1u : 0u)
          << "pictures handed to the decoder program";
      if (!accepted) {
        EXPECT_FALSE(decoded) << "decoded as " << decoded.pixelWidth() << " x " << decoded.pixelHeight();
        continue;
      }
      ASSERT_TRUE(decoded);
      const int width = decoded.pixelWidth(), height = decoded.pixelHeight();
      // The GIF is 4 x 2; the others 40 x 30, scaled to the icon's side.
      EXPECT_EQ(width * 3 == height * 4 || (width == 4 && height == 2), true) << width << " x " << height;
      EXPECT_LE(width, path.fit);
      const Color left = decoded.pixel(0, 0), right = decoded.pixel(width - 1, 0);
      EXPECT_GT(left.r, 0.8) << "left";
      EXPECT_LT(left.b, 0.2) << "left";
      EXPECT_GT(right.b, 0.8) << "right";
      EXPECT_LT(right.r, 0.2) << "right";
    }
  }
}

// A progressive photo of the largest side each path accepts decodes within
// the decoder's limits, drawn at the path's size and, the received photo's,
// at its own size too.
TEST(PicturePaths, AProgressivePhotoOfEachPathsLargestSideDecodes) {
  for (const PicturePath& path : kPicturePaths) {
    if (path.iconFile) continue;
    SCOPED_TRACE(path.name);
    const Bytes photo = jpegPicture(path.side, path.side, true);
    const Image drawn = decodeThrough(path, photo);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn.pixelWidth(), std::min(path.side, path.fit));
    EXPECT_GT(drawn.pixel(0, 0).r, 0.8);
    EXPECT_GT(drawn.pixel(drawn.pixelWidth() - 1, 0).b, 0.8);
    if (std::string_view(path.name) == "received photo") {
      const Image whole = Image::decode(photo);
      ASSERT_TRUE(whole);
      EXPECT_EQ(whole.pixelWidth(), path.side);
    }
  }
}

// A progressive JPEG's scans are gathered and its picture drawn once, each
// row once, at the size libjpeg scales it to: never drawn again after each
// scan, which would cost a full picture for every scan it holds.
TEST(PictureDecoder, AProgressiveJpegIsDrawnOnceWhateverItsScans) {
  struct Row {
    const char* what;
    Bytes bytes;
    int fit;   // 0: its own size
    int rows;  // the rows of the picture libjpeg draws
  };
  const Row rows[] = {
      {"progressive 64 x 48", jpegPicture(64, 48, true), 0, 48},
      {"progressive 64 x 64 in 32 scans", jpegOf32Scans(64), 0, 64},
      {"progressive 400 x 300 drawn at a quarter to fit 100 x 100", jpegPicture(400, 300, true), 100, 75},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const size_t scans = jpegScanHeaders(row.bytes).size();
    ASSERT_GT(scans, 1u);
    decoder::JpegDrawing drawing;
    const auto pixels = decoder::decodePicture(row.bytes, "jpeg", row.fit, row.fit, int64_t{1} << 24, &drawing);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(drawing.outputPasses, 1) << "pictures drawn from " << scans << " scans";
    EXPECT_EQ(drawing.rowsDrawn, row.rows) << "rows drawn from " << scans << " scans";
  }
}

// Each of the decoder's limits ends a decode that would pass it, as the
// system counts the decoder's own memory and processor time: a PNG whose
// text chunks inflate to 126 MB under a 16 MB allowance, and a GIF whose
// codes take many seconds to follow under one second.
TEST(PictureDecoderLimits, EachLimitEndsADecodeThatWouldPassIt) {
  struct Row {
    const char* what;
    Bytes bytes;
    detail::DecodeLimits limits;
    uint64_t mostBytes;
    double mostSeconds;
  };
  const Row rows[] = {
      {"memory: a PNG of 16 text chunks of 7.9 MB", pngWithTexts(16, false), {uint64_t{16} << 20, 30, 120},
       (uint64_t{16} << 20) + kDecoderStartedBytes, 30},
      {"processor time: a 4096 x 4096 GIF of a clear code every two pixels",
       gifPicture(4096, 4096, 1, gifHalves(4096, 4096)), {decoder::kMaxDecodeBytes, 1, 120}, kDecoderMostBytes, 2.5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    detail::DecoderUse use;
    const auto pixels = detail::decodeUnderLimits(row.bytes, loaderType(row.bytes), 0, 0, int64_t{1} << 24, row.limits, &use);
    EXPECT_FALSE(pixels) << "decoded past its limit";
    ASSERT_TRUE(use.started);
    EXPECT_LE(use.peakBytes, row.mostBytes) << "the decoder's resident memory at its peak";
    EXPECT_LE(use.cpuSeconds, row.mostSeconds) << "the decoder's processor time";
    EXPECT_NE(use.signal, SIGKILL) << "killed at its deadline rather than ended by its limit";
  }
}

// A GIF's limits follow the frame it draws and the bytes it carries, not
// the screen its header claims: a 1 x 1 frame of 4 million idle codes under
// a 4096 x 4096 screen is given what a small picture is, and refused by the
// decoder at once, without following its codes.
TEST(PictureDecoderLimits, AGifIsHeldToItsFramesBudgetNotItsScreens) {
  const Bytes gif = gifOfIdleCodes(4096, 4'000'000);
  detail::DecoderUse use;
  EXPECT_FALSE(detail::decodeInOwnProcess(gif, "gif", 0, 0, int64_t{1} << 24, &use));
  ASSERT_TRUE(use.started);
  EXPECT_LT(use.limits.cpuSeconds, detail::decodeLimits(int64_t{4096} * 4096, 0).cpuSeconds)
      << "the screen's pixels set the processor time";
  EXPECT_LE(use.limits.cpuSeconds, 3);
  EXPECT_TRUE(use.answered) << "the decoder did not refuse it, but ran to a limit";
  EXPECT_LT(use.cpuSeconds, 1.0) << "the decoder followed codes that draw nothing";
}

// A GIF of one 1 x 1 frame (colour 0: red) under a 1 x 1 screen, `between`
// coming after the screen's colour table, then `control` (a control block,
// or nothing) before the frame.
Bytes gifOfOnePixelAfter(const Bytes& between, const Bytes& control = {}) {
  Bytes out = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x81, 0, 0};
  out.insert(out.end(), std::begin(kGifColours), std::end(kGifColours));
  out.insert(out.end(), between.begin(), between.end());
  out.insert(out.end(), control.begin(), control.end());
  out.insert(out.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0});
  const Bytes data = gifFrameData({0});
  out.insert(out.end(), data.begin(), data.end());
  out.push_back(0x3B);
  return out;
}

// `count` copies of `unit`.
Bytes repeated(const Bytes& unit, size_t count) {
  Bytes out;
  out.reserve(unit.size() * count);
  for (size_t i = 0; i < count; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

// What goes before a GIF's first frame that draws nothing: the loader is
// handed the screen, its colour table, the frame's control block (the last
// before it, as four bytes) and the frame alone.
TEST(PictureDecoder, AGifsFirstFrameReachesTheLoaderWithoutWhatDrawsNothing) {
  const Bytes transparent0 = {0x21, 0xF9, 4, 1, 0, 0, 0, 0};
  struct Row {
    const char* what;
    Bytes between;
    Bytes control;   // as in the file, after `between`
    Bytes expected;  // the control block the loader gets
  };
  const Row rows[] = {
      {"stray bytes", Bytes(1000, 0x01), {}, {}},
      {"empty comments", repeated({0x21, 0xFE, 0}, 300), {}, {}},
      {"comments of one byte", repeated({0x21, 0xFE, 1, 'x', 0}, 300), {}, {}},
      {"a looping block", {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0},
       transparent0, transparent0},
      {"a control block, then stray bytes and another", {0x21, 0xF9, 4, 0, 10, 0, 0, 0, 7, 7, 7, 7, 7, 7},
       transparent0, transparent0},
      {"a control block of six bytes in two sub-blocks", {}, {0x21, 0xF9, 6, 1, 0, 0, 0, 9, 9, 2, 9, 9, 0},
       transparent0},
      {"a control block of two bytes", {}, {0x21, 0xF9, 2, 1, 5, 0}, {0x21, 0xF9, 4, 1, 5, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Bytes gif = gifOfOnePixelAfter(row.between, row.control);
    const auto first = decoder::gifFirstFrame(gif);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, gifOfOnePixelAfter({}, row.expected));
    const auto pixels = decoder::decodePicture(gif, "gif", 0, 0, 1 << 20);
    ASSERT_TRUE(pixels);
    ASSERT_EQ(pixels->argb.size(), 1u);
    // Colour 0, transparent when the last control block says so.
    EXPECT_EQ(pixels->argb[0], row.expected.empty() ? 0xFFFF0000u : 0u);
  }
}

// Ten GIFs of 0.5 to 2 MB of stray bytes or extensions before a 1 x 1
// frame, then a photo: each GIF costs its decoder a fraction of a second,
// not its limit, and the photo decodes after them.
TEST(PictureDecoderLimits, WhatComesBeforeAGifsFrameCostsItsDecoderLittle) {
  struct Row {
    const char* what;
    Bytes unit;
  };
  const Row rows[] = {
      {"stray bytes", {0x01}},
      {"empty comments", {0x21, 0xFE, 0}},
      {"comments of one byte", {0x21, 0xFE, 1, 'x', 0}},
  };
  constexpr size_t kSizes[] = {size_t{512} << 10, size_t{1} << 20, size_t{2} << 20};
  for (int i = 0; i < 10; ++i) {
    const Row& row = rows[i % std::size(rows)];
    const size_t size = kSizes[i % std::size(kSizes)];
    SCOPED_TRACE(std::string(row.what) + ", " + std::to_string(size) + " bytes");
    const Bytes gif = gifOfOnePixelAfter(repeated(row.unit, size / row.unit.size()));
    detail::DecoderUse use;
    const auto pixels = detail::decodeInOwnProcess(gif, "gif", 0, 0, int64_t{1} << 24, &use);
    ASSERT_TRUE(pixels) << "refused after " << use.cpuSeconds << " s of processor time";
    EXPECT_EQ(pixels->argb, std::vector<uint32_t>{0xFFFF0000u});
    ASSERT_TRUE(use.answered);
    EXPECT_LE(use.cpuSeconds, 0.5) << "the decoder's processor time";
  }
  detail::DecoderUse use;
  const auto photo = detail::decodeInOwnProcess(jpegPicture(1600, 1200, false), "jpeg", 400, 300, int64_t{1} << 24, &use);
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->width, 400);
  EXPECT_LE(use.cpuSeconds, 1.0) << "the photo's processor time";
}

// A TIFF's strip costs what its samples make it, whatever the file's size:
// its decode is held to what its header says it needs, and refused before
// any decoder starts when that is more than a decode may take.
TEST(PictureDecoderLimits, ATiffIsDecodedWithinWhatItsSamplesNeedOrRefusedBeforehand) {
  struct Row {
    const char* what;
    int side, samples, bits;
    bool decoded;
  };
  const Row rows[] = {
      {"4096 x 4096, 16 samples of 16 bits: a 512 MB strip", 4096, 16, 16, false},
      {"2048 x 2048, 16 samples of 16 bits: a 128 MB strip", 2048, 16, 16, true},
      {"4096 x 4096, 3 samples of 8 bits: a 48 MB strip", 4096, 3, 8, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Bytes tiff = tiffOfSamples(row.side, row.samples, row.bits);
    detail::DecoderUse use;
    const auto pixels = detail::decodeInOwnProcess(tiff, "tiff", 1024, 1024, int64_t{1} << 24, &use);
    EXPECT_EQ(pixels.has_value(), row.decoded);
    EXPECT_EQ(use.started, row.decoded) << "a decoder started";
    EXPECT_EQ(decoder::decodePicture(tiff, "tiff", 1024, 1024, int64_t{1} << 24).has_value(), row.decoded)
        << "decoded in this process";
    if (!use.started) continue;
    EXPECT_LE(use.limits.memoryBytes, decoder::kMaxDecodeBytes);
    EXPECT_GT(use.peakBytes, 0u) << "the decoder told no peak with its answer";
    EXPECT_LE(use.peakBytes, kDecoderMostBytes) << "the decoder's resident memory at its peak";
  }
}

}  // namespace
}  // namespace ui
