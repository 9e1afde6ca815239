/*
 * Builds test art and sound entirely in code. The draw functions lay out vector shapes in fixed
 * point coordinates on top of two helpers that fill or stroke a path, so a shape's numbers only
 * make sense for the picture size it is painted at. makeCallArt ties file names to closures that
 * paint when they are called, and callArt keeps that table for later callers. The ring is
 * separate: it computes 16-bit samples and wraps them as WAV bytes.
 */
#include "call_art.h"

#include <algorithm>
#include <cmath>

#include "ui/graphics_context.h"
#include "ui/path.h"
#include "vox/wav_bytes.h"

namespace calls::testing {

namespace {

using ui::Color;
using ui::GraphicsContext;
using ui::Path;
using ui::Rect;
using ui::Size;
using ui::testing::DrawnResource;
using ui::testing::paint;

// Leaves the context's fill colour changed, so a caller that fills by hand afterwards has to set
// its own colour first.
void fillArtPath(GraphicsContext& g, const Path& p, Color c) {
  g.setFillColor(c);
  g.addPath(p);
  g.fillPath();
}

// The stroke is centred on the path, half of `width` to each side. Outlines are therefore inset
// from the picture's edge, or their outer half would be cut off.
void strokeArtPath(GraphicsContext& g, const Path& p, Color c, double width) {
  g.setStrokeColor(c);
  g.setLineWidth(width);
  g.addPath(p);
  g.strokePath();
}

Color scaled(Color c, double f) { return Color::rgb(c.r * f, c.g * f, c.b * f, c.a); }

// A rounded button 25 x 43 (or `size`): a vertical gradient from `top` to
// `bottom`, a lighter upper half, a darker rim. Stretched sideways with a
// left cap of 12 (the tablet's 15 x 46 ones with 7).
ui::Image buttonArt(Color top, Color bottom, Size size = {25, 43}) {
  return paint(size, [&](GraphicsContext& g) {
    // The half-point inset puts a one-point rim exactly on the picture's outermost points. The
    // corners end 7.5 points in, inside the 12-point cap, so sideways stretching does not distort
    // them.
    const Path outer = Path::roundedRect({0.5, 0.5, size.width - 1, size.height - 1}, 7);
    g.save();
    g.addPath(outer);
    g.clip();
    g.drawLinearGradient(ui::Gradient::twoStop(top, bottom), {0, 0}, {0, size.height});
    g.setFillColor(Color::white(1, 0.16));
    g.fillRect({0, 0, size.width, std::floor(size.height / 2)});
    g.restore();
    // Stroked after restore, because the clip to the same outline would cut away the outer half of
    // the rim.
    strokeArtPath(g, outer, scaled(bottom, 0.6), 1);
  });
}

constexpr Size kGlyphSize{30, 30};
const Color kGlyph = Color::whiteColor();

// The stem starts at y 20.5, the lowest point of a half circle of radius 7.5 about y 13. Each
// moveTo begins a new subpath, so arc, stem and foot are not joined by stray lines. The colour is
// a parameter because the icon version reuses this shape.
void drawMic(GraphicsContext& g, Color c) {
  fillArtPath(g, Path::roundedRect({11, 3, 8, 15}, 4), c);
  Path stand;
  stand.arc({15, 13}, 7.5, 0, M_PI, true);
  stand.moveTo({15, 20.5});
  stand.lineTo({15, 25});
  stand.moveTo({10, 25.5});
  stand.lineTo({20, 25.5});
  strokeArtPath(g, stand, c, 2);
}

void drawMicOff(GraphicsContext& g) {
  drawMic(g, kGlyph);
  Path slash;
  slash.moveTo({6, 4});
  slash.lineTo({24, 26});
  // The wide black stroke has to come first: the 2.2-point white one on top leaves about 1.15
  // points of black on each side, which keeps the slash apart from the equally white microphone.
  strokeArtPath(g, slash, Color::black(), 4.5);
  strokeArtPath(g, slash, kGlyph, 2.2);
}

// Ends at x 15 and is centred on y 15, leaving the right half free for the waves or the cross that
// the callers add.
void drawSpeakerCone(GraphicsContext& g) {
  Path cone;
  cone.moveTo({4, 11});
  cone.lineTo({9, 11});
  cone.lineTo({15, 5});
  cone.lineTo({15, 25});
  cone.lineTo({9, 19});
  cone.lineTo({4, 19});
  cone.closePath();
  fillArtPath(g, cone, kGlyph);
}

void drawSpeaker(GraphicsContext& g) {
  drawSpeakerCone(g);
  for (double r : {5.0, 9.0}) {
    // A fresh path for each radius keeps the two arcs from being connected by a line.
    Path wave;
    wave.arc({16, 15}, r, -M_PI / 3.2, M_PI / 3.2, true);
    strokeArtPath(g, wave, kGlyph, 2);
  }
}

void drawPause(GraphicsContext& g) {
  fillArtPath(g, Path::roundedRect({8, 5, 5, 20}, 1.5), kGlyph);
  fillArtPath(g, Path::roundedRect({17, 5, 5, 20}, 1.5), kGlyph);
}

void drawGrid(GraphicsContext& g) {
  // Cells start at 5, 12.5 and 20 and are 5 wide, so the last ends at 25 and the margin is 5
  // points on all sides.
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) fillArtPath(g, Path::roundedRect({5.0 + col * 7.5, 5.0 + row * 7.5, 5, 5}, 1), kGlyph);
}

void drawFlipCamera(GraphicsContext& g) {
  fillArtPath(g, Path::roundedRect({3, 9, 24, 16}, 3), kGlyph);
  fillArtPath(g, Path::roundedRect({10, 6, 10, 4}, 1), kGlyph);
  Path lens;
  lens.arc({15, 17}, 5.5, 0, 2 * M_PI, true);
  lens.closePath();
  fillArtPath(g, lens, Color::black());
  // Two arrow heads turning round the lens.
  Path turn;
  // Both arcs have radius 3.5 and stay inside the black disc of radius 5.5, so the disc must be
  // painted first. They stop 0.15 pi short of the horizontal at each end, leaving two gaps of 54
  // degrees.
  turn.arc({15, 17}, 3.5, M_PI * 0.15, M_PI * 0.85, true);
  strokeArtPath(g, turn, kGlyph, 1.4);
  Path back;
  back.arc({15, 17}, 3.5, M_PI * 1.15, M_PI * 1.85, true);
  strokeArtPath(g, back, kGlyph, 1.4);
}

// The call-kind icons and the swipe menu's buttons: light blue glyphs, 28 x 28.
constexpr Size kIconSize{28, 28};
const Color kIcon = Color::rgb(0.42, 0.72, 1.0);

void drawIconMic(GraphicsContext& g) {
  // Fits the 30-point microphone into 28 points. Line widths shrink too, from 2 to about 1.87. The
  // scale is not undone, so anything drawn afterwards in this context is scaled as well.
  g.scale(28.0 / 30, 28.0 / 30);
  drawMic(g, kIcon);
}

void drawIconCamera(GraphicsContext& g) {
  fillArtPath(g, Path::roundedRect({2, 8, 17, 13}, 3), kIcon);
  Path lens;
  lens.moveTo({19, 14.5});
  lens.lineTo({26, 9});
  lens.lineTo({26, 20});
  lens.closePath();
  fillArtPath(g, lens, kIcon);
}

void drawIconSms(GraphicsContext& g) {
  fillArtPath(g, Path::roundedRect({2, 4, 24, 16}, 5), kIcon);
  Path tail;
  // The tail starts at y 19, one point above the bubble's lower edge at 20, so the two fills
  // overlap without a seam.
  tail.moveTo({7, 19});
  tail.lineTo({6, 25});
  tail.lineTo({13, 19});
  tail.closePath();
  fillArtPath(g, tail, kIcon);
  for (int i = 0; i < 3; ++i) fillArtPath(g, Path::roundedRect({8.0 + i * 5, 11, 2.5, 2.5}, 1.2), Color::white(0.15));
}

void drawIconPicture(GraphicsContext& g) {
  // The 2-point stroke reaches one point inside its rectangle, to x 4 and 24 and y 22. The hills
  // span x 5 to 23 and end at y 21, which leaves a one-point gap to the frame.
  strokeArtPath(g, Path::roundedRect({3, 5, 22, 18}, 2), kIcon, 2);
  Path hills;
  hills.moveTo({5, 21});
  hills.lineTo({11, 13});
  hills.lineTo({15, 18});
  hills.lineTo({18, 15});
  hills.lineTo({23, 21});
  hills.closePath();
  fillArtPath(g, hills, kIcon);
  Path sun;
  sun.arc({19, 10}, 2, 0, 2 * M_PI, true);
  sun.closePath();
  fillArtPath(g, sun, kIcon);
}

// The strip's pattern: 8 x 48, dark grey with a light top line.
void drawMenuPattern(GraphicsContext& g) {
  // Nothing varies across the 8-point width, so copies laid side by side join without a visible
  // edge.
  g.drawLinearGradient(ui::Gradient::twoStop(Color::white(0.30), Color::white(0.16)), {0, 0}, {0, 48});
  g.setFillColor(Color::white(1, 0.18));
  g.fillRect({0, 0, 8, 1});
  // White level 0 with alpha 0.35 is a translucent black, which darkens the bottom row.
  g.setFillColor(Color::white(0, 0.35));
  g.fillRect({0, 47, 8, 1});
}

// The tablet's selected control: 57 x 46, a bright rounded frame over a glow.
void drawSelectedControl(GraphicsContext& g) {
  const Path frame = Path::roundedRect({1, 1, 55, 44}, 6);
  g.save();
  g.addPath(frame);
  g.clip();
  g.drawLinearGradient(ui::Gradient::twoStop(Color::rgb(0.35, 0.62, 0.95, 0.85), Color::rgb(0.10, 0.32, 0.70, 0.85)),
                       {0, 0}, {0, 46});
  g.restore();
  // Drawn after the clip is lifted, as for the buttons, so the full width of the outline survives.
  strokeArtPath(g, frame, Color::white(1, 0.8), 1);
}

// ---- the tablet call screens ----

void drawSpeakerOff(GraphicsContext& g) {
  drawSpeakerCone(g);
  Path cross;
  cross.moveTo({18, 11});
  cross.lineTo({26, 19});
  cross.moveTo({26, 11});
  cross.lineTo({18, 19});
  strokeArtPath(g, cross, kGlyph, 2.2);
}

// The remote picture made smaller: a frame with a small picture in it.
void drawShrinkVideo(GraphicsContext& g) {
  strokeArtPath(g, Path::roundedRect({4, 6, 22, 18}, 2), kGlyph, 2);
  fillArtPath(g, Path::roundedRect({10, 11, 10, 8}, 1), kGlyph);
}

// The remote picture filling the screen again: a filled frame.
void drawFullScreen(GraphicsContext& g) {
  strokeArtPath(g, Path::roundedRect({4, 6, 22, 18}, 2), kGlyph, 2);
  fillArtPath(g, Path::roundedRect({7, 9, 16, 12}, 1), kGlyph);
}

// A telephone handset turned to the lower left.
void drawHandset(GraphicsContext& g, Color c, double length, double thickness) {
  // Draws around the origin, so the caller first translates to where the middle should be. The
  // context stays rotated afterwards.
  g.rotate(-M_PI / 4);
  fillArtPath(g, Path::roundedRect({-length / 2, -thickness / 2, length, thickness}, thickness / 2), c);
  // Each ear overhangs the bar by 0.3 of its own width. For length 22 the ear is 6.16 wide and the
  // whole handset spans about 25.7, so the picture needs more room than `length` suggests.
  const double ear = length * 0.28;
  fillArtPath(g, Path::roundedRect({-length / 2 - ear * 0.3, -thickness / 2, ear, thickness * 1.8}, ear * 0.35), c);
  fillArtPath(g, Path::roundedRect({length / 2 - ear * 0.7, -thickness / 2, ear, thickness * 1.8}, ear * 0.35), c);
}

void drawIconPhone(GraphicsContext& g) {
  g.translate(14, 13);
  drawHandset(g, kIcon, 22, 5);
}

// A bar drawn stretched: a vertical ramp with a one-point edge line.
ui::Image barArt(double height, Color top, Color bottom, Color edge, bool edgeOnTop) {
  return paint({1, height}, [=](GraphicsContext& g) {
    g.drawLinearGradient(ui::Gradient::twoStop(top, bottom), {0, 0}, {0, height});
    g.setFillColor(edge);
    // The edge is the first or last row: y 84 for the 85-point bar with its edge below. A caller
    // wanting no visible line passes the ramp's own top colour, as the 768-point gradient does.
    g.fillRect({0, edgeOnTop ? 0 : height - 1, 1, 1});
  });
}

// The faint handset behind a call to a number, 162 x 161.
void drawPhoneWatermark(GraphicsContext& g) {
  g.translate(81, 80.5);
  drawHandset(g, Color::white(1, 0.12), 140, 28);
}

// Nothing is painted here; each entry holds a closure that paints when called. The closures
// outlive this function, so they must capture colours and function pointers by copy, never by
// reference. Pressed buttons are the default colours scaled by 0.72.
std::vector<DrawnResource> makeCallArt() {
  const Color red = Color::rgb(0.90, 0.24, 0.20), darkRed = Color::rgb(0.66, 0.06, 0.05);
  const Color green = Color::rgb(0.36, 0.80, 0.30), darkGreen = Color::rgb(0.10, 0.52, 0.10);
  const Color grey = Color::white(0.64), darkGrey = Color::white(0.36);
  auto glyph = [](void (*draw)(GraphicsContext&)) { return [draw] { return paint(kGlyphSize, draw); }; };
  auto icon = [](void (*draw)(GraphicsContext&)) { return [draw] { return paint(kIconSize, draw); }; };
  return {
      {"button_red_default.png", [=] { return buttonArt(red, darkRed); }},
      {"button_red_press.png", [=] { return buttonArt(scaled(red, 0.72), scaled(darkRed, 0.72)); }},
      {"button_green_default.png", [=] { return buttonArt(green, darkGreen); }},
      {"button_green_press.png", [=] { return buttonArt(scaled(green, 0.72), scaled(darkGreen, 0.72)); }},
      {"button_grey_default.png", [=] { return buttonArt(grey, darkGrey); }},
      {"button_grey_press.png", [=] { return buttonArt(scaled(grey, 0.72), scaled(darkGrey, 0.72)); }},
      {"icn_dialog_glyph_mic_off.png", glyph(drawMicOff)},
      {"icn_dialog_glyph_speaker.png", glyph(drawSpeaker)},
      {"icn_dialog_glyph_pause.png", glyph(drawPause)},
      {"icn_dialog_glyph_grid.png", glyph(drawGrid)},
      {"icn_dialog_glyph_flip_camera.png", glyph(drawFlipCamera)},
      {"swipe_menu_mic.png", icon(drawIconMic)},
      {"swipe_menu_camera.png", icon(drawIconCamera)},
      {"swipe_menu_sms.png", icon(drawIconSms)},
      {"swipe_menu_picture.png", icon(drawIconPicture)},
      {"swipe_menu_background.png", [] { return paint({8, 48}, drawMenuPattern); }},
      {"ctrl-selected-57x46.png", [] { return paint({57, 46}, drawSelectedControl); }},
      // The tablet call screens.
      {"icn_dialog_glyph_speaker_off.png", glyph(drawSpeakerOff)},
      {"icn_dialog_glyph_shrink.png", glyph(drawShrinkVideo)},
      {"icn_dialog_glyph_full_screen.png", glyph(drawFullScreen)},
      {"swipe_menu_phone.png", icon(drawIconPhone)},
      {"img-watermark-phone-162x161.png", [] { return paint({162, 161}, drawPhoneWatermark); }},
      {"bgd-calling-nav-1x85.png",
       [] { return barArt(85, Color::rgb(0.24, 0.25, 0.27), Color::rgb(0.02, 0.02, 0.03), Color::black(), false); }},
      {"bgd-controlstrip-nav-1x64.png",
       [] { return barArt(64, Color::rgb(0.2, 0.21, 0.23), Color::rgb(0.05, 0.05, 0.06), Color::white(1, 0.25), true); }},
      {"bgd-connected-nav-1x51.png",
       [] { return barArt(51, Color::white(0.15, 0.85), Color::white(0, 0.85), Color::white(1, 0.2), false); }},
      {"bgd-gradient-1x768.png",
       [] { return barArt(768, Color::rgb(0.2, 0.26, 0.34), Color::rgb(0.03, 0.04, 0.07), Color::rgb(0.2, 0.26, 0.34), true); }},
      {"btn-green-15x46.png", [=] { return buttonArt(green, darkGreen, {15, 46}); }},
      {"btn-red-15x46.png", [=] { return buttonArt(red, darkRed, {15, 46}); }},
  };
}

}  // namespace

