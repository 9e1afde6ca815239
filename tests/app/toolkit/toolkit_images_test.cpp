// The toolkit's image resources: each file is what its drawing makes. With
// MESSENGER_WRITE_IMAGES set the test writes the drawings first.
#include <gtest/gtest.h>

#include "support/toolkit_art.h"

namespace toolkit {
namespace {

TEST(ToolkitImages, EachFileIsItsDrawing) { ui::testing::expectFilesAreTheirDrawings(testing::toolkitArt()); }

}  // namespace
}  // namespace toolkit
