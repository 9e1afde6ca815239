/*
 * Resets a layout state to fixed defaults, with a theme's text and background values laid over
 * them when one is given.
 */
#include "toolkit/layout_state.h"

namespace toolkit {

void LayoutState::init() {
  static const ColorRef kBlack = makeColor(ui::Color::black());
  static const ColorRef kClear = makeColor(ui::Color::clear());
  color = kBlack;
  leftPadding = rightPadding = 0;
  fontStyle = 0;
  fontSize = 16;
  align = 0;
  shadow = 0;
  columnWidths = nullptr;
  column = 0;
  tableWidth = 0;
  columnMargin = 0;
  backgroundColor = kClear;
  backgroundColor2 = nullptr;
  rectStyle = 0;
}

void LayoutState::initWithTheme(const Theme& theme) {
  // This must come first, as it would overwrite the theme's values; fields not assigned below keep
  // its defaults.
  init();
  color = theme.defaultColorOutsideModules;
  fontStyle = theme.fontStyleNormal;
  fontSize = static_cast<float>(theme.fontSizeDefault);
  backgroundColor = theme.pageColorBackground;
}

}  // namespace toolkit
