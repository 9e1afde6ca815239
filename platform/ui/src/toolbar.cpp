// Toolbar: item views laid out left to right.
#include "ui/toolbar.h"

#include <algorithm>

#include "ui/button.h"
#include "ui/graphics_context.h"

namespace ui {

std::shared_ptr<Toolbar> Toolbar::create(const Rect& frame) { return std::make_shared<Toolbar>(frame); }

Toolbar::Toolbar(const Rect& frame) : View(frame) {}

Toolbar::~Toolbar() = default;

// Takes the old views out before adding the new ones. A view that has since moved to another
// parent is left there. Null items are erased, which lets layoutSubviews() dereference each entry
// unchecked.
void Toolbar::setItems(std::vector<std::shared_ptr<BarButtonItem>> items, bool) {
  for (auto& v : itemViews_)
    if (v->superview() == this) v->removeFromSuperview();
  itemViews_.clear();
  items_ = std::move(items);
  std::erase(items_, nullptr);
  for (auto& item : items_)
    if (auto v = item->view()) {
      // A button with no width of its own is sized here, because layoutSubviews() later reads the
      // width back from its frame. A fitting width of 44 gives a frame of 64 by 30. Custom views
      // keep their own size.
      if (auto* button = dynamic_cast<Button*>(v.get()); button && item->width() <= 0 && !item->customView()) {
        Size fit = button->sizeThatFits({});
        button->setFrame(Rect(0, 0, fit.width + 20, 30));
      }
      addSubview(v);
      itemViews_.push_back(std::move(v));
    }
  setNeedsLayout();
  setNeedsDisplay();
}

void Toolbar::setTintColor(std::optional<Color> c) {
  tint_ = c;
  setNeedsDisplay();
}

void Toolbar::setDrawsBackground(bool d) {
  drawsBackground_ = d;
  setNeedsDisplay();
}

// Works in two passes: the first adds up insets, gaps and fixed widths, the second places the
// views from left to right. A flexible space given an explicit width counts as fixed.
void Toolbar::layoutSubviews() {
  const Rect b = bounds();
  auto widthOf = [](BarButtonItem& item) {
    if (item.width() > 0) return item.width();
    if (auto v = item.view()) return v->frame().width();
    return 0.0;
  };
  double fixed = kEdgeInset;
  int flexible = 0;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (i > 0) fixed += kItemGap;
    if (items_[i]->systemItem() == SystemItem::FlexibleSpace && items_[i]->width() <= 0)
      ++flexible;
    else
      fixed += widthOf(*items_[i]);
  }
  // The left inset is already in fixed, the right one comes off here. With 100 points left and two
  // flexible spaces each gets 50; when the items overflow, each gets 0.
  const double flexWidth = flexible > 0 ? std::max(0.0, b.width() - kEdgeInset - fixed) / flexible : 0;
  double x = b.x() + kEdgeInset;
  for (size_t i = 0; i < items_.size(); ++i) {
    BarButtonItem& item = *items_[i];
    if (i > 0) x += kItemGap;
    if (item.systemItem() == SystemItem::FlexibleSpace && item.width() <= 0) {
      x += flexWidth;
      continue;
    }
    double w = widthOf(item);
    if (auto v = item.view()) {
      // Views are centred vertically and never taller than the bar: a 30 point view in a 44 point
      // bar sits 7 points down.
      double h = std::min(v->frame().height() > 0 ? v->frame().height() : 30.0, b.height());
      v->setFrame(Rect(x, b.y() + (b.height() - h) / 2, w, h));
    }
    x += w;
  }
}

void Toolbar::draw(GraphicsContext& g, const Rect&) {
  if (!drawsBackground_) return;
  g.setFillColor(tint_.value_or(Color::rgb255(109, 132, 162)));
  g.fillRect(bounds());
}

}  // namespace ui
