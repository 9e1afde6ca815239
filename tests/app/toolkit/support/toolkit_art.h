// The drawings behind the toolkit's "vexaFrame/" images: each checked-in PNG
// under resources/images/vexaFrame is what one of these draws.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/image.h"

namespace toolkit::testing {

struct ToolkitArt {
  std::string name;  // below resources/images
  std::function<ui::Image()> draw;
};

const std::vector<ToolkitArt>& toolkitArt();

}  // namespace toolkit::testing
