// Shadows: the operation's coverage drawn into an alpha mask, blurred, and
// composited in the shadow colour at the shadow offset under the clip.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "graphics_context_impl.h"

namespace ui {

namespace detail {

namespace {

// One box pass of radius r along lines of the given length (pixels step
// apart; lines lineStep apart): each pixel becomes the rounded mean of the
// 2r + 1 pixels around it, pixels beyond the line counting as transparent.
// The line is copied between zeros so the running sum needs no bounds
// checks.
template <class Divide>
void boxLines(unsigned char* data, int count, int length, ptrdiff_t lineStep, ptrdiff_t step, int r,
              std::vector<unsigned char>& padded, Divide divide) {
  // r zeros, the line, r zeros: the window of pixel i is padded[i, i + 2r].
  padded.assign(static_cast<size_t>(length) + 2 * static_cast<size_t>(r), 0);
  unsigned char* in = padded.data() + r;
  const unsigned char* window = padded.data();
  for (int l = 0; l < count; ++l) {
    unsigned char* p = data + l * lineStep;
    if (step == 1) std::memcpy(in, p, static_cast<size_t>(length));
    else
      for (int i = 0; i < length; ++i) in[i] = p[i * step];
    unsigned sum = 0;
    for (int k = 0; k < 2 * r; ++k) sum += window[k];
    for (int i = 0; i < length; ++i) {
      sum += window[i + 2 * r];
      p[i * step] = static_cast<unsigned char>(divide(sum));
      sum -= window[i];
    }
  }
}

void boxPass(unsigned char* data, int count, int length, ptrdiff_t lineStep, ptrdiff_t step, int r,
             std::vector<unsigned char>& padded) {
  const WindowMean mean(2 * r + 1);
  if (mean.exact())
    boxLines(data, count, length, lineStep, step, r, padded, [mean](unsigned sum) { return mean.fast(sum); });
  else
    boxLines(data, count, length, lineStep, step, r, padded, [mean](unsigned sum) { return mean.divided(sum); });
}

// The first byte of the row that is not zero, or n when all are; eight bytes
// at a time while they are all zero.
int firstNonZero(const unsigned char* row, int n) {
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    std::uint64_t word;
    std::memcpy(&word, row + x, sizeof word);
    if (word != 0) break;
  }
  while (x < n && row[x] == 0) ++x;
  return x;
}

}  // namespace

void blurAlpha(cairo_surface_t* a8, double sigma) {
  if (sigma <= 0.2) return;
  // Three box passes of width w approximate a Gaussian with w = sqrt(4 sigma^2 + 1).
  int r = std::max(1, static_cast<int>(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
  cairo_surface_flush(a8);
  unsigned char* data = cairo_image_surface_get_data(a8);
  const int w = cairo_image_surface_get_width(a8), h = cairo_image_surface_get_height(a8);
  const ptrdiff_t stride = cairo_image_surface_get_stride(a8);
  // Only the box around what is not transparent can hold anything but
  // zeros, and each pass widens it by r along its lines: a pass runs over
  // the lines crossing the box, widened first, with zeros beyond, which
  // gives the same pixels as running it over the whole surface (elsewhere
  // it sums nothing but zeros).
  int x0 = w, x1 = -1, y0 = h, y1 = -1;
  for (int y = 0; y < h; ++y) {
    const unsigned char* row = data + y * stride;
    const int first = firstNonZero(row, w);
    if (first == w) continue;
    int last = w - 1;
    while (row[last] == 0) --last;
    x0 = std::min(x0, first);
    x1 = std::max(x1, last);
    y0 = std::min(y0, y);
    y1 = y;
  }
  if (x1 < 0) {
    cairo_surface_mark_dirty(a8);
    return;
  }
  std::vector<unsigned char> padded;
  for (int pass = 0; pass < 3; ++pass) {
    x0 = std::max(0, x0 - r);
    x1 = std::min(w - 1, x1 + r);
    boxPass(data + y0 * stride + x0, y1 - y0 + 1, x1 - x0 + 1, stride, 1, r, padded);
    y0 = std::max(0, y0 - r);
    y1 = std::min(h - 1, y1 + r);
    boxPass(data + y0 * stride + x0, x1 - x0 + 1, y1 - y0 + 1, 1, stride, r, padded);
  }
  cairo_surface_mark_dirty(a8);
}

}  // namespace detail

void GraphicsContext::Impl::drawShadow(const std::function<void(cairo_t*)>& op) {
  const double ox = st.shadowOffset.width * baseScale, oy = st.shadowOffset.height * baseScale;
  const double sigma = st.shadowBlur * baseScale / 2;
  const int pad = static_cast<int>(std::ceil(3 * sigma)) + 2;
  // The clip in device pixels: only shadow that lands inside it matters.
  double x0, y0, x1, y1;
  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_clip_extents(cr, &x0, &y0, &x1, &y1);
  cairo_restore(cr);
  if (x1 <= x0 || y1 <= y0) return;
  const int rx = static_cast<int>(std::floor(x0 - ox)) - pad, ry = static_cast<int>(std::floor(y0 - oy)) - pad;
  const int rw = static_cast<int>(std::ceil(x1 - x0)) + 2 * pad + 2;
  const int rh = static_cast<int>(std::ceil(y1 - y0)) + 2 * pad + 2;
  if (rw <= 0 || rh <= 0 || static_cast<long long>(rw) * rh > (1LL << 26)) return;

  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, rw, rh);
  if (cairo_surface_status(mask) != CAIRO_STATUS_SUCCESS) {  // no memory for it: no shadow
    cairo_surface_destroy(mask);
    return;
  }
  cairo_t* mc = cairo_create(mask);
  cairo_matrix_t ctm;
  cairo_get_matrix(cr, &ctm);
  cairo_translate(mc, -rx, -ry);
  cairo_transform(mc, &ctm);
  cairo_path_t* path = cairo_copy_path(cr);
  cairo_append_path(mc, path);
  cairo_path_destroy(path);
  cairo_set_fill_rule(mc, cairo_get_fill_rule(cr));
  cairo_set_line_cap(mc, cairo_get_line_cap(cr));
  cairo_set_line_join(mc, cairo_get_line_join(cr));
  cairo_set_antialias(mc, st.antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  op(mc);
  cairo_destroy(mc);
  detail::blurAlpha(mask, sigma);

  cairo_save(cr);
  cairo_identity_matrix(cr);
  cairo_set_source_rgba(cr, st.shadowColor.r, st.shadowColor.g, st.shadowColor.b, st.shadowColor.a * st.alpha);
  cairo_mask_surface(cr, mask, rx + ox, ry + oy);
  cairo_restore(cr);
  cairo_surface_destroy(mask);
}

}  // namespace ui
