// A recorded path of lines, curves and arcs in points (y down), replayed into
// a graphics context. A plain value, usable on any thread.
#pragma once

#include <optional>
#include <vector>

#include "ui/geometry.h"

namespace ui {

class Path {
 public:
  struct Element {
    enum class Kind { Move, Line, Curve, Arc, Close };
    Kind kind;
    Point p[3];          // Move/Line: p[0]; Curve: control, control, end
    double radius = 0;   // Arc: centre p[0]
    double angle0 = 0, angle1 = 0;
    bool clockwise = true;
  };

  // A rectangle, closed.
  static Path rect(const Rect& r);
  // A closed rectangle with arcs of `radius` at the four corners (clamped to
  // half the shorter side), starting at the middle of the left edge.
  static Path roundedRect(const Rect& r, double radius);

  void moveTo(Point p);
  // Without a current point, a line starts a new subpath at p.
  void lineTo(Point p);
  void curveTo(Point c1, Point c2, Point end);
  // Tangent arc: a line from the current point towards `corner`, then an arc
  // of `radius` tangent to both the line current->corner and corner->toward,
  // ending on the second line. Degenerate cases (no current point, zero
  // radius, collinear points) add a line to `corner`.
  void arcTo(Point corner, Point toward, double radius);
  // An arc around centre from angle0 to angle1 (radians, 0 along +x). On the
  // y-down screen, clockwise means increasing angles. A line joins the
  // current point to the arc's start.
  void arc(Point center, double radius, double angle0, double angle1, bool clockwise);
  void addRect(const Rect& r);
  void closePath();
  void append(const Path& other);

  bool isEmpty() const { return elements_.empty(); }
  std::optional<Point> currentPoint() const { return current_; }
  const std::vector<Element>& elements() const { return elements_; }
  // Bounding box of the points on the path (arcs by their extreme points).
  Rect bounds() const;

 private:
  std::vector<Element> elements_;
  std::optional<Point> current_;
  std::optional<Point> subpathStart_;
};

}  // namespace ui
