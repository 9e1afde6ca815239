/*
 * Builds a back button whose width follows its title, measured in the same small bold system font
 * that the button is given.
 */
#include "toolkit/back_button.h"

#include "toolkit/drawables.h"
#include "ui/font.h"
#include "ui/text_measurer.h"

namespace toolkit {

std::shared_ptr<ui::Button> BackButton::buttonWithTitle(const std::string& title) {
  ui::Font font = ui::Font::boldSystem(ui::Font::smallSystemFontSize());
  double titleWidth = ui::TextMeasurer::shared().width(title, font);
  auto button = ui::Button::create(ui::Rect(0, 0, titleWidth + 20, 30));
  button->setTitleFont(font);
  button->setTitle(title, ui::kStateNormal);
  button->setTitleEdgeInsets({0, 2, 0, -5});
  button->setTitleShadowColor(ui::Color::white(0.2), ui::kStateNormal);
  button->setTitleShadowOffset({0, -1});
  ui::Image normal = toolkitImage("vexaFrame/button-back-N.png");
  ui::Image pressed = toolkitImage("vexaFrame/button-back-P.png");
  // The button is 20 wider than its title, so a title of 35 makes it 55 wide. From that title
  // width on, both images are made stretchable.
  if (titleWidth >= 35) {
    normal = normal.stretchable(30, 0);
    pressed = pressed.stretchable(30, 0);
  }
  button->setBackgroundImage(normal, ui::kStateNormal);
  button->setBackgroundImage(pressed, ui::kStateHighlighted);
  return button;
}

}  // namespace toolkit
