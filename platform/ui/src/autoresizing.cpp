// Autoresizing: subviews follow a superview's size change by their masks.
#include <cmath>

#include "ui/view.h"

namespace ui {

// Shares a superview's size change among a subview's flexible margins and size, one axis at a
// time. resizeSubviews() passes the old and new sizes to each subview's autoresize(), which runs
// this once per axis and sets the resulting frame. With lead 20, size 60 and trail 20 in a length
// going from 100 to 200, two flexible margins share 100 as 50 each, giving origin 70 and size 60.
std::pair<double, double> autoresizeAxis(double origin, double length, double oldLength, double newLength,
                                         bool flexLead, bool flexSize, bool flexTrail) {
  const double delta = newLength - oldLength;
  const int count = int(flexLead) + int(flexSize) + int(flexTrail);
  if (count == 0 || delta == 0) return {origin, length};
  double lead = origin, size = length, trail = oldLength - (origin + length);
  const double total = (flexLead ? lead : 0) + (flexSize ? size : 0) + (flexTrail ? trail : 0);
  // Proportional shares; equal shares when the flexible parts sum to nothing.
  auto share = [&](double part) { return total != 0 ? delta * part / total : delta / count; };
  const double dLead = flexLead ? share(lead) : 0;
  const double dSize = flexSize ? share(size) : 0;
  // The trailing margin is not returned, as it follows from the other two; shrinking stops at size
  // 0.
  return {origin + dLead, std::max(0.0, length + dSize)};
}

void View::resizeSubviews(Size oldSize) {
  setNeedsLayout();
  if (contentMode_ == ContentMode::Redraw) setNeedsDisplay();
  if (!autoresizesSubviews_) return;
  // A copy, so that subviews added or removed while frames change cannot upset the loop.
  auto subs = subviews_;
  for (auto& v : subs) v->autoresize(oldSize, bounds_.size);
}

void View::autoresize(Size oldSuper, Size newSuper) {
  const unsigned m = autoresizing_;
  if (m == kAutoresizeNone) return;
  Rect f = frame();
  auto [x, w] = autoresizeAxis(f.x(), f.width(), oldSuper.width, newSuper.width, m & kFlexibleLeftMargin,
                               m & kFlexibleWidth, m & kFlexibleRightMargin);
  auto [y, h] = autoresizeAxis(f.y(), f.height(), oldSuper.height, newSuper.height, m & kFlexibleTopMargin,
                               m & kFlexibleHeight, m & kFlexibleBottomMargin);
  setFrame(Rect(x, y, w, h));
}

}  // namespace ui
