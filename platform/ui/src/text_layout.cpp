// Laying out text with Pango under the layer's line-break modes.
#include "text_layout.h"

#include <algorithm>
#include <cmath>

#include "font_system.h"

namespace ui::detail {

namespace {

constexpr double kUnits = PANGO_SCALE;

void reset(PangoLayout* layout, std::string_view text, const Font& font, TextAlign align) {
  pango_layout_set_font_description(layout, FontSystem::instance().description(font));
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  pango_layout_set_width(layout, -1);
  pango_layout_set_height(layout, -1);
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_single_paragraph_mode(layout, FALSE);
  pango_layout_set_alignment(layout, align == TextAlign::Center  ? PANGO_ALIGN_CENTER
                                     : align == TextAlign::Right ? PANGO_ALIGN_RIGHT
                                                                 : PANGO_ALIGN_LEFT);
}

PangoEllipsizeMode ellipsizeFor(LineBreak mode) {
  switch (mode) {
    case LineBreak::HeadTruncation: return PANGO_ELLIPSIZE_START;
    case LineBreak::MiddleTruncation: return PANGO_ELLIPSIZE_MIDDLE;
    case LineBreak::TailTruncation: return PANGO_ELLIPSIZE_END;
    default: return PANGO_ELLIPSIZE_NONE;
  }
}

// Widest logical width and summed height of the first n lines.
LaidOut measure(PangoLayout* layout, int n) {
  LaidOut out;
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  int i = 0;
  double width = 0, height = 0;
  do {
    if (i >= n) break;
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, nullptr, &logical);
    PangoLayoutLine* line = pango_layout_iter_get_line_readonly(it);
    PangoRectangle lineLogical;
    pango_layout_line_get_extents(line, nullptr, &lineLogical);
    width = std::max(width, lineLogical.width / kUnits);
    height = (logical.y + logical.height) / kUnits;
    ++i;
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
  out.size = {width, height};
  out.lines = i;
  return out;
}

}  // namespace

LaidOut layOutLine(PangoLayout* layout, std::string_view text, const Font& font, double maxWidth, LineBreak mode,
                   TextAlign align) {
  reset(layout, text, font, align);
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  if (maxWidth > 0) {
    pango_layout_set_width(layout, static_cast<int>(std::floor(maxWidth * kUnits)));
    PangoEllipsizeMode e = ellipsizeFor(mode);
    // Without ellipsizing, a single line must not wrap: measure it unbounded
    // and cut the width (Clip and the wrap modes on one line).
    if (e == PANGO_ELLIPSIZE_NONE) {
      pango_layout_set_width(layout, -1);
      LaidOut out = measure(layout, 1);
      // Half a point of slack: a width computed from the text's own measure fits.
      out.cut = out.size.width > maxWidth + 0.5;
      out.size.width = std::min(out.size.width, maxWidth);
      return out;
    }
    pango_layout_set_ellipsize(layout, e);
  }
  LaidOut out = measure(layout, 1);
  out.cut = pango_layout_is_ellipsized(layout);
  return out;
}

LaidOut layOutWrapped(PangoLayout* layout, std::string_view text, const Font& font, double width, double maxHeight,
                      LineBreak mode, TextAlign align) {
  reset(layout, text, font, align);
  if (width > 0) pango_layout_set_width(layout, static_cast<int>(std::floor(width * kUnits)));
  pango_layout_set_wrap(layout, mode == LineBreak::CharWrap ? PANGO_WRAP_CHAR : PANGO_WRAP_WORD_CHAR);
  const int total = pango_layout_get_line_count(layout);
  int keep = total;
  if (maxHeight > 0) {
    double lineHeight = font.lineHeight();
    // A small tolerance so that a height computed as n line heights keeps n lines.
    keep = std::clamp(static_cast<int>(std::floor(maxHeight / lineHeight + 1e-6)), 1, total);
  }
  PangoEllipsizeMode e = ellipsizeFor(mode);
  if (keep < total && e != PANGO_ELLIPSIZE_NONE) {
    if (keep == 1) return layOutLine(layout, text, font, width, mode, align);
    // Pango ellipsizes the last allowed line of a paragraph only at its end.
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    pango_layout_set_height(layout, -keep);
  }
  LaidOut out = measure(layout, keep);
  out.cut = keep < total;
  return out;
}

void showLines(cairo_t* cr, PangoLayout* layout, Point origin, int lines) {
  PangoLayoutIter* it = pango_layout_get_iter(layout);
  int i = 0;
  do {
    if (i >= lines) break;
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(it, nullptr, &logical);
    double baseline = pango_layout_iter_get_baseline(it) / kUnits;
    cairo_move_to(cr, origin.x + logical.x / kUnits, origin.y + baseline);
    pango_cairo_show_layout_line(cr, pango_layout_iter_get_line_readonly(it));
    ++i;
  } while (pango_layout_iter_next_line(it));
  pango_layout_iter_free(it);
}

}  // namespace ui::detail
