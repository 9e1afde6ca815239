// Pictures in planar 4:2:0 (I420): the form every camera produces, every
// encoder takes and every decoder returns. Helpers for the synthetic camera's
// pattern, the frame number it stamps in a corner, and picture quality.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vox::video {

struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> data;  // Y plane, then U, then V, each tightly packed
  uint32_t captureTimestamp = 0;  // 90 kHz

  static size_t byteSize(int width, int height);
  static int chromaWidth(int width) { return (width + 1) / 2; }
  static int chromaHeight(int height) { return (height + 1) / 2; }

  Picture() = default;
  Picture(int w, int h);
  void resize(int w, int h);
  bool empty() const { return width <= 0 || height <= 0; }

  uint8_t* y() { return data.data(); }
  uint8_t* u() { return data.data() + static_cast<size_t>(width) * height; }
  uint8_t* v() { return u() + static_cast<size_t>(chromaWidth(width)) * chromaHeight(height); }
  const uint8_t* y() const { return data.data(); }
  const uint8_t* u() const { return data.data() + static_cast<size_t>(width) * height; }
  const uint8_t* v() const { return u() + static_cast<size_t>(chromaWidth(width)) * chromaHeight(height); }
  int strideY() const { return width; }
  int strideUV() const { return chromaWidth(width); }
};

// Copies a strided three-plane 4:2:0 picture into out (resized to w x h).
void copyPlanes(Picture& out, int w, int h, const uint8_t* const planes[3], const int strides[3]);

// The synthetic camera's picture number n: smooth moving gradients, a moving
// square, and n stamped in the top-left corner (see readFrameNumber).
void drawPattern(Picture& picture, uint32_t n);
// Writes the low 16 bits of n as 16 cells of luma (dark 0, light 1) along
// the top edge, each 1/20 of the width and 1/15 of the height, so the stamp
// survives scaling; pictures under 40x30 get none.
void stampFrameNumber(Picture& picture, uint32_t n);
// Reads the stamp back; survives lossy coding. -1 when the picture is too small.
int readFrameNumber(const Picture& picture);

// Peak signal-to-noise ratio over all three planes (dB); 99 for equal
// pictures, 0 when the sizes differ.
double psnr(const Picture& a, const Picture& b);

// Mean luma, 0-255.
double meanLuma(const Picture& picture);

}  // namespace vox::video
