// Image view: shows one image (or its highlighted image while highlighted)
// placed by the view's content mode. Main thread.
#pragma once

#include <memory>

#include "ui/image.h"
#include "ui/view.h"

namespace ui {

class ImageView : public View {
 public:
  static std::shared_ptr<ImageView> create(Image image = {});
  static std::shared_ptr<ImageView> create(const Rect& frame);
  // Sized to the image, transparent, touches off, as the platform makes it.
  explicit ImageView(Image image = {});
  explicit ImageView(const Rect& frame);

  const Image& image() const { return image_; }
  void setImage(Image image);
  const Image& highlightedImage() const { return highlightedImage_; }
  void setHighlightedImage(Image image);
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool h);

  // Where the image is drawn in the bounds for the content mode.
  Rect imageRect() const;
  void draw(GraphicsContext& ctx, const Rect& dirty) override;
  Size sizeThatFits(Size size) const override;

 private:
  const Image& shownImage() const;
  Image image_;
  Image highlightedImage_;
  bool highlighted_ = false;
};

}  // namespace ui
