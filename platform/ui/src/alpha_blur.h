// Blurring the alpha masks that shadows are cast from.
#pragma once

#include <cairo.h>

#include <cstdint>

namespace ui::detail {

// The rounded mean of a box window of alpha bytes: (sum + window / 2) /
// window. For windows up to 255 wide every such sum is below 2^16, where a
// multiply by floor(2^32 / window) + 1 and a shift by 32 give the quotient
// exactly (the multiplier's excess times the dividend stays below 2^32);
// wider windows divide.
class WindowMean {
 public:
  explicit WindowMean(unsigned window)
      : window_(window), half_(window / 2), multiplier_((std::uint64_t{1} << 32) / window + 1) {}
  // Whether fast() is exact for every sum of the window.
  bool exact() const { return window_ <= 255; }
  // By multiply and shift.
  unsigned fast(unsigned sum) const { return static_cast<unsigned>(((sum + half_) * multiplier_) >> 32); }
  // By division.
  unsigned divided(unsigned sum) const { return (sum + half_) / window_; }

 private:
  unsigned window_, half_;
  std::uint64_t multiplier_;
};

// Blurs an A8 surface in place: three box passes each way approximating a
// Gaussian of the given sigma (pixels).
void blurAlpha(cairo_surface_t* a8, double sigma);

}  // namespace ui::detail
