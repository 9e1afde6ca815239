/*
 * Sits between a popover and its delegate so that a navigation controller used as content knows
 * when it is displayed in a popover. The base class has this object as its delegate, while the
 * caller's delegate is only stored and gets the callbacks forwarded. That link is made in the init
 * function, not in the constructor, so instances have to come from there. The flag is raised
 * before presenting and lowered after a dismissal, whether code or the user caused it.
 */
#include "widgets/kp_popover_controller.h"

#include "widgets/navigation_controller.h"

namespace widgets {

std::shared_ptr<KPPopoverController> KPPopoverController::initWithContentViewController(
    std::shared_ptr<ui::ViewController> content) {
  auto popover = std::make_shared<KPPopoverController>(std::move(content));
  // The qualified call is needed: the override would store the popover as its own original
  // delegate, and the dismissal question would then call itself without end. It also has to wait
  // until a shared_ptr owns the object, which is not yet so in the constructor.
  popover->ui::PopoverController::setDelegate(std::weak_ptr<ui::PopoverControllerDelegate>(popover));
  return popover;
}

KPPopoverController::KPPopoverController(std::shared_ptr<ui::ViewController> content)
    : ui::PopoverController(std::move(content)) {}

KPPopoverController::~KPPopoverController() = default;

void KPPopoverController::setDelegate(std::weak_ptr<ui::PopoverControllerDelegate> delegate) {
  originalDelegate_ = std::move(delegate);
}

// Content that is null or of another type fails the cast and is left alone.
void KPPopoverController::setViewControllerPopoverFlagTo(ui::ViewController* controller, bool flag) {
  if (auto* navigation = dynamic_cast<NavigationController*>(controller)) navigation->setDisplayedInPopover(flag);
}

void KPPopoverController::presentFromRect(const ui::Rect& r, const std::shared_ptr<ui::View>& view, unsigned arrows,
                                          bool animated) {
  setViewControllerPopoverFlagTo(contentViewController().get(), true);
  ui::PopoverController::presentFromRect(r, view, arrows, animated);
}

void KPPopoverController::presentFromBarButtonItem(const std::shared_ptr<ui::BarButtonItem>& item, unsigned arrows,
                                                   bool animated) {
  setViewControllerPopoverFlagTo(contentViewController().get(), true);
  ui::PopoverController::presentFromBarButtonItem(item, arrows, animated);
}

void KPPopoverController::dismiss(bool animated) {
  ui::PopoverController::dismiss(animated);
  setViewControllerPopoverFlagTo(contentViewController().get(), false);
}

// A live delegate decides, unless it is a KPPopoverDelegate that says it does not answer this
// question. In that case, or when the delegate is gone, the stored shouldDismissPopover_ value is
// used.
bool KPPopoverController::popoverControllerShouldDismissPopover(ui::PopoverController& popover) {
  auto owner = originalDelegate_.lock();
  auto* leaves = dynamic_cast<KPPopoverDelegate*>(owner.get());
  if (owner && !(leaves && !leaves->answersShouldDismissPopover()))
    return owner->popoverControllerShouldDismissPopover(popover);
  return shouldDismissPopover_;
}

void KPPopoverController::popoverControllerDidDismissPopover(ui::PopoverController& popover) {
  // The flag is cleared before forwarding, so the owner already sees the content as out of the
  // popover.
  setViewControllerPopoverFlagTo(contentViewController().get(), false);
  if (auto owner = originalDelegate_.lock()) owner->popoverControllerDidDismissPopover(popover);
}

}  // namespace widgets
