// The search field drawn over a search-bar picture (a magnifier at the
// left, a rounded well): its text and clear button stay inside the well,
// and the text does not move when editing begins. Main thread.
#pragma once

#include <memory>

#include "ui/image.h"
#include "ui/text_field.h"

namespace toolkit {

class VFSemiTransparentSearchField : public ui::TextField {
 public:
  static std::shared_ptr<VFSemiTransparentSearchField> create(const ui::Rect& frame);
  explicit VFSemiTransparentSearchField(const ui::Rect& frame);

  // The picture drawn under the field ("searchfield_background.png" at first).
  const ui::Image& image() const { return image_; }
  void setImage(ui::Image image);

  // The bounds moved 38 right and 12 down, 78 narrower and 8 less high.
  ui::Rect textRectForBounds(const ui::Rect& bounds) const override;
  ui::Rect editingRectForBounds(const ui::Rect& bounds) const override { return textRectForBounds(bounds); }
  // The platform's place moved 12 left.
  ui::Rect clearButtonRectForBounds(const ui::Rect& bounds) const override;
  void draw(ui::GraphicsContext& ctx, const ui::Rect& dirty) override;
  std::string className() const override { return "VFSemiTransparentSearchField"; }

 private:
  ui::Image image_;
};

// A line's two end points.
struct VFSeparator {
  ui::Point from;
  ui::Point to;
};

}  // namespace toolkit
