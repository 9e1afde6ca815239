/*
 * Draws the conversation's small pictures in code: bubbles and their masks, file icons, buttons,
 * the input bar's ground, badges and backgrounds. The helpers paint one shape each into a context
 * of a given size, and chatArt() pairs a file name with a function that paints that picture when
 * called. The image test compares the stored files with these drawings, so a change to a helper
 * changes each picture that uses it, and those files have to be written again.
 */
#include "chat_art.h"

#include <cmath>

#include "ui/font.h"
#include "drawn_resources.h"
#include "ui/graphics_context.h"
#include "ui/path.h"
#include "widgets/drawing_utilities.h"

namespace chat::testing {

// Adds to the context's current path without beginning a new one, so a caller must not leave an
// unfinished path behind. Callers such as placard() fill twice in a row and count on fillPath() to
// leave the path empty.
void fillRoundRect(ui::GraphicsContext& g, ui::Rect r, double radius, ui::Color fill) {
  g.setFillColor(fill);
  g.addPath(widgets::createRoundedRectPath(r.x(), r.y(), r.width(), r.height(), radius));
  g.fillPath();
}

namespace {

using ui::Color;
using ui::GraphicsContext;
using ui::Rect;

using ui::testing::paint;

// A small speech bubble with a tail at the lower left.
void speech(GraphicsContext& g, ui::Size s, Color fill) {
  // The body ends at height - 3.5 and the tail begins at height - 4, so they overlap by half a
  // pixel and no gap shows. For 14 x 12 the body runs from y 0.5 to 8.5 and the tail from 8 to 12.
  fillRoundRect(g, {0.5, 0.5, s.width - 1, s.height - 4}, 3, fill);
  g.setFillColor(fill);
  g.beginPath();
  g.moveTo({3, s.height - 4});
  g.lineTo({3, s.height});
  g.lineTo({7, s.height - 4});
  g.closePath();
  g.fillPath();
  g.setFillColor(Color::whiteColor());
  // The three dots stand at x 3, 6 and 9 whatever the width; only their height follows the bubble,
  // for example y 3.5 when it is 12 high.
  for (int i = 0; i < 3; ++i) g.fillRect({3.0 + i * 3, (s.height - 4) / 2 - 0.5, 1.5, 1.5});
}

// A page with a folded corner and a coloured band, the transfer icon of a file kind.
void page(GraphicsContext& g, ui::Size s, Color band) {
  // The whole sheet is first filled grey, and the white laid over it leaves a grey edge of one
  // pixel.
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
  // Two white rectangles keep the folded corner grey. At 16 x 16 the first is full height but
  // stops at x 10.5, before the fold; the second reaches x 13.5 but starts at y 4.5, below it.
  g.fillRect({3, 1.5, s.width - 8.5, s.height - 3});
  g.fillRect({3, 4.5, s.width - 5.5, s.height - 6});
  g.setFillColor(band);
  g.fillRect({3, s.height - 7, s.width - 5.5, 4});
  g.setFillColor(Color::white(0.7));
  // The text lines lie at y 4 and 6.5, so at 16 x 16 both end above the band, which starts at y 9.
  for (int i = 0; i < 2; ++i) g.fillRect({5, 4.0 + i * 2.5, s.width - 10, 1});
}

void photoIcon(GraphicsContext& g, ui::Size s) {
  fillRoundRect(g, {0.5, 2.5, s.width - 1, s.height - 5}, 2, Color::white(0.35));
  g.setFillColor(Color::rgb(0.55, 0.75, 0.95));
  g.fillRect({2, 4, s.width - 4, s.height - 8});
  g.setFillColor(Color::rgb(0.3, 0.6, 0.25));
  // The hill's foot follows the picture's size but its peak is fixed at (8, 9). At 19 x 19 the
  // foot is at y 15, and the sun, centred at (13, 7.5), stays clear of the slope.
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
  // The body starts at x 6 and the tail reaches to x 8, so the two fills overlap and the mask has
  // no gap between them.
  fillRoundRect(g, {6, 0, s.width - 6, s.height}, 10, Color::black());
  g.setFillColor(Color::black());
  g.beginPath();
  g.moveTo({0, 14});
  g.lineTo({8, 9});
  g.lineTo({8, 20});
  g.closePath();
  g.fillPath();
}

void placard(GraphicsContext& g, ui::Size s, Color frame, Color inner) {
  fillRoundRect(g, {0, 0, s.width, s.height}, 6, frame);
  // Drawn over the frame, so the frame shows as an edge of 3 pixels on each side.
  fillRoundRect(g, {3, 3, s.width - 6, s.height - 6}, 5, inner);
}

void linkArrow(GraphicsContext& g, ui::Size s) {
  g.setStrokeColor(Color::rgb(36.0 / 255, 76.0 / 255, 132.0 / 255));
  g.setLineWidth(2.5);
  // The path stays open on purpose: closing it would add an upright line and turn the arrow head
  // into a triangle. At 9 x 13 it runs (2, 2), (6, 6.5), (2, 11).
  g.beginPath();
  g.moveTo({2, 2});
  g.lineTo({s.width - 3, s.height / 2});
  g.lineTo({2, s.height - 2});
  g.strokePath();
}

// A speech bubble of the message area, 40 x 41: a rounded body with a small
// tail near the top on the picture's side (right for own messages). The caps
// (8 or 18 from the left, 26 from the top) keep the tail and corners whole.
void messageBubble(GraphicsContext& g, bool mine, Color top, Color bottom, Color rim) {
  const ui::Size s{40, 41};
  // Own bubbles have the body from 0.5 to 32.5 and the tail's tip at 39.5; the others mirror this,
  // with the body from 7.5 to 39.5 and the tip at 0.5. Both bodies are 32 wide.
  const double left = mine ? 0.5 : 7.5, right = mine ? s.width - 7.5 : s.width - 0.5;
  ui::Path body = widgets::createRoundedRectPath(left, 0.5, right - left, s.height - 1, 10);
  g.beginPath();
  if (mine) {
    // The tail's base lies one pixel inside the body, so the two shapes join without a gap.
    g.moveTo({right - 1, 9});
    g.lineTo({s.width - 0.5, 13});
    g.lineTo({right - 1, 19});
  } else {
    g.moveTo({left + 1, 9});
    g.lineTo({0.5, 13});
    g.lineTo({left + 1, 19});
  }
  g.closePath();
  // Tail and body form one clip, so a single gradient runs through both and no colour step shows
  // where they meet.
  g.addPath(body);
  g.save();
  g.clip();
  g.drawLinearGradient(ui::Gradient::twoStop(top, bottom), {0, 0}, {0, s.height});
  // The clip must be gone before the rim is stroked, or the outer half of the line would be cut
  // off.
  g.restore();
  g.setStrokeColor(rim);
  g.setLineWidth(1);
  // Only the body is added again, so the rim follows the rounded rectangle and not the tail.
  g.addPath(body);
  g.strokePath();
}

// Uses the drawing of an own bubble with everything black, so the mask has the same outline as
// "bubble_flat_mine.png" and follows any change to that shape.
void bubbleMask(GraphicsContext& g) {
  messageBubble(g, true, Color::black(), Color::black(), Color::black());
}

// Red and white diagonal stripes.
void stripes(GraphicsContext& g, ui::Size s) {
  g.setFillColor(Color::rgb(1, 0.93, 0.93));
  g.fillRect({0, 0, s.width, s.height});
  g.setFillColor(Color::rgb(0.98, 0.8, 0.8));
  // The stripes lean to the right by the full height, so the first must start at -height to cover
  // the upper left corner. They are 4 wide and repeat every 8; as 32 is a multiple of 8, the 32 x
  // 32 tile meets its neighbours without a break.
  for (double x = -s.height; x < s.width; x += 8) {
    g.beginPath();
    g.moveTo({x, s.height});
    g.lineTo({x + s.height, 0});
    g.lineTo({x + s.height + 4, 0});
    g.lineTo({x + 4, s.height});
    g.closePath();
    g.fillPath();
  }
}

void pillButton(GraphicsContext& g, ui::Size s, Color top, Color bottom) {
  g.save();
  g.addPath(widgets::createRoundedRectPath(0.5, 0.5, s.width - 1, s.height - 1, 5));
  g.clip();
  g.drawLinearGradient(ui::Gradient::twoStop(top, bottom), {0, 0}, {0, s.height});
  // Ends the clip, so the rim drawn next keeps its full width; the outline has to be added a
  // second time for it.
  g.restore();
  // Black at 35 percent, which darkens the gradient below it, so one rim colour suits all the
  // buttons.
  g.setStrokeColor(Color::white(0, 0.35));
  g.addPath(widgets::createRoundedRectPath(0.5, 0.5, s.width - 1, s.height - 1, 5));
  g.strokePath();
}

// The input bar's ground: a dark gradient with a white rounded field in the
// middle (its caps 46 and 20 keep the field's ends and the top whole).
void inputGround(GraphicsContext& g, ui::Size s) {
  g.drawLinearGradient(ui::Gradient::twoStop(Color::rgb(0.72, 0.76, 0.83), Color::rgb(0.55, 0.6, 0.7)), {0, 0},
                       {0, s.height});
  g.setFillColor(Color::white(0.3, 0.6));
  g.fillRect({0, 0, s.width, 1});
  // The grey shape is one pixel larger on each side than the white one after it, which leaves a
  // thin rim. The white field is width - 82 wide, so the picture must be wider than 82; at 100 it
  // gets 18.
  fillRoundRect(g, {40, 7, s.width - 80, s.height - 14}, 14, Color::white(0.45));
  fillRoundRect(g, {41, 8, s.width - 82, s.height - 16}, 13, Color::whiteColor());
}

// A counter's pill.
void countPill(GraphicsContext& g, ui::Size s, Color fill) { fillRoundRect(g, {0, 0, s.width, s.height}, 7, fill); }

// The network button's mark: a speech bubble (messenger) or a phone (SMS),
// with a small swap arrow when another network can be chosen.
void networkMark(GraphicsContext& g, ui::Size s, bool sms, bool swapped) {
  if (sms) {
    fillRoundRect(g, {10, 5, 12, 20}, 3, Color::rgb(0.2, 0.55, 0.25));
    g.setFillColor(Color::white(0.9));
    g.fillRect({12, 8, 8, 11});
  } else {
    // speech() draws from the context's origin, so this bubble takes the upper left 20 x 16 and
    // leaves the lower right corner for the arrow.
    speech(g, {20, 16}, Color::rgb(0.45, 0.2, 0.7));
  }
  if (swapped) {
    g.setFillColor(Color::white(0.2));
    g.beginPath();
    // At 30 x 30 the arrow spans x 22 to 28 and y 21 to 29. The phone body ends at x 22, so the
    // arrow does not cover it.
    g.moveTo({s.width - 8, s.height - 9});
    g.lineTo({s.width - 2, s.height - 5});
    g.lineTo({s.width - 8, s.height - 1});
    g.closePath();
    g.fillPath();
  }
}

void insertMark(GraphicsContext& g, ui::Size s, bool keyboard) {
  if (keyboard) {
    fillRoundRect(g, {3, 8, s.width - 6, s.height - 16}, 2, Color::white(0.3));
    g.setFillColor(Color::whiteColor());
    // Eighteen keys at fixed steps of 3.5 and 4. They reach x 25 and y 20.5, inside the 30 x 30
    // picture's keyboard body, which ends at x 27 and y 22; a smaller picture would need other
    // steps.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 6; ++c) g.fillRect({5.0 + c * 3.5, 10.0 + r * 4, 2.5, 2.5});
    return;
  }
  g.setFillColor(Color::rgb(0.98, 0.8, 0.15));
  g.beginPath();
  g.arc({s.width / 2, s.height / 2}, 9, 0, 2 * M_PI, true);
  g.fillPath();
  g.setFillColor(Color::white(0.15));
  // The eyes start 4 left and 2 right of the centre and are 2 wide, so they lie evenly about it;
  // the mouth spans the same 8 pixels.
  g.fillRect({s.width / 2 - 4, s.height / 2 - 3, 2, 3});
  g.fillRect({s.width / 2 + 2, s.height / 2 - 3, 2, 3});
  g.fillRect({s.width / 2 - 4, s.height / 2 + 3, 8, 1.5});
}

// The notification strip: a dark translucent gradient with a light top line.
void notificationGround(GraphicsContext& g, ui::Size s) {
  // Nothing changes from left to right, so a picture only 3 pixels wide can be stretched to any
  // width.
  g.drawLinearGradient(ui::Gradient::twoStop(Color::rgb(0.2, 0.25, 0.35, 0.92), Color::rgb(0.08, 0.1, 0.16, 0.92)),
                       {0, 0}, {0, s.height});
  g.setFillColor(Color::white(1, 0.25));
  g.fillRect({0, 0, s.width, 1});
  g.setFillColor(Color::white(0, 0.5));
  g.fillRect({0, s.height - 1, s.width, 1});
}

// The count badge: a red rounded pill with a white rim.
void alertBadge(GraphicsContext& g, ui::Size s) {
  // A radius of half the height makes the ends fully round. At 21 x 20 the outer radius is 10 and
  // the red part, 17 high, gets 8.5, so the white rim stays 1.5 wide around the curves too.
  fillRoundRect(g, {0, 0, s.width, s.height}, s.height / 2, Color::whiteColor());
  fillRoundRect(g, {1.5, 1.5, s.width - 3, s.height - 3}, s.height / 2 - 1.5, Color::rgb(0.85, 0.1, 0.1));
}

}  // namespace

// The size stands twice in each entry, once for the canvas in paint() and once for the helper that
// draws on it. The two must agree, or the drawing is cut off or leaves an empty margin;
// messageBubble() has its 40 x 41 built in, so its canvas must match that. The lambdas capture
// nothing, so the returned list can be kept and called at any time.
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
      {"bubble_flat_mine.png", [] { return paint({40, 41}, [](GraphicsContext& g) { messageBubble(g, true, Color::rgb(0.93, 0.98, 0.9), Color::rgb(0.8, 0.92, 0.74), Color::rgb(0.55, 0.68, 0.5)); }); }},
      {"bubble_flat_yours.png", [] { return paint({40, 41}, [](GraphicsContext& g) { messageBubble(g, false, Color::whiteColor(), Color::rgb(0.88, 0.91, 0.96), Color::rgb(0.6, 0.65, 0.75)); }); }},
      {"bubble_flat_mine_highlight.png", [] { return paint({40, 41}, [](GraphicsContext& g) { messageBubble(g, true, Color::rgb(0.62, 0.78, 0.98), Color::rgb(0.42, 0.62, 0.92), Color::rgb(0.25, 0.42, 0.7)); }); }},
      {"bubble_flat_yours_highlight.png", [] { return paint({40, 41}, [](GraphicsContext& g) { messageBubble(g, false, Color::rgb(0.62, 0.78, 0.98), Color::rgb(0.42, 0.62, 0.92), Color::rgb(0.25, 0.42, 0.7)); }); }},
      {"bubble_flat_mine_mask.png", [] { return paint({40, 41}, [](GraphicsContext& g) { bubbleMask(g); }); }},
      {"failed_stripedback.png", [] { return paint({32, 32}, [](GraphicsContext& g) { stripes(g, {32, 32}); }); }},
      {"failed_resend.png", [] { return paint({114, 24}, [](GraphicsContext& g) { pillButton(g, {114, 24}, Color::rgb(0.45, 0.5, 0.6), Color::rgb(0.25, 0.3, 0.4)); }); }},
      {"failed_delete.png", [] { return paint({114, 24}, [](GraphicsContext& g) { pillButton(g, {114, 24}, Color::rgb(0.85, 0.25, 0.25), Color::rgb(0.6, 0.1, 0.1)); }); }},
      {"smoothbutton_background.png", [] { return paint({25, 42}, [](GraphicsContext& g) { pillButton(g, {25, 42}, Color::white(0.99), Color::white(0.86)); }); }},
      {"smoothbutton_pressed.png", [] { return paint({25, 42}, [](GraphicsContext& g) { pillButton(g, {25, 42}, Color::white(0.8), Color::white(0.7)); }); }},
      {"smoothbutton_blue_pressed.png", [] { return paint({25, 42}, [](GraphicsContext& g) { pillButton(g, {25, 42}, Color::rgb(0.45, 0.6, 0.9), Color::rgb(0.2, 0.38, 0.75)); }); }},
      {"input_bg.png", [] { return paint({100, 64}, [](GraphicsContext& g) { inputGround(g, {100, 64}); }); }},
      {"sms-char-count.png", [] { return paint({15, 15}, [](GraphicsContext& g) { countPill(g, {15, 15}, Color::white(0.45)); }); }},
      {"sms_char_count-yellow.png", [] { return paint({15, 15}, [](GraphicsContext& g) { countPill(g, {15, 15}, Color::rgb(0.9, 0.7, 0.05)); }); }},
      {"sms_char_count-red.png", [] { return paint({15, 15}, [](GraphicsContext& g) { countPill(g, {15, 15}, Color::rgb(0.85, 0.15, 0.15)); }); }},
      {"chat_bar_kim.png", [] { return paint({30, 30}, [](GraphicsContext& g) { networkMark(g, {30, 30}, false, false); }); }},
      {"chat_bar_kim_swapped.png", [] { return paint({30, 30}, [](GraphicsContext& g) { networkMark(g, {30, 30}, false, true); }); }},
      {"chat_bar_sms.png", [] { return paint({30, 30}, [](GraphicsContext& g) { networkMark(g, {30, 30}, true, false); }); }},
      {"chat_bar_sms_swapped.png", [] { return paint({30, 30}, [](GraphicsContext& g) { networkMark(g, {30, 30}, true, true); }); }},
      {"chat_bar_insert.png", [] { return paint({30, 30}, [](GraphicsContext& g) { insertMark(g, {30, 30}, false); }); }},
      {"chat_bar_keyboard.png", [] { return paint({30, 30}, [](GraphicsContext& g) { insertMark(g, {30, 30}, true); }); }},
      {"message_notification_bg.png", [] { return paint({3, 30}, [](GraphicsContext& g) { notificationGround(g, {3, 30}); }); }},
      {"message_notification_bg_landscape.png", [] { return paint({3, 25}, [](GraphicsContext& g) { notificationGround(g, {3, 25}); }); }},
      {"alert_badge.png", [] { return paint({21, 20}, [](GraphicsContext& g) { alertBadge(g, {21, 20}); }); }},
      {"chat_bg.png", [] { return paint({32, 64}, [](GraphicsContext& g) { g.drawLinearGradient(ui::Gradient::twoStop(Color::rgb255(226, 232, 241), Color::rgb255(206, 215, 229)), {0, 0}, {0, 64}); }); }},
      {"bgd-conversation.png", [] { return paint({32, 64}, [](GraphicsContext& g) { g.drawLinearGradient(ui::Gradient::twoStop(Color::rgb255(232, 236, 242), Color::rgb255(214, 221, 232)), {0, 0}, {0, 64}); }); }},
      {"chats_icon_txt.png", [] { return paint({16, 16}, [](GraphicsContext& g) { page(g, {16, 16}, Color::white(0.6)); }); }},
  };
}

}  // namespace chat::testing
