// Plane geometry: rectangle arithmetic and affine transforms.
#include "ui/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace ui {


// Rectangle and affine transform arithmetic, with a null rectangle standing for "no area at all".
// Null is marked by an infinite origin and differs from an empty rectangle, which has a position
// but zero width or height. Most operations test for null first, since arithmetic on infinities
// would give meaningless results. Combining operations work on the min and max edges and return a
// rectangle with non-negative size.
Rect Rect::null() {
  const double inf = std::numeric_limits<double>::infinity();
  return Rect(inf, inf, 0, 0);
}

bool Rect::isNull() const { return std::isinf(origin.x) || std::isinf(origin.y); }

bool Rect::isEmpty() const { return isNull() || size.width == 0 || size.height == 0; }

Rect Rect::standardized() const {
  if (isNull()) return *this;
  return Rect(minX(), minY(), std::fabs(size.width), std::fabs(size.height));
}

bool Rect::contains(Point p) const {
  if (isNull()) return false;
  // The far edges are excluded, so of two rectangles sharing an edge only one contains a point on
  // it.
  return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY();
}

bool Rect::contains(const Rect& r) const {
  if (isNull() || r.isNull()) return false;
  return r.minX() >= minX() && r.maxX() <= maxX() && r.minY() >= minY() && r.maxY() <= maxY();
}

bool Rect::intersects(const Rect& r) const { return !intersection(r).isNull(); }

Rect Rect::intersection(const Rect& r) const {
  if (isNull() || r.isNull()) return null();
  double x0 = std::max(minX(), r.minX()), y0 = std::max(minY(), r.minY());
  double x1 = std::min(maxX(), r.maxX()), y1 = std::min(maxY(), r.maxY());
  // The strict comparison keeps touching edges: spans 0..10 and 10..20 give a zero-width rectangle
  // at 10, not null, so intersects is true for them.
  if (x1 < x0 || y1 < y0) return null();
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

Rect Rect::united(const Rect& r) const {
  // Null adds nothing to a union, so it can be the starting value when accumulating rectangles.
  if (isNull()) return r.standardized();
  if (r.isNull()) return standardized();
  double x0 = std::min(minX(), r.minX()), y0 = std::min(minY(), r.minY());
  double x1 = std::max(maxX(), r.maxX()), y1 = std::max(maxY(), r.maxY());
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

Rect Rect::insetBy(double dx, double dy) const {
  if (isNull()) return *this;
  Rect s = standardized();
  Rect out(s.origin.x + dx, s.origin.y + dy, s.size.width - 2 * dx, s.size.height - 2 * dy);
  // A width of 10 inset by 5 leaves an empty rectangle; inset by 6 it would be -2, which gives
  // null.
  if (out.size.width < 0 || out.size.height < 0) return null();
  return out;
}

Rect Rect::inset(const EdgeInsets& e) const {
  Rect s = standardized();
  return Rect(s.origin.x + e.left, s.origin.y + e.top, s.size.width - e.left - e.right,
              s.size.height - e.top - e.bottom);
}

Rect Rect::offsetBy(double dx, double dy) const {
  if (isNull()) return *this;
  return Rect(origin.x + dx, origin.y + dy, size.width, size.height);
}

Rect Rect::integral() const {
  if (isNull()) return *this;
  // Rounds outwards so the result covers the original: 0.5..2.2 becomes 0..3.
  double x0 = std::floor(minX()), y0 = std::floor(minY());
  double x1 = std::ceil(maxX()), y1 = std::ceil(maxY());
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

Transform Transform::rotation(double radians) {
  double s = std::sin(radians), c = std::cos(radians);
  return {c, s, -s, c, 0, 0};
}

Transform Transform::concat(const Transform& t) const {
  // This transform acts first, then t: a move by 10 followed by a scale of 2 gives tx = 20.
  return {a * t.a + b * t.c,         a * t.b + b * t.d,         c * t.a + d * t.c,
          c * t.b + d * t.d,         tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
}

bool Transform::isInvertible() const { return a * d - b * c != 0; }

Transform Transform::inverted() const {
  double det = a * d - b * c;
  // A singular matrix yields identity, so callers that must tell the cases apart check
  // isInvertible first.
  if (det == 0) return identity();
  Transform r{d / det, -b / det, -c / det, a / det, 0, 0};
  // The translation is undone after the linear part: for scale 2 and tx 10, r.a is 0.5 and r.tx is
  // -5, taking 16 back to 3.
  r.tx = -(tx * r.a + ty * r.c);
  r.ty = -(tx * r.b + ty * r.d);
  return r;
}

Rect Transform::apply(const Rect& r) const {
  if (r.isNull()) return r;
  // A turned rectangle is no longer axis-aligned, so the result is the box around its four
  // corners; a 10 x 10 square turned 45 degrees gives about 14.14 x 14.14.
  Point p[4] = {apply(Point{r.minX(), r.minY()}), apply(Point{r.maxX(), r.minY()}),
                apply(Point{r.minX(), r.maxY()}), apply(Point{r.maxX(), r.maxY()})};
  double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
  for (const Point& q : p) {
    x0 = std::min(x0, q.x);
    x1 = std::max(x1, q.x);
    y0 = std::min(y0, q.y);
    y1 = std::max(y1, q.y);
  }
  return Rect(x0, y0, x1 - x0, y1 - y0);
}

std::string toString(Point p) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "(%g, %g)", p.x, p.y);
  return buf;
}

std::string toString(Size s) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "(%g x %g)", s.width, s.height);
  return buf;
}

std::string toString(const Rect& r) {
  if (r.isNull()) return "(null)";
  char buf[128];
  std::snprintf(buf, sizeof buf, "(%g, %g, %g, %g)", r.origin.x, r.origin.y, r.size.width, r.size.height);
  return buf;
}

}  // namespace ui
