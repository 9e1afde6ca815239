// The application's named colours (fractions of device RGB).
#pragma once

#include "ui/color.h"

namespace widgets {

// Builds a new colour on each call and keeps no state. Components run from 0 to 1, the last
// argument being opacity. Those given in 255ths divide by 255.0 because integer division would cut
// them to 0: 110 / 255.0 is about 0.43.
struct Colors {
  static ui::Color settingsGroupTitleTextColor() { return ui::Color::rgb(0.27, 0.32, 0.48, 1); }
  static ui::Color settingsGroupTitleShadowColor() { return ui::Color::rgb(1, 1, 1, 0.94); }
  static ui::Color settingsLineColor() { return ui::Color::white(0.65, 1); }
  static ui::Color attentionBlueTextColor() { return ui::Color::rgb(0, 110 / 255.0, 194 / 255.0, 1); }
  static ui::Color appleDetailTextColor() { return ui::Color::rgb(0.22, 0.33, 0.53, 1); }
  static ui::Color darkBlueInfoTextColor() { return ui::Color::rgb(0, 45 / 255.0, 78 / 255.0, 1); }
  static ui::Color windowBackgroundColor() { return ui::Color::white(232 / 255.0, 1); }
  static ui::Color korviNavigationBarTintColor() { return ui::Color::rgb(0.4, 31 / 255.0, 135 / 255.0, 0.4); }
};

}  // namespace widgets
