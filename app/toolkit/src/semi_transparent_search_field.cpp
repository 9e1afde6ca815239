/*
 * Draws a text field over a background picture, with the text area and clear button moved inward.
 * The constructor sets a default image, setImage replaces it, and draw paints it before the base
 * field so that the field's own content lands on top.
 */
#include "toolkit/semi_transparent_search_field.h"

#include "fnd/bundle.h"
#include "ui/graphics_context.h"

namespace toolkit {

std::shared_ptr<VFSemiTransparentSearchField> VFSemiTransparentSearchField::create(const ui::Rect& frame) {
  return std::make_shared<VFSemiTransparentSearchField>(frame);
}

VFSemiTransparentSearchField::VFSemiTransparentSearchField(const ui::Rect& frame) : ui::TextField(frame) {
  setPlaceholder(fnd::localized("Search"));
  setAutoresizesSubviews(true);
  setAutoresizingMask(ui::kFlexibleWidth);
  image_ = ui::Image::named("searchfield_background.png");
  // A clear background keeps the field from covering the image drawn beneath it.
  setBackgroundColor(ui::Color::clear());
  setClearButtonMode(ui::TextFieldViewMode::WhileEditing);
  setAdjustsFontSizeToFitWidth(true);
  setFont(ui::Font::system(18));
}

void VFSemiTransparentSearchField::setImage(ui::Image image) {
  image_ = std::move(image);
  setNeedsDisplay();
}

ui::Rect VFSemiTransparentSearchField::textRectForBounds(const ui::Rect& bounds) const {
  // Leaves 38 on the left and 40 on the right: a width of 300 gives 222 for text.
  return {bounds.x() + 38, bounds.y() + 12, bounds.width() - 78, bounds.height() - 8};
}

ui::Rect VFSemiTransparentSearchField::clearButtonRectForBounds(const ui::Rect& bounds) const {
  ui::Rect place = ui::TextField::clearButtonRectForBounds(bounds);
  return {place.x() - 12, place.y(), place.width(), place.height()};
}

void VFSemiTransparentSearchField::draw(ui::GraphicsContext& ctx, const ui::Rect& dirty) {
  if (image_) ctx.drawImage(image_, bounds());
  ui::TextField::draw(ctx, dirty);
}

}  // namespace toolkit
