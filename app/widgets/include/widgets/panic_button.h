// The warning button: a red button with a bold 18-point title whose
// shadow is black at alpha 0.25, over "button_warning_N.png" (normal) and
// "button_warning_P.png" (highlighted), stretchable with a left cap of 12.
// Main thread.
#pragma once

#include <memory>

#include "ui/button.h"

namespace widgets {

inline constexpr const char* kWarningButtonImageName = "button_warning_N.png";
inline constexpr const char* kWarningButtonPressedImageName = "button_warning_P.png";

class PanicButton : public ui::Button {
 public:
  static std::shared_ptr<PanicButton> create(const ui::Rect& frame = {});
  explicit PanicButton(const ui::Rect& frame = {});
};

}  // namespace widgets
