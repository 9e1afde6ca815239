/*
 * Builds a dark strip of four equally wide buttons and forwards each press to a delegate. The
 * controller creates the buttons when its view loads and registers them with the menu view, which
 * spreads them over its width at layout. A press looks up the delegate at that moment, so it may
 * be set or replaced after loading.
 */
#include "contacts/vl_swipe_menu_view_controller.h"

#include "fnd/bundle.h"
#include "ui/font.h"

namespace contacts {

VLSwipeMenuView::VLSwipeMenuView(const ui::Rect& frame) : ui::View(frame) {
  setBackgroundColor(ui::Color::white(0.2, 1));
  setClipsToBounds(true);
}

void VLSwipeMenuView::layoutSubviews() {
  // Also guards the division by the button count below.
  if (buttons_.empty()) return;
  const ui::Rect b = bounds();
  const double width = b.width() / static_cast<double>(buttons_.size());
  for (size_t i = 0; i < buttons_.size(); ++i) {
    // At 320 by 48 with four buttons each slot is 80 wide, so the second button sits at x = 84, 72
    // wide and 40 high. The clamps stop a tiny view from producing negative sizes.
    buttons_[i]->setFrame({width * static_cast<double>(i) + 4, 4, std::max(0.0, width - 8), std::max(0.0, b.height() - 8)});
  }
}

std::shared_ptr<VLSwipeMenuViewController> VLSwipeMenuViewController::create() {
  return std::make_shared<VLSwipeMenuViewController>();
}

std::shared_ptr<VLSwipeMenuView> VLSwipeMenuViewController::swipeMenuView() {
  return std::static_pointer_cast<VLSwipeMenuView>(view());
}

void VLSwipeMenuViewController::loadView() {
  auto menu = std::make_shared<VLSwipeMenuView>(ui::Rect(0, 0, 320, 48));
  using Press = void (VLSwipeMenuDelegate::*)();
  const std::pair<const char*, Press> entries[] = {{"Picture", &VLSwipeMenuDelegate::pictureButtonPressed},
                                                   {"Voice", &VLSwipeMenuDelegate::voiceButtonPressed},
                                                   {"SMS", &VLSwipeMenuDelegate::smsButtonPressed},
                                                   {"Video", &VLSwipeMenuDelegate::videoButtonPressed}};
  std::weak_ptr<VLSwipeMenuViewController> weak =
      std::static_pointer_cast<VLSwipeMenuViewController>(shared_from_this());
  for (const auto& [title, press] : entries) {
    auto button = ui::Button::create();
    button->setTitle(fnd::localized(title));
    button->setTitleFont(ui::Font::boldSystem(12));
    button->setTitleColor(ui::Color::whiteColor());
    button->setBackgroundColor(ui::Color::white(0.35, 1));
    button->setAccessibilityLabel(fnd::localized(title));
    button->addTarget(
        weak,
        [weak, press](ui::Control&, const ui::Event*) {
          auto self = weak.lock();
          auto delegate = self ? self->delegate() : nullptr;
          if (delegate) ((*delegate).*press)();
        },
        ui::kTouchUpInside);
    menu->addSubview(button);
    // layoutSubviews() positions what is in this list, so adding the button as a subview is not
    // enough.
    menu->buttons_.push_back(button);
  }
  setView(menu);
}

}  // namespace contacts
