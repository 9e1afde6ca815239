// Drawings of the availability bar's two backgrounds: plain and with a status.
#pragma once

#include <vector>

#include "drawn_resources.h"

namespace contacts::testing {

std::vector<ui::testing::DrawnResource> availabilityBarArt();

}  // namespace contacts::testing
