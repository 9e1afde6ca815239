// Toolbar: a bar that shows bar button items left to right, each as its view
// (a custom view or the item's button), centred vertically. Main thread.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "ui/bar_button_item.h"
#include "ui/color.h"
#include "ui/view.h"

namespace ui {

class Toolbar : public View {
 public:
  // The platform's toolbar height.
  static constexpr double kHeight = 44;
  // Space before the first item (and after the last) and between items.
  static constexpr double kEdgeInset = 1;
  static constexpr double kItemGap = 5;

  static std::shared_ptr<Toolbar> create(const Rect& frame = {});
  explicit Toolbar(const Rect& frame = {});
  ~Toolbar() override;

  const std::vector<std::shared_ptr<BarButtonItem>>& items() const { return items_; }
  // Replaces the items (their views leave the bar, the new ones join it);
  // the change shows at once, animated or not.
  void setItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool animated = false);

  std::optional<Color> tintColor() const { return tint_; }
  void setTintColor(std::optional<Color> c);
  // Off: nothing is drawn behind the items (a transparent bar).
  bool drawsBackground() const { return drawsBackground_; }
  void setDrawsBackground(bool d);

  // Item widths: the item's own width when set, else its view's width
  // (a button is sized to fit plus 10 on each side); a flexible space shares
  // what is left with the other flexible spaces.
  void layoutSubviews() override;
  // Fills the bounds with the tint (a grey when none), unless drawsBackground is off.
  void draw(GraphicsContext& ctx, const Rect& dirty) override;

 private:
  std::vector<std::shared_ptr<BarButtonItem>> items_;
  std::vector<std::shared_ptr<View>> itemViews_;
  std::optional<Color> tint_;
  bool drawsBackground_ = true;
};

}  // namespace ui
