// The warning button's look.
#include "widgets/panic_button.h"

namespace widgets {

std::shared_ptr<PanicButton> PanicButton::create(const ui::Rect& frame) { return std::make_shared<PanicButton>(frame); }

PanicButton::PanicButton(const ui::Rect& frame) : ui::Button(frame) {
  setTitleFont(ui::Font::boldSystem(18));
  // A white level of 0 is black, here at a quarter of full opacity.
  setTitleShadowColor(ui::Color::white(0, 0.25));
  setTitleShadowOffset({0, -1});
  // Both states use the same left cap of 12, so the button's outline stays put when it is pressed.
  setBackgroundImage(ui::Image::named(kWarningButtonImageName).stretchable(12, 0), ui::kStateNormal);
  setBackgroundImage(ui::Image::named(kWarningButtonPressedImageName).stretchable(12, 0), ui::kStateHighlighted);
}

}  // namespace widgets
