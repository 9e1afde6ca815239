// Navigation item: properties that tell their bar when they change.
#include "ui/navigation_item.h"

#include "ui/navigation_bar.h"

namespace ui {

// The bar is held weakly, so an item outside a bar changes without effect.
void NavigationItem::changed() {
  if (auto bar = bar_.lock()) bar->itemChanged();
}

// Only the item's current bar can clear the link; an item since moved to another bar keeps it. An
// expired link is cleared too, as when the bar's destructor calls this and lock already fails.
void NavigationItem::leaveBar(const NavigationBar* bar) {
  auto current = bar_.lock();
  if (!current || current.get() == bar) bar_.reset();
}

void NavigationItem::setTitle(std::string title) {
  title_ = std::move(title);
  changed();
}

void NavigationItem::setTitleView(std::shared_ptr<View> v) {
  titleView_ = std::move(v);
  changed();
}

void NavigationItem::setLeftBarButtonItem(std::shared_ptr<BarButtonItem> item, bool) {
  left_ = std::move(item);
  changed();
}

void NavigationItem::setRightBarButtonItem(std::shared_ptr<BarButtonItem> item, bool) {
  right_ = std::move(item);
  changed();
}

void NavigationItem::setHidesBackButton(bool h, bool) {
  hidesBack_ = h;
  changed();
}

}  // namespace ui
