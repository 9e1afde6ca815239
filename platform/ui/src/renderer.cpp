// The renderer: kept drawings per view, composited with layer looks.
#include "ui/renderer.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <typeinfo>
#include <unordered_map>

#include "ui/application.h"
#include "ui/device.h"
#include "ui/graphics_context.h"

namespace ui {

namespace {

// Bitmaps of views that name their drawing in a key, by class, key, bounds
// and scale; held by the views that show them, so a look no view shows any
// more is gone. One table per rendering thread: views are drawn on the
// thread that renders them.
std::unordered_map<std::string, std::weak_ptr<const detail::ImageData>>& sharedLooks() {
  thread_local std::unordered_map<std::string, std::weak_ptr<const detail::ImageData>> looks;
  return looks;
}

std::string lookKey(const View& v, const std::string& key, const Rect& bounds, double scale) {
  // Hexadecimal floating point: every double written exactly.
  char numbers[160];
  std::snprintf(numbers, sizeof numbers, "%a %a %a %a %a", bounds.x(), bounds.y(), bounds.width(), bounds.height(),
                scale);
  std::string out = typeid(v).name();
  out.push_back('\0');
  out += numbers;
  out.push_back('\0');
  out += key;
  return out;
}

// Brings the view's kept drawing up to date for the scale.
void updateBacking(View& v, double scale) {
  View::Backing& b = v.backing();
  Rect bounds = v.bounds();
  if (bounds.isEmpty()) {
    b.image = Image();
    v.markDisplayed();
    return;
  }
  // Pixel sizes as the image context makes them (whole pixels, rounded up),
  // so a view of fractional size keeps its drawing too.
  const bool sameSize = b.image && b.scale == scale &&
                        std::lround(std::ceil(bounds.width() * scale)) == b.image.pixelWidth() &&
                        std::lround(std::ceil(bounds.height() * scale)) == b.image.pixelHeight();
  if (!v.needsDisplay() && (sameSize || !b.image) && b.scale == scale) return;
  const bool whole = !(sameSize && v.needsDisplay()) || v.dirtyRect().intersection(bounds) == bounds;
  std::string look;
  if (whole) {
    if (const std::string key = v.drawingKey(); !key.empty()) look = lookKey(v, key, bounds, scale);
  }
  if (!look.empty()) {
    auto& looks = sharedLooks();
    if (auto found = looks.find(look); found != looks.end()) {
      if (auto drawn = found->second.lock()) {
        b.image = Image(std::move(drawn));
        b.scale = scale;
        v.markDisplayed();
        return;
      }
    }
  }
  ImageContext ic(bounds.size, scale);
  GraphicsContext& g = ic.context();
  g.translate(-bounds.x(), -bounds.y());
  Rect dirty = bounds;
  if (sameSize && v.needsDisplay() && look.empty()) {
    // Keep what was drawn outside the dirty rectangle. (A shared look is
    // always drawn whole, from nothing.)
    dirty = v.dirtyRect().intersection(bounds);
    g.drawImage(b.image, bounds);
    if (!dirty.isNull()) g.clearRect(dirty);
  }
  if (!dirty.isNull() && !dirty.isEmpty()) {
    g.save();
    g.clipToRect(dirty);
    v.draw(g, dirty);
    g.restore();
  }
  b.scale = scale;
  b.image = g.hasPainted() ? ic.makeImage() : Image();
  v.markDisplayed();
  if (!look.empty() && b.image) {
    auto& looks = sharedLooks();
    if (looks.size() >= 256) std::erase_if(looks, [](const auto& entry) { return entry.second.expired(); });
    looks[look] = b.image.data();
  }
}

void prepare(View& v, double scale) {
  if (v.isHidden()) return;
  updateBacking(v, scale);
  for (auto& s : v.subviews()) prepare(*s, scale);
}

void composite(GraphicsContext& g, View& v);

bool offPaintable(const View& s, const Rect& paintable) {
  if (paintable.isNull()) return false;
  if (s.layer().shadowOpacity > 0 || (!s.clipsToBounds() && !s.subviews().empty())) return false;
  return !s.frame().intersects(paintable);
}

void drawContents(GraphicsContext& g, View& v) {
  const LayerStyle& layer = v.layer();
  Rect bounds = v.bounds();
  Path shape = layer.cornerRadius > 0 ? Path::roundedRect(bounds, layer.cornerRadius) : Path::rect(bounds);
  if (auto bg = v.backgroundColor(); bg && !bg->isClear()) {
    g.setFillColor(*bg);
    g.beginPath();
    g.addPath(shape);
    g.fillPath();
  }
  if (Image pattern = v.backgroundPattern()) {
    g.save();
    g.beginPath();
    g.addPath(shape);
    g.clip();
    g.drawPattern(pattern, bounds);
    g.restore();
  }
  g.save();
  if (v.clipsToBounds()) {
    g.beginPath();
    g.addPath(shape);
    g.clip();
  }
  if (layer.contents) g.drawImage(layer.contents, bounds);
  if (v.backing().image) g.drawImage(v.backing().image, bounds);
  // Subviews wholly outside what can still be painted are skipped, so a long
  // scrolled column costs what shows, not what it holds. Only views whose
  // drawing stays inside their frame qualify: no shadow, and no subviews
  // unless they clip them.
  const Rect paintable = g.clipBoundingBox();
  for (auto& s : v.subviews()) {
    if (offPaintable(*s, paintable)) continue;
    composite(g, *s);
  }
  g.restore();
  if (layer.borderWidth > 0) {
    g.setStrokeColor(layer.borderColor);
    g.setLineWidth(layer.borderWidth);
    g.beginPath();
    Rect inner = bounds.insetBy(layer.borderWidth / 2, layer.borderWidth / 2);
    if (!inner.isNull()) g.addPath(layer.cornerRadius > 0 ? Path::roundedRect(inner, layer.cornerRadius - layer.borderWidth / 2)
                                                      : Path::rect(inner));
    g.strokePath();
  }
}

// Draws v and its subviews; the context is in v's superview's coordinates.
void compositeIn(GraphicsContext& g, View& v) {
  const LayerStyle& layer = v.layer();
  const bool shadow = layer.shadowOpacity > 0 && !layer.shadowColor.isClear();
  if (shadow && layer.shadowPath) {
    // Only the path casts the shadow: draw it far off to the side and let its
    // shadow fall back into place.
    const double away = 100000;
    g.save();
    g.setShadow({layer.shadowOffset.width - away, layer.shadowOffset.height}, layer.shadowRadius,
                layer.shadowColor.withAlpha(layer.shadowColor.a * layer.shadowOpacity));
    g.translate(away, 0);
    g.setFillColor(Color::black());
    g.beginPath();
    g.addPath(*layer.shadowPath);
    g.fillPath();
    g.restore();
  }
  const bool group = v.alpha() < 1 || (shadow && !layer.shadowPath);
  if (group) {
    g.save();
    g.setAlpha(v.alpha());
    if (shadow && !layer.shadowPath)
      g.setShadow(layer.shadowOffset, layer.shadowRadius,
                  layer.shadowColor.withAlpha(layer.shadowColor.a * layer.shadowOpacity));
    g.beginTransparencyLayer();
  }
  drawContents(g, v);
  if (group) {
    g.endTransparencyLayer();
    g.restore();
  }
}

void composite(GraphicsContext& g, View& v) {
  if (v.isHidden() || v.alpha() <= 0) return;
  Rect b = v.bounds();
  g.save();
  g.translate(v.center().x, v.center().y);
  g.concat(v.transform());
  g.translate(-(b.x() + b.width() / 2), -(b.y() + b.height() / 2));
  compositeIn(g, v);
  g.restore();
}

}  // namespace

Image Renderer::render(View& root, double scale) {
  root.layoutIfNeeded();
  Rect b = root.bounds();
  // The last screen drawn (on this thread) is kept: once its holders have
  // let it go, the next screen of the same size is drawn into its bitmap
  // instead of a new one.
  thread_local Image lastScreen;
  ImageContext ic(b.size, scale, std::move(lastScreen));
  lastScreen = Image();
  if (!ic.isValid()) return {};
  prepare(root, scale);
  if (!root.isHidden() && root.alpha() > 0) {
    GraphicsContext& g = ic.context();
    g.translate(-b.x(), -b.y());
    compositeIn(g, root);
  }
  lastScreen = ic.makeImage();
  return lastScreen;
}

bool Renderer::writePNG(View& root, const std::filesystem::path& file, double scale) {
  Image img = render(root, scale);
  return img && img.writePNG(file);
}

Image Renderer::renderShown(View& root, double scale) {
  const Image frame = render(root, scale);
  if (!frame) return {};
  const InterfaceOrientation o = Application::shared().statusBarOrientation();
  const Size size = frame.size();
  const Size shown = isLandscape(o) ? Size{size.height, size.width} : size;
  ImageContext ic(shown, scale);
  if (!ic.isValid()) return {};
  GraphicsContext& g = ic.context();
  g.setFillColor(Color::black());
  g.fillRect({0, 0, shown.width, shown.height});
  // The frame centred, turned back about its centre.
  g.translate(shown.width / 2, shown.height / 2);
  g.rotate(-interfaceTurn(o));
  g.translate(-size.width / 2, -size.height / 2);
  g.drawImage(frame, Rect({0, 0}, size));
  return ic.makeImage();
}

bool Renderer::writeShownPNG(View& root, const std::filesystem::path& file, double scale) {
  Image img = renderShown(root, scale);
  return img && img.writePNG(file);
}

}  // namespace ui
