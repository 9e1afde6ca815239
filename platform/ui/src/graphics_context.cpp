// GraphicsContext: graphics state, paths, fill and stroke, clips and gradients.
#include "ui/graphics_context.h"

#include <cmath>

#include "font_system.h"
#include "graphics_context_impl.h"
#include "image_data.h"

namespace ui {

// Draws on a cairo context while keeping its own state (colours, alpha, shadow, masks) beside
// cairo's. Path calls build up cairo's current path, and painting goes through perform, which adds
// the shadow and then runs the operation. Saves and transparency layers share one stack of frames,
// and each mask clip opens a cairo group within the current frame. Groups and saves must therefore
// close in reverse order, which popFrame and popMasks see to, and finish closes whatever is still
// open before the context is destroyed or its bitmap is taken.
GraphicsContext::Impl::Impl(cairo_t* c, double scale) : cr(c), baseScale(scale) {
  cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
}

GraphicsContext::Impl::~Impl() {
  finish();
  if (textLayout) g_object_unref(textLayout);
  if (pango) g_object_unref(pango);
  cairo_destroy(cr);
}

PangoLayout* GraphicsContext::Impl::layout() {
  if (!textLayout) {
    pango = detail::FontSystem::instance().newContext();
    textLayout = pango_layout_new(pango);
  }
  return textLayout;
}

// The state's alpha multiplies the colour's own: 0.5 under an alpha of 0.5 paints at 0.25.
void GraphicsContext::Impl::setSourceColor(cairo_t* c, Color color) const {
  cairo_set_source_rgba(c, color.r, color.g, color.b, color.a * st.alpha);
}

// The operation is also handed to drawShadow, so it must draw on the context it is given and leave
// the path in place for another run.
void GraphicsContext::Impl::perform(const std::function<void(cairo_t*)>& op) {
  painted = true;
  if (st.shadowOn && st.shadowColor.a > 0) drawShadow(op);
  cairo_set_antialias(cr, st.antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  op(cr);
}

// Closes the groups opened by clipToMask, innermost first, painting each through its mask into the
// surface beneath. Masked drawing reaches that surface only here.
void GraphicsContext::Impl::popMasks(State& s) {
  for (auto it = s.masks.rbegin(); it != s.masks.rend(); ++it) {
    // The group's pattern maps device pixels whatever the transform is now;
    // the mask goes where the transform put it when the clip was set.
    cairo_pop_group_to_source(cr);
    cairo_save(cr);
    cairo_set_matrix(cr, &it->matrix);
    int w = cairo_image_surface_get_width(it->mask), h = cairo_image_surface_get_height(it->mask);
    // Nothing shows outside the mask's rectangle; inside, the mask's edge
    // pixels reach its border instead of fading into transparency.
    cairo_new_path(cr);
    cairo_rectangle(cr, it->rect.x(), it->rect.y(), it->rect.width(), it->rect.height());
    cairo_clip(cr);
    cairo_translate(cr, it->rect.x(), it->rect.y());
    // Stretches the mask's pixels over the rectangle: a mask 20 pixels wide over a width of 10 is
    // scaled by 0.5.
    cairo_scale(cr, it->rect.width() / w, it->rect.height() / h);
    cairo_pattern_t* pattern = cairo_pattern_create_for_surface(it->mask);
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_mask(cr, pattern);
    cairo_pattern_destroy(pattern);
    cairo_restore(cr);
    // Releases the reference clipToMask took.
    cairo_surface_destroy(it->mask);
  }
  s.masks.clear();
}

void GraphicsContext::Impl::popFrame() {
  Frame f = std::move(frames.back());
  frames.pop_back();
  // Masks set inside this frame opened their groups after it, so they must close before the
  // frame's own group or save does.
  popMasks(st);
  if (f.layer) {
    cairo_pattern_t* p = cairo_pop_group(cr);
    // The outer state comes back before the layer is painted, so the outer alpha and shadow apply
    // to the layer as a single picture.
    st = std::move(f.state);
    // The layer's pattern addresses device pixels; draw it under whatever
    // transform is current by composing with it.
    perform([&](cairo_t* c) {
      cairo_set_source(c, p);
      cairo_paint_with_alpha(c, st.alpha);
    });
    cairo_pattern_destroy(p);
  } else {
    cairo_restore(cr);
    st = std::move(f.state);
  }
}

void GraphicsContext::Impl::finish() {
  while (!frames.empty()) popFrame();
  // With all frames gone, st is the outermost state, and its masks are the last groups open.
  popMasks(st);
}

GraphicsContext::GraphicsContext(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GraphicsContext::~GraphicsContext() = default;

void GraphicsContext::save() {
  impl_->frames.push_back({false, impl_->st});
  // The frame's copy keeps the outer masks. Left in st as well, they would be popped and released
  // twice, once for each level.
  impl_->st.masks.clear();
  cairo_save(impl_->cr);
}

void GraphicsContext::restore() {
  // Layers left open inside the saved state are closed first.
  while (!impl_->frames.empty() && impl_->frames.back().layer) impl_->popFrame();
  if (!impl_->frames.empty()) impl_->popFrame();
}

void GraphicsContext::beginTransparencyLayer() {
  // The state is copied before alpha and shadow are reset below, since popFrame composites the
  // layer with the copied values.
  impl_->frames.push_back({true, impl_->st});
  Impl::State& s = impl_->st;
  s.masks.clear();
  // Inside the layer, drawing is plain; alpha and shadow apply to the whole.
  s.alpha = 1;
  s.shadowOn = false;
  cairo_push_group(impl_->cr);
}

// Closes a layer only when it is the innermost frame. After a begin and then a save, this does
// nothing until the save is restored.
void GraphicsContext::endTransparencyLayer() {
  if (!impl_->frames.empty() && impl_->frames.back().layer) impl_->popFrame();
}

void GraphicsContext::setFillColor(Color c) { impl_->st.fill = c; }
void GraphicsContext::setStrokeColor(Color c) { impl_->st.stroke = c; }
Color GraphicsContext::fillColor() const { return impl_->st.fill; }
Color GraphicsContext::strokeColor() const { return impl_->st.stroke; }
void GraphicsContext::setLineWidth(double w) { impl_->st.lineWidth = w; }
void GraphicsContext::setAntialias(bool on) { impl_->st.antialias = on; }
void GraphicsContext::setAlpha(double alpha) { impl_->st.alpha = std::clamp(alpha, 0.0, 1.0); }

void GraphicsContext::translate(double dx, double dy) { cairo_translate(impl_->cr, dx, dy); }
void GraphicsContext::scale(double sx, double sy) {
  // A zero factor would make the matrix singular and put the cairo context into an error state,
  // after which it draws nothing more; concat skips singular transforms for the same reason.
  if (sx != 0 && sy != 0) cairo_scale(impl_->cr, sx, sy);
}
void GraphicsContext::rotate(double radians) { cairo_rotate(impl_->cr, radians); }

void GraphicsContext::concat(const Transform& t) {
  cairo_matrix_t m{t.a, t.b, t.c, t.d, t.tx, t.ty};
  if (t.isInvertible()) cairo_transform(impl_->cr, &m);
}

// On a context scaled by 2, a translation of 10 points is held as 20 device pixels and reported as
// 10.
Transform GraphicsContext::currentTransform() const {
  cairo_matrix_t m;
  cairo_get_matrix(impl_->cr, &m);
  Transform device{m.xx, m.yx, m.xy, m.yy, m.x0, m.y0};
  // Report relative to the base space (points), not device pixels.
  return device.concat(Transform::scale(1 / impl_->baseScale, 1 / impl_->baseScale));
}

void GraphicsContext::beginPath() { cairo_new_path(impl_->cr); }
void GraphicsContext::moveTo(Point p) { cairo_move_to(impl_->cr, p.x, p.y); }

void GraphicsContext::lineTo(Point p) {
  if (cairo_has_current_point(impl_->cr))
    cairo_line_to(impl_->cr, p.x, p.y);
  else
    cairo_move_to(impl_->cr, p.x, p.y);
}

// Works out the tangent arc in a temporary Path seeded with the current point, then replays the
// result on cairo's path.
void GraphicsContext::arcTo(Point corner, Point toward, double radius) {
  Path p;
  if (cairo_has_current_point(impl_->cr)) {
    double x, y;
    cairo_get_current_point(impl_->cr, &x, &y);
    p.moveTo({x, y});
  }
  p.arcTo(corner, toward, radius);
  // The recorded move is the current point already; replay the rest.
  for (size_t i = cairo_has_current_point(impl_->cr) ? 1 : 0; i < p.elements().size(); ++i) {
    const auto& e = p.elements()[i];
    if (e.kind == Path::Element::Kind::Arc) {
      if (e.clockwise)
        cairo_arc(impl_->cr, e.p[0].x, e.p[0].y, e.radius, e.angle0, e.angle1);
      else
        cairo_arc_negative(impl_->cr, e.p[0].x, e.p[0].y, e.radius, e.angle0, e.angle1);
    } else {
      // With no current point the replay starts at element 0, and lineTo turns that first point
      // into a move.
      lineTo(e.p[0]);
    }
  }
}

// With y pointing down, growing angles turn clockwise on screen, which is the way cairo_arc goes.
// Either call first adds a line from the current point, if there is one, to the start of the arc.
void GraphicsContext::arc(Point c, double r, double a0, double a1, bool clockwise) {
  if (clockwise)
    cairo_arc(impl_->cr, c.x, c.y, r, a0, a1);
  else
    cairo_arc_negative(impl_->cr, c.x, c.y, r, a0, a1);
}

void GraphicsContext::closePath() { cairo_close_path(impl_->cr); }
void GraphicsContext::addRect(const Rect& r) { cairo_rectangle(impl_->cr, r.x(), r.y(), r.width(), r.height()); }

void GraphicsContext::addPath(const Path& path) {
  cairo_t* cr = impl_->cr;
  for (const auto& e : path.elements()) {
    switch (e.kind) {
      case Path::Element::Kind::Move: cairo_move_to(cr, e.p[0].x, e.p[0].y); break;
      case Path::Element::Kind::Line: lineTo(e.p[0]); break;
      case Path::Element::Kind::Curve:
        cairo_curve_to(cr, e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x, e.p[2].y);
        break;
      case Path::Element::Kind::Arc: arc(e.p[0], e.radius, e.angle0, e.angle1, e.clockwise); break;
      case Path::Element::Kind::Close: cairo_close_path(cr); break;
    }
  }
}

void GraphicsContext::fillPath() {
  Impl& d = *impl_;
  d.perform([&d](cairo_t* c) {
    d.setSourceColor(c, d.st.fill);
    // Preserving keeps the path for a further run of the operation; it is dropped once perform
    // returns.
    cairo_fill_preserve(c);
  });
  cairo_new_path(d.cr);
}

void GraphicsContext::strokePath() {
  Impl& d = *impl_;
  d.perform([&d](cairo_t* c) {
    d.setSourceColor(c, d.st.stroke);
    cairo_set_line_width(c, d.st.lineWidth);
    cairo_stroke_preserve(c);
  });
  cairo_new_path(d.cr);
}

// Both parts go through one perform, so they are handed to drawShadow together, and the stroke
// covers the inner half of its width over the fill.
void GraphicsContext::fillStrokePath() {
  Impl& d = *impl_;
  d.perform([&d](cairo_t* c) {
    d.setSourceColor(c, d.st.fill);
    cairo_fill_preserve(c);
    d.setSourceColor(c, d.st.stroke);
    cairo_set_line_width(c, d.st.lineWidth);
    cairo_stroke_preserve(c);
  });
  cairo_new_path(d.cr);
}

// Intersects with the present clip and consumes the path. A clip can only shrink until the
// enclosing save or layer is closed.
void GraphicsContext::clip() {
  cairo_set_antialias(impl_->cr, impl_->st.antialias ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
  cairo_clip(impl_->cr);
}

void GraphicsContext::fillRect(const Rect& r) {
  beginPath();
  addRect(r);
  fillPath();
}

// Bypasses perform, so alpha and shadow play no part and hasPainted is unaffected. The clip still
// limits what is erased, and the current path is lost.
void GraphicsContext::clearRect(const Rect& r) {
  cairo_t* cr = impl_->cr;
  cairo_save(cr);
  cairo_new_path(cr);
  cairo_rectangle(cr, r.x(), r.y(), r.width(), r.height());
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_fill(cr);
  cairo_restore(cr);
}

void GraphicsContext::strokeRect(const Rect& r) {
  beginPath();
  addRect(r);
  strokePath();
}

void GraphicsContext::clipToRect(const Rect& r) {
  beginPath();
  addRect(r);
  clip();
}

void GraphicsContext::clipToMask(const Image& mask, const Rect& r) {
  if (!mask || r.isEmpty()) {
    // Without a mask or an area nothing may show, so the clip becomes empty rather than staying as
    // it was.
    clipToRect(Rect(0, 0, 0, 0));
    return;
  }
  Impl::MaskClip m{cairo_surface_reference(mask.data()->surface), {}, r};
  // The mask is applied only when its group closes, so the transform is recorded now.
  cairo_get_matrix(impl_->cr, &m.matrix);
  impl_->st.masks.push_back(m);
  cairo_push_group(impl_->cr);
}

Rect GraphicsContext::clipBoundingBox() const {
  double x0, y0, x1, y1;
  cairo_clip_extents(impl_->cr, &x0, &y0, &x1, &y1);
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

void GraphicsContext::drawLinearGradient(const Gradient& g, Point from, Point to, int extend) {
  if (g.stops.empty()) return;
  Impl& d = *impl_;
  cairo_pattern_t* pat = cairo_pattern_create_linear(from.x, from.y, to.x, to.y);
  for (const GradientStop& s : g.stops) cairo_pattern_add_color_stop_rgba(pat, s.location, s.color.r, s.color.g, s.color.b, s.color.a);
  const bool before = extend & kExtendBeforeStart, after = extend & kExtendAfterEnd;
  // Cairo pads both ends or neither, so a gradient extended at one end is padded at both and then
  // clipped.
  cairo_pattern_set_extend(pat, before || after ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
  double dx = to.x - from.x, dy = to.y - from.y, len = std::hypot(dx, dy);
  d.perform([&](cairo_t* c) {
    cairo_save(c);
    cairo_new_path(c);
    // Padding one end only: cut away the half-plane past the other end.
    if ((before != after) && len > 0) {
      // The unit vector (ux, uy) runs along the gradient and (nx, ny) across it. From (0, 0) to
      // (10, 0), extended before the start only, the edge lies at x = 10 and the kept box reaches
      // 1e6 units to its left and to either side.
      const double big = 1e6, ux = dx / len, uy = dy / len, nx = -uy, ny = ux;
      Point a = before ? to : from;  // the end that is not extended
      double sgn = before ? -1 : 1;  // the side that stays
      cairo_move_to(c, a.x + nx * big, a.y + ny * big);
      cairo_line_to(c, a.x - nx * big, a.y - ny * big);
      cairo_line_to(c, a.x - nx * big + sgn * ux * big, a.y - ny * big + sgn * uy * big);
      cairo_line_to(c, a.x + nx * big + sgn * ux * big, a.y + ny * big + sgn * uy * big);
      cairo_close_path(c);
      cairo_clip(c);
    }
    cairo_set_source(c, pat);
    cairo_paint_with_alpha(c, d.st.alpha);
    cairo_restore(c);
  });
  cairo_pattern_destroy(pat);
}

// A negative blur counts as 0, and a missing colour gives black at one third opacity.
void GraphicsContext::setShadow(Size offset, double blur, std::optional<Color> color) {
  Impl::State& s = impl_->st;
  s.shadowOffset = offset;
  s.shadowBlur = std::max(0.0, blur);
  s.shadowColor = color.value_or(Color::rgb(0, 0, 0, 1.0 / 3));
  s.shadowOn = true;
}

void GraphicsContext::clearShadow() {
  impl_->st.shadowOn = false;
  impl_->st.shadowOffset = {};
  impl_->st.shadowBlur = 0;
  impl_->st.shadowColor = Color::clear();
}

// Set by perform, even when the colour is fully transparent or the clip is empty.
bool GraphicsContext::hasPainted() const { return impl_->painted; }

}  // namespace ui
