// The attention label's badge.
#include "widgets/label_highlight.h"

#include <algorithm>

#include "widgets/drawing_utilities.h"
#include "ui/graphics_context.h"
#include "ui/text_measurer.h"

namespace widgets {

std::shared_ptr<LabelHighlight> LabelHighlight::create(const ui::Rect& frame) {
  return std::make_shared<LabelHighlight>(frame);
}

LabelHighlight::LabelHighlight(const ui::Rect& frame) : ui::Label(frame) {}

void LabelHighlight::setGetsAttention(bool attention) {
  attention_ = attention;
  setNeedsDisplay();
}

// Anchors the badge to the bottom right corner, 2.5 in from the right edge and 2 up from the
// bottom. In a 100 by 20 label, text 30 wide gives a badge 35 wide and 15 high at x 62.5, y 3.
ui::Rect LabelHighlight::badgeRect(const ui::Rect& b, double textWidth) {
  // A label lower than 5 gets a badge of height zero, not a negative one.
  double height = std::max(0.0, b.height() - 5);
  // A text wider than the label would push the badge past its left edge.
  double width = std::clamp(textWidth + 5, 0.0, std::max(0.0, b.width() - 2.5));
  return ui::Rect(b.maxX() - 2.5 - width, b.maxY() - 2 - height, width, height);
}

std::optional<ui::Rect> LabelHighlight::currentBadgeRect() const {
  if (!attention_) return std::nullopt;
  return badgeRect(bounds(), ui::TextMeasurer::shared().width(text(), font()));
}

void LabelHighlight::drawTextInRect(ui::GraphicsContext& g, const ui::Rect& r) {
  if (!attention_) {
    ui::Label::drawTextInRect(g, r);
    return;
  }
  // Measured against the rectangle being drawn, while currentBadgeRect measures against bounds();
  // the two agree when the caller passes the bounds.
  ui::Rect badge = badgeRect(r, ui::TextMeasurer::shared().width(text(), font()));
  g.save();
  g.setFillColor(currentTextColor());
  g.addPath(createRoundedRectPath(badge.x(), badge.y(), badge.width(), badge.height(), 5));
  g.fillPath();
  g.setFillColor(ui::Color::whiteColor());
  // Centres one line of text in the badge's height.
  double y = badge.y() + (badge.height() - font().lineHeight()) / 2;
  // The text starts 3 inside the badge, so the room left for it shrinks by the same 3.
  g.drawText(text(), ui::Point{badge.x() + 3, y}, std::max(0.0, badge.width() - 3), font(),
             ui::LineBreak::TailTruncation);
  g.restore();
}

}  // namespace widgets
