// The drawings behind the shell's image resources: each checked-in PNG under
// resources/images is what one of these draws.
#pragma once

#include <vector>

#include "drawn_resources.h"

namespace widgets::testing {

using ResourceArt = ui::testing::DrawnResource;

const std::vector<ResourceArt>& resourceArt();

}  // namespace widgets::testing
