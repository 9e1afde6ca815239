// Pixel helpers for drawing tests: colour closeness and counting.
#pragma once

#include <cmath>

#include "ui/color.h"
#include "ui/image.h"

namespace ui::testing {

inline bool near(Color a, Color b, double tol = 0.03) {
  return std::fabs(a.r - b.r) <= tol && std::fabs(a.g - b.g) <= tol && std::fabs(a.b - b.b) <= tol &&
         std::fabs(a.a - b.a) <= tol;
}

// Pixels of the image inside [x0, x1) x [y0, y1) that are near c.
inline int countNear(const Image& img, Color c, int x0, int y0, int x1, int y1, double tol = 0.1) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (near(img.pixel(x, y), c, tol)) ++n;
  return n;
}

inline int countNear(const Image& img, Color c, double tol = 0.1) {
  return countNear(img, c, 0, 0, img.pixelWidth(), img.pixelHeight(), tol);
}

inline Image solid(int w, int h, uint32_t argb) {
  return Image::fromPixels(w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h, argb));
}

}  // namespace ui::testing
