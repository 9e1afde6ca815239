// The shadow blur: its rounded window means and the blurred mask, against a
// plain running-sum box blur that divides every pixel, over the whole mask.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "alpha_blur.h"

namespace ui {
namespace {

// Every sum a window of alpha bytes can hold, for every window the fast mean
// takes, gives the divided mean.
TEST(ShadowBlur, WindowMeanMatchesDivisionForEverySum) {
  for (unsigned window = 1; window <= 255; ++window) {
    const detail::WindowMean mean(window);
    ASSERT_TRUE(mean.exact()) << window;
    for (unsigned sum = 0; sum <= 255 * window; ++sum)
      ASSERT_EQ(mean.fast(sum), (sum + window / 2) / window) << "window " << window << " sum " << sum;
  }
  for (unsigned window : {256u, 257u, 301u}) {
    const detail::WindowMean mean(window);
    EXPECT_FALSE(mean.exact()) << window;
    EXPECT_EQ(mean.divided(255 * window), 255u);
  }
}

// The blur as plainly as it can be written: six passes over every line of
// the whole mask, zeros beyond its edges, each pixel's sum divided.
void plainBlur(std::vector<unsigned char>& a, int w, int h, int stride, int r) {
  const int window = 2 * r + 1;
  auto pass = [&](int count, int length, int lineStep, int step) {
    std::vector<int> line(static_cast<size_t>(length));
    for (int l = 0; l < count; ++l) {
      unsigned char* p = a.data() + l * lineStep;
      for (int i = 0; i < length; ++i) line[i] = p[i * step];
      int sum = 0;
      for (int i = 0; i <= r && i < length; ++i) sum += line[i];
      for (int i = 0; i < length; ++i) {
        p[i * step] = static_cast<unsigned char>((sum + window / 2) / window);
        if (i + r + 1 < length) sum += line[i + r + 1];
        if (i - r >= 0) sum -= line[i - r];
      }
    }
  };
  for (int k = 0; k < 3; ++k) {
    pass(h, w, stride, 1);
    pass(w, h, 1, stride);
  }
}

int radiusFor(double sigma) {
  return std::max(1, static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
}

struct Mask {
  int w, h;
  double sigma;
  // Where the random coverage lies: a block in the mask, or scattered dots.
  int bx, by, bw, bh;
  bool dots;
};

TEST(ShadowBlur, BlurredMasksMatchThePlainBlurByteForByte) {
  const Mask masks[] = {
      {40, 30, 1.0, 10, 10, 12, 6, false},    // radius 1
      {64, 33, 3.3, 20, 12, 9, 5, false},     // radius 3
      {310, 15, 1.5, 100, 4, 60, 7, false},   // a time marker's line of text
      {50, 50, 6.0, 0, 0, 50, 50, false},     // coverage up to every edge
      {37, 29, 4.0, 0, 0, 37, 29, true},      // scattered dots, odd sizes
      {97, 61, 11.0, 30, 20, 20, 10, true},   // radius 11
      {9, 7, 3.0, 4, 3, 1, 1, false},         // one pixel; the spread passes the mask
      {320, 12, 140.0, 150, 3, 10, 4, false}, // a window wider than 255
      {33, 17, 3.0, 0, 0, 0, 0, false},       // nothing to blur
  };
  std::mt19937 random(75);
  for (const Mask& m : masks) {
    SCOPED_TRACE(::testing::Message() << m.w << "x" << m.h << " sigma " << m.sigma);
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, m.w, m.h);
    const int stride = cairo_image_surface_get_stride(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = m.by; y < m.by + m.bh; ++y)
      for (int x = m.bx; x < m.bx + m.bw; ++x) {
        const unsigned v = random() % 256;
        data[y * stride + x] = static_cast<unsigned char>(m.dots ? (v < 40 ? 255 : 0) : v);
      }
    cairo_surface_mark_dirty(s);
    std::vector<unsigned char> expected(data, data + stride * m.h);
    plainBlur(expected, m.w, m.h, stride, radiusFor(m.sigma));

    detail::blurAlpha(s, m.sigma);
    cairo_surface_flush(s);
    for (int y = 0; y < m.h; ++y)
      ASSERT_EQ(std::memcmp(data + y * stride, expected.data() + y * stride, static_cast<size_t>(m.w)), 0)
          << "row " << y;
    cairo_surface_destroy(s);
  }
}

}  // namespace
}  // namespace ui
