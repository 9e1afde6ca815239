// Drawing helpers: rounded paths, grouped boxes, contact pictures, image cuts.
#include "widgets/drawing_utilities.h"

#include <cmath>
#include <vector>

#include "widgets/colors.h"

namespace widgets {

ui::Path createRoundedRectPath(double x, double y, double width, double height, double radius) {
  return ui::Path::roundedRect(ui::Rect(x, y, width, height), radius);
}

// Scale 1 makes one point equal one pixel. Callers must check for null, which is returned for a
// non-positive side or a context that could not be set up.
std::unique_ptr<ui::ImageContext> createBitmapContext(int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  auto ctx = std::make_unique<ui::ImageContext>(ui::Size{double(width), double(height)}, 1);
  if (!ctx->isValid()) return nullptr;
  return ctx;
}

// Draws a bordered box of rows and returns its rectangle, or nothing if there is no row or the box
// would miss the given rect. With a rect at x 0 and 320 wide, the box starts at 9 and is 302 wide.
// The extra 1 in the height leaves room for the closing line under the last row.
std::optional<ui::Rect> drawContainerForRect(ui::GraphicsContext& g, const ui::Rect& rect, double offset, int rows) {
  if (rows < 1) return std::nullopt;
  ui::Rect box(rect.x() + 9, rect.y() + offset, rect.width() - 18, rows * kContainerRowHeight + 1);
  if (box.width() <= 0 || !box.intersects(rect)) return std::nullopt;
  g.save();
  g.setFillColor(Colors::settingsLineColor());
  g.beginPath();
  g.addPath(ui::Path::roundedRect(box, 10));
  g.fillPath();
  // White goes over the line-coloured shape one point further in, which leaves a one-point border.
  // The radius drops from 10 to 9 so that the corners keep an even thickness.
  g.setFillColor(ui::Color::whiteColor());
  g.beginPath();
  g.addPath(ui::Path::roundedRect(box.insetBy(1, 1), 9));
  g.fillPath();
  g.setFillColor(Colors::settingsLineColor());
  // Draws rows - 1 separators, since the border already closes the top and bottom. They start one
  // point inside the box: for a width of 320 they run from 10 to 310, between borders at 9 and
  // 311.
  for (int i = 1; i < rows; ++i) g.fillRect(ui::Rect(rect.x() + 10, box.y() + i * kContainerRowHeight, rect.width() - 20, 1));
  g.restore();
  return box;
}

ui::Image roundedContactImage(const ui::Image& picture, ui::Size size) {
  ui::ImageContext ic(size);
  if (!ic.isValid()) return {};
  ui::GraphicsContext& g = ic.context();
  ui::Rect all(ui::Point{}, size);
  // Saved before clipping so that the restore lifts the rounded clip again before the overlay is
  // drawn.
  g.save();
  g.addPath(ui::Path::roundedRect(all, 6));
  g.clip();
  // The white base shows through wherever the picture is transparent.
  g.setFillColor(ui::Color::whiteColor());
  g.fillRect(all);
  g.drawImage(picture ? picture : ui::Image::named("default_display_image.png"), all);
  g.restore();
  g.drawImage(ui::Image::named("thumb_inset_overlay.png").stretchable(8, 8), all);
  return ic.makeImage();
}

ui::Image squaredContactImage(const ui::Image& picture, ui::Size size) {
  ui::ImageContext ic(size);
  if (!ic.isValid()) return {};
  ui::GraphicsContext& g = ic.context();
  g.drawImage(ui::Image::named("bgd-transparent-display-42.png"), ui::Rect(ui::Point{}, size));
  // Leaves margins of 9 left, 5 top, 8 right and 12 bottom. A 42 by 42 image gets a 25 by 25
  // picture; at 17 or less in either direction only the background is drawn.
  ui::Rect inner(9, 5, size.width - 17, size.height - 17);
  if (inner.width() > 0 && inner.height() > 0)
    g.drawImage(picture ? picture : ui::Image::named("default_display_image.png"), inner);
  return ic.makeImage();
}

ui::Image imageScaledToMaximumSize(const ui::Image& image, ui::Size maximum) {
  if (!image || maximum.width <= 0 || maximum.height <= 0) return {};
  ui::Size s = image.size();
  // The longer side takes the maximum and the other follows in proportion: 200 by 100 with a
  // maximum of 50 by 50 gives 50 by 25. Squares take the width branch.
  ui::Size target = s.height > s.width ? ui::Size{s.width * maximum.height / s.height, maximum.height}
                                       : ui::Size{maximum.width, s.height * maximum.width / s.width};
  return image.scaledTo(target);
}

ui::Image imageFromRect(const ui::Image& image, const ui::Rect& rect) {
  if (!image) return {};
  // The rect is first limited to the image and then brought to whole coordinates. A rect entirely
  // outside gives an empty image.
  ui::Rect cut = rect.intersection(ui::Rect(ui::Point{}, image.size())).integral();
  if (cut.isNull() || cut.isEmpty()) return {};
  ui::ImageContext ic(cut.size, image.scale());
  if (!ic.isValid()) return {};
  // The whole image is drawn shifted up and left, so that the cut's corner lands on the origin and
  // the context's edges trim the rest.
  ic.context().drawImage(image, ui::Rect(ui::Point{-cut.x(), -cut.y()}, image.size()));
  return ic.makeImage();
}

ui::Image imageFlippedHorizontally(const ui::Image& image) {
  if (!image) return {};
  const int w = image.pixelWidth(), h = image.pixelHeight();
  // Read back through a context at pixel scale, then swap each row.
  ui::ImageContext ic({double(w), double(h)}, 1);
  if (!ic.isValid()) return {};
  ic.context().drawImage(image, ui::Rect(0, 0, w, h));
  ui::Image copy = ic.makeImage();
  std::vector<uint32_t> px(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Reads from the mirrored column: in a row 4 pixels wide, x 0 takes column 3 and x 3 takes
      // column 0.
      ui::Color c = copy.pixel(w - 1 - x, y);
      // Colour channels are multiplied by alpha before packing, with alpha in the top byte. Full
      // red at alpha 0.5 is stored as 128 in both alpha and red.
      auto ch = [&c](double v) { return static_cast<uint32_t>(std::lround(v * c.a * 255)); };
      px[static_cast<size_t>(y) * w + x] =
          (static_cast<uint32_t>(std::lround(c.a * 255)) << 24) | (ch(c.r) << 16) | (ch(c.g) << 8) | ch(c.b);
    }
  // Passing on the source's scale keeps the size in points unchanged, although the work was done
  // in pixels.
  return ui::Image::fromPixels(w, h, std::move(px), image.scale());
}

}  // namespace widgets
