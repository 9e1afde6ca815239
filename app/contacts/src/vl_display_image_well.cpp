/*
 * Draws a contact's picture as the background of a button: white rounded plate, picture or
 * placeholder, then overlays, all flattened into one image. Each setter stores its value and calls
 * renderContentImages, which rebuilds that image from the current picture, style and flags. The
 * style decides canvas size, picture frame and corner radius. The title is not part of the image,
 * and layoutSubviews only positions it.
 */
#include "contacts/vl_display_image_well.h"

#include "fnd/bundle.h"
#include "ui/font.h"
#include "ui/graphics_context.h"
#include "ui/path.h"

namespace contacts {

namespace {

bool sameImage(const ui::Image& a, const ui::Image& b) { return a.data() == b.data(); }

}  // namespace

std::shared_ptr<VLDisplayImageWell> VLDisplayImageWell::create(const ui::Rect& frame) {
  return std::make_shared<VLDisplayImageWell>(frame);
}

VLDisplayImageWell::VLDisplayImageWell(const ui::Rect& frame) : ui::Button(frame) {
  setTitleFont(ui::Font::boldSystem(13));
  setTitleColor(ui::Color::whiteColor());
  renderContentImages();
}

void VLDisplayImageWell::setImage(ui::Image image) {
  // A redraw is skipped when both images report the same data(), so setting the same image
  // repeatedly costs nothing.
  if (sameImage(image, image_)) return;
  image_ = std::move(image);
  renderContentImages();
}

void VLDisplayImageWell::setStyle(int style) {
  if (style == style_) return;
  style_ = style;
  renderContentImages();
}

void VLDisplayImageWell::setShowsAsEditable(bool editable) {
  if (editable == editable_) return;
  editable_ = editable;
  setTitle(editable ? fnd::localized("Edit") : std::string());
  renderContentImages();
}

void VLDisplayImageWell::setShowsAsSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  renderContentImages();
}

void VLDisplayImageWell::layoutSubviews() {
  // The title sits on the bottom edge, 1 point up; the button centres its
  // title, so the top inset takes up the rest of the height.
  const double room = bounds().height() - titleFont().lineHeight();
  setTitleEdgeInsets({room - 1, 0, 1, 0});
}

// Returns canvas, picture frame and corner radius. Styles without a case, kStyleAvatar among them,
// get a 56 by 56 canvas whose 48 by 48 frame leaves a 4 point rim for the overlays.
VLDisplayImageWell::Geometry VLDisplayImageWell::geometryForStyle(int style, ui::Size bounds) {
  switch (style) {
    case kStyleHeader: return {{72, 72}, {0, 0, 72, 72}, 6};
    case kStyleBounds: return {bounds, {0, 0, bounds.width, bounds.height}, 4};
    default: return {{56, 56}, {4, 4, 48, 48}, 4};
  }
}

// Fills the frame without distorting an oblong picture, letting the longer side run over. In a 48
// by 48 frame at (4, 4), a 100 by 200 picture becomes 48 by 96 from the top edge down, while a 200
// by 100 one becomes 96 by 48 with x = 4 + (48 - 96) / 2 = -20.
ui::Rect VLDisplayImageWell::pictureRectInFrame(ui::Size picture, const ui::Rect& frame) {
  if (picture.width <= 0 || picture.height <= 0) return frame;
  if (picture.height > picture.width) {
    const double height = picture.height * frame.width() / picture.width;
    return {frame.x(), frame.y(), frame.width(), height};
  }
  if (picture.width > picture.height) {
    const double width = picture.width * frame.height() / picture.height;
    return {frame.x() + (frame.width() - width) / 2, frame.y(), width, frame.height()};
  }
  return frame;
}

void VLDisplayImageWell::renderContentImages() {
  const Geometry geometry = geometryForStyle(style_, bounds().size);
  ui::ImageContext ic(geometry.canvas);
  if (!ic.isValid()) {
    // A style-1 well without a size yet has nothing to draw.
    setBackgroundImage({});
    return;
  }
  ++renders_;
  ui::GraphicsContext& g = ic.context();
  const ui::Rect& frame = geometry.frame;
  g.save();
  g.addPath(ui::Path::roundedRect(frame, geometry.radius));
  g.setFillColor(ui::Color::whiteColor());
  g.fillPath();
  g.addPath(ui::Path::roundedRect(frame, geometry.radius));
  // The clip cuts off whatever pictureRectInFrame lets run past the frame. The restore below lifts
  // it again, because the picker overlays cover the whole canvas, rim included.
  g.clip();
  if (image_) {
    g.drawImage(image_, pictureRectInFrame(image_.size(), frame));
  } else {
    g.drawImage(ui::Image::named(style_ == kStyleAvatar ? "avatar_well_placeholder.png" : "default_display_image.png"),
                frame);
  }
  g.restore();
  const ui::Rect canvas(ui::Point{}, geometry.canvas);
  if (style_ == kStyleHeader) {
    g.drawImage(ui::Image::named("thumb_inset_overlay.png").stretchable(4, 4), frame);
    if (editable_) g.drawImage(ui::Image::named("thumb_edit_overlay.png"), frame);
  } else {
    g.drawImage(ui::Image::named("imagePicker_overlay.png"), canvas);
    if (selected_) g.drawImage(ui::Image::named("imagePicker_selected.png"), canvas);
  }
  setBackgroundImage(ic.makeImage(), ui::kStateNormal);
}

}  // namespace contacts
