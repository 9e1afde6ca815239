// Drawings of the insertion panel's images: the tray, the landscape content
// well, the segment grounds, the media choices' glyphs and the site icon a
// link shows until its own arrives.
#include <cmath>

#include "chat_art.h"
#include "ui/graphics_context.h"
#include "widgets/drawing_utilities.h"

namespace chat::testing {

namespace {

using ui::Color;
using ui::GraphicsContext;
using ui::Rect;
using ui::testing::paint;

// Paints the panel's pictures with fills, paths and gradients, so no image files are needed.
// panelArt() pairs each resource name with a closure, and nothing is drawn until that closure is
// called; it then opens a canvas of fixed size and hands it to one of the helpers here. The size
// is written twice in each entry, once for the canvas and once for the helper, and the two must
// agree or the drawing is cut off or leaves a blank edge.
void gradientIn(GraphicsContext& g, Rect r, double radius, Color top, Color bottom) {
  // The clip lasts until restore(). Without this pair, whatever is drawn next, such as the segment
  // dividers, would be cut to this rectangle too.
  g.save();
  g.addPath(widgets::createRoundedRectPath(r.x(), r.y(), r.width(), r.height(), radius));
  g.clip();
  g.drawLinearGradient(ui::Gradient::twoStop(top, bottom), {0, r.y()}, {0, r.maxY()});
  g.restore();
}

// The tray under the panel: slate blue, lighter at the top with a bright edge.
void tray(GraphicsContext& g, ui::Size s) {
  g.drawLinearGradient(ui::Gradient::twoStop(Color::rgb255(92, 104, 128), Color::rgb255(48, 56, 74)), {0, 0},
                       {0, s.height});
  g.setFillColor(Color::white(1, 0.35));
  g.fillRect({0, 0, s.width, 1});
}

// The landscape well: a darker sunken area with rounded corners.
void sunkenWell(GraphicsContext& g, ui::Size s) {
  // The second shape is inset by 1 with a radius smaller by 1, so the first shows as an even
  // one-point rim. In the 29 by 81 image the outer one spans y 2 to 79 and the inner one y 3 to
  // 78.
  fillRoundRect(g, {0, 2, s.width, s.height - 4}, 8, Color::white(0, 0.35));
  fillRoundRect(g, {1, 3, s.width - 2, s.height - 6}, 7, Color::rgb255(38, 45, 60, 0.9));
}

// The segment row (portrait) or column (landscape) with one segment lit.
void segments(GraphicsContext& g, ui::Size s, int selected, bool landscape) {
  const Color darkTop = Color::rgb255(70, 80, 102), darkBottom = Color::rgb255(40, 47, 63);
  const Color litTop = Color::rgb255(120, 160, 225), litBottom = Color::rgb255(45, 90, 175);
  if (!landscape) {
    // The whole row is painted dark first and the lit segment goes over it, so only one segment
    // needs its own rectangle.
    gradientIn(g, {0.5, 0.5, s.width - 1, s.height - 1}, 6, darkTop, darkBottom);
    // The last segment takes what rounding leaves over. At 306 wide each gets 102, and segment 1
    // is lit from x 102.5 with a width of 101; at 310 they would be 103, 103 and 104.
    const double w = std::round(s.width / 3);
    const Rect lit{selected * w + 0.5, 0.5, (selected == 2 ? s.width - 2 * w : w) - 1, s.height - 1};
    gradientIn(g, lit, 6, litTop, litBottom);
    g.setFillColor(Color::white(0, 0.5));
    // Drawn after the lit segment so that the dividers stay visible at its edges.
    for (int i = 1; i < 3; ++i) g.fillRect({i * w - 0.5, 3, 1, s.height - 6});
    return;
  }
  // Leaves 8 points blank on the left and stacks three rows of 51 from y 7, ending at 160 of the
  // image's 161. Each row is drawn 49 high, which leaves a gap of 2 between neighbours.
  const double x = 8, top = 7, h = 51;
  for (int i = 0; i < 3; ++i) {
    const Rect r{x + 0.5, top + i * h + 1, s.width - x - 1, h - 2};
    if (i == selected) gradientIn(g, r, 6, litTop, litBottom);
    else gradientIn(g, r, 6, darkTop, darkBottom);
  }
}

// A camera: body, lens and flash.
void cameraGlyph(GraphicsContext& g, ui::Size s) {
  fillRoundRect(g, {2, 9, s.width - 4, s.height - 15}, 3, Color::white(0.95));
  fillRoundRect(g, {s.width / 2 - 6, 5, 12, 6}, 2, Color::white(0.95));
  g.setFillColor(Color::rgb255(48, 56, 74));
  g.beginPath();
  // The blue disc of radius 4 drawn next over this one leaves a dark ring 2.5 wide around the
  // lens.
  g.arc({s.width / 2, s.height / 2 + 3}, 6.5, 0, 2 * M_PI, true);
  g.fillPath();
  g.setFillColor(Color::rgb255(150, 185, 235));
  g.beginPath();
  g.arc({s.width / 2, s.height / 2 + 3}, 4, 0, 2 * M_PI, true);
  g.fillPath();
  g.setFillColor(Color::rgb255(250, 210, 80));
  g.fillRect({s.width - 8, 11, 3, 2});
}

// Two photos fanned out.
void libraryGlyph(GraphicsContext& g, ui::Size s) {
  fillRoundRect(g, {3, 4, s.width - 10, s.height - 12}, 2, Color::white(0.7));
  fillRoundRect(g, {7, 8, s.width - 10, s.height - 12}, 2, Color::white(0.97));
  g.setFillColor(Color::rgb255(120, 175, 235));
  // Inset by 2 on each side of the front photo, which leaves its white border. The green triangle
  // stands on this rectangle's bottom edge, y 26 in the 32-point image.
  g.fillRect({9, 10, s.width - 14, s.height - 16});
  g.setFillColor(Color::rgb255(70, 150, 70));
  g.beginPath();
  g.moveTo({9, s.height - 6});
  g.lineTo({15, s.height - 14});
  g.lineTo({s.width - 5, s.height - 6});
  g.closePath();
  g.fillPath();
}

// A small globe: a blue disc with a meridian and the equator.
void globe(GraphicsContext& g, ui::Size s) {
  const ui::Point c{s.width / 2, s.height / 2};
  g.setFillColor(Color::rgb255(70, 130, 210));
  g.beginPath();
  g.arc(c, s.width / 2 - 1, 0, 2 * M_PI, true);
  g.fillPath();
  g.setFillColor(Color::white(1, 0.85));
  // In the 16-point icon the disc runs from 1 to 15 and both lines from 2 to 14, so they stop a
  // point short of its edge.
  g.fillRect({c.x - 0.5, 2, 1, s.height - 4});
  g.fillRect({2, c.y - 0.5, s.width - 4, 1});
}

}  // namespace

std::vector<ui::testing::DrawnResource> panelArt() {
  // A name's place in the list is the index of the segment lit in its image, so both lists must
  // keep the same order.
  const char* const portrait[] = {"chat_subnav_emoticons.png", "chat_subnav_urls.png", "chat_subnav_photos.png"};
  const char* const wide[] = {"chat_subnav_emoticons_landscape.png", "chat_subnav_urls_landscape.png",
                              "chat_subnav_photos_landscape.png"};
  std::vector<ui::testing::DrawnResource> art{
      {"keyboard_bg.png", [] { return paint({35, 216}, [](GraphicsContext& g) { tray(g, {35, 216}); }); }},
      {"contentwell_bg_landscape.png", [] { return paint({29, 81}, [](GraphicsContext& g) { sunkenWell(g, {29, 81}); }); }},
      {"insert_photo_camera.png", [] { return paint({32, 32}, [](GraphicsContext& g) { cameraGlyph(g, {32, 32}); }); }},
      {"insert_photo_library.png", [] { return paint({32, 32}, [](GraphicsContext& g) { libraryGlyph(g, {32, 32}); }); }},
      {"favicon_default.png", [] { return paint({16, 16}, [](GraphicsContext& g) { globe(g, {16, 16}); }); }},
  };
  for (int i = 0; i < 3; ++i) {
    // i is captured by value because the closure runs after the loop has ended.
    art.push_back({portrait[i], [i] { return paint({306, 30}, [i](GraphicsContext& g) { segments(g, {306, 30}, i, false); }); }});
    art.push_back({wide[i], [i] { return paint({118, 161}, [i](GraphicsContext& g) { segments(g, {118, 161}, i, true); }); }});
  }
  return art;
}

}  // namespace chat::testing
