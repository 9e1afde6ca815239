// Image view: placement by content mode and drawing.
#include "ui/image_view.h"

#include <algorithm>

#include "ui/graphics_context.h"

namespace ui {

std::shared_ptr<ImageView> ImageView::create(Image image) { return std::make_shared<ImageView>(std::move(image)); }

std::shared_ptr<ImageView> ImageView::create(const Rect& frame) { return std::make_shared<ImageView>(frame); }

// The delegated constructor runs first, so the size is read before the body moves the image away.
// An empty image gives a zero-sized frame.
ImageView::ImageView(Image image) : ImageView(Rect(Point{}, image ? image.size() : Size{})) {
  image_ = std::move(image);
}

ImageView::ImageView(const Rect& frame) : View(frame) {
  setOpaque(false);
  setUserInteractionEnabled(false);
}

// The frame keeps its size; only the drawing changes.
void ImageView::setImage(Image image) {
  image_ = std::move(image);
  setNeedsDisplay();
}

void ImageView::setHighlightedImage(Image image) {
  highlightedImage_ = std::move(image);
  setNeedsDisplay();
}

void ImageView::setHighlighted(bool h) {
  if (h == highlighted_) return;
  highlighted_ = h;
  setNeedsDisplay();
}

// Highlighted without a highlighted image falls back to the ordinary one.
const Image& ImageView::shownImage() const { return highlighted_ && highlightedImage_ ? highlightedImage_ : image_; }

// The result may reach outside the bounds, as with an aspect fill or an unscaled image larger than
// the view.
Rect ImageView::imageRect() const {
  const Image& img = shownImage();
  Rect b = bounds();
  if (!img) return b;
  Size s = img.size();
  auto place = [&](double x, double y) { return Rect(x, y, s.width, s.height); };
  // Here right and bottom are origins, not edges: an image 30 wide in bounds from 0 to 100 gets
  // right 70 and midX 35.
  const double left = b.minX(), top = b.minY(), right = b.maxX() - s.width, bottom = b.maxY() - s.height;
  const double midX = b.midX() - s.width / 2, midY = b.midY() - s.height / 2;
  switch (contentMode()) {
    case ContentMode::ScaleToFill:
    case ContentMode::Redraw: return b;
    case ContentMode::ScaleAspectFit:
    case ContentMode::ScaleAspectFill: {
      // Keeps the divisions below from dividing by zero.
      if (s.width <= 0 || s.height <= 0) return b;
      double sx = b.width() / s.width, sy = b.height() / s.height;
      // The smaller ratio fits, the larger fills. For a 200 x 100 image in a 100 x 100 view the
      // ratios are 0.5 and 1: fit gives 100 x 50 at y 25, fill gives 200 x 100 at x -50.
      double k = contentMode() == ContentMode::ScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
      Size fit{s.width * k, s.height * k};
      return Rect(b.midX() - fit.width / 2, b.midY() - fit.height / 2, fit.width, fit.height);
    }
    case ContentMode::Center: return place(midX, midY);
    case ContentMode::Top: return place(midX, top);
    case ContentMode::Bottom: return place(midX, bottom);
    case ContentMode::Left: return place(left, midY);
    case ContentMode::Right: return place(right, midY);
    case ContentMode::TopLeft: return place(left, top);
    case ContentMode::TopRight: return place(right, top);
    case ContentMode::BottomLeft: return place(left, bottom);
    case ContentMode::BottomRight: return place(right, bottom);
  }
  return b;
}

void ImageView::draw(GraphicsContext& g, const Rect&) {
  if (const Image& img = shownImage()) g.drawImage(img, imageRect());
}

// Ignores both the offered size and the highlighted image, so highlighting does not alter the
// answer.
Size ImageView::sizeThatFits(Size) const { return image_ ? image_.size() : Size{}; }

}  // namespace ui
