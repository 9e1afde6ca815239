// Tab bar controller: a row of tabs along the bottom (49 points), one per
// controller, each with its item's title, image and badge; the selected
// controller's view fills the rest. Switching tabs sends the appearance
// callbacks to both controllers, the old one's first. Main thread; made with
// std::make_shared.
#pragma once

#include <memory>
#include <vector>

#include "ui/control.h"
#include "ui/view_controller.h"

namespace ui {

class TabBarController;

class TabBarControllerDelegate {
 public:
  virtual ~TabBarControllerDelegate() = default;
  // Asked before a tap selects a tab; false keeps the current one.
  virtual bool shouldSelectViewController(TabBarController& /*tbc*/, ViewController& /*vc*/) { return true; }
  virtual void didSelectViewController(TabBarController& /*tbc*/, ViewController& /*vc*/) {}
};

// The bar: a button per item, laid out in equal widths.
class TabBar : public View {
 public:
  static constexpr double kHeight = 49;
  explicit TabBar(const Rect& frame);
  // Rebuilds the buttons for the items; `selected` shows highlighted.
  void setItems(std::vector<TabBarItem*> items, int selected);
  // The button of tab i, or null.
  std::shared_ptr<Control> buttonAt(int i) const;
  void layoutSubviews() override;
  void draw(GraphicsContext& ctx, const Rect& dirty) override;
  std::function<void(int)> onTap;

 private:
  std::vector<std::shared_ptr<Control>> buttons_;
};

class TabBarController : public ViewController {
 public:
  TabBarController();

  const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return controllers_; }
  void setViewControllers(std::vector<std::shared_ptr<ViewController>> vcs, bool animated = false);
  int selectedIndex() const { return selected_; }
  // Out-of-range indexes are ignored. No delegate calls (only taps ask).
  void setSelectedIndex(int i);
  std::shared_ptr<ViewController> selectedViewController() const;
  void setSelectedViewController(const std::shared_ptr<ViewController>& vc);
  void setDelegate(std::weak_ptr<TabBarControllerDelegate> d) { delegate_ = std::move(d); }
  // A tap on tab i: should-select, the switch, did-select.
  void selectByUser(int i);

  const std::shared_ptr<TabBar>& tabBar() const { return bar_; }
  // Shows the items again (after a badge or title change) and lays out.
  void refreshItems();
  void layoutContent();

  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation o) override;
  void willRotateToInterfaceOrientation(InterfaceOrientation o, double duration) override;
  void didRotateFromInterfaceOrientation(InterfaceOrientation from) override;

 protected:
  void loadView() override;

 private:
  bool onScreen();
  std::vector<std::shared_ptr<ViewController>> controllers_;
  int selected_ = -1;
  std::shared_ptr<TabBar> bar_;
  std::weak_ptr<TabBarControllerDelegate> delegate_;
};

}  // namespace ui
