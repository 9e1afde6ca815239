// The cache's images scaled to requested sizes, bounded by 345,600 bytes of
// 32-bit pixels.
#include <cmath>

#include "toolkit/drawables.h"
#include "toolkit/url_cache.h"
#include "ui/graphics_context.h"

namespace toolkit {

namespace {

// The image is painted at size drawn with its corner at origin, on a canvas of size bitmap;
// whatever reaches past the canvas is cut off.
struct ScaledPlacement {
  ui::Size drawn;
  ui::Size bitmap;
  ui::Point origin;
};

// Picks the scale from the image's own orientation. A 400x200 image wanted at 100x100 gives, in
// style 1, drawn and bitmap 100x50; in style 2, drawn 200x100 on a 100x100 bitmap with origin
// -50,0. Other styles keep the image's own size.
ScaledPlacement placeScaled(ui::Size image, ui::Size wanted, uint8_t style) {
  const double iw = image.width, ih = image.height, w = wanted.width, h = wanted.height;
  ScaledPlacement place;
  if (style == 1) {
    if (iw > ih)
      place.drawn = {w, w * ih / iw};
    else if (iw < ih)
      place.drawn = {h * iw / ih, h};
    else
      place.drawn = {std::min(w, h), std::min(w, h)};
    place.drawn = {std::trunc(place.drawn.width), std::trunc(place.drawn.height)};
    place.bitmap = {std::min(place.drawn.width, w), std::min(place.drawn.height, h)};
    return place;
  }
  if (style == 2) {
    if (iw > ih)
      place.drawn = {h * iw / ih, h};
    else if (iw < ih)
      place.drawn = {w, w * ih / iw};
    else
      place.drawn = {std::max(w, h), std::max(w, h)};
  } else {
    place.drawn = {iw, ih};
  }
  place.drawn = {std::trunc(place.drawn.width), std::trunc(place.drawn.height)};
  place.bitmap = {w, h};
  // Centres the image: a negative offset crops both sides evenly, a positive one leaves a margin
  // around a smaller image.
  place.origin = {std::trunc(-(place.drawn.width - w) / 2), std::trunc(-(place.drawn.height - h) / 2)};
  return place;
}

}  // namespace

ui::Image URLCache::cachedImageForRequest(const fnd::HttpRequest& request, ui::Size size, uint8_t style) {
  for (const auto& entry : imageCache_)
    if (entry.url == request.url && entry.size == size && entry.style == style) return entry.image;
  auto response = cachedResponseForRequest(request);
  if (!response) {
    toolkitLog("Woah, can't find " + request.url + " in cache");
    return {};
  }
  // Written as a negated test so that a NaN side is refused too.
  if (!(size.width >= 1 && size.height >= 1)) return {};
  // Charged by the requested size, not the bitmap's. Eviction below must use the same formula, or
  // usedImage_ would drift from the entries held.
  const double cost = std::trunc(size.width) * std::trunc(size.height) * 4;
  // Evicts from the front, in order of insertion; a hit does not move an entry back. The empty
  // test lets an image larger than the whole capacity be stored alone.
  while (!imageCache_.empty() && cost + double(usedImage_) > double(kImageCapacity)) {
    const ui::Size old = imageCache_.front().size;
    usedImage_ -= uint64_t(std::trunc(old.width) * std::trunc(old.height) * 4);
    imageCache_.erase(imageCache_.begin());
  }
  const auto& body = response->data;
  ui::Image image = ui::Image::decode({reinterpret_cast<const uint8_t*>(body.data()), body.size()});
  if (!image || image.size().width <= 0 || image.size().height <= 0) return {};
  const ScaledPlacement place = placeScaled(image.size(), size, style);
  ui::ImageContext bitmap(place.bitmap);
  if (!bitmap.isValid()) return {};
  bitmap.context().drawImage(image, ui::Rect{place.origin.x, place.origin.y, place.drawn.width, place.drawn.height});
  ui::Image scaled = bitmap.makeImage();
  usedImage_ += uint64_t(cost);
  imageCache_.push_back(ImageEntry{request.url, scaled, size, style});
  return scaled;
}

}  // namespace toolkit
