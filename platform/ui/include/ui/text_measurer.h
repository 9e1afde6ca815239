// Measures text with the pinned fonts, reusing one layout per font and
// caching single-line widths by (font, text).
//
// One measurer per thread (shared() is thread-local); fonts and Pango belong
// to the main thread, so measure there unless a thread owns its measurer and
// nothing else lays out text meanwhile.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "ui/font.h"
#include "ui/geometry.h"
#include "ui/text.h"

namespace ui {

class TextMeasurer {
 public:
  static TextMeasurer& shared();
  TextMeasurer();
  ~TextMeasurer();
  TextMeasurer(const TextMeasurer&) = delete;
  TextMeasurer& operator=(const TextMeasurer&) = delete;

  // Width of the text on one line (unwrapped), cached.
  double width(std::string_view text, const Font& font);
  // The same through a newly made layout each time: the uncached reference.
  double widthUncached(std::string_view text, const Font& font);
  // One line: width by the font's line height.
  Size size(std::string_view text, const Font& font);
  // One line limited to maxWidth, truncated or clipped by mode.
  Size size(std::string_view text, const Font& font, double maxWidth, LineBreak mode);
  // Wrapped to constraint.width; only whole lines that fit in
  // constraint.height are counted (at least one). The width is the widest
  // line's, never more than the constraint.
  Size size(std::string_view text, const Font& font, Size constraint, LineBreak mode);
  // The largest point size from font's size down to minSize (in steps of 0.5)
  // at which the text fits on one line of `width`; minSize when none fits.
  double fitFontSize(std::string_view text, const Font& font, double width, double minSize);

  // Width cache entries (bounded; cleared wholesale when it reaches the limit).
  size_t cachedWidths() const;
  void clearCache();
  static constexpr size_t kWidthCacheLimit = 50000;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui
