// Rectangle arithmetic and transforms.
#include "ui/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace ui {
namespace {

TEST(Geometry, RectIntersectionAndUnion) {
  Rect a(0, 0, 10, 10), b(5, 5, 10, 10), far(20, 20, 1, 1);
  EXPECT_EQ(a.intersection(b), Rect(5, 5, 5, 5));
  EXPECT_TRUE(a.intersection(far).isNull());
  EXPECT_FALSE(a.intersects(far));
  EXPECT_EQ(a.united(b), Rect(0, 0, 15, 15));
  EXPECT_EQ(Rect::null().united(b), b);
  // Negative sizes are standardised first.
  EXPECT_EQ(Rect(10, 10, -10, -10).intersection(a), Rect(0, 0, 10, 10));
}

TEST(Geometry, ContainmentIsHalfOpen) {
  Rect r(0, 0, 10, 10);
  EXPECT_TRUE(r.contains(Point{0, 0}));
  EXPECT_TRUE(r.contains(Point{9.99, 9.99}));
  EXPECT_FALSE(r.contains(Point{10, 5}));
  EXPECT_FALSE(r.contains(Point{5, 10}));
}

TEST(Geometry, InsetOffsetIntegral) {
  Rect r(1.2, 2.7, 10.1, 3.1);
  EXPECT_EQ(r.integral(), Rect(1, 2, 11, 4));
  EXPECT_EQ(Rect(0, 0, 10, 10).insetBy(2, 3), Rect(2, 3, 6, 4));
  EXPECT_TRUE(Rect(0, 0, 4, 4).insetBy(3, 0).isNull());
  EXPECT_EQ(Rect(0, 0, 10, 10).inset({1, 2, 3, 4}), Rect(2, 1, 4, 6));
}

TEST(Geometry, TransformsComposeAndInvert) {
  Transform t = Transform::translation(10, 0).concat(Transform::scale(2, 3));
  Point p = t.apply(Point{1, 1});
  EXPECT_DOUBLE_EQ(p.x, 22);
  EXPECT_DOUBLE_EQ(p.y, 3);
  Point back = t.inverted().apply(p);
  EXPECT_NEAR(back.x, 1, 1e-12);
  EXPECT_NEAR(back.y, 1, 1e-12);
  // A quarter turn is clockwise on the y-down screen: +x goes to +y.
  Point q = Transform::rotation(std::numbers::pi / 2).apply(Point{1, 0});
  EXPECT_NEAR(q.x, 0, 1e-12);
  EXPECT_NEAR(q.y, 1, 1e-12);
  EXPECT_EQ(Transform::scale(0, 1).inverted(), Transform::identity());
  Rect box = Transform::rotation(std::numbers::pi / 2).apply(Rect(0, 0, 4, 2));
  EXPECT_NEAR(box.width(), 2, 1e-12);
  EXPECT_NEAR(box.height(), 4, 1e-12);
}

}  // namespace
}  // namespace ui
