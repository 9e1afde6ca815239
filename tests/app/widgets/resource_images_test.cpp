// The shell's image resources: every image the shell names is present, and
// each file is what its drawing makes. With MESSENGER_WRITE_IMAGES set the
// test writes the drawings into the resource folder first.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "fnd/paths.h"
#include "widgets/availability_icons.h"
#include "widgets/bar_button_factories.h"
#include "widgets/navigation_bar.h"
#include "widgets/panic_button.h"
#include "support/resource_art.h"

namespace widgets {
namespace {

// Premultiplied components, which survive a PNG round trip within a step.
bool samePixel(ui::Color a, ui::Color b) {
  const double tol = 2.5 / 255;
  return std::fabs(a.a - b.a) <= tol && std::fabs(a.r * a.a - b.r * b.a) <= tol &&
         std::fabs(a.g * a.a - b.g * b.a) <= tol && std::fabs(a.b * a.a - b.b * b.a) <= tol;
}

TEST(ResourceImages, EachFileIsItsDrawing) {
  const auto dir = fnd::Paths::resources() / "images";
  const bool write = std::getenv("MESSENGER_WRITE_IMAGES") != nullptr;
  for (const auto& art : testing::resourceArt()) {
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

TEST(ResourceImages, EveryImageTheShellNamesIsThere) {
  for (int a = -1; a <= 8; ++a) {
    EXPECT_TRUE(iconForAvailability(a)) << iconNameForAvailability(a);
    EXPECT_TRUE(iconForAvailabilityForSelf(a)) << iconNameForAvailabilityForSelf(a);
  }
  for (const char* name : {kNavigationBarImageName, kNavigationBarLogoImageName, kDoneButtonImageName,
                           kWarningButtonImageName, kWarningButtonPressedImageName, "default_display_image.png",
                           "thumb_inset_overlay.png", "bgd-transparent-display-42.png", "details_header_footer.png"})
    EXPECT_TRUE(ui::Image::named(name)) << name;
  // Icons are small squares; the user's own sit on a wider ring.
  EXPECT_EQ(iconForAvailability(1).size(), (ui::Size{14, 14}));
  EXPECT_EQ(iconForAvailabilityForSelf(1).size(), (ui::Size{16, 16}));
  EXPECT_EQ(ui::Image::named(kNavigationBarImageName).size(), (ui::Size{320, 44}));
}

}  // namespace
}  // namespace widgets
