// The state behind ui::GraphicsContext: a cairo context plus the graphics
// state cairo does not keep (colours, alpha, shadow, mask clips, layers).
#pragma once

#include <cairo.h>
#include <pango/pangocairo.h>

#include <functional>
#include <vector>

#include "alpha_blur.h"
#include "ui/graphics_context.h"

namespace ui {

struct GraphicsContext::Impl {
  struct MaskClip {
    cairo_surface_t* mask;  // referenced
    cairo_matrix_t matrix;  // user space when the mask clip was set
    Rect rect;
  };
  struct State {
    Color fill = Color::black();
    Color stroke = Color::black();
    double lineWidth = 1;
    double alpha = 1;
    bool antialias = true;
    bool shadowOn = false;
    Size shadowOffset;
    double shadowBlur = 0;
    Color shadowColor;
    std::vector<MaskClip> masks;  // mask groups opened in this state
  };

  // Takes over the reference to cr. baseScale is device pixels per point of
  // the context's base space (shadow offsets and blur are in that space).
  Impl(cairo_t* cr, double baseScale);
  ~Impl();

  // Runs a drawing operation: first its blurred shadow when one is set, then
  // the operation itself. The operation sets its own source; it may be run on
  // a second (A8) cairo context that shares the user space and current path.
  void perform(const std::function<void(cairo_t*)>& op);
  void drawShadow(const std::function<void(cairo_t*)>& op);
  void popMasks(State& s);
  // Closes the innermost saved state or transparency layer.
  void popFrame();
  // Composites every open layer and mask clip and unwinds saved states.
  void finish();
  PangoLayout* layout();
  void setSourceColor(cairo_t* c, Color color) const;

  cairo_t* cr;
  double baseScale;
  State st;
  // Saved states and open transparency layers, innermost last, each with the
  // state to return to.
  struct Frame {
    bool layer;
    State state;
  };
  std::vector<Frame> frames;
  bool painted = false;
  PangoContext* pango = nullptr;
  PangoLayout* textLayout = nullptr;
};

namespace detail {
// Paints an image into dst (user space), honouring stretchable caps.
void paintImage(cairo_t* c, const Image& img, const Rect& dst, double alpha);
// Fills dst with the image tiled from the user-space origin.
void paintPattern(cairo_t* c, const Image& img, const Rect& dst, double alpha);
// Tells the drawn-text observer, when one is set, of a text drawn in box
// (user space); the observer gets the box in the context's base space.
void reportDrawnText(GraphicsContext::Impl& d, std::string_view text, const Rect& box);
}  // namespace detail

}  // namespace ui
