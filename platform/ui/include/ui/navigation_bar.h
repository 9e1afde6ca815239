// Navigation bar: a 44-point bar with a stack of navigation items; it shows
// the top item's left item, title (or title view) and right item, over a
// background image or a tint. When the top item has no left item and does
// not hide it, a back button titled by the item below stands on the left;
// a tap on it asks the delegate before the top item is popped. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "ui/color.h"
#include "ui/image.h"
#include "ui/label.h"
#include "ui/navigation_item.h"
#include "ui/view.h"

namespace ui {

class Button;
class NavigationBar;

class NavigationBarDelegate {
 public:
  virtual ~NavigationBarDelegate() = default;
  // The back button was tapped: true lets the bar pop the item itself.
  virtual bool shouldPopItem(NavigationBar& /*bar*/, NavigationItem& /*item*/) { return true; }
};

class NavigationBar : public View {
 public:
  static constexpr double kHeight = 44;
  // Side margin of the left and right items.
  static constexpr double kItemMargin = 5;

  static std::shared_ptr<NavigationBar> create(const Rect& frame = {});
  explicit NavigationBar(const Rect& frame = {});
  ~NavigationBar() override;

  // The item stack; changes show at once, animated or not.
  const std::vector<std::shared_ptr<NavigationItem>>& items() const { return items_; }
  void setItems(std::vector<std::shared_ptr<NavigationItem>> items, bool animated = false);
  void pushItem(std::shared_ptr<NavigationItem> item, bool animated = false);
  // Null when the stack is empty.
  std::shared_ptr<NavigationItem> popItem(bool animated = false);
  std::shared_ptr<NavigationItem> topItem() const;
  // The item below the top one, or null.
  std::shared_ptr<NavigationItem> backItem() const;

  // Whether this bar draws a background image. Bars that draw themselves
  // (subclasses) may say no; setBackgroundImage then keeps the image but
  // does not draw it.
  virtual bool supportsBackgroundImage() const { return true; }
  const Image& backgroundImage() const { return backgroundImage_; }
  void setBackgroundImage(Image image);
  std::optional<Color> tintColor() const { return tint_; }
  void setTintColor(std::optional<Color> c);

  // Held weakly.
  void setDelegate(std::weak_ptr<NavigationBarDelegate> d) { delegate_ = std::move(d); }
  std::shared_ptr<NavigationBarDelegate> delegate() const { return delegate_.lock(); }
  // The back button while it shows, else null.
  std::shared_ptr<Button> backButton() const { return backButton_; }
  // What a tap on the back button does.
  void goBack();

  // The title label (made at creation, shown when the top item has no title view).
  const std::shared_ptr<Label>& titleLabel() const { return titleLabel_; }
  // Rebuilds what the top item shows (called by the items when they change).
  void itemChanged();

  void layoutSubviews() override;
  // The background image stretched over the bounds when supported and set,
  // else the tint (a blue-grey when none).
  void draw(GraphicsContext& ctx, const Rect& dirty) override;

 private:
  void showTopItem();
  std::vector<std::shared_ptr<NavigationItem>> items_;
  std::vector<std::shared_ptr<View>> shown_;
  std::shared_ptr<Label> titleLabel_;
  std::shared_ptr<View> leftView_, centerView_, rightView_;
  // The title view's own width, and the view and width the layout last set
  // (to tell a width the bar narrowed it to from one its owner gave it).
  double centerWidth_ = 0;
  const View* narrowedView_ = nullptr;
  double narrowedTo_ = -1;
  std::shared_ptr<Button> backButton_;
  std::weak_ptr<NavigationBarDelegate> delegate_;
  Image backgroundImage_;
  std::optional<Color> tint_;
};

}  // namespace ui
