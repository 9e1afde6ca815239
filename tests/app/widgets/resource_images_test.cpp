// The shell's image resources: every image the shell names is present, and
// each file is what its drawing makes. With MESSENGER_WRITE_IMAGES set the
// test writes the drawings into the resource folder first.
#include <gtest/gtest.h>

#include "widgets/availability_icons.h"
#include "widgets/bar_button_factories.h"
#include "widgets/navigation_bar.h"
#include "widgets/panic_button.h"
#include "support/resource_art.h"

namespace widgets {
namespace {

TEST(ResourceImages, EachFileIsItsDrawing) { ui::testing::expectFilesAreTheirDrawings(testing::resourceArt()); }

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
