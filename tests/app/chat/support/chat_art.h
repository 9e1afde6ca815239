// Drawings of the conversation images: time-marker marks, the status bubble's
// mask, placards and link arrow, and the transfer icons.
#pragma once

#include <vector>

#include "drawn_resources.h"

namespace chat::testing {

std::vector<ui::testing::DrawnResource> chatArt();
// The insertion panel's images.
std::vector<ui::testing::DrawnResource> panelArt();

}  // namespace chat::testing
