#include "availability_art.h"

#include "ui/graphics_context.h"

namespace contacts::testing {

namespace {

using ui::Color;
using ui::Rect;

// A bar 38 points high (stretched from the column after 50 and the row after
// 30): a vertical gradient, a light line at the top and a dark one at the
// bottom. The status look is a pale blue, the plain one a light grey.
ui::Image barBackground(Color top, Color bottom, Color line) {
  const ui::Size size{100, 38};
  ui::ImageContext ic(size);
  ui::GraphicsContext& g = ic.context();
  g.drawLinearGradient(ui::Gradient::twoStop(top, bottom), {0, 0}, {0, size.height});
  g.setFillColor(Color::white(1, 0.7));
  g.fillRect(Rect(0, 0, size.width, 1));
  g.setFillColor(line);
  g.fillRect(Rect(0, size.height - 1, size.width, 1));
  return ic.makeImage();
}

}  // namespace

std::vector<ui::testing::DrawnResource> availabilityBarArt() {
  return {
      {"availability_bar.png",
       [] { return barBackground(Color::rgb255(246, 246, 246), Color::rgb255(214, 216, 220), Color::rgb255(150, 153, 160)); }},
      {"availability_bar_status.png",
       [] { return barBackground(Color::rgb255(233, 242, 252), Color::rgb255(190, 212, 238), Color::rgb255(112, 142, 186)); }},
  };
}

}  // namespace contacts::testing
