// Navigation controller: a stack of view controllers under a navigation
// bar. Its view holds the bar (44 points, along the top) and the top
// controller's view below it; pushing and popping swap that view, move the
// bar's items with the stack and send the appearance callbacks. Headless:
// every change shows at once, animated or not. Main thread; made with
// std::make_shared through create().
#pragma once

#include <memory>
#include <vector>

#include "ui/navigation_bar.h"
#include "ui/view_controller.h"

namespace ui {

class NavigationController;

// Hears every change of the shown controller (push, pop, pop to root).
class NavigationControllerDelegate {
 public:
  virtual ~NavigationControllerDelegate() = default;
  virtual void willShowViewController(NavigationController& /*nc*/, ViewController& /*vc*/, bool /*animated*/) {}
  virtual void didShowViewController(NavigationController& /*nc*/, ViewController& /*vc*/, bool /*animated*/) {}
};

class NavigationController : public ViewController, public NavigationBarDelegate {
 public:
  static std::shared_ptr<NavigationController> create(std::shared_ptr<ViewController> root);
  NavigationController();

  const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
  std::shared_ptr<ViewController> topViewController() const;
  // Null or an already stacked controller is ignored.
  virtual void pushViewController(std::shared_ptr<ViewController> vc, bool animated);
  // The root stays; null when only the root is left.
  virtual std::shared_ptr<ViewController> popViewController(bool animated);
  // The controllers popped, top first.
  std::vector<std::shared_ptr<ViewController>> popToRootViewController(bool animated);
  // Pops until vc is on top; empty when vc is not in the stack.
  std::vector<std::shared_ptr<ViewController>> popToViewController(const std::shared_ptr<ViewController>& vc,
                                                                   bool animated);
  // Replaces the whole stack (nulls and repeats dropped, an empty list
  // ignored); the new top is shown when it changed.
  void setViewControllers(std::vector<std::shared_ptr<ViewController>> list, bool animated);
  // The top controller, or what it presents modally.
  std::shared_ptr<ViewController> visibleViewController() const;
  // Held weakly. The delegate hears will-show before the appearance
  // callbacks and did-show after them.
  void setDelegate(std::weak_ptr<NavigationControllerDelegate> d) { delegate_ = std::move(d); }
  std::shared_ptr<NavigationControllerDelegate> delegate() const { return delegate_.lock(); }

  const std::shared_ptr<NavigationBar>& navigationBar() const { return bar_; }
  // Replaces the bar: the new one takes the old one's items and place.
  virtual void setNavigationBar(std::shared_ptr<NavigationBar> bar);
  bool isNavigationBarHidden() const { return barHidden_; }
  void setNavigationBarHidden(bool hidden, bool animated = false);

  // The bar's back button pops the top controller, animated.
  bool shouldPopItem(NavigationBar& bar, NavigationItem& item) override;

  // Lays out the bar and the top controller's view in the controller's view.
  void layoutContent();

 protected:
  void loadView() override;
  // Makes this controller its bar's delegate unless another is set.
  void listenToBar();

 public:
  // Passed on to the top controller.
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation o) override;
  void willRotateToInterfaceOrientation(InterfaceOrientation o, double duration) override;
  void didRotateFromInterfaceOrientation(InterfaceOrientation from) override;

 private:
  // Swaps the shown controller from `from` to the top of the stack.
  void show(const std::shared_ptr<ViewController>& from, bool animated);
  std::vector<std::shared_ptr<ViewController>> stack_;
  std::shared_ptr<NavigationBar> bar_;
  bool barHidden_ = false;
  std::weak_ptr<NavigationControllerDelegate> delegate_;
};

}  // namespace ui
