// Path recording, the tangent-arc construction and path bounds.
#include "ui/path.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace ui {

namespace {

Point pointOnCircle(Point c, double r, double a) { return {c.x + r * std::cos(a), c.y + r * std::sin(a)}; }

double length(Point v) { return std::hypot(v.x, v.y); }

}  // namespace

Path Path::rect(const Rect& r) {
  Path p;
  p.addRect(r);
  return p;
}

// The radius is held to half the shorter side: 15 on a 40 by 20 rectangle becomes 10. Starting in
// the middle of the left edge leaves each corner a straight run on both sides for arcTo to touch.
Path Path::roundedRect(const Rect& rect, double radius) {
  Rect r = rect.standardized();
  radius = std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2);
  Path p;
  p.moveTo({r.minX(), r.midY()});
  p.arcTo({r.minX(), r.minY()}, {r.midX(), r.minY()}, radius);
  p.arcTo({r.maxX(), r.minY()}, {r.maxX(), r.midY()}, radius);
  p.arcTo({r.maxX(), r.maxY()}, {r.midX(), r.maxY()}, radius);
  p.arcTo({r.minX(), r.maxY()}, {r.minX(), r.midY()}, radius);
  p.closePath();
  return p;
}

void Path::moveTo(Point p) {
  elements_.push_back({Element::Kind::Move, {p}});
  current_ = subpathStart_ = p;
}

// Without a current point this starts a subpath at p instead of drawing.
void Path::lineTo(Point p) {
  if (!current_) {
    moveTo(p);
    return;
  }
  elements_.push_back({Element::Kind::Line, {p}});
  current_ = p;
}

void Path::curveTo(Point c1, Point c2, Point end) {
  // A curve with nothing before it starts at its first control point.
  if (!current_) moveTo(c1);
  elements_.push_back({Element::Kind::Curve, {c1, c2, end}});
  current_ = end;
}

// Rounds the corner between the line from the current point and the line on to `toward`, with a
// circle touching both. `toward` gives only a direction; the path ends where the circle touches
// the second line.
void Path::arcTo(Point corner, Point toward, double radius) {
  if (!current_ || radius <= 0) {
    lineTo(corner);
    return;
  }
  Point p0 = *current_;
  Point d1 = p0 - corner, d2 = toward - corner;
  double l1 = length(d1), l2 = length(d2);
  // A zero length has no direction and would divide by zero below.
  if (l1 == 0 || l2 == 0) {
    lineTo(corner);
    return;
  }
  Point u1{d1.x / l1, d1.y / l1}, u2{d2.x / l2, d2.y / l2};
  // Rounding can push the dot product just past 1, where acos gives NaN.
  double cosTheta = std::clamp(u1.x * u2.x + u1.y * u2.y, -1.0, 1.0);
  double theta = std::acos(cosTheta);  // angle at the corner between the two lines
  // On a straight line or a full reversal no circle fits the corner: the bisector or the tangent
  // below would vanish.
  if (theta < 1e-9 || std::numbers::pi - theta < 1e-9) {
    lineTo(corner);
    return;
  }
  // Distance from the corner to each touching point. For a right angle and radius 10 it is 10 /
  // tan 45° = 10, and the centre lies 10 / sin 45°, about 14.1, along the bisector.
  double tangentDistance = radius / std::tan(theta / 2);
  Point t1{corner.x + u1.x * tangentDistance, corner.y + u1.y * tangentDistance};
  Point t2{corner.x + u2.x * tangentDistance, corner.y + u2.y * tangentDistance};
  Point bisector{u1.x + u2.x, u1.y + u2.y};
  double lb = length(bisector);
  double centerDistance = radius / std::sin(theta / 2);
  Point center{corner.x + bisector.x / lb * centerDistance, corner.y + bisector.y / lb * centerDistance};
  double a0 = std::atan2(t1.y - center.y, t1.x - center.x);
  double a1 = std::atan2(t2.y - center.y, t2.x - center.x);
  // Turning clockwise on screen (positive cross product in y-down space)
  // means the arc runs through increasing angles.
  Point in = corner - p0, out = toward - corner;
  // Going right and then down, in = (10, 0) and out = (0, 10) give 100, so the arc is clockwise.
  bool clockwise = in.x * out.y - in.y * out.x > 0;
  arc(center, radius, a0, a1, clockwise);
}

// An existing subpath is joined to the arc's start by a line; arcTo relies on this for its
// straight part.
void Path::arc(Point center, double radius, double angle0, double angle1, bool clockwise) {
  Point start = pointOnCircle(center, radius, angle0);
  if (current_)
    lineTo(start);
  else
    moveTo(start);
  Element e{Element::Kind::Arc, {center}};
  e.radius = radius;
  e.angle0 = angle0;
  e.angle1 = angle1;
  e.clockwise = clockwise;
  elements_.push_back(e);
  current_ = pointOnCircle(center, radius, angle1);
}

void Path::addRect(const Rect& r) {
  moveTo({r.minX(), r.minY()});
  lineTo({r.maxX(), r.minY()});
  lineTo({r.maxX(), r.maxY()});
  lineTo({r.minX(), r.maxY()});
  closePath();
}

void Path::closePath() {
  if (!current_) return;
  elements_.push_back({Element::Kind::Close, {}});
  // Drawing goes on from the start of the closed subpath.
  current_ = subpathStart_;
}

void Path::append(const Path& other) {
  elements_.insert(elements_.end(), other.elements_.begin(), other.elements_.end());
  // An empty path leaves the current point alone.
  if (other.current_) {
    current_ = other.current_;
    subpathStart_ = other.subpathStart_;
  }
}

// Curves count by their control points, so the box holds the curve but may be larger than it.
Rect Path::bounds() const {
  Rect box = Rect::null();
  auto add = [&box](Point p) { box = box.united(Rect(p, Size{0, 0})); };
  for (const Element& e : elements_) {
    switch (e.kind) {
      case Element::Kind::Move:
      case Element::Kind::Line: add(e.p[0]); break;
      case Element::Kind::Curve:
        for (const Point& p : e.p) add(p);
        break;
      case Element::Kind::Arc: {
        add(pointOnCircle(e.p[0], e.radius, e.angle0));
        add(pointOnCircle(e.p[0], e.radius, e.angle1));
        // Extreme points of the circle that the sweep passes.
        double from = e.clockwise ? e.angle0 : e.angle1, to = e.clockwise ? e.angle1 : e.angle0;
        while (to < from) to += 2 * std::numbers::pi;
        // The ends are already added, so only quarter turns strictly between them matter: a
        // clockwise sweep from 0 to pi adds the point at pi / 2, the lowest on screen.
        for (int k = -8; k <= 8; ++k) {
          double a = k * std::numbers::pi / 2;
          if (a > from && a < to) add(pointOnCircle(e.p[0], e.radius, a));
        }
        break;
      }
      case Element::Kind::Close: break;
    }
  }
  return box;
}

}  // namespace ui
