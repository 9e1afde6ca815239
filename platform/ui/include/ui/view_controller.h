// View controller: owns one screen's view, made lazily on first use
// (loadView, then viewDidLoad), its title, navigation and tab items, and
// hears the appearance and rotation callbacks from its container or window.
// It presents other controllers modally over the window. Main thread; made
// with std::make_shared.
#pragma once

#include <memory>
#include <string>

#include "ui/bar_button_item.h"
#include "ui/device.h"
#include "ui/navigation_item.h"
#include "ui/tab_bar_item.h"
#include "ui/view.h"

namespace ui {

class NavigationController;
class TabBarController;
class SplitViewController;

class ViewController : public std::enable_shared_from_this<ViewController> {
 public:
  ViewController() = default;
  virtual ~ViewController();
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  // The view, loaded on first use.
  std::shared_ptr<View> view();
  bool isViewLoaded() const { return view_ != nullptr; }
  void setView(std::shared_ptr<View> v) { view_ = std::move(v); }
  // Drops a loaded view: viewDidUnload, then the view goes; the next view()
  // loads it afresh. Nothing happens while no view is loaded.
  void unloadView();

  // The title; it is also the navigation item's title.
  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  // Made on first use, titled with the controller's title.
  const std::shared_ptr<NavigationItem>& navigationItem();

  // The navigation controller whose stack holds this controller, or null.
  std::shared_ptr<NavigationController> navigationController() const { return navigationController_.lock(); }
  void setNavigationController(std::weak_ptr<NavigationController> nc) { navigationController_ = std::move(nc); }
  // The container or presenter this controller is shown by, or null.
  std::shared_ptr<ViewController> parentViewController() const { return parent_.lock(); }
  void setParentViewController(std::weak_ptr<ViewController> p) { parent_ = std::move(p); }
  // The nearest tab bar or split view controller up the parents, or null.
  std::shared_ptr<TabBarController> tabBarController() const;
  std::shared_ptr<SplitViewController> splitViewController() const;
  // Made on first use, titled with the controller's title.
  TabBarItem& tabBarItem();

  // Modal presentation: the controller's view covers the window above
  // everything. The presented controller hears will/did appear (and, when
  // dismissed, will/did disappear); the presenter hears nothing.
  void presentModalViewController(std::shared_ptr<ViewController> vc, bool animated);
  // Dismisses what this controller presents, or this controller when it is
  // itself presented and presents nothing.
  void dismissModalViewController(bool animated);
  std::shared_ptr<ViewController> modalViewController() const { return modal_; }
  // The controller that presents this one, or null.
  std::shared_ptr<ViewController> presentingViewController() const { return presenter_.lock(); }

  bool hidesBottomBarWhenPushed() const { return hidesBottomBar_; }
  void setHidesBottomBarWhenPushed(bool h) { hidesBottomBar_ = h; }
  // The size a popover gives this controller's view.
  Size contentSizeForViewInPopover() const { return popoverSize_; }
  void setContentSizeForViewInPopover(Size s) { popoverSize_ = s; }
  bool wantsFullScreenLayout() const { return fullScreen_; }
  void setWantsFullScreenLayout(bool f) { fullScreen_ = f; }

  // Edit mode; the edit item toggles it and reads "Edit" or "Done".
  bool isEditing() const { return editing_; }
  virtual void setEditing(bool editing, bool animated);
  std::shared_ptr<BarButtonItem> editButtonItem();

  // Rotation: asked, then told before and after. Containers pass these on
  // to the controllers they show.
  virtual bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation o) { return o == InterfaceOrientation::Portrait; }
  virtual void willRotateToInterfaceOrientation(InterfaceOrientation /*o*/, double /*duration*/) {}
  virtual void didRotateFromInterfaceOrientation(InterfaceOrientation /*from*/) {}
  InterfaceOrientation interfaceOrientation() const;

  virtual void didReceiveMemoryWarning() {}

 protected:
  // Makes the view; the default is an empty view of the application frame's size.
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewDidUnload() {}

 public:
  // Appearance, in the platform's order around a change of the visible screen.
  virtual void viewWillAppear(bool /*animated*/) {}
  virtual void viewDidAppear(bool /*animated*/) {}
  virtual void viewWillDisappear(bool /*animated*/) {}
  virtual void viewDidDisappear(bool /*animated*/) {}

 private:
  std::shared_ptr<View> view_;
  std::string title_;
  std::shared_ptr<NavigationItem> navigationItem_;
  std::weak_ptr<NavigationController> navigationController_;
  std::weak_ptr<ViewController> parent_;
  std::unique_ptr<TabBarItem> tabBarItem_;
  std::shared_ptr<ViewController> modal_;
  std::weak_ptr<ViewController> presenter_;
  bool hidesBottomBar_ = false;
  Size popoverSize_{320, 1100};
  bool fullScreen_ = false;
  bool editing_ = false;
  std::shared_ptr<BarButtonItem> editItem_;
};

}  // namespace ui
