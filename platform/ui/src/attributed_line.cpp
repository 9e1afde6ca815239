// One line of text with a font per range, laid out by Pango with a font
// attribute per run and ellipsized at its end.
#include "ui/attributed_line.h"

#include <glib.h>

#include <cmath>

#include "font_system.h"
#include "graphics_context_impl.h"

namespace ui {

namespace {

constexpr double kPangoUnits = PANGO_SCALE;

// The joined, valid UTF-8 text and a font attribute for each run's bytes.
struct PreparedLine {
  std::string text;
  PangoAttrList* attributes = nullptr;
  ~PreparedLine() {
    if (attributes) pango_attr_list_unref(attributes);
  }
};

void prepareAttributedLine(const std::vector<AttributedLine::Run>& runs, PreparedLine& out) {
  out.attributes = pango_attr_list_new();
  for (const AttributedLine::Run& run : runs) {
    gchar* valid = g_utf8_make_valid(run.text.data(), static_cast<gssize>(run.text.size()));
    const auto start = static_cast<guint>(out.text.size());
    out.text += valid;
    g_free(valid);
    PangoAttribute* font = pango_attr_font_desc_new(detail::FontSystem::instance().description(run.font));
    font->start_index = start;
    font->end_index = static_cast<guint>(out.text.size());
    pango_attr_list_insert(out.attributes, font);
  }
}

// Lays the line out in layout; the size of its one line.
Size layOutAttributedLine(PangoLayout* layout, const std::vector<AttributedLine::Run>& runs, double maxWidth) {
  PreparedLine line;
  prepareAttributedLine(runs, line);
  pango_layout_set_font_description(layout, detail::FontSystem::instance().description(runs.front().font));
  pango_layout_set_text(layout, line.text.data(), static_cast<int>(line.text.size()));
  pango_layout_set_attributes(layout, line.attributes);
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  pango_layout_set_height(layout, -1);
  pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
  if (maxWidth > 0) {
    pango_layout_set_width(layout, static_cast<int>(std::floor(maxWidth * kPangoUnits)));
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  } else {
    pango_layout_set_width(layout, -1);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
  }
  PangoRectangle logical;
  pango_layout_line_get_extents(pango_layout_get_line_readonly(layout, 0), nullptr, &logical);
  return {logical.width / kPangoUnits, logical.height / kPangoUnits};
}

}  // namespace

void AttributedLine::append(std::string_view text, const Font& font) {
  if (!text.empty()) runs_.push_back({std::string(text), font});
}

std::string AttributedLine::string() const {
  std::string joined;
  for (const Run& run : runs_) joined += run.text;
  return joined;
}

Size AttributedLine::size(double maxWidth) const {
  if (runs_.empty()) return {};
  PangoContext* context = detail::FontSystem::instance().newContext();
  PangoLayout* layout = pango_layout_new(context);
  const Size size = layOutAttributedLine(layout, runs_, maxWidth);
  g_object_unref(layout);
  g_object_unref(context);
  return size;
}

Size AttributedLine::draw(GraphicsContext& ctx, Point p, double width) const {
  if (runs_.empty()) return {};
  GraphicsContext::Impl& d = ctx.impl();
  PangoLayout* layout = d.layout();
  const Size size = layOutAttributedLine(layout, runs_, width);
  detail::reportDrawnText(d, string(), Rect(p.x, p.y, width > 0 ? width : size.width, size.height));
  d.perform([&](cairo_t* c) {
    cairo_save(c);
    cairo_new_path(c);
    if (width > 0) {
      // Glyphs may reach a little past the line box; clip only sideways.
      cairo_rectangle(c, p.x, p.y - size.height, width, 3 * size.height);
      cairo_clip(c);
    }
    pango_cairo_update_layout(c, layout);
    d.setSourceColor(c, d.st.fill);
    const double baseline = pango_layout_get_baseline(layout) / kPangoUnits;
    cairo_move_to(c, p.x, p.y + baseline);
    pango_cairo_show_layout_line(c, pango_layout_get_line_readonly(layout, 0));
    cairo_restore(c);
  });
  // The context's layout is shared with plain text: leave it without runs.
  pango_layout_set_attributes(layout, nullptr);
  return size;
}

}  // namespace ui
