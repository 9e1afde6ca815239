// The drawings behind the toolkit's "vexaFrame/" images: each checked-in PNG
// under resources/images/vexaFrame is what one of these draws.
#pragma once

#include <vector>

#include "drawn_resources.h"

namespace toolkit::testing {

// Names are below resources/images.
using ToolkitArt = ui::testing::DrawnResource;

const std::vector<ToolkitArt>& toolkitArt();

}  // namespace toolkit::testing
