// Navigation helpers the screens share: the controller below the top one,
// and pushing a screen the tablet way (a popover anchored to what was
// tapped) or the phone way (onto the navigation stack). Main thread.
#pragma once

#include <memory>
#include <optional>

#include "ui/bar_button_item.h"
#include "ui/navigation_controller.h"
#include "ui/popover_controller.h"
#include "ui/view.h"

namespace widgets {

// The controller below the top one; null with fewer than two.
std::shared_ptr<ui::ViewController> previousViewController(const ui::NavigationController& nc);

// What a push came from: a table view with the tapped row's rectangle (in
// the table's coordinates), a bar item, or another view.
struct PushSender {
  std::shared_ptr<ui::View> view;
  bool isTableView = false;
  std::optional<ui::Rect> rowRect;
  std::shared_ptr<ui::BarButtonItem> barItem;
};

// On the phone, pushes vc onto nc (vc's top controller when vc is itself a
// navigation controller; nothing when that is empty) and returns null. On
// the tablet, wraps vc in a new popover and presents it, animated: from
// the row's rectangle with the arrow pointing left for a table view with a
// row, from the bar item with the arrow pointing up, or from another view's
// bounds with the arrow pointing up; the popover becomes the application
// delegate's current visible popover and is returned. With nothing to anchor
// to, nothing is presented (null).
std::shared_ptr<ui::PopoverController> pushViewControllerWithSender(ui::NavigationController& nc,
                                                                    std::shared_ptr<ui::ViewController> vc,
                                                                    const PushSender& sender, bool animated);

// The one way screens present another screen. On the phone the presenter
// presents vc modally (animated as asked) and null is returned. On the
// tablet, when the presenter's navigation controller is shown in a popover,
// vc (its top controller when vc is itself a navigation controller) is
// pushed there, animated; otherwise vc goes into a new popover, presented
// animated from the tapped row with the arrow left or right, from the bar
// item with the arrow up, or from a view's frame in its superview with any
// arrow; it becomes the application delegate's visible popover and is
// returned.
std::shared_ptr<ui::PopoverController> presentModalViewControllerWithSender(ui::ViewController& presenter,
                                                                            std::shared_ptr<ui::ViewController> vc,
                                                                            const PushSender& sender, bool animated);

}  // namespace widgets
