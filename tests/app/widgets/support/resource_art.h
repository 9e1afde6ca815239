// The drawings behind the shell's image resources: each checked-in PNG under
// resources/images is what one of these draws.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/image.h"

namespace widgets::testing {

struct ResourceArt {
  std::string name;
  std::function<ui::Image()> draw;
};

const std::vector<ResourceArt>& resourceArt();

}  // namespace widgets::testing
