/*
 * Provides a bar with two equal buttons side by side, and the button class they are made of. The
 * bar's constructor sizes the buttons, create puts them into the view, and the two setters give
 * each one its title and action. Use create for the bar, since a directly constructed one holds
 * its buttons without showing them.
 */
#include "chat/vl_chat_actions_view.h"

#include <cmath>

#include "ui/event.h"
#include "ui/font.h"

namespace chat {

namespace {

ui::Color smoothTitleColor() { return ui::Color::rgb255(69, 81, 122); }
ui::Image smoothImage(const char* name) { return ui::Image::named(name).stretchable(12, 0); }

void setButtonText(VLSmoothButton& button, const std::string& text, std::weak_ptr<void> target,
                   std::function<void()> action) {
  button.setTitle(text);
  // Old touch-up targets go first, so setting a button again replaces its action; otherwise one
  // tap would run both the old and the new one.
  for (const auto& old : button.allTargets()) button.removeTarget(old.get(), ui::kTouchUpInside);
  button.addTarget(std::move(target), [action = std::move(action)](ui::Control&, const ui::Event*) {
    // An empty function is allowed and makes the tap do nothing.
    if (action) action();
  }, ui::kTouchUpInside);
}

}  // namespace

VLSmoothButton::VLSmoothButton(const ui::Rect& frame, bool stateful) : ui::Button(frame), stateful_(stateful) {
  if (stateful) {
    setBackgroundImage(smoothImage("smoothbutton_background.png"));
    setTitleColor(smoothTitleColor());
    setTitleShadowColor(ui::Color::whiteColor());
    // Selected and highlighted look the same, so a stateful button keeps its pressed look after
    // release while it is selected.
    for (unsigned state : {ui::kStateSelected, ui::kStateHighlighted}) {
      setBackgroundImage(smoothImage("smoothbutton_blue_pressed.png"), state);
      setTitleColor(ui::Color::whiteColor(), state);
      setTitleShadowColor(smoothTitleColor(), state);
    }
  } else {
    setTitleColor(smoothTitleColor());
    setTitleShadowColor(ui::Color::white(1, 0.94));
    setTitleShadowOffset({0, 1});
    setBackgroundImage(smoothImage("smoothbutton_background.png"));
    setBackgroundImage(smoothImage("smoothbutton_pressed.png"), ui::kStateHighlighted);
  }
  setTitleFont(ui::Font::boldSystem(14));
}

std::shared_ptr<VLSmoothButton> VLSmoothButton::create(const ui::Rect& frame, bool stateful) {
  return std::make_shared<VLSmoothButton>(frame, stateful);
}

void VLSmoothButton::endTracking(const ui::Touch* touch, const ui::Event& event) {
  // The selection flips before the base class ends the touch, so anything it triggers already sees
  // the new state.
  if (stateful_) setSelected(!isSelected());
  ui::Button::endTracking(touch, event);
}

VLChatActionsView::VLChatActionsView(const ui::Rect& frame) : ui::View(frame) {
  setOpaque(false);
  setAutoresizingMask(ui::kFlexibleWidth);
  setAutoresizesSubviews(true);
  setBackgroundColor(ui::Color::rgb255(186, 197, 214));
  const double width = frame.width();
  const double gap = width <= 320 ? 10 : 20;
  // Takes off a margin of 10 at each side and the gap, then halves the rest. At width 320 the gap
  // is 10 and w is 145: the left button spans 10 to 155 and the right one 165 to 310. At 768 the
  // gap is 20 and w is 364, giving 10 to 374 and 394 to 758. Rounding down keeps the widths whole.
  const double w = std::floor((width - 20 - gap) * 0.5);
  leftButton_ = VLSmoothButton::create({10, 8, w, 42});
  leftButton_->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleRightMargin);
  leftButton_->setTag(kButtonTag);
  rightButton_ = VLSmoothButton::create({std::floor(width * 0.5) + gap * 0.5, 8, w, 42});
  rightButton_->setAutoresizingMask(ui::kFlexibleLeftMargin | ui::kFlexibleWidth);
  rightButton_->setTag(kButtonTag);
}

std::shared_ptr<VLChatActionsView> VLChatActionsView::create(const ui::Rect& frame) {
  auto view = std::make_shared<VLChatActionsView>(frame);
  view->addSubview(view->leftButton_);
  view->addSubview(view->rightButton_);
  return view;
}

void VLChatActionsView::setLeftButtonTextTargetAction(const std::string& text, std::weak_ptr<void> target,
                                                      std::function<void()> action) {
  setButtonText(*leftButton_, text, std::move(target), std::move(action));
}

void VLChatActionsView::setRightButtonTextTargetAction(const std::string& text, std::weak_ptr<void> target,
                                                       std::function<void()> action) {
  setButtonText(*rightButton_, text, std::move(target), std::move(action));
}

}  // namespace chat
