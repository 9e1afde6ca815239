// View controller: owns one screen's view, made lazily on first use
// (loadView, then viewDidLoad), its title and navigation item, and hears the
// appearance callbacks from its container. Main thread; made with
// std::make_shared.
#pragma once

#include <memory>
#include <string>

#include "ui/navigation_item.h"
#include "ui/view.h"

namespace ui {

class NavigationController;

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

  // The title; it is also the navigation item's title.
  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  // Made on first use, titled with the controller's title.
  const std::shared_ptr<NavigationItem>& navigationItem();

  // The navigation controller whose stack holds this controller, or null.
  std::shared_ptr<NavigationController> navigationController() const { return navigationController_.lock(); }
  void setNavigationController(std::weak_ptr<NavigationController> nc) { navigationController_ = std::move(nc); }

 protected:
  // Makes the view; the default is an empty view of the application frame's size.
  virtual void loadView();
  virtual void viewDidLoad() {}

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
};

}  // namespace ui
