#include "chat_art.h"

#include <cmath>

#include "ui/font.h"
#include "drawn_resources.h"
#include "ui/graphics_context.h"
#include "ui/path.h"
#include "widgets/drawing_utilities.h"

namespace chat::testing {

namespace {

using ui::Color;
using ui::GraphicsContext;
using ui::Rect;

using ui::testing::paint;

void roundRect(GraphicsContext& g, Rect r, double radius, Color fill) {
  g.setFillColor(fill);
  g.addPath(widgets::createRoundedRectPath(r.x(), r.y(), r.width(), r.height(), radius));
  g.fillPath();
}

// A small speech bubble with a tail at the lower left.
void speech(GraphicsContext& g, ui::Size s, Color fill) {
  roundRect(g, {0.5, 0.5, s.width - 1, s.height - 4}, 3, fill);
  g.setFillColor(fill);
  g.beginPath();
  g.moveTo({3, s.height - 4});
  g.lineTo({3, s.height});
  g.lineTo({7, s.height - 4});
  g.closePath();
  g.fillPath();
  g.setFillColor(Color::whiteColor());
  for (int i = 0; i < 3; ++i) g.fillRect({3.0 + i * 3, (s.height - 4) / 2 - 0.5, 1.5, 1.5});
}

// A page with a folded corner and a coloured band, the transfer icon of a file kind.
void page(GraphicsContext& g, ui::Size s, Color band) {
  g.setFillColor(Color::white(0.55));
  g.beginPath();
  g.moveTo({2, 0.5});
  g.lineTo({s.width - 5, 0.5});
  g.lineTo({s.width - 1.5, 4});
  g.lineTo({s.width - 1.5, s.height - 0.5});
  g.lineTo({2, s.height - 0.5});
  g.closePath();
  g.fillPath();
  g.setFillColor(Color::whiteColor());
  g.fillRect({3, 1.5, s.width - 8.5, s.height - 3});
  g.fillRect({3, 4.5, s.width - 5.5, s.height - 6});
  g.setFillColor(band);
  g.fillRect({3, s.height - 7, s.width - 5.5, 4});
  g.setFillColor(Color::white(0.7));
  for (int i = 0; i < 2; ++i) g.fillRect({5, 4.0 + i * 2.5, s.width - 10, 1});
}

void photoIcon(GraphicsContext& g, ui::Size s) {
  roundRect(g, {0.5, 2.5, s.width - 1, s.height - 5}, 2, Color::white(0.35));
  g.setFillColor(Color::rgb(0.55, 0.75, 0.95));
  g.fillRect({2, 4, s.width - 4, s.height - 8});
  g.setFillColor(Color::rgb(0.3, 0.6, 0.25));
  g.beginPath();
  g.moveTo({2, s.height - 4});
  g.lineTo({8, 9});
  g.lineTo({s.width - 2, s.height - 4});
  g.closePath();
  g.fillPath();
  g.setFillColor(Color::rgb(0.98, 0.85, 0.2));
  g.beginPath();
  g.arc({s.width - 6, 7.5}, 1.8, 0, 2 * M_PI, true);
  g.fillPath();
}

// The status bubble's shape: a rounded body with a tail on the left, used as
// a mask (only its alpha counts) and stretched between its caps.
void statusMask(GraphicsContext& g, ui::Size s) {
  roundRect(g, {6, 0, s.width - 6, s.height}, 10, Color::black());
  g.setFillColor(Color::black());
  g.beginPath();
  g.moveTo({0, 14});
  g.lineTo({8, 9});
  g.lineTo({8, 20});
  g.closePath();
  g.fillPath();
}

void placard(GraphicsContext& g, ui::Size s, Color frame, Color inner) {
  roundRect(g, {0, 0, s.width, s.height}, 6, frame);
  roundRect(g, {3, 3, s.width - 6, s.height - 6}, 5, inner);
}

void linkArrow(GraphicsContext& g, ui::Size s) {
  g.setStrokeColor(Color::rgb(36.0 / 255, 76.0 / 255, 132.0 / 255));
  g.setLineWidth(2.5);
  g.beginPath();
  g.moveTo({2, 2});
  g.lineTo({s.width - 3, s.height / 2});
  g.lineTo({2, s.height - 2});
  g.strokePath();
}

}  // namespace

std::vector<ui::testing::DrawnResource> chatArt() {
  return {
      {"timestamp_indicator_SMS.png", [] { return paint({14, 12}, [](GraphicsContext& g) { speech(g, {14, 12}, Color::rgb(0.2, 0.65, 0.25)); }); }},
      {"timestamp_indicator_IM.png", [] { return paint({14, 12}, [](GraphicsContext& g) { speech(g, {14, 12}, Color::rgb(0.45, 0.2, 0.7)); }); }},
      {"bubble_flat_statusmask.png", [] { return paint({64, 52}, [](GraphicsContext& g) { statusMask(g, {64, 52}); }); }},
      {"bubble_flat_status_linkarrow.png", [] { return paint({9, 13}, [](GraphicsContext& g) { linkArrow(g, {9, 13}); }); }},
      {"bubble_flat_icon.png", [] { return paint({30, 30}, [](GraphicsContext& g) { placard(g, {30, 30}, Color::white(0.75), Color::white(0.95)); }); }},
      {"bgd-display-38.png", [] { return paint({38, 38}, [](GraphicsContext& g) { placard(g, {38, 38}, Color::white(0.3), Color::white(0.9)); }); }},
      {"chats_photo_icon.png", [] { return paint({19, 19}, [](GraphicsContext& g) { photoIcon(g, {19, 19}); }); }},
      {"chats_icon_mov.png", [] { return paint({16, 16}, [](GraphicsContext& g) { page(g, {16, 16}, Color::rgb(0.35, 0.35, 0.4)); }); }},
      {"chats_icon_pdf.png", [] { return paint({16, 16}, [](GraphicsContext& g) { page(g, {16, 16}, Color::rgb(0.8, 0.15, 0.15)); }); }},
      {"chats_icon_doc.png", [] { return paint({16, 16}, [](GraphicsContext& g) { page(g, {16, 16}, Color::rgb(0.2, 0.4, 0.8)); }); }},
      {"chats_icon_xls.png", [] { return paint({16, 16}, [](GraphicsContext& g) { page(g, {16, 16}, Color::rgb(0.15, 0.55, 0.25)); }); }},
      {"chats_icon_ppt.png", [] { return paint({16, 16}, [](GraphicsContext& g) { page(g, {16, 16}, Color::rgb(0.9, 0.5, 0.1)); }); }},
      {"chats_icon_txt.png", [] { return paint({16, 16}, [](GraphicsContext& g) { page(g, {16, 16}, Color::white(0.6)); }); }},
  };
}

}  // namespace chat::testing
