// Cached text measuring over the pinned font set.
#include "ui/text_measurer.h"

#include <cmath>
#include <map>
#include <unordered_map>

#include "font_system.h"
#include "text_layout.h"

namespace ui {

// Measures text with Pango and remembers single-line widths, so that a repeated text and font need
// no new layout. Impl owns the context, one reusable layout for each font key and the width cache;
// the layout functions reset a layout before use, so it can serve one text after another. shared()
// gives each thread its own measurer, which is why the caches have no lock. Sizes with a width
// limit are laid out on every call.
struct TextMeasurer::Impl {
  PangoContext* context = nullptr;
  std::map<std::string, PangoLayout*> layouts;  // by font key
  std::unordered_map<std::string, double> widths;

  Impl() : context(detail::FontSystem::instance().newContext()) {}
  ~Impl() {
    for (auto& [key, layout] : layouts) g_object_unref(layout);
    g_object_unref(context);
  }

  PangoLayout* layoutFor(const Font& font) {
    std::string key = font.key();
    auto it = layouts.find(key);
    if (it != layouts.end()) return it->second;
    PangoLayout* layout = pango_layout_new(context);
    layouts.emplace(std::move(key), layout);
    return layout;
  }
};

TextMeasurer& TextMeasurer::shared() {
  thread_local TextMeasurer measurer;
  return measurer;
}

TextMeasurer::TextMeasurer() : impl_(std::make_unique<Impl>()) {}
TextMeasurer::~TextMeasurer() = default;

double TextMeasurer::width(std::string_view text, const Font& font) {
  std::string key = font.key();
  // Separates the font key from the text, so that "a1" with "2" and "a" with "12" do not share an
  // entry.
  key.push_back('\0');
  key.append(text);
  auto it = impl_->widths.find(key);
  if (it != impl_->widths.end()) return it->second;
  double w = detail::layOutLine(impl_->layoutFor(font), text, font, 0, LineBreak::Clip).size.width;
  // A full cache is emptied as a whole, before the new width goes in, so this entry survives.
  if (impl_->widths.size() >= kWidthCacheLimit) impl_->widths.clear();
  impl_->widths.emplace(std::move(key), w);
  return w;
}

double TextMeasurer::widthUncached(std::string_view text, const Font& font) {
  // A layout of its own, released below, leaves both caches untouched.
  PangoLayout* layout = pango_layout_new(impl_->context);
  double w = detail::layOutLine(layout, text, font, 0, LineBreak::Clip).size.width;
  g_object_unref(layout);
  return w;
}

Size TextMeasurer::size(std::string_view text, const Font& font) { return {width(text, font), font.lineHeight()}; }

Size TextMeasurer::size(std::string_view text, const Font& font, double maxWidth, LineBreak mode) {
  return detail::layOutLine(impl_->layoutFor(font), text, font, maxWidth, mode).size;
}

Size TextMeasurer::size(std::string_view text, const Font& font, Size constraint, LineBreak mode) {
  // These two modes are measured as one line, and constraint.height plays no part: layOutWrapped
  // can ellipsize several lines only at the end.
  if (mode == LineBreak::HeadTruncation || mode == LineBreak::MiddleTruncation)
    return detail::layOutLine(impl_->layoutFor(font), text, font, constraint.width, mode).size;
  return detail::layOutWrapped(impl_->layoutFor(font), text, font, constraint.width, constraint.height, mode).size;
}

double TextMeasurer::fitFontSize(std::string_view text, const Font& font, double w, double minSize) {
  double size = font.pointSize();
  if (width(text, font) <= w) return size;
  // Start near the proportional answer, then step down until it fits.
  double guess = std::floor(size * w / std::max(width(text, font), 1e-9) * 2) / 2;
  // At least half a point below the full size, which is known not to fit. Size 17 with a text 150
  // wide and w = 100 gives guess 11, so the search starts at 11.5, or at minSize if that is
  // larger.
  size = std::min(size - 0.5, std::max(guess + 0.5, minSize));
  while (size > minSize && width(text, font.withSize(size)) > w) size -= 0.5;
  // Half-point steps can pass below minSize: from 10.5 with a minimum of 10.2 the loop ends at 10,
  // and 10.2 is returned. At the minimum the text may still be wider than w.
  return std::max(size, minSize);
}

size_t TextMeasurer::cachedWidths() const { return impl_->widths.size(); }
void TextMeasurer::clearCache() { impl_->widths.clear(); }

}  // namespace ui
