// Segmented control: selection, disabled segments and the drawn strip.
#include "ui/segmented_control.h"

#include <algorithm>

#include "ui/font.h"
#include "ui/graphics_context.h"
#include "ui/path.h"

namespace ui {

namespace {

Color shaded(Color c, double by) {
  return {std::clamp(c.r * by, 0.0, 1.0), std::clamp(c.g * by, 0.0, 1.0), std::clamp(c.b * by, 0.0, 1.0), c.a};
}

}  // namespace

std::shared_ptr<SegmentedControl> SegmentedControl::create(std::vector<std::string> titles, const Rect& frame) {
  return std::make_shared<SegmentedControl>(std::move(titles), frame);
}

SegmentedControl::SegmentedControl(std::vector<std::string> titles, const Rect& frame)
    : Control(frame), titles_(std::move(titles)), enabled_(titles_.size(), true) {
  setOpaque(false);
}

std::string SegmentedControl::titleForSegment(int segment) const {
  return segment >= 0 && segment < numberOfSegments() ? titles_[static_cast<size_t>(segment)] : std::string();
}

void SegmentedControl::setTitleForSegment(std::string title, int segment) {
  if (segment < 0 || segment >= numberOfSegments()) return;
  titles_[static_cast<size_t>(segment)] = std::move(title);
  setNeedsDisplay();
}

void SegmentedControl::setSelectedSegmentIndex(int segment) {
  if (segment != kNoSegment && (segment < 0 || segment >= numberOfSegments())) return;
  selected_ = segment;
  setNeedsDisplay();
}

bool SegmentedControl::isEnabledForSegment(int segment) const {
  return segment >= 0 && segment < numberOfSegments() && enabled_[static_cast<size_t>(segment)];
}

void SegmentedControl::setEnabledForSegment(bool enabled, int segment) {
  if (segment < 0 || segment >= numberOfSegments()) return;
  enabled_[static_cast<size_t>(segment)] = enabled;
  setNeedsDisplay();
}

void SegmentedControl::setSegmentedControlStyle(SegmentedControlStyle style) {
  style_ = style;
  setNeedsDisplay();
}

void SegmentedControl::setTintColor(Color tint) {
  tint_ = tint;
  setNeedsDisplay();
}

int SegmentedControl::segmentAtPoint(Point p) const {
  const Rect b = bounds();
  if (titles_.empty() || !b.contains(p) || b.width() <= 0) return kNoSegment;
  const int segment = static_cast<int>((p.x - b.x()) / (b.width() / numberOfSegments()));
  return std::clamp(segment, 0, numberOfSegments() - 1);
}

void SegmentedControl::endTracking(const Touch* touch, const Event& event) {
  Control::endTracking(touch, event);
  if (!touch || !isEnabled()) return;
  const int segment = segmentAtPoint(touch->locationInView(this));
  if (segment == kNoSegment || segment == selected_ || !isEnabledForSegment(segment)) return;
  selected_ = segment;
  setNeedsDisplay();
  sendActionsForControlEvents(kValueChanged, &event);
}

void SegmentedControl::draw(GraphicsContext& ctx, const Rect&) {
  const Rect b = bounds();
  if (titles_.empty() || b.width() <= 0) return;
  const double radius = style_ == SegmentedControlStyle::Bar ? 5 : 8;
  const double width = b.width() / numberOfSegments();
  const Color base = style_ == SegmentedControlStyle::Bar ? tint_ : Color::whiteColor();
  const Color text = style_ == SegmentedControlStyle::Bar ? Color::whiteColor() : Color::white(0.3);
  const Font font = Font::boldSystem(style_ == SegmentedControlStyle::Bar ? 13 : 15);
  for (int s = 0; s < numberOfSegments(); ++s) {
    const Rect segment(b.x() + s * width, b.y(), width, b.height());
    const bool chosen = s == selected_;
    const Color top = chosen ? shaded(base, 0.7) : shaded(base, 1.15);
    const Color bottom = chosen ? shaded(base, 0.55) : shaded(base, 0.9);
    ctx.save();
    ctx.addPath(Path::roundedRect(b, radius));
    ctx.clip();
    ctx.addRect(segment);
    ctx.clip();
    ctx.drawLinearGradient(Gradient::twoStop(top, bottom), {0, b.y()}, {0, b.maxY()});
    ctx.restore();
    const Color label = isEnabledForSegment(s) ? text : Color{text.r, text.g, text.b, text.a * 0.4};
    ctx.setFillColor(label);
    const double lineHeight = font.pointSize() * 1.25;
    ctx.drawText(titles_[static_cast<size_t>(s)], Point{segment.x() + 4, segment.midY() - lineHeight / 2},
                 segment.width() - 8, font, LineBreak::TailTruncation, TextAlign::Center);
  }
  ctx.setStrokeColor(shaded(base, 0.6));
  ctx.setLineWidth(1);
  for (int s = 1; s < numberOfSegments(); ++s) {
    ctx.beginPath();
    ctx.moveTo({b.x() + s * width + 0.5, b.y()});
    ctx.lineTo({b.x() + s * width + 0.5, b.maxY()});
    ctx.strokePath();
  }
  ctx.addPath(Path::roundedRect(Rect(b.x() + 0.5, b.y() + 0.5, b.width() - 1, b.height() - 1), radius));
  ctx.strokePath();
}

std::string SegmentedControl::describeContents() const {
  std::string text;
  for (int s = 0; s < numberOfSegments(); ++s) {
    if (s) text += " | ";
    if (s == selected_) text += "*";
    text += titles_[static_cast<size_t>(s)];
    if (!isEnabledForSegment(s)) text += " (off)";
  }
  return text;
}

}  // namespace ui
