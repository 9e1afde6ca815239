// The conversation images: each file is what its drawing makes. With
// MESSENGER_WRITE_IMAGES set the test writes the drawings first.
#include <gtest/gtest.h>

#include "support/chat_art.h"

namespace chat {
namespace {

TEST(ChatImages, EachFileIsItsDrawing) { ui::testing::expectFilesAreTheirDrawings(testing::chatArt()); }

TEST(ChatImages, EachPanelFileIsItsDrawing) { ui::testing::expectFilesAreTheirDrawings(testing::panelArt()); }

}  // namespace
}  // namespace chat
