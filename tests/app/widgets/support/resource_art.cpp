// Drawings of the shell's icons, bars, buttons and picture frames.
#include "resource_art.h"

#include <cmath>

#include "ui/graphics_context.h"
#include "ui/path.h"

namespace widgets::testing {

namespace {

using ui::Color;
using ui::GraphicsContext;
using ui::Point;
using ui::Rect;

void fillPath(GraphicsContext& g, const ui::Path& p, Color c) {
  g.setFillColor(c);
  g.addPath(p);
  g.fillPath();
}

void disc(GraphicsContext& g, Point c, double r, Color color) {
  ui::Path p;
  p.arc(c, r, 0, 2 * M_PI, true);
  p.closePath();
  fillPath(g, p, color);
}

// A disc shaded from a lighter top to the base colour, with a darker rim.
void shadedDisc(GraphicsContext& g, Point c, double r, Color base) {
  // The rim is a full disc at 70% of the base colour. The shaded disc drawn over it has a radius 1
  // point smaller, which leaves a 1 point ring showing.
  disc(g, c, r, Color::rgb(base.r * 0.7, base.g * 0.7, base.b * 0.7));
  // The clip set below has to end with this function, or whatever is drawn on top of the disc
  // later would still be limited by it.
  g.save();
  ui::Path p;
  p.arc(c, r - 1, 0, 2 * M_PI, true);
  p.closePath();
  g.addPath(p);
  g.clip();
  // Each channel is capped at 1: the red of the idle colour, 0.96 + 0.25 = 1.21, becomes 1.0.
  Color light = Color::rgb(std::min(1.0, base.r + 0.25), std::min(1.0, base.g + 0.25), std::min(1.0, base.b + 0.25));
  g.drawLinearGradient(ui::Gradient::twoStop(light, base), {c.x, c.y - r}, {c.x, c.y + r});
  g.restore();
}

enum class Glyph { Available, Idle, Busy, Sms, Offline, Invisible, Unknown };

// Everything is placed relative to the centre c and the radius r, so the same code serves both
// icon sizes. The numbers given in the cases below are for the plain icon, with c = (7, 7) and r =
// 6.
void drawGlyph(GraphicsContext& g, Point c, double r, Glyph glyph) {
  switch (glyph) {
    case Glyph::Available: shadedDisc(g, c, r, Color::rgb(0.25, 0.72, 0.18)); break;
    case Glyph::Idle: {
      shadedDisc(g, c, r, Color::rgb(0.96, 0.68, 0.08));
      // Clock hands.
      g.setStrokeColor(Color::whiteColor());
      g.setLineWidth(1.5);
      g.beginPath();
      // One stroke makes both hands: from (7, 3.4) down to the centre and on to (10, 7).
      g.moveTo({c.x, c.y - r * 0.6});
      g.lineTo(c);
      g.lineTo({c.x + r * 0.5, c.y});
      g.strokePath();
      break;
    }
    case Glyph::Busy:
      shadedDisc(g, c, r, Color::rgb(0.86, 0.14, 0.10));
      g.setFillColor(Color::whiteColor());
      g.fillRect(Rect(c.x - r * 0.6, c.y - 1, r * 1.2, 2));
      break;
    case Glyph::Sms: {
      // A speech bubble with its tail at the bottom left.
      ui::Path p = ui::Path::roundedRect(Rect(c.x - r, c.y - r * 0.8, 2 * r, r * 1.4), 3);
      ui::Path tail;
      // The tail begins at y 10, inside the bubble, which ends at 2.2 + 8.4 = 10.6, so the two
      // fills of the same colour join without a gap. The tip is at (2.8, 13).
      tail.moveTo({c.x - r * 0.5, c.y + r * 0.5});
      tail.lineTo({c.x - r * 0.7, c.y + r});
      tail.lineTo({c.x - r * 0.05, c.y + r * 0.5});
      tail.closePath();
      fillPath(g, p, Color::rgb(0.12, 0.40, 0.80));
      fillPath(g, tail, Color::rgb(0.12, 0.40, 0.80));
      for (double dx : {-0.45, 0.0, 0.45}) disc(g, {c.x + dx * r, c.y - r * 0.1}, 1, Color::whiteColor());
      break;
    }
    case Glyph::Offline: shadedDisc(g, c, r, Color::white(0.70)); break;
    case Glyph::Invisible:
      // Two flat discs make a ring 1.5 wide around a light grey middle; the middle is painted, not
      // left transparent.
      disc(g, c, r, Color::white(0.45));
      disc(g, c, r - 1.5, Color::white(0.92));
      break;
    case Glyph::Unknown:
      shadedDisc(g, c, r, Color::white(0.80));
      disc(g, c, r * 0.3, Color::white(0.45));
      break;
  }
}

ui::Image indicator(Glyph glyph, bool self) {
  // The glyph has radius 6 in both sizes. The larger image makes room for the white disc of radius
  // 7.5, which shows as a 1.5 ring around the glyph and stops 0.5 short of the edge.
  const double size = self ? 16 : 14;
  ui::ImageContext ic({size, size});
  GraphicsContext& g = ic.context();
  Point c{size / 2, size / 2};
  // The user's own icon sits on a white ring so it reads on the dark bar.
  if (self) disc(g, c, 7.5, Color::whiteColor());
  drawGlyph(g, c, 6, glyph);
  return ic.makeImage();
}

ui::Image navigationBar(bool logo) {
  ui::ImageContext ic({320, 44});
  GraphicsContext& g = ic.context();
  g.drawLinearGradient(ui::Gradient::twoStop(Color::rgb(0.52, 0.24, 0.64), Color::rgb(0.32, 0.10, 0.45)), {0, 0},
                       {0, 44});
  g.setFillColor(Color::rgb(1, 1, 1, 0.25));
  g.fillRect(Rect(0, 0, 320, 1));
  g.setFillColor(Color::rgb(0.20, 0.05, 0.28));
  g.fillRect(Rect(0, 43, 320, 1));
  if (logo) {
    // The brand mark: a white speech bubble with three dots.
    ui::Path bubble = ui::Path::roundedRect(Rect(144, 9, 32, 22), 8);
    ui::Path tail;
    // The tail's upper corners, at y 29 and 30, lie inside the bubble, which ends at 9 + 22 = 31,
    // so the two shapes join.
    tail.moveTo({151, 29});
    tail.lineTo({148, 37});
    tail.lineTo({159, 30});
    tail.closePath();
    fillPath(g, bubble, Color::whiteColor());
    fillPath(g, tail, Color::whiteColor());
    for (double x : {152.0, 160.0, 168.0}) disc(g, {x, 20}, 2.2, Color::rgb(0.42, 0.15, 0.55));
  }
  return ic.makeImage();
}

// A rounded button face: gradient from top to bottom inside a darker border.
ui::Image buttonFace(ui::Size size, double radius, Color top, Color bottom, Color border) {
  ui::ImageContext ic(size);
  GraphicsContext& g = ic.context();
  fillPath(g, ui::Path::roundedRect(Rect(0, 0, size.width, size.height), radius), border);
  g.save();
  // The face is set in by 1 point on every side and its corner radius is 1 smaller, so the border
  // keeps its width round the corners. A 25 x 44 button with radius 8 gets a 23 x 42 face with
  // radius 7.
  g.addPath(ui::Path::roundedRect(Rect(1, 1, size.width - 2, size.height - 2), radius - 1));
  g.clip();
  g.drawLinearGradient(ui::Gradient::twoStop(top, bottom), {0, 1}, {0, size.height - 1});
  g.setFillColor(Color::rgb(1, 1, 1, 0.3));
  g.fillRect(Rect(0, 1, size.width, 1));
  g.restore();
  return ic.makeImage();
}

ui::Image defaultDisplayImage() {
  ui::ImageContext ic({48, 48});
  GraphicsContext& g = ic.context();
  g.drawLinearGradient(ui::Gradient::twoStop(Color::white(0.86), Color::white(0.72)), {0, 0}, {0, 48});
  const Color figure = Color::white(0.97);
  disc(g, {24, 18}, 8.5, figure);
  g.save();
  g.clipToRect(Rect(0, 0, 48, 48));
  ui::Path shoulders;
  // A half circle around a centre below the image: it peaks at 50 - 18 = 32, clear of the head,
  // which ends at 26.5, and its flat side at y 50 falls outside the 48 point height.
  shoulders.arc({24, 50}, 18, M_PI, 2 * M_PI, true);
  shoulders.closePath();
  fillPath(g, shoulders, figure);
  g.restore();
  return ic.makeImage();
}

ui::Image thumbInsetOverlay() {
  ui::ImageContext ic({17, 17});
  GraphicsContext& g = ic.context();
  g.save();
  g.addPath(ui::Path::roundedRect(Rect(0, 0, 17, 17), 6));
  g.clip();
  // A soft inner shadow along the top.
  g.drawLinearGradient(ui::Gradient::twoStop(Color::rgb(0, 0, 0, 0.25), Color::clear()), {0, 0}, {0, 4});
  g.restore();
  g.setStrokeColor(Color::rgb(0, 0, 0, 0.35));
  g.setLineWidth(1);
  // Set in by half a point, the 1 point line covers exactly the outermost point of the image; on
  // the edge itself, half of its width would fall outside.
  g.addPath(ui::Path::roundedRect(Rect(0.5, 0.5, 16, 16), 6));
  g.strokePath();
  return ic.makeImage();
}

ui::Image transparentDisplayFrame() {
  ui::ImageContext ic({42, 42});
  GraphicsContext& g = ic.context();
  // A white card 2 points around the picture's place (9, 5, 25, 25), with a shadow below.
  g.setShadow({0, 2}, 3, Color::rgb(0, 0, 0, 0.45));
  // The shadow is already set in the context, so this one fill draws both card and shadow. The
  // card ends at y 32, which leaves 10 points below it for the shadow.
  fillPath(g, ui::Path::roundedRect(Rect(7, 3, 29, 29), 2), Color::whiteColor());
  return ic.makeImage();
}

ui::Image detailsHeaderFooter() {
  ui::ImageContext ic({320, 2});
  GraphicsContext& g = ic.context();
  g.setFillColor(Color::rgb255(165, 168, 173));
  g.fillRect(Rect(0, 0, 320, 1));
  g.setFillColor(Color::rgb(0, 0, 0, 0.1));
  g.fillRect(Rect(0, 1, 320, 1));
  return ic.makeImage();
}

}  // namespace

// The table is built once, at the first call, and shared by reference afterwards. An entry pairs a
// file name with a function, so a picture is drawn when that function is called, not when the
// table is made. Idle, sms and unknown have no _me variant here.
const std::vector<ResourceArt>& resourceArt() {
  static const std::vector<ResourceArt> art = {
      {"availability_indicator_available.png", [] { return indicator(Glyph::Available, false); }},
      {"availability_indicator_idle.png", [] { return indicator(Glyph::Idle, false); }},
      {"availability_indicator_busy.png", [] { return indicator(Glyph::Busy, false); }},
      {"availability_indicator_sms.png", [] { return indicator(Glyph::Sms, false); }},
      {"availability_indicator_offline.png", [] { return indicator(Glyph::Offline, false); }},
      {"availability_indicator_invisible.png", [] { return indicator(Glyph::Invisible, false); }},
      {"availability_indicator_unknown.png", [] { return indicator(Glyph::Unknown, false); }},
      {"availability_indicator_available_me.png", [] { return indicator(Glyph::Available, true); }},
      {"availability_indicator_busy_me.png", [] { return indicator(Glyph::Busy, true); }},
      {"availability_indicator_offline_me.png", [] { return indicator(Glyph::Offline, true); }},
      {"availability_indicator_invisible_me.png", [] { return indicator(Glyph::Invisible, true); }},
      {"navigation_bar_header.png", [] { return navigationBar(false); }},
      {"navigation_bar_header_with_logo-320x44.png", [] { return navigationBar(true); }},
      {"display_image_navbar_done.png",
       [] {
         return buttonFace({29, 30}, 5, Color::rgb(0.38, 0.58, 0.93), Color::rgb(0.15, 0.35, 0.78),
                           Color::rgb(0.10, 0.22, 0.50));
       }},
      {"button_warning_N.png",
       [] {
         return buttonFace({25, 44}, 8, Color::rgb(0.94, 0.32, 0.28), Color::rgb(0.72, 0.07, 0.05),
                           Color::rgb(0.45, 0.03, 0.02));
       }},
      {"button_warning_P.png",
       [] {
         // Same size and radius as button_warning_N.png, with each colour darker, so the two faces
         // can replace each other without a change of shape.
         return buttonFace({25, 44}, 8, Color::rgb(0.70, 0.12, 0.10), Color::rgb(0.48, 0.03, 0.02),
                           Color::rgb(0.35, 0.02, 0.01));
       }},
      {"default_display_image.png", defaultDisplayImage},
      {"thumb_inset_overlay.png", thumbInsetOverlay},
      {"bgd-transparent-display-42.png", transparentDisplayFrame},
      {"details_header_footer.png", detailsHeaderFooter},
  };
  return art;
}

}  // namespace widgets::testing
