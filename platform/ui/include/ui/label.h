// Label: a view that shows one text in a font and colour, on one line or
// wrapped, with an optional highlighted colour and a text shadow. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "ui/color.h"
#include "ui/font.h"
#include "ui/text.h"
#include "ui/view.h"

namespace ui {

class GraphicsContext;

class Label : public View {
 public:
  static std::shared_ptr<Label> create(const Rect& frame = {});
  // Transparent (not opaque), black system text of 17 points, one line, tail truncation.
  explicit Label(const Rect& frame = {});

  const std::string& text() const { return text_; }
  void setText(std::string text);
  const Font& font() const { return font_; }
  void setFont(Font font);
  Color textColor() const { return textColor_; }
  void setTextColor(Color c);
  // Used instead of the text colour while highlighted, when set.
  std::optional<Color> highlightedTextColor() const { return highlightedTextColor_; }
  void setHighlightedTextColor(std::optional<Color> c);
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool h);
  TextAlign textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlign a);
  // 1 for a single line; 0 (or more) wraps inside the bounds.
  int numberOfLines() const { return lines_; }
  void setNumberOfLines(int n);
  LineBreak lineBreakMode() const { return lineBreak_; }
  void setLineBreakMode(LineBreak m);
  // The text is drawn again in this colour at the offset, under itself.
  std::optional<Color> shadowColor() const { return shadowColor_; }
  void setShadowColor(std::optional<Color> c);
  Size shadowOffset() const { return shadowOffset_; }
  void setShadowOffset(Size s);
  // One line: when the text is wider than the label, its font shrinks (in
  // steps of half a point) until it fits or reaches the minimum size, before
  // the text is cut. Off unless set; the minimum is 0 (taken as 1) unless set.
  bool adjustsFontSizeToFitWidth() const { return adjustsFont_; }
  void setAdjustsFontSizeToFitWidth(bool adjusts);
  double minimumFontSize() const { return minimumFontSize_; }
  void setMinimumFontSize(double size);
  // The font the text is drawn in across the width: the label's own, or the
  // shrunk one.
  Font fontForWidth(double width) const;

  // The colour the text is drawn in now (highlighted or not).
  Color currentTextColor() const;
  // Draws the text into r (the bounds, from draw()); subclasses draw around it.
  virtual void drawTextInRect(GraphicsContext& ctx, const Rect& r);
  void draw(GraphicsContext& ctx, const Rect& dirty) override;
  // The text's size: one line, or wrapped to the given width.
  Size sizeThatFits(Size size) const override;
  std::string describeContents() const override { return text_; }

 private:
  std::string text_;
  Font font_;
  Color textColor_ = Color::black();
  std::optional<Color> highlightedTextColor_;
  bool highlighted_ = false;
  TextAlign alignment_ = TextAlign::Left;
  int lines_ = 1;
  LineBreak lineBreak_ = LineBreak::TailTruncation;
  std::optional<Color> shadowColor_;
  Size shadowOffset_{0, -1};
  bool adjustsFont_ = false;
  double minimumFontSize_ = 0;
};

}  // namespace ui
