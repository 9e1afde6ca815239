// Popover controller: presentation records.
#include "ui/popover_controller.h"

namespace ui {

std::shared_ptr<PopoverController> PopoverController::create(std::shared_ptr<ViewController> content) {
  return std::make_shared<PopoverController>(std::move(content));
}

void PopoverController::presentFromRect(const Rect& r, const std::shared_ptr<View>& view, unsigned arrows,
                                        bool animated) {
  anchorRect_ = r;
  anchorView_ = view;
  anchorItem_.reset();
  arrows_ = arrows;
  animated_ = animated;
  visible_ = true;
}

void PopoverController::presentFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item, unsigned arrows,
                                                 bool animated) {
  anchorRect_ = {};
  anchorView_.reset();
  anchorItem_ = item;
  arrows_ = arrows;
  animated_ = animated;
  visible_ = true;
}

void PopoverController::dismiss(bool animated) {
  animated_ = animated;
  visible_ = false;
}

}  // namespace ui
