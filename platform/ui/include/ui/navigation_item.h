// Navigation item: what a navigation bar shows while a screen is on top —
// a title or title view, left and right bar items, and whether the back
// button hides. Every view controller has one. Main thread.
#pragma once

#include <memory>
#include <string>

#include "ui/bar_button_item.h"
#include "ui/view.h"

namespace ui {

class NavigationBar;

class NavigationItem {
 public:
  explicit NavigationItem(std::string title = {}) : title_(std::move(title)) {}

  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  // Shown instead of the title when set.
  const std::shared_ptr<View>& titleView() const { return titleView_; }
  void setTitleView(std::shared_ptr<View> v);
  const std::shared_ptr<BarButtonItem>& leftBarButtonItem() const { return left_; }
  void setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item, bool animated = false);
  const std::shared_ptr<BarButtonItem>& rightBarButtonItem() const { return right_; }
  void setRightBarButtonItem(std::shared_ptr<BarButtonItem> item, bool animated = false);
  bool hidesBackButton() const { return hidesBack_; }
  void setHidesBackButton(bool h, bool animated = false);

  // The bar that shows this item, told of changes (set by the bar; weak).
  void setBar(std::weak_ptr<NavigationBar> bar) { bar_ = std::move(bar); }
  // A bar letting the item go: forgotten only when it is still the item's
  // bar (or gone), so an item another bar has taken up keeps that bar.
  void leaveBar(const NavigationBar* bar);

 private:
  void changed();
  std::string title_;
  std::shared_ptr<View> titleView_;
  std::shared_ptr<BarButtonItem> left_;
  std::shared_ptr<BarButtonItem> right_;
  bool hidesBack_ = false;
  std::weak_ptr<NavigationBar> bar_;
};

}  // namespace ui
