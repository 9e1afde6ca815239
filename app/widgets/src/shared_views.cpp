// Shadow overlay, separator bar and background image views.
#include "widgets/shared_views.h"

#include "ui/graphics_context.h"

namespace widgets {

ShadowOverlayView::ShadowOverlayView(const ui::Rect& frame) : View(frame) {
  // The view must not count as opaque, or what lies beneath its clear areas might not be drawn.
  setOpaque(false);
  setBackgroundColor(ui::Color::clear());
}

void ShadowOverlayView::draw(ui::GraphicsContext& g, const ui::Rect&) {
  ui::Rect b = bounds();
  g.save();
  // Limits the shadow to the top 20, or to the whole view if it is lower. The gradient itself
  // fades from 20 percent black to clear within the first 10.
  g.clipToRect(ui::Rect(b.x(), b.y(), b.width(), std::min(20.0, b.height())));
  g.drawLinearGradient(ui::Gradient::twoStop(ui::Color::rgb(0, 0, 0, 0.2), ui::Color::clear()), {b.x(), b.y()},
                       {b.x(), b.y() + 10});
  g.restore();
}

SeparatorBarView::SeparatorBarView(const ui::Rect& frame) : View(frame) {}

void SeparatorBarView::setShowsSeparatorBar(bool shows) {
  shows_ = shows;
  setNeedsDisplay();
}

void SeparatorBarView::draw(ui::GraphicsContext& g, const ui::Rect&) {
  // When switched off, neither the gradient nor the footer image is drawn.
  if (!shows_) return;
  ui::Rect b = bounds();
  g.save();
  // Keeps the gradient out of the bottom 2, and the limit at zero stops a very low view from
  // producing a negative height.
  g.clipToRect(ui::Rect(b.x(), b.y(), b.width(), std::max(0.0, b.height() - 2)));
  g.drawLinearGradient(ui::Gradient::twoStop(ui::Color::rgb255(195, 198, 202), ui::Color::rgb255(241, 242, 243)),
                       {b.x(), b.y()}, {b.x(), b.maxY() - 2});
  g.restore();
  // The footer is placed by its own height so that it ends at the bottom edge. It is drawn after
  // the clip is lifted, and left out if the image can't be loaded.
  if (ui::Image footer = ui::Image::named("details_header_footer.png"))
    g.drawImage(footer, ui::Point{b.x(), b.maxY() - footer.size().height});
}

BackgroundImageView::BackgroundImageView(const ui::Rect& frame) : View(frame) {}

void BackgroundImageView::setImage(ui::Image image) {
  image_ = std::move(image);
  setNeedsDisplay();
}

// The single image is drawn into the full bounds, whatever part needs repainting.
void BackgroundImageView::draw(ui::GraphicsContext& g, const ui::Rect&) { g.drawImage(image_, bounds()); }

BackgroundPatternImageView::BackgroundPatternImageView(const ui::Rect& frame) : View(frame) {}

void BackgroundPatternImageView::setBackgroundPatternImage(ui::Image image) {
  pattern_ = std::move(image);
  setNeedsDisplay();
}

// Unlike the background image, the pattern is painted only over the part that needs it.
void BackgroundPatternImageView::draw(ui::GraphicsContext& g, const ui::Rect& dirty) { g.drawPattern(pattern_, dirty); }

}  // namespace widgets
