/*
 * Paints the tablet call screens' images in code, so that tests need no image files for them. The
 * helpers each draw one kind of image from gradients, fills and rounded paths, and tabletCallArt()
 * ties them to resource names. The sizes in the names repeat the sizes painted, so the two have to
 * change together.
 */
#include "tablet_call_art.h"

#include <cmath>

#include "ui/graphics_context.h"
#include "widgets/drawing_utilities.h"

namespace calls::testing {

namespace {

using ui::Color;
using ui::GraphicsContext;
using ui::Rect;
using ui::testing::paint;

void verticalRamp(GraphicsContext& g, ui::Size s, Color top, Color bottom) {
  g.drawLinearGradient(ui::Gradient::twoStop(top, bottom), {0, 0}, {0, s.height});
}

// One pixel wide, with a one-pixel line along one edge. For a height of 85 with the line at the
// foot, it fills from y 84 to 85, the last row.
ui::Image strip(double height, Color top, Color bottom, Color edge, bool edgeOnTop) {
  return paint({1, height}, [=](GraphicsContext& g) {
    verticalRamp(g, {1, height}, top, bottom);
    g.setFillColor(edge);
    g.fillRect({0, edgeOnTop ? 0 : height - 1, 1, 1});
  });
}

// A glossy pill, 15 x 46: the colour below, a lighter sheen on the top half.
ui::Image callButton(Color light, Color dark) {
  return paint({15, 46}, [=](GraphicsContext& g) {
    g.save();
    // The half-pixel inset centres the one-pixel outline on the outermost pixels: an edge at 0.5
    // is stroked from 0 to 1. The clip keeps the ramp and sheen inside the pill, and is undone
    // before the outline, whose outer half it would cut away.
    g.addPath(widgets::createRoundedRectPath(0.5, 0.5, 14, 45, 7));
    g.clip();
    verticalRamp(g, {15, 46}, light, dark);
    g.setFillColor(Color::white(1, 0.18));
    g.fillRect({0, 0, 15, 22});
    g.restore();
    g.setStrokeColor(Color::white(0, 0.6));
    g.setLineWidth(1);
    g.addPath(widgets::createRoundedRectPath(0.5, 0.5, 14, 45, 7));
    g.strokePath();
  });
}

ui::Image selectedControl() {
  return paint({57, 46}, [](GraphicsContext& g) {
    g.setFillColor(Color::rgb(0.25, 0.55, 0.95, 0.55));
    // Inset by 2 on each side, 57 - 4 = 53 by 46 - 4 = 42. The 1.5 stroke reaches 0.75 beyond the
    // path and so stays within the image.
    g.addPath(widgets::createRoundedRectPath(2, 2, 53, 42, 8));
    g.fillPath();
    g.setStrokeColor(Color::white(1, 0.7));
    g.setLineWidth(1.5);
    g.addPath(widgets::createRoundedRectPath(2, 2, 53, 42, 8));
    g.strokePath();
  });
}

// A telephone handset, faint white, for the background of calls to numbers.
ui::Image phoneWatermark() {
  return paint({162, 161}, [](GraphicsContext& g) {
    g.setFillColor(Color::white(1, 0.12));
    // Moves the origin to the middle of the 162 x 161 image before turning by an eighth of a
    // circle. The grip and the two ends can then be laid out upright around 0, with the ends
    // mirrored at -72 to -38 and 38 to 72.
    g.translate(81, 80.5);
    g.rotate(-M_PI / 4);
    g.addPath(widgets::createRoundedRectPath(-62, -14, 124, 28, 14));
    g.fillPath();
    g.addPath(widgets::createRoundedRectPath(-72, -14, 34, 50, 12));
    g.fillPath();
    g.addPath(widgets::createRoundedRectPath(38, -14, 34, 50, 12));
    g.fillPath();
  });
}

}  // namespace

// Each entry holds a function, so listing the art paints nothing; an image is drawn when its
// function is called.
std::vector<ui::testing::DrawnResource> tabletCallArt() {
  return {
      {"bgd-calling-nav-1x85.png",
       [] { return strip(85, Color::rgb(0.24, 0.25, 0.27), Color::rgb(0.02, 0.02, 0.03), Color::black(), false); }},
      {"bgd-controlstrip-nav-1x64.png",
       [] { return strip(64, Color::rgb(0.2, 0.21, 0.23), Color::rgb(0.05, 0.05, 0.06), Color::white(1, 0.25), true); }},
      {"bgd-connected-nav-1x51.png",
       [] { return strip(51, Color::white(0.15, 0.85), Color::white(0, 0.85), Color::white(1, 0.2), false); }},
      {"bgd-gradient-1x768.png",
       [] {
         return paint({1, 768}, [](GraphicsContext& g) {
           verticalRamp(g, {1, 768}, Color::rgb(0.2, 0.26, 0.34), Color::rgb(0.03, 0.04, 0.07));
         });
       }},
      {"btn-green-15x46.png", [] { return callButton(Color::rgb(0.35, 0.78, 0.3), Color::rgb(0.1, 0.5, 0.1)); }},
      {"btn-red-15x46.png", [] { return callButton(Color::rgb(0.92, 0.3, 0.27), Color::rgb(0.62, 0.06, 0.05)); }},
      {"ctrl-selected-57x46.png", selectedControl},
      {"img-watermark-phone-162x161.png", phoneWatermark},
  };
}

}  // namespace calls::testing
