// What code below the launch may ask of the application delegate. The
// delegate itself lives at the top of the application (it builds the
// screens); it installs itself here at launch so that lower targets reach it
// through this interface and never include it. Main thread.
#pragma once

#include <memory>

namespace ui {
class PopoverController;
}

namespace base {

// Every operation is optional: the defaults do nothing.
class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;

  // The popover now shown on the tablet, so that the delegate can dismiss it
  // when the screen changes (sign-out, rotation, a call).
  virtual void setCurrentVisiblePopover(const std::shared_ptr<ui::PopoverController>& popover) {
    (void)popover;
  }
};

// Held weakly: the launch owns the delegate. Null clears it.
void setApplicationDelegate(const std::shared_ptr<ApplicationDelegate>& delegate);
// The installed delegate, or null when none is installed or it is gone.
std::shared_ptr<ApplicationDelegate> applicationDelegate();

}  // namespace base
