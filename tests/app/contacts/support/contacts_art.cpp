/*
 * Paints the contact screens' images in code and returns them as a table pairing each file name
 * with a closure. Nothing is drawn until a caller runs a closure, which gets its own canvas from
 * paint and calls a helper with a size, so no state passes between entries. The helpers place
 * shapes by the size they are given, not by asking the context, so the size in the paint call and
 * the one given to the helper must agree. Coordinates are in points with y growing downward.
 */
#include "contacts_art.h"

#include <cmath>
#include <functional>

#include "drawn_resources.h"
#include "ui/graphics_context.h"
#include "ui/path.h"
#include "widgets/drawing_utilities.h"

namespace contacts::testing {

namespace {

using ui::Color;
using ui::GraphicsContext;
using ui::Rect;

using ui::testing::paint;

// Fills at once and leaves fill set as the context's fill colour, so a caller that goes on to fill
// a path of its own has to set its colour again. It does not begin a new path, so the current path
// must be empty on entry.
void roundRect(GraphicsContext& g, Rect r, double radius, Color fill) {
  g.setFillColor(fill);
  g.addPath(widgets::createRoundedRectPath(r.x(), r.y(), r.width(), r.height(), radius));
  g.fillPath();
}

void disc(GraphicsContext& g, ui::Point centre, double radius, Color fill) {
  g.setFillColor(fill);
  g.beginPath();
  g.arc(centre, radius, 0, 2 * M_PI, true);
  g.fillPath();
}

// A blue disc with a white ring and a white chevron.
void detailDisclosure(GraphicsContext& g, ui::Size s) {
  const ui::Point c{s.width / 2, s.height / 2};
  // The blue disc covers all but the outer 1.5 points of the white one, and that remainder is the
  // ring. The order matters: swapped, the white would hide the blue.
  disc(g, c, 11.5, Color::whiteColor());
  disc(g, c, 10, Color::rgb(0.14, 0.45, 0.85));
  g.setStrokeColor(Color::whiteColor());
  g.setLineWidth(2.5);
  g.beginPath();
  g.moveTo({c.x - 2.5, c.y - 5});
  g.lineTo({c.x + 2.5, c.y});
  g.lineTo({c.x - 2.5, c.y + 5});
  g.strokePath();
}

// A head and shoulders in a lighter grey over grey.
void silhouette(GraphicsContext& g, ui::Size s, Color back, Color figure) {
  g.setFillColor(back);
  g.fillRect({0, 0, s.width, s.height});
  // Proportions for 48 by 48: the head is centred at (24, 18.24) with radius 9.6 and ends at y
  // 27.84. The shoulders are a half circle of radius 18.24 centred at y 48.96, just below the
  // edge, so they start at y 30.72 and leave a thin gap under the head.
  disc(g, {s.width / 2, s.height * 0.38}, s.width * 0.2, figure);
  g.setFillColor(figure);
  g.beginPath();
  g.arc({s.width / 2, s.height * 1.02}, s.width * 0.38, M_PI, 2 * M_PI, false);
  g.closePath();
  g.fillPath();
}

// A five-pointed star filling the size.
void star(GraphicsContext& g, ui::Size s, Color fill, std::optional<Color> outline) {
  // The half point down balances the star, whose top point reaches further from the centre than
  // its lower ones. At 16 by 14 the centre is (8, 7.5) and the outer radius 7, so it spans y 0.5
  // to about 13.2.
  const ui::Point c{s.width / 2, s.height / 2 + 0.5};
  const double outer = std::min(s.width, s.height) / 2, inner = outer * 0.45;
  g.beginPath();
  for (int i = 0; i < 10; ++i) {
    // Starts straight up and steps 36 degrees, with even corners on the outer radius and odd ones
    // on the inner: i = 0 is the top point, i = 1 the notch at -54 degrees.
    const double angle = -M_PI / 2 + i * M_PI / 5;
    const double r = i % 2 ? inner : outer;
    const ui::Point p{c.x + r * std::cos(angle), c.y + r * std::sin(angle)};
    if (i == 0) g.moveTo(p); else g.lineTo(p);
  }
  g.closePath();
  g.setFillColor(fill);
  if (outline) {
    g.setStrokeColor(*outline);
    g.setLineWidth(1);
    g.fillStrokePath();
  } else {
    g.fillPath();
  }
}

// The edit overlay: a dark band along the bottom for the "Edit" title.
void editOverlay(GraphicsContext& g, ui::Size s) {
  // The clip rounds the band's lower corners to radius 6, and the restore lifts it again so that
  // later drawing is not cut.
  g.save();
  g.addPath(widgets::createRoundedRectPath(0, 0, s.width, s.height, 6));
  g.clip();
  g.setFillColor(Color::rgb(0, 0, 0, 0.55));
  g.fillRect({0, s.height - 18, s.width, 18});
  g.restore();
}

void pickerFrame(GraphicsContext& g, ui::Size s, Color line, double width) {
  g.setStrokeColor(line);
  g.setLineWidth(width);
  // A stroke straddles its path, so the path moves out by half the width to keep the line's inner
  // edge 4 points in. Width 3 puts the path at 2.5 and the line over 1 to 4; width 1 gives 3.5 and
  // 3 to 4.
  g.addPath(widgets::createRoundedRectPath(4 - width / 2, 4 - width / 2, s.width - 8 + width, s.height - 8 + width, 4));
  g.strokePath();
}

void pickerSelected(GraphicsContext& g, ui::Size s) {
  pickerFrame(g, s, Color::rgb(0.14, 0.45, 0.85), 3);
  disc(g, {s.width - 11, s.height - 11}, 8, Color::rgb(0.14, 0.45, 0.85));
  g.setStrokeColor(Color::whiteColor());
  g.setLineWidth(2);
  g.beginPath();
  g.moveTo({s.width - 15, s.height - 11});
  g.lineTo({s.width - 12, s.height - 8});
  g.lineTo({s.width - 7, s.height - 14});
  g.strokePath();
}

// A red pill with a white rim; stretched across between its caps.
void countBadge(GraphicsContext& g, ui::Size s) {
  // At 22 by 22 both shapes are circles, of radius 11 and 9, which leaves a rim of 2 points.
  roundRect(g, {0, 0, s.width, s.height}, s.height / 2, Color::whiteColor());
  roundRect(g, {2, 2, s.width - 4, s.height - 4}, s.height / 2 - 2, Color::rgb(0.85, 0.12, 0.1));
}

// Two figures, one behind the other: the Contacts tab.
void contactsTab(GraphicsContext& g, ui::Size s) {
  const Color back = Color::white(0.55), front = Color::white(0.85);
  // The rear figure goes first because the two heads overlap and the front one has to cover it.
  disc(g, {s.width * 0.62, s.height * 0.32}, 5, back);
  g.setFillColor(back);
  g.beginPath();
  g.arc({s.width * 0.62, s.height * 0.86}, 9, M_PI, 2 * M_PI, false);
  g.closePath();
  g.fillPath();
  disc(g, {s.width * 0.4, s.height * 0.4}, 6, front);
  g.setFillColor(front);
  g.beginPath();
  g.arc({s.width * 0.4, s.height * 0.98}, 11, M_PI, 2 * M_PI, false);
  g.closePath();
  g.fillPath();
}

// The title logo: a white speech bubble with an exclamation mark, and three
// rounded bars standing for the name.
void titleLogo(GraphicsContext& g, ui::Size s) {
  roundRect(g, {1, 3, 30, 20}, 8, Color::whiteColor());
  g.setFillColor(Color::whiteColor());
  g.beginPath();
  // The tail starts at y 21, inside the bubble that ends at y 23, so the two join without a gap.
  g.moveTo({7, 21});
  g.lineTo({5, 28});
  g.lineTo({14, 21});
  g.closePath();
  g.fillPath();
  const Color purple = Color::rgb(0.4, 0.12, 0.53);
  roundRect(g, {14.5, 7, 3, 8}, 1.5, purple);
  disc(g, {16, 18}, 1.6, purple);
  // The bars start at x 37, 55 and 73 and the last ends at 87 of 90. Writing 37.0 makes the sum a
  // double, as a non-constant int may not be narrowed inside braces.
  for (int i = 0; i < 3; ++i) roundRect(g, {37.0 + i * 18, 10, 14, 8}, 4, Color::rgb(1, 1, 1, 0.85));
  (void)s;
}

}  // namespace

std::vector<ui::testing::DrawnResource> contactsArt() {
  return {
      {"detail_disclosure_indicator.png", [] { return paint({29, 31}, [](GraphicsContext& g) { detailDisclosure(g, {29, 31}); }); }},
      {"avatar_well_placeholder.png", [] { return paint({48, 48}, [](GraphicsContext& g) { silhouette(g, {48, 48}, Color::rgb(0.78, 0.8, 0.86), Color::rgb(0.93, 0.94, 0.97)); }); }},
      {"thumb_edit_overlay.png", [] { return paint({72, 72}, [](GraphicsContext& g) { editOverlay(g, {72, 72}); }); }},
      {"imagePicker_overlay.png", [] { return paint({56, 56}, [](GraphicsContext& g) { pickerFrame(g, {56, 56}, Color::white(0.6), 1); }); }},
      {"imagePicker_selected.png", [] { return paint({56, 56}, [](GraphicsContext& g) { pickerSelected(g, {56, 56}); }); }},
      {"favorite_indicator_on.png", [] { return paint({16, 14}, [](GraphicsContext& g) { star(g, {16, 14}, Color::rgb(0.98, 0.78, 0.1), Color::rgb(0.8, 0.55, 0.05)); }); }},
      {"favorite_indicator_off.png", [] { return paint({16, 14}, [](GraphicsContext& g) { star(g, {16, 14}, Color::whiteColor(), Color::white(0.6)); }); }},
      {"favorite_indicator_highlited.png", [] { return paint({16, 14}, [](GraphicsContext& g) { star(g, {16, 14}, Color::whiteColor(), std::nullopt); }); }},
      {"itemcount_background.png", [] { return paint({22, 22}, [](GraphicsContext& g) { countBadge(g, {22, 22}); }); }},
      {"contact-default.png", [] { return paint({30, 30}, [](GraphicsContext& g) { contactsTab(g, {30, 30}); }); }},
      {"segmented_control_bg.png",
       [] {
         return paint({320, 44}, [](GraphicsContext& g) {
           g.drawLinearGradient(ui::Gradient::twoStop(Color::rgb(0.8, 0.82, 0.86), Color::rgb(0.64, 0.67, 0.73)),
                                {0, 0}, {0, 44});
           g.setFillColor(Color::white(0.45));
           g.fillRect({0, 43, 320, 1});
         });
       }},
      {"navigation_logo.png", [] { return paint({90, 30}, [](GraphicsContext& g) { titleLogo(g, {90, 30}); }); }},
  };
}

}  // namespace contacts::testing
