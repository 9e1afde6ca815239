// Checks checked-in pictures against the routines that draw them: each file
// under the resource folder's images/ must be what its drawing makes. With
// MESSENGER_WRITE_IMAGES set, the drawings are written there first.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "fnd/paths.h"
#include "ui/graphics_context.h"
#include "ui/image.h"

namespace ui::testing {

// A picture of `size` made by `draw`, for the drawings of checked-in images.
inline Image paint(Size size, const std::function<void(GraphicsContext&)>& draw) {
  ImageContext ic(size);
  draw(ic.context());
  return ic.makeImage();
}

struct DrawnResource {
  std::string name;
  std::function<Image()> draw;
};

// Premultiplied components, which survive a PNG round trip within a step.
inline bool samePremultiplied(Color a, Color b) {
  const double tol = 2.5 / 255;
  return std::fabs(a.a - b.a) <= tol && std::fabs(a.r * a.a - b.r * b.a) <= tol &&
         std::fabs(a.g * a.a - b.g * b.a) <= tol && std::fabs(a.b * a.a - b.b * b.a) <= tol;
}

inline void expectFilesAreTheirDrawings(const std::vector<DrawnResource>& resources) {
  const auto dir = fnd::Paths::resources() / "images";
  const bool write = std::getenv("MESSENGER_WRITE_IMAGES") != nullptr;
  for (const auto& art : resources) {
    Image drawn = art.draw();
    ASSERT_TRUE(drawn) << art.name;
    if (write) {
      ASSERT_TRUE(drawn.writePNG(dir / art.name)) << art.name;
    }
    Image file = Image::load(dir / art.name);
    ASSERT_TRUE(file) << art.name;
    ASSERT_EQ(file.pixelWidth(), drawn.pixelWidth()) << art.name;
    ASSERT_EQ(file.pixelHeight(), drawn.pixelHeight()) << art.name;
    int differing = 0;
    for (int y = 0; y < file.pixelHeight(); ++y)
      for (int x = 0; x < file.pixelWidth(); ++x)
        if (!samePremultiplied(file.pixel(x, y), drawn.pixel(x, y))) ++differing;
    EXPECT_EQ(differing, 0) << art.name;
  }
  if (write) Image::clearNamedCache();
}

}  // namespace ui::testing
