// Text field: properties, the parts' rectangles, side views and drawing.
#include "ui/text_field.h"

#include <algorithm>
#include <cstdint>

#include "ui/graphics_context.h"
#include "ui/text_measurer.h"

namespace ui {

namespace {
// Decides where the parts of a text field go and paints them. Setters store a value and ask for a
// redraw, or for a layout when it concerns a side view. The rectangles build on each other: side
// views sit at the edges, the clear button goes left of a shown right view, and the text gets the
// width that remains. Visibility follows editing_ through showsFor, so the start or end of a
// session needs both a layout and a redraw.
constexpr double kClearButtonSize = 19;
constexpr double kInset = 7;
constexpr double kCaretWidth = 2;
const Color kCaretColor = Color::rgb255(66, 107, 242);
}  // namespace

void TextField::setPlaceholder(std::string p) {
  placeholder_ = std::move(p);
  setNeedsDisplay();
}
void TextField::setPlaceholderColor(Color c) {
  placeholderColor_ = c;
  setNeedsDisplay();
}
void TextField::setFont(Font f) {
  font_ = std::move(f);
  setNeedsDisplay();
}
void TextField::setTextColor(Color c) {
  textColor_ = c;
  setNeedsDisplay();
}
void TextField::setTextAlignment(TextAlign a) {
  alignment_ = a;
  setNeedsDisplay();
}
void TextField::setBorderStyle(TextBorderStyle b) {
  border_ = b;
  setNeedsDisplay();
}
void TextField::setClearButtonMode(TextFieldViewMode m) {
  clearMode_ = m;
  setNeedsDisplay();
}
void TextField::setAdjustsFontSizeToFitWidth(bool a) {
  adjustsFont_ = a;
  setNeedsDisplay();
}
void TextField::setMinimumFontSize(double s) {
  minimumFontSize_ = s;
  setNeedsDisplay();
}
void TextField::setContentVerticalAlignment(VerticalAlignment a) {
  verticalAlignment_ = a;
  setNeedsDisplay();
}

void TextField::setLeftView(std::shared_ptr<View> v) {
  // The old view must leave its superview before the pointer is replaced, or it would stay on
  // screen with nothing here to place or hide it. Passing null just removes it.
  if (leftView_) leftView_->removeFromSuperview();
  leftView_ = std::move(v);
  if (leftView_) addSubview(leftView_);
  setNeedsLayout();
}
void TextField::setLeftViewMode(TextFieldViewMode m) {
  leftMode_ = m;
  setNeedsLayout();
}
void TextField::setRightView(std::shared_ptr<View> v) {
  if (rightView_) rightView_->removeFromSuperview();
  rightView_ = std::move(v);
  if (rightView_) addSubview(rightView_);
  setNeedsLayout();
}
void TextField::setRightViewMode(TextFieldViewMode m) {
  rightMode_ = m;
  setNeedsLayout();
}

bool TextField::showsFor(TextFieldViewMode mode) const {
  switch (mode) {
    case TextFieldViewMode::Never: return false;
    case TextFieldViewMode::WhileEditing: return editing_;
    case TextFieldViewMode::UnlessEditing: return !editing_;
    case TextFieldViewMode::Always: return true;
  }
  return false;
}

// Empty text has nothing to clear, so the button stays away even in the Always mode.
bool TextField::showsClearButton() const { return !text_.empty() && showsFor(clearMode_); }

Rect TextField::borderRectForBounds(const Rect& b) const { return b; }

// Keeps the view's own size and centres it vertically: a view 20 high in a field 30 high starts 5
// below the top. The mode is not considered here, so callers test showsFor themselves.
Rect TextField::leftViewRectForBounds(const Rect& b) const {
  if (!leftView_) return Rect();
  Size s = leftView_->bounds().size;
  return Rect(b.minX(), b.midY() - s.height / 2, s.width, s.height);
}

Rect TextField::rightViewRectForBounds(const Rect& b) const {
  if (!rightView_) return Rect();
  Size s = rightView_->bounds().size;
  return Rect(b.maxX() - s.width, b.midY() - s.height / 2, s.width, s.height);
}

Rect TextField::clearButtonRectForBounds(const Rect& b) const {
  double right = b.maxX() - (border_ == TextBorderStyle::None ? 0 : kInset);
  // A shown right view takes the place of the border inset. In a field 200 wide from x = 0, a
  // right view 30 wide puts the button at 151 to 170; without it, a bordered field has the button
  // at 174 to 193.
  if (rightView_ && showsFor(rightMode_)) right = rightViewRectForBounds(b).minX();
  return Rect(right - kClearButtonSize, b.midY() - kClearButtonSize / 2, kClearButtonSize, kClearButtonSize);
}

// Starts from the border insets and lets each shown part narrow the space. A bordered field 200
// wide from x = 0 with only the clear button gives left 7 and right min(193, 174 - 2) = 172, so
// the text is 165 wide.
Rect TextField::textRectForBounds(const Rect& b) const {
  double left = b.minX() + (border_ == TextBorderStyle::None ? 0 : kInset);
  double right = b.maxX() - (border_ == TextBorderStyle::None ? 0 : kInset);
  // The larger value wins, so a side view narrower than the inset does not pull the text towards
  // the border: 5 wide still leaves left at 7.
  if (leftView_ && showsFor(leftMode_)) left = std::max(left, leftViewRectForBounds(b).maxX());
  if (rightView_ && showsFor(rightMode_)) right = std::min(right, rightViewRectForBounds(b).minX());
  if (showsClearButton()) right = std::min(right, clearButtonRectForBounds(b).minX() - 2);
  // Side parts that overlap in a narrow field give width 0, not a negative one.
  return Rect(left, b.minY(), std::max(0.0, right - left), b.height());
}

Rect TextField::editingRectForBounds(const Rect& b) const { return textRectForBounds(b); }

Rect TextField::placeholderRectForBounds(const Rect& b) const { return textRectForBounds(b); }

std::string TextField::displayedText() const {
  if (!traits_.secureTextEntry) return text_;
  std::string dots;
  // One dot for each UTF-16 unit, so a character stored as a surrogate pair shows two.
  // shownBeforeCaret counts the same way, which keeps the caret in line with the dots.
  for (size_t i = 0, n = text_input::length(text_); i < n; ++i) dots += "\u2022";
  return dots;
}

std::string TextField::shownBeforeCaret() const {
  const size_t caret = selection_.location;
  // Removes everything from the caret on. SIZE_MAX - caret is the largest length that does not
  // overflow when added to the location, and replaced cuts it to the end of the text.
  if (!traits_.secureTextEntry) return text_input::replaced(text_, TextRange{caret, SIZE_MAX - caret}, "");
  std::string dots;
  for (size_t i = 0, n = std::min(caret, text_input::length(text_)); i < n; ++i) dots += "\u2022";
  return dots;
}

// TestDriver::tapText matches against this string, so a secure field is found by its dots and not
// by its text. The placeholder is not part of it.
std::string TextField::describeContents() const { return displayedText(); }

void TextField::layoutSubviews() {
  const Rect b = bounds();
  if (leftView_) {
    leftView_->setHidden(!showsFor(leftMode_));
    leftView_->setFrame(leftViewRectForBounds(b));
  }
  if (rightView_) {
    rightView_->setHidden(!showsFor(rightMode_));
    rightView_->setFrame(rightViewRectForBounds(b));
  }
}

void TextField::draw(GraphicsContext& g, const Rect&) {
  const Rect b = bounds();
  const Rect frame = borderRectForBounds(b);
  switch (border_) {
    case TextBorderStyle::None: break;
    case TextBorderStyle::Line:
      g.setStrokeColor(Color::black());
      g.setLineWidth(1);
      // A stroke is centred on its path, so half a point of inset keeps the 1 point line wholly
      // inside the frame.
      g.strokeRect(frame.insetBy(0.5, 0.5));
      break;
    case TextBorderStyle::Bezel:
      g.setFillColor(Color::whiteColor());
      g.fillRect(frame);
      g.setStrokeColor(Color::white(0.45));
      g.setLineWidth(1);
      g.strokeRect(frame.insetBy(0.5, 0.5));
      break;
    case TextBorderStyle::RoundedRect:
      g.setFillColor(Color::whiteColor());
      g.setStrokeColor(Color::white(0.6));
      g.setLineWidth(1);
      g.beginPath();
      g.addPath(Path::roundedRect(frame.insetBy(0.5, 0.5), 7));
      g.fillStrokePath();
      break;
  }
  const bool empty = text_.empty();
  const std::string shown = empty ? placeholder_ : displayedText();
  // Empty text uses the placeholder's area even during editing.
  const Rect area = empty ? placeholderRectForBounds(b) : editing_ ? editingRectForBounds(b) : textRectForBounds(b);
  Font font = font_;
  // A field that shrinks its text to fit shrinks its placeholder too.
  if (adjustsFont_ && !shown.empty())
    font = font_.withSize(TextMeasurer::shared().fitFontSize(shown, font_, area.width(),
                                                              std::max(minimumFontSize_, 1.0)));
  double y = area.minY();
  // Uses the line height of the fitted font, so shrunken text is still placed correctly. Centred
  // in an area 31 high, a line height of 17 starts at 15.5 - 8.5 = 7 below the top.
  switch (verticalAlignment_) {
    case VerticalAlignment::Center:
    case VerticalAlignment::Fill: y = area.midY() - font.lineHeight() / 2; break;
    case VerticalAlignment::Top: break;
    case VerticalAlignment::Bottom: y = area.maxY() - font.lineHeight(); break;
  }
  // While editing, text wider than the field scrolls so that the caret stays
  // in view (the end of a long text is readable while typing).
  double caretX = area.minX();
  if (editing_ && !empty) {
    TextMeasurer& measure = TextMeasurer::shared();
    // Measured in the same font as the drawing below; otherwise the caret would drift away from
    // the glyphs.
    const double before = measure.width(shownBeforeCaret(), font);
    const double whole = measure.width(shown, font);
    if (whole > area.width() - kCaretWidth) {
      // Scrolls just far enough to show the caret at the right edge. With an area 100 wide and the
      // caret after 150 points of text, the offset is 150 + 2 - 100 = 52 and the caret stands at
      // 98. After 60 points the difference is negative, so the text stays at its start.
      const double offset = std::max(0.0, before + kCaretWidth - area.width());
      g.save();
      g.clipToRect(Rect(area.minX(), b.minY(), area.width(), b.height()));
      g.setFillColor(textColor_);
      // Gets its full width plus 1 so that drawText does not cut it; the clip rectangle limits
      // what shows. Alignment is Left because the offset already fixes the position.
      g.drawText(shown, Point{area.minX() - offset, y}, whole + 1, font, LineBreak::Clip, TextAlign::Left);
      g.restore();
      caretX = area.minX() + before - offset;
    } else {
      g.setFillColor(textColor_);
      g.drawText(shown, Point{area.minX(), y}, area.width(), font, LineBreak::Clip, alignment_);
      // Repeats the alignment that drawText applies, to find where the glyphs begin. Centred text
      // 40 wide in an area 100 wide starts at 30, so a caret after 10 points of it stands at 40.
      const double start = alignment_ == TextAlign::Center ? area.midX() - whole / 2
                           : alignment_ == TextAlign::Right ? area.maxX() - whole
                                                            : area.minX();
      caretX = start + before;
    }
  } else if (!shown.empty()) {
    g.setFillColor(empty ? placeholderColor_ : textColor_);
    g.drawText(shown, Point{area.minX(), y}, area.width(), font, empty ? LineBreak::TailTruncation : LineBreak::Clip,
               alignment_);
  }
  if (editing_) {
    g.setFillColor(kCaretColor);
    // A caret behind right-aligned text would start at area.maxX(); the limit moves it 2 points
    // left, inside the area.
    g.fillRect(Rect(std::min(caretX, area.maxX() - kCaretWidth), y, kCaretWidth, font.lineHeight()));
  }
  if (showsClearButton()) {
    Rect c = clearButtonRectForBounds(b);
    g.setFillColor(Color::white(0.7));
    g.beginPath();
    // A radius of half the width turns the square into a circle. The cross is inset by 6 on each
    // side, which leaves 7 by 7 of the 19 points.
    g.addPath(Path::roundedRect(c, c.width() / 2));
    g.fillPath();
    g.setStrokeColor(Color::whiteColor());
    g.setLineWidth(2);
    g.beginPath();
    g.moveTo({c.minX() + 6, c.minY() + 6});
    g.lineTo({c.maxX() - 6, c.maxY() - 6});
    g.moveTo({c.maxX() - 6, c.minY() + 6});
    g.lineTo({c.minX() + 6, c.maxY() - 6});
    g.strokePath();
  }
}

}  // namespace ui
