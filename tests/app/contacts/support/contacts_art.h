// Drawings of the contact screens' images: the details button, the picture
// well's placeholder and overlays, favourite stars, the count badge, the
// Contacts tab icon and the title logo.
#pragma once

#include <vector>

#include "drawn_resources.h"

namespace contacts::testing {

std::vector<ui::testing::DrawnResource> contactsArt();

}  // namespace contacts::testing
