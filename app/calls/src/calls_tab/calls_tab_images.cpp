/*
 * Supplies the pictures by name. callsTabImage looks for a resource first, then in a cache of
 * drawn pictures, and on a miss lets drawnImage choose what to draw. The drawing functions open an
 * ImageContext of a fixed size, paint into its context and return the result, so a drawn picture
 * is made once per name.
 */
#include "calls_tab_images.h"

#include <cmath>
#include <map>
#include <string>

#include "ui/graphics_context.h"

namespace calls {

namespace {

// Each arcTo names a corner and the one after it, so one call yields a straight edge and the
// rounding at its end. The radius should be at most half the shorter side, or neighbouring arcs
// would overlap.
void roundedRectPath(ui::GraphicsContext& g, const ui::Rect& r, double radius) {
  g.beginPath();
  g.moveTo({r.minX() + radius, r.minY()});
  g.arcTo({r.maxX(), r.minY()}, {r.maxX(), r.maxY()}, radius);
  g.arcTo({r.maxX(), r.maxY()}, {r.minX(), r.maxY()}, radius);
  g.arcTo({r.minX(), r.maxY()}, {r.minX(), r.minY()}, radius);
  g.arcTo({r.minX(), r.minY()}, {r.maxX(), r.minY()}, radius);
  g.closePath();
}

// A telephone handset in a square box of `side` points, in the fill colour set.
void drawHandset(ui::GraphicsContext& g, double side, double inset) {
  // Points are fractions of the box inside the inset: with side 30 and inset 2, s is 26 and
  // at(0.5, 0.5) is (15, 15). Radii have to be multiplied by s as well, or the shape would change
  // between the 21-point and 30-point pictures.
  const double s = side - 2 * inset;
  auto at = [&](double x, double y) { return ui::Point{inset + x * s, inset + y * s}; };
  g.beginPath();
  g.moveTo(at(0.08, 0.30));
  g.arcTo(at(0.08, 0.08), at(0.30, 0.08), 0.14 * s);
  g.lineTo(at(0.34, 0.10));
  g.lineTo(at(0.40, 0.32));
  g.lineTo(at(0.30, 0.40));
  g.arcTo(at(0.45, 0.58), at(0.60, 0.70), 0.3 * s);
  g.lineTo(at(0.68, 0.60));
  g.lineTo(at(0.90, 0.66));
  g.lineTo(at(0.92, 0.70));
  g.arcTo(at(0.92, 0.92), at(0.70, 0.92), 0.14 * s);
  g.arcTo(at(0.08, 0.92), at(0.08, 0.30), 0.7 * s);
  g.closePath();
  g.fillPath();
}

ui::Image drawnTabIcon(bool active) {
  ui::ImageContext ic({30, 30});
  ui::GraphicsContext& g = ic.context();
  g.setFillColor(active ? ui::Color::whiteColor() : ui::Color::white(0.6));
  drawHandset(g, 30, 2);
  return ic.makeImage();
}

// The phone call mark of the Recents rows: a handset, 21 x 21 in dark grey.
ui::Image drawnPhoneCallMark() {
  ui::ImageContext ic({21, 21});
  ui::GraphicsContext& g = ic.context();
  g.setFillColor(ui::Color::rgb255(90, 96, 108));
  drawHandset(g, 21, 2);
  return ic.makeImage();
}

// The dialpad's ground: a dark vertical gradient 24 points wide, tiled.
ui::Image drawnDialpadGround() {
  ui::ImageContext ic({24, 656});
  ui::GraphicsContext& g = ic.context();
  g.drawLinearGradient(ui::Gradient::twoStop(ui::Color::rgb255(58, 62, 70), ui::Color::rgb255(18, 20, 24)), {0, 0},
                       {0, 656});
  return ic.makeImage();
}

// The address-book button: a rounded card with a person's outline.
ui::Image drawnPhonebookButton(bool pressed) {
  ui::ImageContext ic({42, 32});
  ui::GraphicsContext& g = ic.context();
  roundedRectPath(g, ui::Rect(3, 3, 36, 26), 5);
  g.setFillColor(pressed ? ui::Color::rgb255(60, 110, 200) : ui::Color::rgb255(236, 238, 242));
  g.fillPath();
  g.setFillColor(pressed ? ui::Color::whiteColor() : ui::Color::rgb255(70, 80, 96));
  g.beginPath();
  g.arc({21, 12.5}, 4.5, 0, 2 * M_PI, true);
  g.fillPath();
  g.beginPath();
  g.arc({21, 27}, 9, M_PI, 2 * M_PI, false);
  g.closePath();
  g.fillPath();
  return ic.makeImage();
}

// A flat button face with a light top edge, stretchable by 12 points.
ui::Image drawnButtonFace(ui::Color top, ui::Color bottom) {
  ui::ImageContext ic({25, 44});
  ui::GraphicsContext& g = ic.context();
  // The half-point offset centres the one-point outline on 0.5, so that it fills the strip from 0
  // to 1 instead of straddling two.
  roundedRectPath(g, ui::Rect(0.5, 0.5, 24, 43), 8);
  // The clip keeps the gradient inside the rounded shape. restore lifts it before the outline is
  // drawn, since it would cut off the outer half of the stroke, and the path is built again for
  // that stroke.
  g.save();
  g.clip();
  g.drawLinearGradient(ui::Gradient::twoStop(top, bottom), {0, 0}, {0, 44});
  g.restore();
  roundedRectPath(g, ui::Rect(0.5, 0.5, 24, 43), 8);
  g.setStrokeColor(ui::Color::white(0, 0.6));
  g.setLineWidth(1);
  g.strokePath();
  // Of the 25 points, 12 on each side keep their shape, enough for the corner radius of 8, and the
  // one in the middle stretches (25 - 2 * 12 = 1).
  return ic.makeImage().stretchable(12, 0);
}

ui::Image drawnImage(std::string_view name) {
  if (name == "toolbar_call.png") return drawnTabIcon(true);
  if (name == "calls-default.png") return drawnTabIcon(false);
  if (name == "bgd-dialpad-24x656.png") return drawnDialpadGround();
  if (name == "button-phonebook-normal.png") return drawnPhonebookButton(false);
  if (name == "button-phonebook-press.png") return drawnPhonebookButton(true);
  if (name == "button-dialpad-call.png")
    return drawnButtonFace(ui::Color::rgb255(96, 196, 96), ui::Color::rgb255(30, 130, 40));
  if (name == "button-dialpad-gray.png")
    return drawnButtonFace(ui::Color::rgb255(120, 124, 132), ui::Color::rgb255(60, 62, 68));
  // The title logo: the navigation bar's logo the other tabs show.
  if (name == "logo-k!messenger.png") return ui::Image::named("navigation_logo.png");
  if (name == "icn_list_phone.png") return drawnPhoneCallMark();
  // An unknown name gives an empty image, which callsTabImage caches like a drawn one.
  return {};
}

}  // namespace

ui::Image callsTabImage(std::string_view name) {
  ui::Image image = ui::Image::named(name);
  if (image) return image;
  // std::less<> lets find take the string_view directly, so a string is built on insertion only.
  // Resource images are not kept here; they are looked up anew on each call.
  static std::map<std::string, ui::Image, std::less<>> drawn;
  auto it = drawn.find(name);
  if (it == drawn.end()) it = drawn.emplace(std::string(name), drawnImage(name)).first;
  return it->second;
}

}  // namespace calls
