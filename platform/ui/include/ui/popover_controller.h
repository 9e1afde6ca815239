// Popover controller: shows a view controller's content in a framed box
// with an arrow pointing at a rectangle in a view or at a bar item. The box
// goes on top of the key window in a layer turned with the interface (so it
// is upright in every orientation and placed again after a turn), beside
// the anchor on the first permitted side where it fits; a clear backdrop
// behind it takes taps outside the box, which ask the delegate whether to
// dismiss. The content
// hears the appearance callbacks; whoever presents hears none.
// Main thread; made with std::make_shared through create().
#pragma once

#include <memory>
#include <vector>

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
  kPopoverArrowUnknown = 0xFFFFFFFFu,
};

class PopoverController;

class PopoverControllerDelegate {
 public:
  virtual ~PopoverControllerDelegate() = default;
  // Asked for a tap outside; false keeps the popover up.
  virtual bool popoverControllerShouldDismissPopover(PopoverController& /*pc*/) { return true; }
  // After a tap outside dismissed it (not after dismiss()).
  virtual void popoverControllerDidDismissPopover(PopoverController& /*pc*/) {}
};

class PopoverController : public std::enable_shared_from_this<PopoverController> {
 public:
  // Room between the box and the edges of the area it is shown in, the
  // frame around the content, and the arrow's length.
  static constexpr double kMargin = 5;
  static constexpr double kBorder = 8;
  static constexpr double kArrowLength = 13;

  static std::shared_ptr<PopoverController> create(std::shared_ptr<ViewController> content);
  explicit PopoverController(std::shared_ptr<ViewController> content);
  virtual ~PopoverController();

  const std::shared_ptr<ViewController>& contentViewController() const { return content_; }
  // Replaces the content (shown at once when visible).
  void setContentViewController(std::shared_ptr<ViewController> vc, bool animated = false);
  Size contentSize() const { return contentSize_; }
  void setContentSize(Size s);
  void setPopoverContentSize(Size s, bool /*animated*/) { setContentSize(s); }
  void setDelegate(std::weak_ptr<PopoverControllerDelegate> d) { delegate_ = std::move(d); }
  // Views that keep taking touches while the popover shows.
  void setPassthroughViews(std::vector<std::weak_ptr<View>> views) { passthrough_ = std::move(views); }
  const std::vector<std::weak_ptr<View>>& passthroughViews() const { return passthrough_; }

  // Presents from r in view's coordinates (view kept weakly). The three
  // below may be extended by a subclass that must follow the presentation.
  virtual void presentFromRect(const Rect& r, const std::shared_ptr<View>& view, unsigned arrows, bool animated);
  // Presents from a bar item (kept weakly), pointing at its view when it shows one.
  virtual void presentFromBarButtonItem(const std::shared_ptr<BarButtonItem>& item, unsigned arrows, bool animated);
  // Closes the popover; the delegate hears nothing.
  virtual void dismiss(bool animated);
  bool isPopoverVisible() const { return visible_; }
  // The outside tap: should-dismiss, then when allowed the dismissal and did-dismiss.
  bool tapOutside();

  // The last presentation's anchor: a rectangle in a view, or a bar item.
  Rect anchorRect() const { return anchorRect_; }
  std::shared_ptr<View> anchorView() const { return anchorView_.lock(); }
  std::shared_ptr<BarButtonItem> anchorItem() const { return anchorItem_.lock(); }
  unsigned arrowDirections() const { return arrows_; }
  bool wasAnimated() const { return animated_; }
  // The side the arrow was put on (kPopoverArrowUnknown when not placed).
  unsigned popoverArrowDirection() const { return arrowDirection_; }
  // The box on screen, in the coordinates of the turned layer it was placed
  // in (the window's in portrait).
  std::shared_ptr<View> popoverView() const { return box_; }

  // Popovers showing now, oldest first.
  static std::vector<std::shared_ptr<PopoverController>> visiblePopovers();
  // Closes every popover without callbacks. For tests.
  static void dismissAllForTesting();

 private:
  void present(bool animated);
  void place();
  void removeViews();

  std::shared_ptr<ViewController> content_;
  Size contentSize_{320, 480};
  std::weak_ptr<PopoverControllerDelegate> delegate_;
  std::vector<std::weak_ptr<View>> passthrough_;
  bool visible_ = false;
  Rect anchorRect_;
  std::weak_ptr<View> anchorView_;
  std::weak_ptr<BarButtonItem> anchorItem_;
  unsigned arrows_ = 0;
  unsigned arrowDirection_ = kPopoverArrowUnknown;
  bool animated_ = false;
  std::shared_ptr<View> layer_;
  std::shared_ptr<View> backdrop_;
  std::shared_ptr<View> box_;
};

}  // namespace ui
