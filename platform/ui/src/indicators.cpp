// Activity indicator and progress view.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/activity_indicator.h"
#include "ui/graphics_context.h"
#include "ui/progress_view.h"

namespace ui {

std::shared_ptr<ActivityIndicator> ActivityIndicator::create(ActivityIndicatorStyle style) {
  return std::make_shared<ActivityIndicator>(style);
}

// Starts hidden because nothing is animating yet; startAnimating() shows it. The setStyle call at
// the end gives the view its size.
ActivityIndicator::ActivityIndicator(ActivityIndicatorStyle style) : style_(style) {
  setOpaque(false);
  setUserInteractionEnabled(false);
  setHidden(true);
  setStyle(style);
}

// Resets the bounds to a zero origin and the style's fixed size, 37 by 37 for WhiteLarge and 20 by
// 20 otherwise, so a size set earlier is lost.
void ActivityIndicator::setStyle(ActivityIndicatorStyle s) {
  style_ = s;
  Size size = sizeThatFits({});
  setBounds(Rect(Point{}, size));
  setNeedsDisplay();
}

Size ActivityIndicator::sizeThatFits(Size) const {
  return style_ == ActivityIndicatorStyle::WhiteLarge ? Size{37, 37} : Size{20, 20};
}

void ActivityIndicator::startAnimating() {
  animating_ = true;
  setHidden(false);
}

void ActivityIndicator::stopAnimating() {
  animating_ = false;
  if (hidesWhenStopped_) setHidden(true);
}

void ActivityIndicator::setHidesWhenStopped(bool h) {
  hidesWhenStopped_ = h;
  // Visibility follows both flags: passing false shows the indicator even when it is stopped.
  setHidden(h && !animating_);
}

void ActivityIndicator::draw(GraphicsContext& g, const Rect&) {
  const Rect b = bounds();
  const double r = std::min(b.width(), b.height()) / 2;
  const Color base = style_ == ActivityIndicatorStyle::Gray ? Color::white(0.4) : Color::whiteColor();
  g.setLineWidth(r / 5);
  // Twelve spokes 30 degrees apart, running from 0.45 to 0.9 of the radius. Opacity climbs from
  // 0.25 at i = 0 to 1.0 at i = 11.
  for (int i = 0; i < 12; ++i) {
    const double a = i * std::numbers::pi / 6;
    g.setStrokeColor(base.withAlpha(0.25 + 0.75 * i / 11.0));
    g.beginPath();
    g.moveTo({b.midX() + std::cos(a) * r * 0.45, b.midY() + std::sin(a) * r * 0.45});
    g.lineTo({b.midX() + std::cos(a) * r * 0.9, b.midY() + std::sin(a) * r * 0.9});
    g.strokePath();
  }
}

std::shared_ptr<ProgressView> ProgressView::create(ProgressViewStyle style) {
  return std::make_shared<ProgressView>(style);
}

ProgressView::ProgressView(ProgressViewStyle style) : View(Rect(0, 0, 150, 9)), style_(style) { setOpaque(false); }

void ProgressView::setProgress(double p) {
  // NaN is tested first because std::clamp would hand it back unchanged, and it would then reach
  // the fill width.
  progress_ = std::isnan(p) ? 0 : std::clamp(p, 0.0, 1.0);
  setNeedsDisplay();
}

Size ProgressView::sizeThatFits(Size size) const { return {size.width > 0 ? size.width : 150, 9}; }

void ProgressView::draw(GraphicsContext& g, const Rect&) {
  // Half a point inside, so the 1-point stroke stays within the bounds: 150 by 9 becomes 149 by 8,
  // with radius 4.
  const Rect b = bounds().insetBy(0.5, 0.5);
  const double radius = b.height() / 2;
  g.setFillColor(style_ == ProgressViewStyle::Bar ? Color::white(0.3) : Color::whiteColor());
  g.setStrokeColor(Color::white(0.5));
  g.setLineWidth(1);
  g.beginPath();
  g.addPath(Path::roundedRect(b, radius));
  g.fillStrokePath();
  if (progress_ <= 0) return;
  // Never narrower than it is high, so the rounded ends keep their shape: at progress 0.01 a
  // 149-point bar would fill 1.49 points, and 8 are drawn instead.
  Rect fill(b.minX(), b.minY(), std::max(b.height(), b.width() * progress_), b.height());
  g.setFillColor(Color::rgb255(60, 120, 220));
  g.beginPath();
  g.addPath(Path::roundedRect(fill, radius));
  g.fillPath();
}

}  // namespace ui
