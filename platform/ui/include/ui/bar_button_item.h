// Bar button items: what a toolbar or navigation bar shows as a button — a
// title, an image, a system kind or a custom view — with a style and one
// target/action. The target is held weakly, as Control holds its targets:
// a released target is never called. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/image.h"
#include "ui/view.h"

namespace ui {

enum class BarButtonItemStyle { Plain = 0, Bordered = 1, Done = 2 };

// Numbered as the platform numbers them.
enum class SystemItem {
  Done = 0, Cancel, Edit, Save, Add, FlexibleSpace, FixedSpace, Compose, Reply, Action, Organize, Bookmarks,
  Search, Refresh, Stop, Camera, Trash, Play, Pause, Rewind, FastForward, Undo, Redo, PageCurl
};
inline constexpr int kSystemItemCount = 24;

class BarButtonItem : public std::enable_shared_from_this<BarButtonItem> {
 public:
  using Action = std::function<void(BarButtonItem& sender)>;

  static std::shared_ptr<BarButtonItem> withTitle(std::string title, BarButtonItemStyle style = BarButtonItemStyle::Plain);
  static std::shared_ptr<BarButtonItem> withImage(Image image, BarButtonItemStyle style = BarButtonItemStyle::Plain);
  // Null for a number outside the platform's system items.
  static std::shared_ptr<BarButtonItem> withSystemItem(int systemItem);
  // The view is shown as it is and takes its own touches.
  static std::shared_ptr<BarButtonItem> withCustomView(std::shared_ptr<View> view);
  BarButtonItem() = default;

  // The action runs on tap while target is alive (kept alive for the call).
  void setTarget(std::weak_ptr<void> target, Action action);
  template <class T>
  void setTarget(const std::shared_ptr<T>& target, void (T::*method)(BarButtonItem&)) {
    std::weak_ptr<T> weak = target;
    setTarget(std::weak_ptr<void>(target), [weak, method](BarButtonItem& item) {
      if (auto t = weak.lock()) ((*t).*method)(item);
    });
  }
  std::shared_ptr<void> target() const { return target_.lock(); }
  // Runs the action when enabled and the target lives; true when it ran.
  bool sendAction();

  const std::string& title() const { return title_; }
  // Also retitles the button a bar already shows for the item.
  void setTitle(std::string t);
  const Image& image() const { return image_; }
  void setImage(Image i) { image_ = std::move(i); }
  BarButtonItemStyle style() const { return style_; }
  // Also redraws the button a bar already shows for the item.
  void setStyle(BarButtonItemStyle s);
  std::optional<SystemItem> systemItem() const { return system_; }
  // A fixed width in points; 0 lets the bar size the item.
  double width() const { return width_; }
  void setWidth(double w) { width_ = w; }
  const std::shared_ptr<View>& customView() const { return customView_; }
  void setCustomView(std::shared_ptr<View> v) { customView_ = std::move(v); }
  bool isEnabled() const { return enabled_; }
  // Also switches the button a bar already shows for the item on or off.
  void setEnabled(bool e);
  int tag() const { return tag_; }
  void setTag(int t) { tag_ = t; }
  const std::string& accessibilityLabel() const { return accessibilityLabel_; }
  void setAccessibilityLabel(std::string l) { accessibilityLabel_ = std::move(l); }

  // The view a bar shows for this item: the custom view, or a button made
  // once (title or image; a system kind's title) whose touch-up-inside sends
  // the item's action. Space items have none.
  std::shared_ptr<View> view();

 private:
  // The item's button takes touches and reads as switched on only while the item is enabled.
  void applyEnabled();

  std::string title_;
  Image image_;
  BarButtonItemStyle style_ = BarButtonItemStyle::Plain;
  std::optional<SystemItem> system_;
  double width_ = 0;
  std::shared_ptr<View> customView_;
  std::shared_ptr<View> button_;
  bool enabled_ = true;
  int tag_ = 0;
  std::string accessibilityLabel_;
  std::weak_ptr<void> target_;
  Action action_;
};

// The title a bar shows for a system item ("Done", "Edit", "+", ...); empty for spaces.
std::string systemItemTitle(SystemItem item);

}  // namespace ui
