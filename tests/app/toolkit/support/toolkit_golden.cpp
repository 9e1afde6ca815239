/*
 * Measures how far two images differ and holds a drawn image against its stored PNG. In write mode
 * the PNG is replaced first, then loaded and compared like any other.
 */
#include "toolkit_golden.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "source_tree.h"

namespace toolkit::testing {

int differingPixels(const ui::Image& a, const ui::Image& b) {
  if (a.pixelWidth() != b.pixelWidth() || a.pixelHeight() != b.pixelHeight()) return -1;
  int differing = 0;
  for (int y = 0; y < a.pixelHeight(); ++y)
    for (int x = 0; x < a.pixelWidth(); ++x) {
      // Colours are weighed by alpha, so two fully transparent pixels match whatever their red,
      // green and blue are.
      ui::Color p = a.pixel(x, y), q = b.pixel(x, y);
      const double tol = 2.5 / 255;
      if (std::fabs(p.a - q.a) > tol || std::fabs(p.r * p.a - q.r * q.a) > tol ||
          std::fabs(p.g * p.a - q.g * q.a) > tol || std::fabs(p.b * p.a - q.b * q.a) > tol)
        ++differing;
    }
  return differing;
}

void checkGolden(const ui::Image& image, const char* name) {
  auto golden = testsupport::sourcePath(std::string("tests/app/toolkit/golden/") + name);
  if (std::getenv("MESSENGER_WRITE_GOLDEN")) {
    ASSERT_TRUE(image.writePNG(golden));
  }
  ui::Image expected = ui::Image::load(golden);
  ASSERT_TRUE(expected) << golden;
  EXPECT_EQ(differingPixels(image, expected), 0) << name;
}

}  // namespace toolkit::testing
