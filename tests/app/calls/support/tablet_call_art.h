// Drawings of the tablet call screens' images: the calling and connected
// headers, the control strip, the green and red call buttons, the selected
// control's background, the video background and the phone watermark.
#pragma once

#include <vector>

#include "drawn_resources.h"

namespace calls::testing {

std::vector<ui::testing::DrawnResource> tabletCallArt();

}  // namespace calls::testing
