// The branded navigation bar.
#include "widgets/navigation_bar.h"

#include "widgets/colors.h"

namespace widgets {

std::shared_ptr<NavigationBar> NavigationBar::create(const ui::Rect& frame, std::optional<std::string> imageName) {
  auto bar = std::make_shared<NavigationBar>(frame, std::move(imageName));
  // Straight to the view's own insertion: the image is the one view allowed at index 0.
  bar->ui::View::insertSubviewAt(bar->imageView_, 0);
  return bar;
}

NavigationBar::NavigationBar(const ui::Rect& frame, std::optional<std::string> imageName)
    : ui::NavigationBar(frame), imageName_(imageName.value_or(kNavigationBarImageName)) {
  // The image view is a child of the bar, so it starts at the origin and takes only the size of
  // the bar's frame.
  imageView_ = std::make_shared<BackgroundImageView>(ui::Rect(ui::Point{}, frame.size));
  imageView_->setImage(ui::Image::named(imageName_));
  imageView_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  setTintColor(Colors::korviNavigationBarTintColor());
}

void NavigationBar::setDisplayedInPopover(bool inPopover) {
  // Repeating the current state does nothing, which keeps the image from being inserted again
  // while it is in place.
  if (inPopover == inPopover_) return;
  inPopover_ = inPopover;
  if (inPopover) {
    // The member still owns the image view once it is off the bar, so the same view can go back in
    // later.
    imageView_->removeFromSuperview();
  } else {
    ui::View::insertSubviewAt(imageView_, 0);
    setNeedsLayout();
  }
}

void NavigationBar::layoutSubviews() {
  ui::NavigationBar::layoutSubviews();
  if (!inPopover_) imageView_->setFrame(bounds());
}

void NavigationBar::insertSubviewAt(std::shared_ptr<ui::View> view, size_t index) {
  // A view asked for at the bottom goes to 1 instead, keeping the image behind it. An empty bar is
  // exempt because 1 would lie past its end.
  if (index == 0 && !inPopover_ && view != imageView_ && !subviews().empty()) index = 1;
  ui::View::insertSubviewAt(std::move(view), index);
}

}  // namespace widgets
