/*
 * Gives Picture its storage and provides the synthetic test pattern and the measurements made on
 * pictures. drawPattern paints a moving image and stamps its number on top; readFrameNumber
 * recovers that number from the luma later, using the same cell geometry through stampCell. The
 * plane code relies on Picture's tight packing, where a row is exactly as long as its plane is
 * wide.
 */
#include "frame/picture.h"

#include <algorithm>
#include <cmath>

namespace vox::video {

// Chroma sides round up, so 5x3 needs 15 + 2 * (3 * 2) = 27 bytes. An empty size needs none.
size_t Picture::byteSize(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  return static_cast<size_t>(width) * height +
         2 * static_cast<size_t>(chromaWidth(width)) * chromaHeight(height);
}

Picture::Picture(int w, int h) { resize(w, h); }

void Picture::resize(int w, int h) {
  width = w;
  height = h;
  // Sets every byte to 0 even when the size is unchanged, so callers that want to keep the buffer
  // compare sizes first.
  data.assign(byteSize(w, h), 0);
}

// Source strides may be wider than the row, so rows are copied one by one into the packed planes.
// The signed offset also allows negative strides. The capture timestamp is left for the caller to
// set.
void copyPlanes(Picture& out, int w, int h, const uint8_t* const planes[3], const int strides[3]) {
  if (out.width != w || out.height != h) out.resize(w, h);
  uint8_t* dst[3] = {out.y(), out.u(), out.v()};
  for (int plane = 0; plane < 3; ++plane) {
    const int pw = plane == 0 ? w : Picture::chromaWidth(w);
    const int ph = plane == 0 ? h : Picture::chromaHeight(h);
    for (int row = 0; row < ph; ++row)
      std::copy_n(planes[plane] + static_cast<ptrdiff_t>(row) * strides[plane], pw,
                  dst[plane] + static_cast<size_t>(row) * pw);
  }
}

namespace {

// The stamp's cells are fractions of the picture (1/20 of the width, 1/15 of
// the height), so it reads back after the picture is scaled.
struct StampCell {
  int x0, x1, y1;
};
StampCell stampCell(int width, int height, int bit) {
  // Neighbouring cells share an edge, so rounding leaves no gaps: at width 176, bit 0 covers
  // columns 0 to 7 and bit 1 columns 8 to 16.
  return {bit * width / 20, (bit + 1) * width / 20, height / 15};
}

}  // namespace

void drawPattern(Picture& p, uint32_t n) {
  const int w = p.width;
  const int h = p.height;
  for (int row = 0; row < h; ++row) {
    uint8_t* line = p.y() + static_cast<size_t>(row) * w;
    for (int col = 0; col < w; ++col) {
      // A slow diagonal ramp moving two pixels a frame, as a triangle wave so
      // it has no hard edge.
      int t = (col + row / 2 + 2 * static_cast<int>(n % 512)) % 512;
      // Rises from 40 at t = 0 to 200 at t = 255, then falls back to 40 at t = 511, so the wrap
      // does not show.
      line[col] = static_cast<uint8_t>(40 + (t < 256 ? t : 511 - t) * 160 / 255);
    }
  }
  // A light square crossing the picture.
  const int side = std::max(8, h / 6);
  // At 640x480 the side is 80, so the square moves 4 pixels a picture over 560 and starts again
  // after 140. The inner max avoids a modulus of zero when the picture is no wider than the
  // square.
  const int sx = static_cast<int>((n * 4) % static_cast<uint32_t>(std::max(1, w - side)));
  const int sy = h / 2 - side / 2;
  for (int row = std::max(0, sy); row < std::min(h, sy + side); ++row)
    for (int col = sx; col < std::min(w, sx + side); ++col) p.y()[static_cast<size_t>(row) * w + col] = 220;
  const int cw = Picture::chromaWidth(w);
  const int ch = Picture::chromaHeight(h);
  for (int row = 0; row < ch; ++row)
    for (int col = 0; col < cw; ++col) {
      p.u()[static_cast<size_t>(row) * cw + col] = static_cast<uint8_t>(96 + (col * 64) / std::max(1, cw));
      p.v()[static_cast<size_t>(row) * cw + col] =
          static_cast<uint8_t>(96 + ((row + static_cast<int>(n % 64)) * 64) / std::max(1, ch + 64));
    }
  // Comes last so the ramp does not paint over the stamp.
  stampFrameNumber(p, n);
}

void stampFrameNumber(Picture& p, uint32_t n) {
  if (p.width < 40 || p.height < 30) return;
  for (int bit = 0; bit < 16; ++bit) {
    // The highest bit goes in the leftmost cell: for n = 5, cells 13 and 15 are light. 16 and 235
    // are the ends of the video luma range.
    const uint8_t value = ((n >> (15 - bit)) & 1) ? 235 : 16;
    const StampCell c = stampCell(p.width, p.height, bit);
    for (int row = 0; row < c.y1; ++row)
      std::fill(p.y() + static_cast<size_t>(row) * p.width + c.x0, p.y() + static_cast<size_t>(row) * p.width + c.x1,
                value);
  }
}

int readFrameNumber(const Picture& p) {
  if (p.empty() || p.width < 40 || p.height < 30) return -1;
  int n = 0;
  for (int bit = 0; bit < 16; ++bit) {
    // The middle of each cell, away from the edges a codec or a scaler smears.
    const StampCell c = stampCell(p.width, p.height, bit);
    const int w = c.x1 - c.x0;
    int sum = 0;
    int count = 0;
    // At the smallest size, 40x30, a cell is 2x2 and the quarter margins round to 0, so there are
    // still samples to average.
    for (int row = c.y1 / 4; row < c.y1 - c.y1 / 4; ++row)
      for (int col = c.x0 + w / 4; col < c.x1 - w / 4; ++col) {
        sum += p.y()[static_cast<size_t>(row) * p.width + col];
        ++count;
      }
    // 125 lies midway between the two stamp levels, 16 and 235. Only 16 bits come back, so number
    // 65537 reads as 1.
    n = (n << 1) | (count > 0 && sum / count > 125 ? 1 : 0);
  }
  return n;
}

double psnr(const Picture& a, const Picture& b) {
  if (a.width != b.width || a.height != b.height || a.data.size() != b.data.size() || a.data.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.data.size(); ++i) {
    const double d = static_cast<double>(a.data[i]) - b.data[i];
    sum += d * d;
  }
  // Equal pictures would divide by zero below. A mean squared error of 1 gives about 48 dB, and
  // the result is capped at 99.
  if (sum == 0) return 99;
  const double mse = sum / static_cast<double>(a.data.size());
  return std::min(99.0, 10 * std::log10(255.0 * 255.0 / mse));
}

double meanLuma(const Picture& p) {
  if (p.empty()) return 0;
  uint64_t sum = 0;
  const size_t count = static_cast<size_t>(p.width) * p.height;
  // The Y plane comes first in data, so its first width * height bytes are the luma.
  for (size_t i = 0; i < count; ++i) sum += p.data[i];
  return static_cast<double>(sum) / static_cast<double>(count);
}

}  // namespace vox::video