// The table is built on the first call and shared from then on, so the returned reference stays
// valid after the call.
const std::vector<DrawnResource>& callArt() {
  static const std::vector<DrawnResource> art = makeCallArt();
  return art;
}

std::vector<uint8_t> localNotificationRingWav() {
  constexpr int kRate = 8000;
  // On 0.4 s, off 0.2 s, on 0.4 s, then 1.0 s of silence.
  constexpr int kOn = kRate * 4 / 10, kGap = kRate * 2 / 10, kTail = kRate;
  // 3200 + 1600 + 3200 + 8000 = 16000 frames, two seconds in all.
  constexpr int kFrames = kOn + kGap + kOn + kTail;
  // Starts as all zeros; the loop writes only the two rings, so the gap and the tail stay silent.
  std::vector<int16_t> samples(kFrames, 0);
  for (int ring = 0; ring < 2; ++ring) {
    // The rings start at frames 0 and 4800. Time restarts at zero for each, so both have identical
    // samples.
    const int start = ring * (kOn + kGap);
    for (int i = 0; i < kOn; ++i) {
      const double t = static_cast<double>(i) / kRate;
      // A short fade at both ends keeps the edges from clicking.
      const double edge = std::min({1.0, i / 80.0, (kOn - 1 - i) / 80.0});
      // The fade lasts 80 samples, 10 ms, and the first and last samples are exactly 0. Two sines
      // at 0.35 peak at 0.7 at most, and halving below gives about 11468, well inside the 16-bit
      // range.
      const double v = 0.35 * edge * (std::sin(2 * M_PI * 440 * t) + std::sin(2 * M_PI * 480 * t));
      samples[static_cast<size_t>(start + i)] = static_cast<int16_t>(std::lround(v * 32767 / 2));
    }
  }
  return vox::pcm16WavBytes(kRate, 1, samples);
}

}  // namespace calls::testing
