// Previous controller and the tablet-aware push.
#include "widgets/navigation_additions.h"

#include "base/application_delegate.h"
#include "widgets/device_additions.h"
#include "widgets/kp_popover_controller.h"
#include "widgets/navigation_controller.h"

namespace widgets {

// The size test comes first because size() is unsigned: on a stack of zero or one, subtracting 2
// would wrap round to a huge index.
std::shared_ptr<ui::ViewController> previousViewController(const ui::NavigationController& nc) {
  const auto& stack = nc.viewControllers();
  return stack.size() < 2 ? nullptr : stack[stack.size() - 2];
}

// Returns the popover only when one was shown. A null result covers the phone's push as well as a
// tablet call that had nothing to point at, so callers can't read it as a failure.
std::shared_ptr<ui::PopoverController> pushViewControllerWithSender(ui::NavigationController& nc,
                                                                    std::shared_ptr<ui::ViewController> vc,
                                                                    const PushSender& sender, bool animated) {
  if (!vc) return nullptr;
  if (!isPad()) {
    // A navigation controller can't be pushed onto another one, so only its top screen is taken.
    // That is null when its stack is empty, hence the second test of vc.
    if (auto inner = std::dynamic_pointer_cast<ui::NavigationController>(vc)) vc = inner->topViewController();
    if (vc) nc.pushViewController(std::move(vc), animated);
    return nullptr;
  }
  auto popover = KPPopoverController::initWithContentViewController(std::move(vc));
  // The most precise anchor wins: a table row needs the flag, the view and the row's rectangle
  // together, then comes a bar button, then the whole view. With none of them the popover is
  // dropped before the delegate hears of it.
  if (sender.isTableView && sender.view && sender.rowRect)
    popover->presentFromRect(*sender.rowRect, sender.view, ui::kPopoverArrowLeft, true);
  else if (sender.barItem)
    popover->presentFromBarButtonItem(sender.barItem, ui::kPopoverArrowUp, true);
  else if (sender.view)
    popover->presentFromRect(sender.view->bounds(), sender.view, ui::kPopoverArrowUp, true);
  else
    return nullptr;
  if (auto delegate = base::applicationDelegate()) delegate->setCurrentVisiblePopover(popover);
  return popover;
}

std::shared_ptr<ui::PopoverController> presentModalViewControllerWithSender(ui::ViewController& presenter,
                                                                            std::shared_ptr<ui::ViewController> vc,
                                                                            const PushSender& sender, bool animated) {
  // From here on a null controller is ruled out, so the casts below fail only because of the type.
  if (!vc) return nullptr;
  if (!isPad()) {
    presenter.presentModalViewController(std::move(vc), animated);
    return nullptr;
  }
  ui::NavigationController* own = dynamic_cast<ui::NavigationController*>(&presenter);
  // The shared pointer keeps the navigation controller alive while the raw pointer taken from it
  // is used below.
  std::shared_ptr<ui::NavigationController> holder = own ? nullptr : presenter.navigationController();
  auto* branded = dynamic_cast<NavigationController*>(own ? own : holder.get());
  // A presenter already inside a popover pushes onto that popover's own stack instead of opening a
  // second one, so null is returned although the screen is shown.
  if (branded && branded->displayedInPopover()) {
    if (auto inner = std::dynamic_pointer_cast<ui::NavigationController>(vc)) vc = inner->topViewController();
    if (vc) branded->pushViewController(std::move(vc), true);
    return nullptr;
  }
  // The pointer is copied here, not moved, because the content is looked at again just below.
  auto popover = KPPopoverController::initWithContentViewController(vc);
  // A screen that keeps its popover (to close it itself) is given it.
  if (auto content = std::dynamic_pointer_cast<NavigationController>(vc)) {
    if (auto keeper = std::dynamic_pointer_cast<KPPopoverHolder>(content->topViewController()))
      keeper->setPopoverController(popover);
  }
  // The last choice points at the view's frame, which is in its superview's coordinates. That is
  // why the superview is passed as the anchor and why a view without one can't be used.
  if (sender.isTableView && sender.view && sender.rowRect)
    popover->presentFromRect(*sender.rowRect, sender.view, ui::kPopoverArrowLeft | ui::kPopoverArrowRight, true);
  else if (sender.barItem)
    popover->presentFromBarButtonItem(sender.barItem, ui::kPopoverArrowUp, true);
  else if (sender.view && sender.view->superview())
    popover->presentFromRect(sender.view->frame(), std::static_pointer_cast<ui::View>(sender.view->superview()->shared_from_this()),
                             ui::kPopoverArrowAny, true);
  else
    return nullptr;
  if (auto delegate = base::applicationDelegate()) delegate->setCurrentVisiblePopover(popover);
  return popover;
}

}  // namespace widgets
