/*
 * Paints the sign-in screen's images and the launch image, and returns them as a table of file
 * names and closures. Running a closure opens a fresh context through paintArt, draws into it and
 * returns the image, so entries can be made in any order. Buttons and checkboxes come from one
 * helper each, with colours or a flag to tell their states apart, which keeps the states the same
 * shape.
 */
#include "signin_art.h"

#include <cmath>

#include "ui/font.h"
#include "ui/graphics_context.h"
#include "ui/path.h"
#include "widgets/drawing_utilities.h"

namespace contacts::testing {

namespace {

using ui::Color;
using ui::GraphicsContext;
using ui::Rect;
using ui::Size;

ui::Image paintArt(Size size, const std::function<void(GraphicsContext&)>& draw) {
  ui::ImageContext ic(size);
  draw(ic.context());
  return ic.makeImage();
}

// Only adds the outline to the current path; the caller decides whether to fill, stroke or clip
// with it, and nothing shows until it does.
void roundRect(GraphicsContext& g, Rect r, double radius) {
  g.addPath(widgets::createRoundedRectPath(r.x(), r.y(), r.width(), r.height(), radius));
}

// The brand's violet, lighter at the top.
void background(GraphicsContext& g, Size s) {
  // The middle stop sits at 55 percent of the height, so y 264 on a 480 point screen.
  g.drawLinearGradient(ui::Gradient{{{0, Color::rgb255(122, 64, 190)}, {0.55, Color::rgb255(84, 32, 150)},
                                     {1, Color::rgb255(48, 14, 96)}}},
                       {0, 0}, {0, s.height}, ui::kExtendBeforeStart | ui::kExtendAfterEnd);
  // A soft light behind where the logo sits.
  g.drawLinearGradient(ui::Gradient::twoStop(Color::white(1, 0.10), Color::white(1, 0)), {0, 0}, {0, s.height * 0.4});
}

// A round speech bubble with an exclamation mark: the messenger's logo.
void logo(GraphicsContext& g, Size s) {
  const double r = 58;
  // For the 192 by 153 canvas the centre is (96, 66), so the bubble spans y 8 to 124. The radius
  // and the vertical place are fixed; only the horizontal centre follows the size.
  const ui::Point c{s.width / 2, 66};
  g.setShadow({0, 3}, 6, Color::white(0, 0.35));
  g.setFillColor(Color::rgb255(255, 206, 46));
  g.beginPath();
  g.arc(c, r, 0, 2 * M_PI, true);
  g.closePath();
  g.fillPath();
  g.beginPath();
  // Both root corners of the tail lie inside the bubble, about 52.5 and 56.3 points from its
  // centre against a radius of 58, so no gap shows. The tip reaches y 144.
  g.moveTo({c.x - 34, c.y + 40});
  g.lineTo({c.x - 46, c.y + 78});
  g.lineTo({c.x - 6, c.y + 56});
  g.closePath();
  g.fillPath();
  // The shadow belongs to the bubble alone; left on, it would also fall from the mark drawn next.
  g.clearShadow();
  g.setFillColor(Color::rgb255(84, 32, 150));
  roundRect(g, {c.x - 9, c.y - 38, 18, 52}, 8);
  g.fillPath();
  g.beginPath();
  g.arc({c.x, c.y + 30}, 10, 0, 2 * M_PI, true);
  g.closePath();
  g.fillPath();
}

void title(GraphicsContext& g, Size s) {
  const ui::Font font = ui::Font::boldSystem(26);
  g.setShadow({0, -1}, 0, Color::white(0, 0.4));
  g.setFillColor(Color::whiteColor());
  // Centres the line by the font's line height, so a change of font size keeps it in the middle.
  g.drawText("Korvi! Messenger", Rect(0, (s.height - font.lineHeight()) / 2, s.width, font.lineHeight()), font,
             ui::LineBreak::Clip, ui::TextAlign::Center);
}

// Two white rows with a separator, behind the ID and password fields.
void inputPanel(GraphicsContext& g, Size) {
  g.setShadow({0, 1}, 2, Color::white(0, 0.3));
  g.setFillColor(Color::whiteColor());
  roundRect(g, {10, 15, 300, 88}, 9);
  g.fillPath();
  g.clearShadow();
  g.setFillColor(Color::white(0.78));
  // The panel runs from y 15 to 103, so its middle is y 59 and the 1 point line covers 58.5 to
  // 59.5, giving two equal rows.
  g.fillRect({10, 58.5, 300, 1});
}

void button(GraphicsContext& g, Size s, Color top, Color bottom, Color border) {
  // The gradient is held in by a clip, which must be lifted before the border is stroked or it
  // would trim the line's edge.
  g.save();
  roundRect(g, {1, 1, s.width - 2, s.height - 4}, 8);
  g.clip();
  g.drawLinearGradient(ui::Gradient::twoStop(top, bottom), {0, 1}, {0, s.height - 3});
  g.restore();
  g.setStrokeColor(border);
  g.setLineWidth(1);
  // Inset by half a point so the 1 point line ends flush with the body: at 31 by 48 both cover y 1
  // to 45, leaving 3 points below.
  roundRect(g, {1.5, 1.5, s.width - 3, s.height - 5}, 8);
  g.strokePath();
}

void checkbox(GraphicsContext& g, Size s, bool ticked) {
  g.setFillColor(Color::whiteColor());
  roundRect(g, {1.5, 1.5, s.width - 3, s.height - 3}, 4);
  g.fillPath();
  g.setStrokeColor(Color::white(0.45));
  g.setLineWidth(1);
  // Adds the outline again, since the fill above has used up the first.
  roundRect(g, {1.5, 1.5, s.width - 3, s.height - 3}, 4);
  g.strokePath();
  if (!ticked) return;
  g.setStrokeColor(Color::rgb255(84, 32, 150));
  g.setLineWidth(3);
  g.beginPath();
  // At 22 by 22 the tick runs from (5, 11) down to (10, 16) and up to (18, 4).
  g.moveTo({5, s.height / 2});
  g.lineTo({s.width / 2 - 1, s.height - 6});
  g.lineTo({s.width - 4, 4});
  g.strokePath();
}

ui::Image drawBackground(Size s) {
  return paintArt(s, [s](GraphicsContext& g) { background(g, s); });
}

}  // namespace

std::vector<ui::testing::DrawnResource> signInArt() {
  // Captured by value below, because the closures run after this function has returned.
  const Size logoSize{192, 153};
  return {
      {"sign_in_bg.png", [] { return drawBackground({320, 480}); }},
      {"sign_in_bg_ipad_portrait.png", [] { return drawBackground({768, 1024}); }},
      {"sign_in_bg_ipad_landscape.png", [] { return drawBackground({1024, 768}); }},
      {"messengerlogo.png", [logoSize] { return paintArt(logoSize, [logoSize](GraphicsContext& g) { logo(g, logoSize); }); }},
      {"sign_in_title.png", [] { return paintArt({270, 34}, [](GraphicsContext& g) { title(g, {270, 34}); }); }},
      {"sign_in_input.png", [] { return paintArt({320, 110}, [](GraphicsContext& g) { inputPanel(g, {320, 110}); }); }},
      {"sign_in_normal.png", [] {
         return paintArt({31, 48}, [](GraphicsContext& g) {
           button(g, {31, 48}, Color::rgb255(255, 214, 70), Color::rgb255(240, 170, 20), Color::rgb255(170, 110, 0));
         });
       }},
      {"sign_in_pressed.png", [] {
         return paintArt({31, 48}, [](GraphicsContext& g) {
           button(g, {31, 48}, Color::rgb255(220, 160, 20), Color::rgb255(200, 130, 10), Color::rgb255(140, 90, 0));
         });
       }},
      {"create_id_normal.png", [] {
         return paintArt({31, 48}, [](GraphicsContext& g) {
           button(g, {31, 48}, Color::white(0.98), Color::white(0.84), Color::white(0.55));
         });
       }},
      {"create_id_pressed.png", [] {
         return paintArt({31, 48}, [](GraphicsContext& g) {
           button(g, {31, 48}, Color::white(0.80), Color::white(0.70), Color::white(0.45));
         });
       }},
      {"checkbox.png", [] { return paintArt({22, 22}, [](GraphicsContext& g) { checkbox(g, {22, 22}, false); }); }},
      {"checkbox_selected.png", [] { return paintArt({22, 22}, [](GraphicsContext& g) { checkbox(g, {22, 22}, true); }); }},
      // The launch image: the background with the logo where the screen first shows it.
      {"Default.png", [logoSize] {
         // The move comes after the background so that only the logo shifts; its bubble's centre
         // lands at (155, 140).
         return paintArt({320, 480}, [logoSize](GraphicsContext& g) {
           background(g, {320, 480});
           g.translate(59, 74);
           logo(g, logoSize);
         });
       }},
  };
}

}  // namespace contacts::testing
