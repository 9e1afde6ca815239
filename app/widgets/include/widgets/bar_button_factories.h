// Bar button items the screens share: the custom Done button, an image
// button sized to its image, and a transparent toolbar of several items
// for the tablet's composite right item. Main thread.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "ui/bar_button_item.h"
#include "ui/button.h"
#include "ui/control.h"
#include "ui/image.h"

namespace widgets {

inline constexpr const char* kDoneButtonImageName = "display_image_navbar_done.png";

// A custom button over the stretchable kDoneButtonImageName (left cap 14):
// bold 12-point title with its shadow 1 point up, as wide as the title plus
// 20 and as high as the image; `action` runs on touch-up inside while
// target lives. Wrapped in a bar item as its custom view.
std::shared_ptr<ui::BarButtonItem> customDoneButtonWithTitle(const std::string& title, std::weak_ptr<void> target,
                                                             ui::Control::Action action);

// A custom button showing the image stretched with a left cap of 7 (normal
// and highlighted), sized to the image, inside a container view of that
// size; wrapped in a bar item of the given style.
std::shared_ptr<ui::BarButtonItem> barItemWithImage(const ui::Image& image, std::weak_ptr<void> target,
                                                    ui::Control::Action action, ui::BarButtonItemStyle style);

// One entry's kind: an image name (a plain item with that image, 35 wide)
// or the number of a system item (plain style).
using BarButtonType = std::variant<std::string, int>;

// Width of a multiple-items toolbar per item, plus kMultipleItemsExtraWidth.
inline constexpr double kMultipleItemsWidthPerItem = 40;
inline constexpr double kMultipleItemsExtraWidth = 2;
inline constexpr double kMultipleItemsHeight = 45;
inline constexpr double kMultipleItemsImageItemWidth = 35;

// A transparent toolbar 40 per item plus 2 wide and 45 high, tinted with
// the brand tint, holding one item per entry (entry i sends actions[i] to
// targets[i]), wrapped in a plain bar item. Null when any list is empty,
// the lists differ in length, or a number names no system item.
std::shared_ptr<ui::BarButtonItem> barItemWithMultipleItems(const std::vector<std::weak_ptr<void>>& targets,
                                                            const std::vector<ui::BarButtonItem::Action>& actions,
                                                            const std::vector<BarButtonType>& types);

}  // namespace widgets
