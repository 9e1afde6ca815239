// Label: text drawing and measuring.
#include "ui/label.h"

#include <algorithm>

#include "ui/graphics_context.h"
#include "ui/text_measurer.h"

namespace ui {

std::shared_ptr<Label> Label::create(const Rect& frame) { return std::make_shared<Label>(frame); }

Label::Label(const Rect& frame) : View(frame), font_(Font::system(Font::labelFontSize())) {
  setOpaque(false);
  setUserInteractionEnabled(false);
}

void Label::setText(std::string text) {
  text_ = std::move(text);
  setNeedsDisplay();
}

void Label::setFont(Font font) {
  font_ = std::move(font);
  setNeedsDisplay();
}

void Label::setTextColor(Color c) {
  textColor_ = c;
  setNeedsDisplay();
}

void Label::setHighlightedTextColor(std::optional<Color> c) {
  highlightedTextColor_ = c;
  setNeedsDisplay();
}

void Label::setHighlighted(bool h) {
  highlighted_ = h;
  setNeedsDisplay();
}

void Label::setTextAlignment(TextAlign a) {
  alignment_ = a;
  setNeedsDisplay();
}

void Label::setNumberOfLines(int n) {
  // Zero means no limit on lines, and negative counts become zero.
  lines_ = std::max(0, n);
  setNeedsDisplay();
}

void Label::setLineBreakMode(LineBreak m) {
  lineBreak_ = m;
  setNeedsDisplay();
}

void Label::setShadowColor(std::optional<Color> c) {
  shadowColor_ = c;
  setNeedsDisplay();
}

void Label::setShadowOffset(Size s) {
  shadowOffset_ = s;
  setNeedsDisplay();
}

void Label::setAdjustsFontSizeToFitWidth(bool adjusts) {
  adjustsFont_ = adjusts;
  setNeedsDisplay();
}

void Label::setMinimumFontSize(double size) {
  minimumFontSize_ = std::max(0.0, size);
  setNeedsDisplay();
}

// Shrinks the text only for a one-line label with adjusting switched on; otherwise the label's own
// font comes back unchanged.
Font Label::fontForWidth(double width) const {
  if (!adjustsFont_ || lines_ != 1 || text_.empty()) return font_;
  // The floor is at least 1 point and never above the font's own size. With a 17-point font, a
  // minimum of 0 gives 1 and a minimum of 20 gives 17.
  const double minimum = std::min(font_.pointSize(), std::max(minimumFontSize_, 1.0));
  return font_.withSize(TextMeasurer::shared().fitFontSize(text_, font_, std::max(width, 0.0), minimum));
}

Color Label::currentTextColor() const {
  // A highlighted label with no highlighted colour set keeps its normal one.
  return highlighted_ && highlightedTextColor_ ? *highlightedTextColor_ : textColor_;
}

void Label::drawTextInRect(GraphicsContext& g, const Rect& r) {
  if (text_.empty()) return;
  const Font font = fontForWidth(r.width());
  // Shadow and text both go through this, so they share font, wrapping and alignment and differ
  // only in place and colour.
  auto drawAt = [&](const Rect& at, Color c) {
    g.setFillColor(c);
    if (lines_ == 1) {
      // One line, centred vertically as the platform's labels are.
      double y = at.y() + (at.height() - font.lineHeight()) / 2;
      g.drawText(text_, Point{at.x(), y}, at.width(), font, lineBreak_, alignment_);
    } else {
      // Using font_ here loses nothing, since fontForWidth() returns it unchanged unless the label
      // has exactly one line.
      g.drawText(text_, at, font_, lineBreak_, alignment_);
    }
  };
  // Saved and restored so the fill colours set here do not leak into the caller's later drawing.
  g.save();
  // The shadow comes first so that the text lies over it.
  if (shadowColor_) drawAt(r.offsetBy(shadowOffset_.width, shadowOffset_.height), *shadowColor_);
  drawAt(r, currentTextColor());
  g.restore();
}

void Label::draw(GraphicsContext& g, const Rect&) { drawTextInRect(g, bounds()); }

Size Label::sizeThatFits(Size size) const {
  TextMeasurer& m = TextMeasurer::shared();
  // One line, or no width to wrap in, is measured unwrapped at the full font size, so the result
  // can be wider than the size asked about.
  if (lines_ == 1 || size.width <= 0) return m.size(text_, font_);
  // The height limit is the line count times the line height: 3 lines of 20 give 60. Zero lines
  // use 1e9, in effect no limit.
  return m.size(text_, font_, Size{size.width, lines_ == 0 ? 1e9 : lines_ * font_.lineHeight()}, lineBreak_);
}

}  // namespace ui
