/*
 * A toolbar that paints nothing itself, so whatever lies behind its items shows through. The
 * constructor sets a clear, non-opaque look with no background, and the empty draw override leaves
 * out the toolbar's own painting.
 */
#include "widgets/kp_transparent_toolbar.h"

namespace widgets {

std::shared_ptr<KPTransparentToolbar> KPTransparentToolbar::create(const ui::Rect& frame) {
  return std::make_shared<KPTransparentToolbar>(frame);
}

KPTransparentToolbar::KPTransparentToolbar(const ui::Rect& frame) : ui::Toolbar(frame) { applyTranslucentBackground(); }

void KPTransparentToolbar::applyTranslucentBackground() {
  setBackgroundColor(ui::Color::clear());
  setOpaque(false);
  setDrawsBackground(false);
}

void KPTransparentToolbar::draw(ui::GraphicsContext&, const ui::Rect&) {}

}  // namespace widgets
