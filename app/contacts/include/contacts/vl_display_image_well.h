// The display-image well: a button that shows a contact's picture in a
// rounded frame, with an "Edit" title and overlay when editable, or the
// selection overlay of the picture chooser. The picture is drawn once per
// change into a bitmap that becomes the button's normal background. Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ui/button.h"
#include "ui/image.h"

namespace contacts {

class VLDisplayImageWell : public ui::Button {
 public:
  // Style 0: the contact header's 72 x 72 rounded picture; 1: the button's
  // own bounds; 3: as any other style, with the avatar placeholder when there
  // is no picture; others: a 56 x 56 chooser tile inset by 4.
  static constexpr int kStyleHeader = 0;
  static constexpr int kStyleBounds = 1;
  static constexpr int kStyleAvatar = 3;

  static std::shared_ptr<VLDisplayImageWell> create(const ui::Rect& frame = {});
  explicit VLDisplayImageWell(const ui::Rect& frame);

  // Each setter redraws only when the value changes.
  const ui::Image& image() const { return image_; }
  void setImage(ui::Image image);
  int style() const { return style_; }
  void setStyle(int style);
  bool showsAsEditable() const { return editable_; }
  void setShowsAsEditable(bool editable);
  bool showsAsSelected() const { return selected_; }
  void setShowsAsSelected(bool selected);

  // Where a style draws: the bitmap's size, the picture's frame in it and
  // the corner radius.
  struct Geometry {
    ui::Size canvas;
    ui::Rect frame;
    double radius = 0;
  };
  static Geometry geometryForStyle(int style, ui::Size bounds);
  // The rectangle a picture of that size fills in the frame, proportions
  // kept: a portrait picture takes the frame's width and sits at its top, a
  // landscape one takes its height and is centred across, a square one fills it.
  static ui::Rect pictureRectInFrame(ui::Size picture, const ui::Rect& frame);

  // How many times the picture was drawn (each change draws once).
  uint64_t renderCount() const { return renders_; }

  std::string className() const override { return "VLDisplayImageWell"; }
  void layoutSubviews() override;

 private:
  void renderContentImages();

  ui::Image image_;
  int style_ = kStyleHeader;
  bool editable_ = false;
  bool selected_ = false;
  uint64_t renders_ = 0;
};

}  // namespace contacts
