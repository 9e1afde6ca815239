// KPPopoverController: the popover every popover of the application is made
// of. It tells its content, when that is the branded navigation controller,
// whether it shows in a popover (the bar takes the popover look), and it
// stands between the popover and its owner's delegate, so that a popover
// may refuse to close on a tap outside. Main thread.
#pragma once

#include <memory>

#include "ui/popover_controller.h"

namespace widgets {

// An owner's delegate that may leave the should-dismiss question to the
// popover: when answersShouldDismissPopover() is false the popover's own
// shouldDismissPopover decides. A plain ui::PopoverControllerDelegate
// always answers.
class KPPopoverDelegate : public ui::PopoverControllerDelegate {
 public:
  virtual bool answersShouldDismissPopover() const { return false; }
};

// A screen that keeps the popover it is shown in (to close it itself): the
// presentation hands it the new popover when it is the top screen of the
// navigation controller shown.
class KPPopoverHolder {
 public:
  virtual ~KPPopoverHolder() = default;
  virtual void setPopoverController(std::shared_ptr<ui::PopoverController> popover) = 0;
};

class KPPopoverController : public ui::PopoverController, public ui::PopoverControllerDelegate {
 public:
  static std::shared_ptr<KPPopoverController> initWithContentViewController(std::shared_ptr<ui::ViewController> content);
  explicit KPPopoverController(std::shared_ptr<ui::ViewController> content);
  ~KPPopoverController() override;

  // Keeps the owner's delegate (weakly); the platform's delegate stays this
  // popover.
  void setDelegate(std::weak_ptr<ui::PopoverControllerDelegate> delegate);
  std::shared_ptr<ui::PopoverControllerDelegate> originalDelegate() const { return originalDelegate_.lock(); }

  // Whether a tap outside may close the popover when the owner's delegate
  // does not decide; true after creation.
  bool shouldDismissPopover() const { return shouldDismissPopover_; }
  void setShouldDismissPopover(bool on) { shouldDismissPopover_ = on; }

  // The content's in-popover flag is on before the platform presents.
  void presentFromRect(const ui::Rect& r, const std::shared_ptr<ui::View>& view, unsigned arrows,
                       bool animated) override;
  void presentFromBarButtonItem(const std::shared_ptr<ui::BarButtonItem>& item, unsigned arrows,
                                bool animated) override;
  // Closes as the platform does, then the content's flag is off.
  void dismiss(bool animated) override;

  bool popoverControllerShouldDismissPopover(ui::PopoverController& popover) override;
  void popoverControllerDidDismissPopover(ui::PopoverController& popover) override;

  // Sets the in-popover flag of a branded navigation controller; any other
  // controller is left alone.
  static void setViewControllerPopoverFlagTo(ui::ViewController* controller, bool flag);

 private:
  std::weak_ptr<ui::PopoverControllerDelegate> originalDelegate_;
  bool shouldDismissPopover_ = true;
};

}  // namespace widgets
