// The toolkit's image resources: each file is what its drawing makes. With
// MESSENGER_WRITE_IMAGES set the test writes the drawings first.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "fnd/paths.h"
#include "support/toolkit_art.h"

namespace toolkit {
namespace {

bool samePixel(ui::Color a, ui::Color b) {
  const double tol = 2.5 / 255;
  return std::fabs(a.a - b.a) <= tol && std::fabs(a.r * a.a - b.r * b.a) <= tol &&
         std::fabs(a.g * a.a - b.g * b.a) <= tol && std::fabs(a.b * a.a - b.b * b.a) <= tol;
}

TEST(ToolkitImages, EachFileIsItsDrawing) {
  const auto dir = fnd::Paths::resources() / "images";
  const bool write = std::getenv("MESSENGER_WRITE_IMAGES") != nullptr;
  for (const auto& art : testing::toolkitArt()) {
    ui::Image drawn = art.draw();
    ASSERT_TRUE(drawn) << art.name;
    if (write) {
      ASSERT_TRUE(drawn.writePNG(dir / art.name)) << art.name;
    }
    ui::Image file = ui::Image::load(dir / art.name);
    ASSERT_TRUE(file) << art.name;
    ASSERT_EQ(file.pixelWidth(), drawn.pixelWidth()) << art.name;
    ASSERT_EQ(file.pixelHeight(), drawn.pixelHeight()) << art.name;
    int differing = 0;
    for (int y = 0; y < file.pixelHeight(); ++y)
      for (int x = 0; x < file.pixelWidth(); ++x)
        if (!samePixel(file.pixel(x, y), drawn.pixel(x, y))) ++differing;
    EXPECT_EQ(differing, 0) << art.name;
  }
  if (write) ui::Image::clearNamedCache();
}

}  // namespace
}  // namespace toolkit
