// Colour constructors and their text form.
#include "ui/color.h"

#include <algorithm>
#include <cstdio>

namespace ui {

namespace {
// Builds colours with each component held to 0..1 and prints them; the other constructors pass
// through rgb, which does the clamping.
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
}  // namespace

Color Color::rgb(double r, double g, double b, double a) { return {clamp01(r), clamp01(g), clamp01(b), clamp01(a)}; }

// Dividing by 255.0 avoids integer division; 300 becomes about 1.18 and is clamped to 1.
Color Color::rgb255(int r, int g, int b, double a) { return rgb(r / 255.0, g / 255.0, b / 255.0, a); }

Color Color::white(double w, double alpha) { return rgb(w, w, w, alpha); }

std::string toString(const Color& c) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "rgba(%.3f, %.3f, %.3f, %.3f)", c.r, c.g, c.b, c.a);
  return buf;
}

}  // namespace ui
