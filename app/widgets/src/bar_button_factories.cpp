// Shared bar button items.
#include "widgets/bar_button_factories.h"

#include "widgets/colors.h"
#include "widgets/kp_transparent_toolbar.h"
#include "ui/text_measurer.h"
#include "ui/toolbar.h"

namespace widgets {

std::shared_ptr<ui::BarButtonItem> customDoneButtonWithTitle(const std::string& title, std::weak_ptr<void> target,
                                                             ui::Control::Action action) {
  // The image is resolved first because its height also sets the button's height further down.
  ui::Image image = ui::Image::named(kDoneButtonImageName).stretchable(14, 0);
  auto button = ui::Button::create();
  button->setBackgroundImage(image);
  button->setTitle(title);
  button->setTitleFont(ui::Font::boldSystem(12));
  button->setTitleShadowColor(ui::Color::white(0, 0.5));
  button->setTitleShadowOffset({0, -1});
  // The width is measured with the button's own font, so the title font has to be set before this
  // line. The 20 is room around the text: a title measuring 40 gives a button 60 wide.
  double width = ui::TextMeasurer::shared().width(title, button->titleFont()) + 20;
  // A missing image gives a height of 0 instead of reading a size from it.
  button->setFrame(ui::Rect(0, 0, width, image ? image.size().height : 0));
  button->addTarget(std::move(target), std::move(action), ui::kTouchUpInside);
  return ui::BarButtonItem::withCustomView(button);
}

std::shared_ptr<ui::BarButtonItem> barItemWithImage(const ui::Image& image, std::weak_ptr<void> target,
                                                    ui::Control::Action action, ui::BarButtonItemStyle style) {
  // The size comes from the unstretched image and is used for both the button and its container. A
  // missing image gives a zero size.
  ui::Size size = image ? image.size() : ui::Size{};
  ui::Image stretched = image.stretchable(7, 0);
  auto button = ui::Button::create(ui::Rect(ui::Point{}, size));
  button->setBackgroundImage(stretched, ui::kStateNormal);
  // Both states get the same picture, so pressing the button does not swap its background.
  button->setBackgroundImage(stretched, ui::kStateHighlighted);
  button->addTarget(std::move(target), std::move(action), ui::kTouchUpInside);
  auto container = ui::View::create(ui::Rect(ui::Point{}, size));
  container->setOpaque(false);
  container->addSubview(button);
  auto item = ui::BarButtonItem::withCustomView(container);
  item->setStyle(style);
  return item;
}

// Builds one bar item whose custom view is a toolbar holding an item for each entry. A string
// entry names an image, an int entry selects a system item. The result is all or nothing: null
// comes back for an empty list, lists of different lengths, or a system item that cannot be made.
std::shared_ptr<ui::BarButtonItem> barItemWithMultipleItems(const std::vector<std::weak_ptr<void>>& targets,
                                                            const std::vector<ui::BarButtonItem::Action>& actions,
                                                            const std::vector<BarButtonType>& types) {
  if (targets.empty() || actions.empty() || types.empty()) return nullptr;
  // Entries are read by index from all three lists, so they must agree.
  if (targets.size() != actions.size() || targets.size() != types.size()) return nullptr;
  std::vector<std::shared_ptr<ui::BarButtonItem>> items;
  for (size_t i = 0; i < types.size(); ++i) {
    std::shared_ptr<ui::BarButtonItem> item;
    if (const auto* name = std::get_if<std::string>(&types[i])) {
      item = ui::BarButtonItem::withImage(ui::Image::named(*name), ui::BarButtonItemStyle::Plain);
      // Only image items get a fixed width; system items keep the width they come with.
      item->setWidth(kMultipleItemsImageItemWidth);
    } else {
      item = ui::BarButtonItem::withSystemItem(std::get<int>(types[i]));
      if (!item) return nullptr;
      item->setStyle(ui::BarButtonItemStyle::Plain);
    }
    item->setTarget(targets[i], actions[i]);
    items.push_back(std::move(item));
  }
  // The width must be computed before the items are moved into the toolbar, since the vector's
  // size can't be relied on after that. Two items give twice the per-item width plus the fixed
  // extra.
  const double width = kMultipleItemsWidthPerItem * static_cast<double>(items.size()) + kMultipleItemsExtraWidth;
  auto toolbar = KPTransparentToolbar::create(ui::Rect(0, 0, width, kMultipleItemsHeight));
  toolbar->setTintColor(Colors::korviNavigationBarTintColor());
  toolbar->setItems(std::move(items));
  auto item = ui::BarButtonItem::withCustomView(toolbar);
  item->setStyle(ui::BarButtonItemStyle::Plain);
  return item;
}

}  // namespace widgets
