// Colours as device RGB with alpha, each component a fraction 0..1, and the
// named colours the screens use. Plain values, usable on any thread.
#pragma once

#include <string>

namespace ui {

struct Color {
  double r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Color&) const = default;

  // Components are clamped to 0..1.
  static Color rgb(double r, double g, double b, double a = 1);
  // 8-bit components (0..255) and a fractional alpha.
  static Color rgb255(int r, int g, int b, double a = 1);
  static Color white(double white, double alpha = 1);

  static Color clear() { return {0, 0, 0, 0}; }
  static Color black() { return {0, 0, 0, 1}; }
  static Color whiteColor() { return {1, 1, 1, 1}; }
  static Color darkGray() { return white(1.0 / 3); }
  static Color gray() { return white(0.5); }
  static Color lightGray() { return white(2.0 / 3); }
  static Color red() { return {1, 0, 0, 1}; }
  static Color green() { return {0, 1, 0, 1}; }
  static Color blue() { return {0, 0, 1, 1}; }
  static Color yellow() { return {1, 1, 0, 1}; }
  static Color orange() { return {1, 0.5, 0, 1}; }

  Color withAlpha(double alpha) const { return rgb(r, g, b, alpha); }
  bool isClear() const { return a <= 0; }
};

// "rgba(r, g, b, a)" with components to three decimals, for dumps.
std::string toString(const Color& c);

}  // namespace ui
