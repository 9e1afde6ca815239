// Each image the tablet call screens name is what its drawing makes;
// with MESSENGER_WRITE_IMAGES set the test writes the drawings first.
#include <gtest/gtest.h>

#include "support/tablet_call_art.h"

namespace calls {
namespace {

TEST(TabletCallImages, EachFileIsItsDrawing) { ui::testing::expectFilesAreTheirDrawings(testing::tabletCallArt()); }

}  // namespace
}  // namespace calls
