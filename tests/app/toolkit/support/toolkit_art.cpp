// Drawings of the toolkit's placeholders, missing pictures, arrows, check
// marks, strips, header backgrounds and back buttons.
#include "toolkit_art.h"

#include <cmath>

#include "drawn_resources.h"
#include "ui/graphics_context.h"
#include "ui/path.h"

namespace toolkit::testing {

namespace {

using ui::Color;
using ui::GraphicsContext;
using ui::Rect;

using ui::testing::paint;

// A framed landscape: sky, a hill and a sun.
void photo(GraphicsContext& g, ui::Size s, Color frame) {
  // The frame colour covers the whole canvas first, and the picture is then painted 2 points in
  // from each edge, so the frame is what remains visible. A 60 by 48 canvas leaves 56 by 44 for
  // the picture.
  g.setFillColor(frame);
  g.fillRect({0, 0, s.width, s.height});
  Rect inner{2, 2, s.width - 4, s.height - 4};
  g.drawLinearGradient(ui::Gradient::twoStop(Color::rgb(0.55, 0.72, 0.92), Color::rgb(0.85, 0.92, 1.0)),
                       {0, inner.y()}, {0, inner.maxY()});
  g.setFillColor(Color::rgb(0.98, 0.85, 0.2));
  g.beginPath();
  // Placed by fractions of the inner box, so the scene scales with the canvas: at 60 by 48 the
  // sun's centre is (44, 15.2) and its radius 6.6.
  g.arc({inner.maxX() - inner.width() * 0.25, inner.y() + inner.height() * 0.3}, inner.height() * 0.15, 0, 2 * M_PI, true);
  g.fillPath();
  g.setFillColor(Color::rgb(0.3, 0.6, 0.25));
  g.beginPath();
  // The hill is a triangle on the bottom edge with its peak 40% across and 45% down, at (24.4,
  // 21.8) for a 60 by 48 canvas. Drawn after the sun, it would cover it wherever they met.
  g.moveTo({inner.x(), inner.maxY()});
  g.lineTo({inner.x() + inner.width() * 0.4, inner.y() + inner.height() * 0.45});
  g.lineTo({inner.maxX(), inner.maxY()});
  g.closePath();
  g.fillPath();
}

// The photo with a red diagonal cross: the picture could not be had.
void missing(GraphicsContext& g, ui::Size s) {
  photo(g, s, Color::white(0.6));
  g.setStrokeColor(Color::rgb(0.8, 0.1, 0.1));
  // The cross gets thicker with the width but never thinner than 1.5: 60 wide gives 3.75, while 16
  // wide would give 1 and is raised to 1.5.
  g.setLineWidth(std::max(1.5, s.width / 16));
  g.beginPath();
  g.moveTo({3, 3});
  g.lineTo({s.width - 3, s.height - 3});
  // A second moveTo starts a separate stroke, so no line joins the two diagonals.
  g.moveTo({s.width - 3, 3});
  g.lineTo({3, s.height - 3});
  g.strokePath();
}

// The coordinates are fixed for a 10 by 14 canvas, which is why no size is passed in.
void arrow(GraphicsContext& g, Color c) {
  g.setStrokeColor(c);
  g.setLineWidth(3);
  g.beginPath();
  g.moveTo({2, 2});
  g.lineTo({8, 7});
  g.lineTo({2, 12});
  g.strokePath();
}

// Drawn for a canvas of 15 by 14, with fixed coordinates as in arrow().
void check(GraphicsContext& g, Color c) {
  g.setStrokeColor(c);
  g.setLineWidth(2.5);
  g.beginPath();
  g.moveTo({2, 8});
  g.lineTo({6, 12});
  g.lineTo({13, 2});
  g.strokePath();
}

// Both end points have x = 0, so the colour changes only from top to bottom and the width given in
// the size plays no part.
void vertical(GraphicsContext& g, ui::Size s, Color top, Color bottom) {
  g.drawLinearGradient(ui::Gradient::twoStop(top, bottom), {0, 0}, {0, s.height});
}

// Drawn for a 50 by 30 canvas: a tip at the middle of the left side and two corners of radius 5 on
// the right. The outline is traced twice, once to clip the gradient and once for the border. The
// two traces must stay the same, or the border would no longer follow the fill.
void backButton(GraphicsContext& g, Color top, Color bottom) {
  g.beginPath();
  g.moveTo({1, 15});
  g.lineTo({14, 1});
  g.arcTo({49, 1}, {49, 29}, 5);
  g.arcTo({49, 29}, {14, 29}, 5);
  g.lineTo({14, 29});
  g.closePath();
  // The clip confines the gradient to the button's shape. Restoring lifts it before the border is
  // drawn; otherwise the outer half of that line would be cut away.
  g.save();
  g.clip();
  g.drawLinearGradient(ui::Gradient::twoStop(top, bottom), {0, 0}, {0, 30});
  g.restore();
  g.setStrokeColor(Color::white(0.2, 0.8));
  g.setLineWidth(1);
  g.beginPath();
  g.moveTo({1, 15});
  g.lineTo({14, 1});
  g.arcTo({49, 1}, {49, 29}, 5);
  g.arcTo({49, 29}, {14, 29}, 5);
  g.lineTo({14, 29});
  g.closePath();
  g.strokePath();
}

// A trigger button: a rounded box 24 wide (caps of 11 on each side of the
// stretched middle column), 47 high, with a glossy gradient and a border.
void triggerButton(GraphicsContext& g, Color top, Color bottom, Color border) {
  g.save();
  g.addPath(ui::Path::roundedRect({1, 2, 22, 43}, 9));
  g.clip();
  // The gradient's ends match the top and bottom of the box, 2 and 2 + 43 = 45, so both colours
  // are reached in full.
  g.drawLinearGradient(ui::Gradient::twoStop(top, bottom), {0, 2}, {0, 45});
  g.restore();
  g.setStrokeColor(border);
  g.setLineWidth(1);
  // Set in by half a point so that the one point line covers whole points. Its outer edges fall at
  // 1 and 23 across and at 2 and 45 down, exactly those of the filled box.
  g.addPath(ui::Path::roundedRect({1.5, 2.5, 21, 42}, 9));
  g.strokePath();
}

// The search bar: a grey bar with a rounded white well and a magnifier at
// its left, drawn for a 320 by 43 field (the field stretches it). The well
// sits low, around the field's text (12 points down, 35 high).
void searchBar(GraphicsContext& g) {
  g.drawLinearGradient(ui::Gradient::twoStop(Color::rgb(0.85, 0.87, 0.9), Color::rgb(0.7, 0.73, 0.78)), {0, 0}, {0, 43});
  g.setFillColor(Color::whiteColor());
  // The radius is half the height of 28, which makes the ends full half circles. The border below
  // follows the same rule with 13.5 for a height of 27.
  g.addPath(ui::Path::roundedRect({6, 13, 308, 28}, 14));
  g.fillPath();
  g.setStrokeColor(Color::white(0.55));
  g.setLineWidth(1);
  g.addPath(ui::Path::roundedRect({6.5, 13.5, 307, 27}, 13.5));
  g.strokePath();
  g.setStrokeColor(Color::white(0.45));
  g.setLineWidth(2);
  g.beginPath();
  // The handle starts at (26, 29), about 5.7 from this centre and so right at the rim of radius
  // 5.5. It ends at x = 31, short of the field's text, which begins at 38.
  g.arc({22, 25}, 5.5, 0, 2 * M_PI, true);
  g.strokePath();
  g.beginPath();
  g.moveTo({26, 29});
  g.lineTo({31, 34});
  g.strokePath();
}

}  // namespace

// Pairs resource names with functions that paint them. The table is built on the first call and
// lives until the program ends, so the reference stays valid. Building it paints nothing; a
// picture is made when its function is called. Where a size appears both in paint() and in the
// drawing call, the two have to be changed together, or the drawing no longer fits its canvas.
const std::vector<ToolkitArt>& toolkitArt() {
  static const std::vector<ToolkitArt> art = {
      {"searchfield_background.png", [] { return paint({320, 43}, [](auto& g) { searchBar(g); }); }},
      {"vexaFrame/photo-large.png", [] { return paint({60, 48}, [](auto& g) { photo(g, {60, 48}, Color::white(0.85)); }); }},
      {"vexaFrame/photo-medium.png", [] { return paint({30, 24}, [](auto& g) { photo(g, {30, 24}, Color::white(0.85)); }); }},
      {"vexaFrame/photo-bevel.png",
       [] {
         // Only the outline is stroked, in half-transparent white; the inside is left unpainted.
         return paint({12, 14}, [](auto& g) {
           g.setStrokeColor(Color::rgb(1, 1, 1, 0.5));
           g.setLineWidth(1);
           g.addPath(ui::Path::roundedRect({0.5, 0.5, 11, 13}, 5));
           g.strokePath();
         });
       }},
      {"vexaFrame/missing-large.png", [] { return paint({60, 48}, [](auto& g) { missing(g, {60, 48}); }); }},
      {"vexaFrame/missing-small.png", [] { return paint({16, 16}, [](auto& g) { missing(g, {16, 16}); }); }},
      {"vexaFrame/arrow-white.png", [] { return paint({10, 14}, [](auto& g) { arrow(g, Color::whiteColor()); }); }},
      {"vexaFrame/arrow-darkgray.png", [] { return paint({10, 14}, [](auto& g) { arrow(g, Color::white(0.35)); }); }},
      {"vexaFrame/check.png", [] { return paint({15, 14}, [](auto& g) { check(g, Color::rgb(0.2, 0.3, 0.5)); }); }},
      {"vexaFrame/check-active.png", [] { return paint({15, 14}, [](auto& g) { check(g, Color::whiteColor()); }); }},
      {"vexaFrame/silver-top.png",
       [] { return paint({8, 4}, [](auto& g) { vertical(g, {8, 4}, Color::whiteColor(), Color::rgb(0.839, 0.863, 0.89)); }); }},
      {"vexaFrame/module-shadow.png",
       [] { return paint({8, 4}, [](auto& g) { vertical(g, {8, 4}, Color::rgb(0, 0, 0, 0.25), Color::clear()); }); }},
      {"vexaFrame/fastbkgd.png",
       [] {
         return paint({8, 8}, [](auto& g) {
           g.setFillColor(Color::rgb(0.839, 0.863, 0.89));
           g.fillRect({0, 0, 8, 8});
           // Two opposite quarters are darker, so repeated tiles form an unbroken checkerboard of
           // 4 point squares.
           g.setFillColor(Color::rgb(0.8, 0.83, 0.86));
           g.fillRect({0, 0, 4, 4});
           g.fillRect({4, 4, 4, 4});
         });
       }},
      {"vexaFrame/modhdr1bkgd-list.png",
       [] { return paint({8, 24}, [](auto& g) { vertical(g, {8, 24}, Color::rgb(0.45, 0.55, 0.65), Color::rgb(0.3, 0.38, 0.48)); }); }},
      {"vexaFrame/modhdr2bkgd-coll.png",
       [] { return paint({8, 24}, [](auto& g) { vertical(g, {8, 24}, Color::rgb(0.55, 0.62, 0.7), Color::rgb(0.4, 0.47, 0.56)); }); }},
      {"vexaFrame/modhdr3bkgd-coll.png",
       [] { return paint({8, 24}, [](auto& g) { vertical(g, {8, 24}, Color::rgb(0.62, 0.68, 0.75), Color::rgb(0.5, 0.56, 0.63)); }); }},
      {"vexaFrame/pagebkgd-coll.png",
       [] {
         return paint({16, 16}, [](auto& g) {
           g.setFillColor(Color::rgb(0.78, 0.81, 0.85));
           g.fillRect({0, 0, 16, 16});
           // One darker row at the top of the tile becomes a thin horizontal line every 16 points
           // when the tile repeats.
           g.setFillColor(Color::rgb(0.75, 0.78, 0.82));
           g.fillRect({0, 0, 16, 1});
         });
       }},
      {"vexaFrame/pagebkgd_empty.png",
       [] {
         return paint({16, 16}, [](auto& g) {
           g.setFillColor(Color::rgb(0.88, 0.9, 0.92));
           g.fillRect({0, 0, 16, 16});
         });
       }},
      {"vexaFrame/button-regular.png",
       [] { return paint({24, 47}, [](auto& g) { triggerButton(g, Color::white(0.99), Color::white(0.86), Color::white(0.62)); }); }},
      {"vexaFrame/button-cancel.png",
       [] { return paint({24, 47}, [](auto& g) { triggerButton(g, Color::white(0.93), Color::white(0.76), Color::white(0.55)); }); }},
      {"vexaFrame/button-default.png",
       [] {
         return paint({24, 47}, [](auto& g) {
           triggerButton(g, Color::rgb(0.45, 0.62, 0.9), Color::rgb(0.2, 0.38, 0.75), Color::rgb(0.15, 0.28, 0.55));
         });
       }},
      {"vexaFrame/button-submit.png",
       [] {
         return paint({24, 47}, [](auto& g) {
           triggerButton(g, Color::rgb(0.45, 0.78, 0.4), Color::rgb(0.2, 0.58, 0.18), Color::rgb(0.14, 0.42, 0.12));
         });
       }},
      {"vexaFrame/button-warning-N.png",
       [] {
         return paint({24, 47}, [](auto& g) {
           triggerButton(g, Color::rgb(0.92, 0.42, 0.38), Color::rgb(0.75, 0.15, 0.12), Color::rgb(0.55, 0.1, 0.08));
         });
       }},
      {"vexaFrame/button-warning-P.png",
       [] {
         return paint({24, 47}, [](auto& g) {
           // The same shape as the N picture above with darker colours throughout, so swapping the
           // two changes the shade without moving an edge.
           triggerButton(g, Color::rgb(0.7, 0.2, 0.17), Color::rgb(0.55, 0.08, 0.06), Color::rgb(0.4, 0.05, 0.04));
         });
       }},
      {"vexaFrame/button-active.png",
       [] {
         return paint({24, 47}, [](auto& g) {
           triggerButton(g, Color::rgb(0.2, 0.55, 0.95), Color::rgb(0.05, 0.36, 0.88), Color::rgb(0.03, 0.25, 0.6));
         });
       }},
      {"vexaFrame/button-back-N.png",
       [] { return paint({50, 30}, [](auto& g) { backButton(g, Color::rgb(0.5, 0.6, 0.72), Color::rgb(0.3, 0.4, 0.55)); }); }},
      {"vexaFrame/button-back-P.png",
       [] { return paint({50, 30}, [](auto& g) { backButton(g, Color::rgb(0.3, 0.4, 0.55), Color::rgb(0.2, 0.28, 0.4)); }); }},
  };
  return art;
}

}  // namespace toolkit::testing
