// The branded navigation controller.
#include "widgets/navigation_controller.h"

#include "widgets/colors.h"
#include "widgets/device_additions.h"
#include "widgets/navigation_bar.h"

namespace widgets {

// A null root is allowed and leaves the stack empty. On the tablet the observer becomes the
// delegate and is held in a member too, so it lasts as long as this controller.
void NavigationController::initWithRootViewController(std::shared_ptr<ui::ViewController> root) {
  if (root) pushViewController(std::move(root), false);
  updateNavigationBar();
  if (isPad()) {
    closeChatObserver_ = std::make_shared<KPCloseChatViewObserver>();
    setDelegate(closeChatObserver_);
  }
}

std::string NavigationController::navigationBarImageName() const {
  return isPad() && needsKorviLogo() ? kNavigationBarLogoImageName : kNavigationBarImageName;
}

void NavigationController::setNavigationBarBackgroundImage(ui::Image image, std::optional<ui::Color> tint) {
  navigationBar()->setBackgroundImage(std::move(image));
  navigationBar()->setTintColor(tint);
}

// A bar that can't take a background image is left alone here; setNavigationBar gives such a bar
// its branding.
void NavigationController::updateNavigationBar() {
  if (navigationBar()->supportsBackgroundImage())
    setNavigationBarBackgroundImage(ui::Image::named(navigationBarImageName()), Colors::korviNavigationBarTintColor());
}

// The popover look is an empty image with a black tint, and leaving the popover restores image and
// tint together. A bar without image support does its own switching.
void NavigationController::setDisplayedInPopover(bool inPopover) {
  inPopover_ = inPopover;
  if (navigationBar()->supportsBackgroundImage()) {
    if (inPopover)
      setNavigationBarBackgroundImage({}, ui::Color::black());
    else
      updateNavigationBar();
  } else if (auto* branded = dynamic_cast<NavigationBar*>(navigationBar().get())) {
    branded->setDisplayedInPopover(inPopover);
  }
}

// Only a bar that neither takes background images nor is branded already gets replaced, and the
// new one keeps its frame. Null goes straight to the base class.
void NavigationController::setNavigationBar(std::shared_ptr<ui::NavigationBar> bar) {
  if (bar && !bar->supportsBackgroundImage() && !dynamic_cast<NavigationBar*>(bar.get()))
    bar = NavigationBar::create(bar->frame(), navigationBarImageName());
  ui::NavigationController::setNavigationBar(std::move(bar));
}

}  // namespace widgets
