// Split view controller (tablet): a master controller in a 320-point column
// on the left beside a detail controller. In portrait the master is hidden:
// the delegate is handed a bar item and a popover holding the master, to
// show the item in the detail's bar; turning to landscape takes them back.
// Main thread; made with std::make_shared.
#pragma once

#include <memory>
#include <vector>

#include "ui/bar_button_item.h"
#include "ui/popover_controller.h"
#include "ui/view_controller.h"

namespace ui {

class SplitViewController;

class SplitViewControllerDelegate {
 public:
  virtual ~SplitViewControllerDelegate() = default;
  // The master leaves the screen; the item presents it in the popover.
  virtual void willHideViewController(SplitViewController& /*svc*/, ViewController& /*master*/,
                                      const std::shared_ptr<BarButtonItem>& /*item*/,
                                      const std::shared_ptr<PopoverController>& /*popover*/) {}
  // The master is back in its column; the item should leave the bar.
  virtual void willShowViewController(SplitViewController& /*svc*/, ViewController& /*master*/,
                                      const std::shared_ptr<BarButtonItem>& /*item*/) {}
  virtual void popoverWillPresentViewController(SplitViewController& /*svc*/, PopoverController& /*pc*/,
                                                ViewController& /*master*/) {}
};

class SplitViewController : public ViewController {
 public:
  static constexpr double kMasterWidth = 320;
  static constexpr double kDividerWidth = 1;

  SplitViewController() = default;

  // Master first, detail second.
  const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return controllers_; }
  void setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs);
  std::shared_ptr<ViewController> master() const;
  std::shared_ptr<ViewController> detail() const;
  // Held weakly; set it before the view loads to hear the first hide.
  void setDelegate(std::weak_ptr<SplitViewControllerDelegate> d) { delegate_ = std::move(d); }

  bool isMasterHidden() const { return masterHidden_; }
  // While the master is hidden: the item handed to the delegate and the popover it opens.
  const std::shared_ptr<BarButtonItem>& barButtonItem() const { return item_; }
  const std::shared_ptr<PopoverController>& masterPopover() const { return popover_; }

  void layoutContent();

  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  // Turns when both controllers agree.
  bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation o) override;
  void willRotateToInterfaceOrientation(InterfaceOrientation o, double duration) override;
  void didRotateFromInterfaceOrientation(InterfaceOrientation from) override;

 protected:
  void loadView() override;

 private:
  void updateMasterVisibility();
  std::vector<std::shared_ptr<ViewController>> controllers_;
  std::weak_ptr<SplitViewControllerDelegate> delegate_;
  bool masterHidden_ = false;
  bool placed_ = false;
  std::shared_ptr<BarButtonItem> item_;
  std::shared_ptr<PopoverController> popover_;
};

}  // namespace ui
