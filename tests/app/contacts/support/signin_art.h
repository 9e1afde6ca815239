// Drawings of the sign-in screen's images: the backgrounds, the logo and
// brand title, the input panel, the two button kinds, the checkbox and the
// launch image that covers the screen while it comes up.
#pragma once

#include <vector>

#include "drawn_resources.h"

namespace contacts::testing {

std::vector<ui::testing::DrawnResource> signInArt();

}  // namespace contacts::testing
