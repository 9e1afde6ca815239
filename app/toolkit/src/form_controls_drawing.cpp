// Form controls: sizes and drawing. Each control moves its platform
// controls to its place whenever it is drawn.
#include "toolkit/form_controls.h"
#include "ui/graphics_context.h"
#include "ui/text_measurer.h"

namespace toolkit {

namespace {

const ui::Color kSeparator = ui::Color::white(0.69);

// Falls back twice: to the Helvetica names when the view is gone, and to the system font when the
// named font can't be had. Measuring and drawing both come through here, so a control's height and
// its text use the same font.
ui::Font themeFont(const std::weak_ptr<RichTextView>& view, bool bold, double size) {
  auto owner = view.lock();
  const std::string name =
      owner ? (bold ? owner->theme()->fontBold : owner->theme()->fontDefault) : (bold ? "Helvetica-Bold" : "Helvetica");
  return ui::Font::named(name, size).value_or(bold ? ui::Font::boldSystem(size) : ui::Font::system(size));
}

void separatorAt(ui::GraphicsContext& context, double x, double y, double width) {
  context.save();
  // Without antialiasing the one-unit line stays sharp at a fractional y instead of spreading
  // faintly over two rows. The save and restore keep that setting and the colour from leaking into
  // later drawing.
  context.setAntialias(false);
  context.setFillColor(kSeparator);
  context.fillRect({x, y, width, 1});
  context.restore();
}

void pressedGradient(ui::GraphicsContext& context, const ui::Rect& area) {
  context.save();
  // The clip keeps the gradient to the row, since its two points only fix the direction and length
  // of the blend.
  context.clipToRect(area);
  context.drawLinearGradient(
      ui::Gradient::twoStop(ui::Color::rgb(0.002, 0.549, 0.961), ui::Color::rgb(0.004, 0.365, 0.902)),
      {area.x(), area.y()}, {area.x(), area.y() + area.height()});
  context.restore();
}

}  // namespace

// ---- Input ------------------------------------------------------------------------------

uint16_t InputDrawable::totalHeight() const { return height(); }

void InputDrawable::draw(const ui::Rect&, ui::GraphicsContext& context, int ox, int oy, int chunkOffset, uint8_t) {
  const double X = ox + x(), Y = oy + y() - chunkOffset;
  // The 30 units are 10 at the left, 10 between label and field and 10 at the right. With a width
  // of 320, W is 290, the label column 87, and the field runs from X + 107 to X + 310.
  const double W = double(width()) - 30;
  const ui::Font labelFont = themeFont(view, true, 15);
  const double column = label.empty() ? 0 : 0.3 * W;
  double lower = 0;
  // Moves the field down by half the difference in line height so that both texts are centred on
  // each other: a label line of 20 and a field line of 18 give 1.
  if (input && !label.empty()) lower = (labelFont.lineHeight() - input->font().lineHeight()) / 2;
  if (input) input->setFrame({X + 20 + column, Y + 10 + lower, W - column, input->font().lineHeight()});
  if (!label.empty()) {
    context.setFillColor(ui::Color::black());
    context.drawText(label, ui::Point{X + 10, Y + 10}, column, labelFont, ui::LineBreak::TailTruncation);
  }
  separatorAt(context, X, Y, width());
  // This line lies just below the control's height, where the top separator of a control stacked
  // directly beneath would fall.
  separatorAt(context, X, Y + totalHeight(), width());
}

// ---- Text area ----------------------------------------------------------------------------

uint16_t TextAreaDrawable::totalHeight() const {
  // height() is the text box alone; the 10 is padding and the label adds one line. A box of 110
  // with a 17-unit label line gives 137. The label font must stay the one draw() uses, or the text
  // box changes size.
  double total = double(height()) + 10;
  if (!label.empty()) total += themeFont(view, false, 14).lineHeight();
  return toPoints(total);
}

void TextAreaDrawable::draw(const ui::Rect&, ui::GraphicsContext& context, int ox, int oy, int chunkOffset, uint8_t) {
  const double X = ox + x(), Y = oy + y() - chunkOffset;
  const ui::Font labelFont = themeFont(view, false, 14);
  double top = Y + 5;
  if (!label.empty()) {
    context.setFillColor(ui::Color::white(0.5));
    context.drawText(label, ui::Point{X + 10, top}, double(width()) - 20, labelFont, ui::LineBreak::TailTruncation);
    top += labelFont.lineHeight();
  }
  // The text is read from the model at each draw, so a changed value appears at the next redraw
  // without being copied into the drawable.
  std::string text = model ? model->stringForRef(modelRef) : std::string();
  ui::Color color = ui::Color::black();
  // An empty value shows the placeholder in a lighter grey, and if that is empty too nothing is
  // drawn below the label.
  if (text.empty()) {
    text = placeHolder;
    color = ui::Color::white(0.7);
  }
  if (text.empty()) return;
  const ui::Font font = ui::Font::named("AmericanTypewriter", 16).value_or(ui::Font::system(16));
  context.setFillColor(color);
  context.drawText(text, ui::Rect{X + 10, top, double(width()) - 20, Y + totalHeight() - top}, font,
                   ui::LineBreak::TailTruncation);
}

// ---- List ---------------------------------------------------------------------------------

double SelectDrawable::labelBand() const { return label.empty() ? 0 : themeFont(view, false, 14).lineHeight() + 6; }

// One line of text with 10 units above and below. totalHeight(), draw() and triggerAction() share
// this value and labelBand(), so the drawn rows and the touched rows can't drift apart.
double SelectDrawable::rowHeight() const { return themeFont(view, true, 16).lineHeight() + 20; }

uint16_t SelectDrawable::totalHeight() const { return toPoints(labelBand() + double(items.size()) * rowHeight()); }

void SelectDrawable::draw(const ui::Rect&, ui::GraphicsContext& context, int ox, int oy, int chunkOffset,
                          uint8_t flags) {
  const double X = ox + x(), Y = oy + y() - chunkOffset, W = width();
  const double band = labelBand(), row = rowHeight();
  if (!label.empty()) {
    context.setFillColor(ui::Color::white(0.98));
    context.fillRect({X, Y, W, band});
    context.setFillColor(ui::Color::white(0.5));
    context.drawText(label, ui::Point{X + 10, Y + 3}, W - 20, themeFont(view, false, 14),
                     ui::LineBreak::TailTruncation);
    separatorAt(context, X, Y + band, W);
  }
  const bool pressed = state_ == 1 || (flags & kDrawHighlighted);
  const double relative = double(touchedY) - band;
  // The sign is tested before the cast because the cast truncates towards zero: a touch slightly
  // above the rows, say -0.3 of a row, would become 0 and light up the first one. A touch below
  // the rows gives an index that no item matches.
  const long pressedRow = pressed && relative >= 0 ? long(relative / row) : -1;
  const ui::Font font = themeFont(view, true, 16);
  for (size_t i = 0; i < items.size(); ++i) {
    const double top = Y + band + double(i) * row;
    const bool rowPressed = long(i) == pressedRow;
    if (rowPressed) pressedGradient(context, {X, top, W, row});
    double imageWidth = 0;
    // Style 2 puts a real switch at the right edge, centred in the row. An item without a switch
    // falls back to the checkmark.
    if (style == 2 && items[i]->toggle()) {
      auto& toggle = items[i]->toggle();
      const ui::Size size = toggle->frame().size;
      toggle->setFrame({X + W - 10 - size.width, top + (row - size.height) / 2, size.width, size.height});
      // The switches are created hidden and have no place until this point, so they are shown only
      // after the frame is set.
      toggle->setHidden(false);
      imageWidth = size.width;
    } else {
      const ui::Image check = Drawable::checkmark(rowPressed ? kDrawHighlighted : 0);
      // The checkmark's width is reserved even for items that are off, so a name is not truncated
      // differently when its item is toggled.
      imageWidth = check ? check.size().width : 0;
      if (items[i]->on() && check)
        context.drawImage(check, ui::Point{X + W - 10 - imageWidth, top + (row - check.size().height) / 2});
    }
    context.setFillColor(rowPressed ? ui::Color::whiteColor() : ui::Color::black());
    // Leaves 10 units at each edge and 10 before the mark. In a row 320 wide with a 20-unit mark
    // the name gets 270 and ends at X + 280, and the mark starts at X + 290.
    context.drawText(items[i]->name, ui::Point{X + 10, top + 10}, W - 20 - imageWidth - 10, font,
                     ui::LineBreak::TailTruncation);
    separatorAt(context, X, top + row, W);
  }
}

// ---- Single choice --------------------------------------------------------------------------

uint16_t SelectOneDrawable::totalHeight() const { return toPoints(themeFont(view, true, 16).lineHeight() + 20); }

void SelectOneDrawable::draw(const ui::Rect&, ui::GraphicsContext& context, int ox, int oy, int chunkOffset,
                             uint8_t flags) {
  const double X = ox + x(), Y = oy + y() - chunkOffset, W = width(), H = totalHeight();
  const bool pressed = state_ == 1 || (flags & kDrawHighlighted);
  const ui::Image arrow = Drawable::submenuArrow(pressed ? kDrawHighlighted : 0);
  const double arrowWidth = arrow ? arrow.size().width : 0;
  // The value gets its natural width but at most half of the room, and the name takes the rest.
  // With W 320 and an arrow of 10, O is 280; a value 60 wide then sits from X + 230 to X + 290 and
  // the name from X + 10 to X + 220.
  const double V = valueLabel ? ui::TextMeasurer::shared().width(valueLabel->text(), valueLabel->font()) : 0;
  const double O = W - 20 - arrowWidth - 10, half = O / 2;
  const double valueWidth = V < half ? V : half;
  if (pressed) pressedGradient(context, {X, Y, W, H});
  if (valueLabel) {
    valueLabel->setFrame({X + 10 + O - valueWidth, Y, valueWidth, H});
    if (pressed) valueLabel->setTextColor(ui::Color::whiteColor());
  }
  if (nameLabel) {
    nameLabel->setFrame({X + 10, Y, O - valueWidth - 10, H});
    if (pressed) nameLabel->setTextColor(ui::Color::whiteColor());
  }
  // The labels keep the white they were given while pressed, so the theme colours have to be set
  // again on a normal draw. The fallbacks repeat those in addSelectOneWithItems() and should be
  // changed together with them. Without a view the labels keep the colours they have.
  if (!pressed) {
    auto owner = view.lock();
    if (owner && nameLabel) {
      const auto& c = owner->theme()->defaultColorInModules;
      nameLabel->setTextColor(c ? *c : ui::Color::black());
    }
    if (owner && valueLabel) {
      const auto& c = owner->theme()->fontColorLinkInModules;
      valueLabel->setTextColor(c ? *c : ui::Color::rgb(0.2, 0.3, 0.6));
    }
  }
  if (arrow) context.drawImage(arrow, ui::Point{X + W - 10 - arrowWidth, Y + (H - arrow.size().height) / 2});
  separatorAt(context, X, Y, W);
  separatorAt(context, X, Y + H, W);
}

// ---- Triggers and locations -------------------------------------------------------------------

void TriggerDrawable::draw(const ui::Rect&, ui::GraphicsContext&, int ox, int oy, int chunkOffset, uint8_t) {
  // The button paints itself as a subview, so drawing the trigger only means moving the button to
  // the current scroll chunk.
  if (button) button->setFrame({double(ox + x()), double(oy + y() - chunkOffset), double(width()), kHeight});
}

void LocationDrawable::draw(const ui::Rect&, ui::GraphicsContext&, int ox, int oy, int chunkOffset, uint8_t) {
  const double top = oy + y() - chunkOffset + 5, W = width(), H = height();
  const double labelWidth = labelView ? ui::TextMeasurer::shared().width(labelView->text(), labelView->font()) : 0;
  if (labelView) labelView->setFrame({double(ox), top, W, H});
  // The place after the label's measured text is shared by the location text and the input field.
  // They don't collide because addLocation() creates just the text, and addLocationPicker() just
  // the field and its button.
  const double after = ox + x() + labelWidth;
  if (locationLabel) locationLabel->setFrame({after, top, W, H});
  if (changeButton) changeButton->setFrame({W - 25, top, 30, H});
  if (locationField) locationField->setFrame({after, top, W - 90, H});
}

}  // namespace toolkit
