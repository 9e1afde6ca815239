// Image drawables and the speech-bubble div.
#include <cstdio>

#include "toolkit/drawables.h"
#include "toolkit/url_cache.h"
#include "ui/path.h"

namespace toolkit {

// ---- Speech bubble ------------------------------------------------------------------

void DivBubbleDrawable::addBubbleOutline(ui::GraphicsContext& context, const ui::Rect& box, double radius) const {
  // The half-unit shift puts a one-unit stroke on pixel centres instead of across two pixel rows.
  // The last 15 units of the box are kept for the tick: a box at y 0 with height 100 gives top
  // 0.5, bottom 85.5 and a tick tip at 100.5.
  const double left = box.x() + 0.5, top = box.y() + 0.5;
  const double right = left + box.width(), bottom = top + box.height() - 15;
  // A corner whose style bit is set is cut by an arc that ends heading for `toward`; any other
  // corner is a plain line to the point. The calls below must therefore go round clockwise, each
  // one naming the next corner as its `toward`.
  auto corner = [&](uint16_t bit, ui::Point at, ui::Point toward) {
    if (style & bit)
      context.arcTo(at, toward, radius);
    else
      context.lineTo(at);
  };
  context.beginPath();
  // With a rounded top-left corner the path starts one radius to the right, where the closing arc
  // of that corner ends. Starting at the corner itself would leave a spike there.
  context.moveTo({(style & kRoundTopLeft) ? left + radius : left, top});
  corner(kRoundTopRight, {right, top}, {right, bottom});
  corner(kRoundBottomRight, {right, bottom}, {left, bottom});
  // The bottom edge is travelled from right to left, so the tick has to come between the two
  // bottom corners. Here the path drops 15 units at right - 25, then a radius-15 arc starts at
  // that tip and rejoins the bottom edge at right - 40.
  if (bubbleTickStyle & 1) {
    context.lineTo({right - 25, bottom});
    context.lineTo({right - 25, bottom + 15});
    context.arcTo({right - 25, bottom}, {right - 35, bottom}, 15);
  } else {
    // The left tick runs the other way: the curve leads down to the tip at left + 25, and the
    // straight side climbs back to the bottom edge.
    context.lineTo({left + 35, bottom});
    context.arcTo({left + 25, bottom}, {left + 25, bottom + 15}, 15);
    context.lineTo({left + 25, bottom});
  }
  corner(kRoundBottomLeft, {left, bottom}, {left, top});
  corner(kRoundTopLeft, {left, top}, {right, top});
  context.closePath();
}

// Both rounded branches return with the bubble still set as the clip, so whatever is drawn next
// stays inside it until the caller restores the context. The square branches leave no clip behind.
void DivBubbleDrawable::fillStyledRect(ui::GraphicsContext& context, const ui::Rect& box, double radius,
                                       const ui::Gradient* gradient) {
  const double left = box.x() + 0.5, top = box.y() + 0.5;
  const double bottom = top + box.height() - 15;
  if (style & kRoundCorners) {
    if (!gradient) {
      addBubbleOutline(context, box, radius);
      context.fillPath();
      // addBubbleOutline begins a new path on each call, so the outline is built once for the fill
      // and once more for the clip.
      addBubbleOutline(context, box, radius);
      context.clip();
      return;
    }
    // This fill must come before the clip, because a shadow falls outside the outline and would be
    // cut away afterwards.
    if (style & kDropShadow) {
      addBubbleOutline(context, box, radius);
      context.fillPath();
    }
    addBubbleOutline(context, box, radius);
    context.clip();
    // The outline is shifted by half a unit and reaches x + width + 0.5, so the fill is one unit
    // wider than the box to cover its right edge.
    context.fillRect({box.x(), box.y(), box.width() + 1, box.height()});
    // Adding back the 15 units taken off `bottom` lets the gradient run through to the tip of the
    // tick.
    context.drawLinearGradient(*gradient, {left, top}, {left, bottom + 15});
    return;
  }
  ui::Rect area{box.x(), box.y(), box.width() + 1, box.height()};
  if (!gradient) {
    context.fillRect(area);
    return;
  }
  context.save();
  context.clipToRect(area);
  context.drawLinearGradient(*gradient, {left, top}, {left, bottom});
  context.restore();
}

void DivBubbleDrawable::strokeStyledRect(ui::GraphicsContext& context, const ui::Rect& box, double radius) {
  if (style & kRoundCorners) {
    addBubbleOutline(context, box, radius);
    context.strokePath();
    return;
  }
  strokeEdges(context, {box.x() + 0.5, box.y() + 0.5, box.width(), box.height()});
}

// ---- Image --------------------------------------------------------------------------------

uint16_t ImageDrawable::totalHeight() const { return toPoints(double(height_) + (caption ? caption->height() : 0)); }

ui::Rect ImageDrawable::rect() const {
  ui::Rect area = rectInView(*this, parentDiv);
  // Effect 2 paints a frame and a shadow outside the picture, so the reported area grows by 10 at
  // each side, 15 above and 20 below. A 100 by 80 picture at (20, 30) reports (10, 15, 120, 115).
  if (effect == 2) area = {area.x() - 10, area.y() - 15, area.width() + 20, area.height() + 35};
  return area;
}

void ImageDrawable::triggerAction(const TriggerInfo*) {
  resignFirstResponder();
  doActions(actions);
}

// This only looks in the cache and starts no load. A missing cache and a missing entry are treated
// alike: the miss is logged and an empty image goes back, which draw() turns into the placeholder.
ui::Image ImageDrawable::imageFromCache(const std::string& url) {
  fnd::HttpRequest request;
  request.url = url;
  auto cache = URLCache::shared();
  auto response = cache ? cache->cachedResponseForRequest(request) : std::nullopt;
  if (!response) {
    toolkitLog("VRERROR, image " + url + " not in cache");
    return {};
  }
  return ui::Image::decode({reinterpret_cast<const uint8_t*>(response->data.data()), response->data.size()});
}

// Tries the larger picture first and takes the first one that fits in both directions, centred and
// unscaled: 40 by 40 in a 100 by 60 area lands at offset (30, 10). If neither fits, a faint
// outline marks the area.
void ImageDrawable::drawPlaceholder(ui::GraphicsContext& context, const ui::Rect& area) const {
  for (const char* name : {"vexaFrame/photo-large.png", "vexaFrame/photo-medium.png"}) {
    ui::Image picture = toolkitImage(name);
    ui::Size size = picture.size();
    if (picture && size.width <= area.width() && size.height <= area.height()) {
      context.drawImage(picture, ui::Point{area.x() + (area.width() - size.width) * 0.5,
                                           area.y() + (area.height() - size.height) * 0.5});
      return;
    }
  }
  context.setStrokeColor(ui::Color::rgb(0, 0, 0, 0.1));
  context.setLineWidth(1);
  context.strokeRect(area.insetBy(1, 1));
}

void ImageDrawable::draw(const ui::Rect& dirty, ui::GraphicsContext& context, int ox, int oy, int chunkOffset,
                         uint8_t flags) {
  if (flags & kDrawSkipContent) return;
  const double ix = ox + x(), iy = oy + y() - chunkOffset;
  const ui::Rect area{ix, iy, double(width()), double(height_)};
  // With no image of its own a drawable pointed at a request draws the
  // shared URL cache's body for it, decoded at every draw.
  ui::Image image = storedImage;
  // Fast drawing skips the lookup and the decoding, and the next test then shows the placeholder
  // even when an image is stored.
  if (!image && requestURL && !(flags & kDrawFast)) image = imageFromCache(*requestURL);
  if (!image || (flags & kDrawFast)) {
    drawPlaceholder(context, area);
  } else {
    const ui::Size size = image.size();
    // An exact fit without an effect needs no clipping or offset, so it is handled before
    // fillStyle is looked at.
    if (effect == 0 && size.width == area.width() && size.height == area.height()) {
      context.drawImage(image, ui::Point{ix, iy});
      if (state_ == 1) {
        context.setFillColor(ui::Color::rgb(0, 0, 0, 0.4));
        context.fillRect(area);
      }
    } else if (fillStyle <= 2) {
      ui::Point origin{ix, iy};
      // Fill style 1 centres the image and the clip below crops the overflow: an image 200 wide in
      // an area 100 wide starts 50 units left of ix. The other styles keep the top-left corner.
      if (fillStyle == 1) origin = {ix - (size.width - area.width()) * 0.5, iy - (size.height - area.height()) * 0.5};
      // The white frame reaches 4 units beyond the picture, so it is painted before the clip is
      // set. The shadow is cleared straight after, or the image would cast one too.
      if (effect == 2) {
        context.setFillColor(ui::Color::whiteColor());
        context.setShadow(ui::Size{0, -3}, 5, ui::Color::rgb(0, 0, 0, 0.4));
        ui::Rect framed = fillStyle == 2 ? area : ui::Rect{origin.x, origin.y, size.width, size.height};
        context.fillRect(framed.insetBy(-4, -4));
        context.clearShadow();
      }
      context.save();
      if (effect == 1) {
        context.addPath(ui::Path::roundedRect(area, 8));
        context.clip();
      } else {
        context.clipToRect(area);
      }
      // A centred image smaller than the area leaves bare margins; black fills them, and the
      // rounded clip already in force shapes the fill.
      if (fillStyle == 1 && effect == 1) {
        context.setFillColor(ui::Color::black());
        context.fillRect(area);
      }
      context.drawImage(image, origin);
      // The dark veil goes on before the clip is restored so that it follows the rounded corners.
      if (state_ == 1) {
        context.setFillColor(ui::Color::rgb(0, 0, 0, 0.4));
        context.fillRect(area);
      }
      context.restore();
    }
    // The bevel comes after the image and the veil and lies over both, drawn to the size of the
    // area whatever the image size is.
    if (effect == 1) {
      if (auto bevel = toolkitImage("vexaFrame/photo-bevel.png")) context.drawImage(bevel.stretchable(5, 6), area);
    }
  }
  // chunkOffset is handed on to the caption instead of being subtracted from its origin here. With
  // effect 2 the caption starts 15 units lower, clear of the frame.
  if (caption)
    caption->draw(dirty, context, ox, oy + y() + height_ + (effect == 2 ? 15 : 0), chunkOffset, flags);
}

void ImageDrawable::logInto(std::string& out) const {
  // The fixed text takes at most 64 characters and four 32-bit numbers at most 11 each, 108 in
  // total, so the line fits the buffer. Longer wording needs a new count.
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "<div><span class='coord'>(%d, %d, %d, %d)</span> [IMAGE]%s</div>", x(), y(),
                width(), height_, hasTrigger() ? " (trigger)" : "");
  out += buffer;
}

}  // namespace toolkit
