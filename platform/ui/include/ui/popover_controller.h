// Popover controller: shows a view controller's content anchored to a
// rectangle in a view or to a bar item, with permitted arrow directions.
// This first form records the presentation (anchor, arrows, visibility);
// the content is not yet placed on screen. Main thread; made with
// std::make_shared through create().
#pragma once

#include <memory>

#include "ui/bar_button_item.h"
#include "ui/view.h"
#include "ui/view_controller.h"

namespace ui {

enum PopoverArrowDirection : unsigned {
  kPopoverArrowUp = 1,
  kPopoverArrowDown = 2,
  kPopoverArrowLeft = 4,
  kPopoverArrowRight = 8,
  kPopoverArrowAny = 15,
};

class PopoverController : public std::enable_shared_from_this<PopoverController> {
 public:
  static std::shared_ptr<PopoverController> create(std::shared_ptr<ViewController> content);
  explicit PopoverController(std::shared_ptr<ViewController> content) : content_(std::move(content)) {}
  virtual ~PopoverController() = default;

  const std::shared_ptr<ViewController>& contentViewController() const { return content_; }
  Size contentSize() const { return contentSize_; }
  void setContentSize(Size s) { contentSize_ = s; }

  // Presents from r in view's coordinates (view kept weakly).
  void presentFromRect(const Rect& r, const std::shared_ptr<View>& view, unsigned arrows, bool animated);
  // Presents from a bar item (kept weakly).
  void presentFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item, unsigned arrows, bool animated);
  void dismiss(bool animated);
  bool isPopoverVisible() const { return visible_; }

  // The last presentation's anchor: a rectangle in a view, or a bar item.
  Rect anchorRect() const { return anchorRect_; }
  std::shared_ptr<View> anchorView() const { return anchorView_.lock(); }
  std::shared_ptr<BarButtonItem> anchorItem() const { return anchorItem_.lock(); }
  unsigned arrowDirections() const { return arrows_; }
  bool wasAnimated() const { return animated_; }

 private:
  std::shared_ptr<ViewController> content_;
  Size contentSize_{320, 480};
  bool visible_ = false;
  Rect anchorRect_;
  std::weak_ptr<View> anchorView_;
  std::weak_ptr<BarButtonItem> anchorItem_;
  unsigned arrows_ = 0;
  bool animated_ = false;
};

}  // namespace ui
