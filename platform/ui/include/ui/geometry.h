// Plane geometry in points, y growing downwards: points, sizes, rectangles,
// edge insets and affine transforms. Plain values, usable on any thread.
#pragma once

#include <string>

namespace ui {

struct Point {
  double x = 0, y = 0;
  bool operator==(const Point&) const = default;
  Point operator+(Point o) const { return {x + o.x, y + o.y}; }
  Point operator-(Point o) const { return {x - o.x, y - o.y}; }
};

struct Size {
  double width = 0, height = 0;
  bool operator==(const Size&) const = default;
};

struct EdgeInsets {
  double top = 0, left = 0, bottom = 0, right = 0;
  bool operator==(const EdgeInsets&) const = default;
};

// A rectangle by its top-left corner and size. Operations standardise a
// negative width or height first, as the platform's rectangle functions do.
struct Rect {
  Point origin;
  Size size;

  Rect() = default;
  Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
  Rect(Point o, Size s) : origin(o), size(s) {}
  bool operator==(const Rect&) const = default;

  double x() const { return origin.x; }
  double y() const { return origin.y; }
  double width() const { return size.width; }
  double height() const { return size.height; }
  // Inline: layout and hit tests ask for edges in their innermost loops.
  double minX() const { return lesser(origin.x, origin.x + size.width); }
  double minY() const { return lesser(origin.y, origin.y + size.height); }
  double maxX() const { return greater(origin.x, origin.x + size.width); }
  double maxY() const { return greater(origin.y, origin.y + size.height); }
  double midX() const { return (minX() + maxX()) / 2; }
  double midY() const { return (minY() + maxY()) / 2; }
  Point center() const { return {midX(), midY()}; }

  // Zero width or height (the null rectangle is empty too).
  bool isEmpty() const;
  // The "no rectangle" result of an intersection of disjoint rectangles.
  static Rect null();
  bool isNull() const;

  Rect standardized() const;
  // Half-open containment: the maximum edges are outside.
  bool contains(Point p) const;
  bool contains(const Rect& r) const;
  bool intersects(const Rect& r) const;
  // Null when the rectangles do not overlap.
  Rect intersection(const Rect& r) const;
  // The null rectangle is the identity.
  Rect united(const Rect& r) const;
  Rect insetBy(double dx, double dy) const;
  Rect inset(const EdgeInsets& e) const;
  Rect offsetBy(double dx, double dy) const;
  // The smallest rectangle with whole-point edges that contains this one.
  Rect integral() const;

 private:
  // As std::min and std::max choose, without their header here.
  static double lesser(double a, double b) { return b < a ? b : a; }
  static double greater(double a, double b) { return a < b ? b : a; }
};

// An affine transform [a b 0; c d 0; tx ty 1] applied to row vectors, as the
// platform writes them: x' = a*x + c*y + tx, y' = b*x + d*y + ty.
struct Transform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
  bool operator==(const Transform&) const = default;

  static Transform identity() { return {}; }
  static Transform translation(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
  static Transform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  // Positive angles turn clockwise on the y-down screen.
  static Transform rotation(double radians);

  bool isIdentity() const { return *this == Transform{}; }
  // This transform followed by `then`.
  Transform concat(const Transform& then) const;
  Transform translated(double dx, double dy) const { return translation(dx, dy).concat(*this); }
  Transform scaled(double sx, double sy) const { return scale(sx, sy).concat(*this); }
  Transform rotated(double radians) const { return rotation(radians).concat(*this); }
  // Identity when the transform cannot be inverted.
  Transform inverted() const;
  bool isInvertible() const;

  Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  Size applyToSize(Size s) const { return {a * s.width + c * s.height, b * s.width + d * s.height}; }
  // The bounding box of the transformed rectangle.
  Rect apply(const Rect& r) const;
};

std::string toString(Point p);
std::string toString(Size s);
std::string toString(const Rect& r);

}  // namespace ui
