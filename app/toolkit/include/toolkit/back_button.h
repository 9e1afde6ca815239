// The back button of the toolkit's form screens: a bold title on the
// "vexaFrame/button-back" backgrounds, 30 points high.
#pragma once

#include <memory>
#include <string>

#include "ui/button.h"

namespace toolkit {

struct BackButton {
  static std::shared_ptr<ui::Button> buttonWithTitle(const std::string& title);
};

}  // namespace toolkit
