// View controller: lazy view and navigation item.
#include "ui/view_controller.h"

#include "ui/device.h"

namespace ui {

ViewController::~ViewController() = default;

std::shared_ptr<View> ViewController::view() {
  if (!view_) {
    loadView();
    if (!view_) view_ = View::create();
    viewDidLoad();
  }
  return view_;
}

void ViewController::loadView() {
  Rect frame = Screen::main().applicationFrame();
  view_ = View::create(Rect(0, 0, frame.width(), frame.height()));
  view_->setAutoresizingMask(kFlexibleWidth | kFlexibleHeight);
}

void ViewController::setTitle(std::string title) {
  title_ = std::move(title);
  if (navigationItem_) navigationItem_->setTitle(title_);
}

const std::shared_ptr<NavigationItem>& ViewController::navigationItem() {
  if (!navigationItem_) navigationItem_ = std::make_shared<NavigationItem>(title_);
  return navigationItem_;
}

}  // namespace ui
