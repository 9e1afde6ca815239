// The values a rich-text view lays out with: one entry of its layout stack
// (text attributes, paddings, the look of the next div, table columns), the
// pending line, and the setting of one table column.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "toolkit/theme.h"

namespace toolkit {

class Drawable;

// One table column: low four bits of `align` horizontal, high four vertical.
class ColumnSetting {
 public:
  static std::shared_ptr<ColumnSetting> setting() { return std::make_shared<ColumnSetting>(); }
  uint8_t align = 0;
  float width = 0;
  bool affectsRowHeight = true;

  uint8_t halign() const { return align & 0x0F; }
  void setHalign(uint8_t value) { align = static_cast<uint8_t>((align & 0xF0) | (value & 0x0F)); }
  uint8_t valign() const { return align & 0xF0; }
  void setValign(uint8_t value) { align = static_cast<uint8_t>((align & 0x0F) | (value & 0xF0)); }
};

using ColumnSettings = std::shared_ptr<std::vector<std::shared_ptr<ColumnSetting>>>;

class LayoutState {
 public:
  LayoutState() { init(); }
  // Plain defaults: black, no paddings, style 0, 16 points, left, clear background.
  void init();
  // All fourteen values of another state (colours and columns shared).
  void initWithLayout(const LayoutState& other) { *this = other; }
  // The theme's text colour, normal style, default size and page background.
  void initWithTheme(const Theme& theme);

  ColorRef color;
  float leftPadding = 0;
  float rightPadding = 0;
  uint8_t fontStyle = 0;  // 0x01 bold, 0x02 italic
  float fontSize = 16;
  uint8_t align = 0;      // 2 centre, 3 right, anything else left
  uint8_t shadow = 0;
  ColumnSettings columnWidths;
  unsigned column = 0;
  float tableWidth = 0;
  float columnMargin = 0;
  ColorRef backgroundColor;
  ColorRef backgroundColor2;
  uint16_t rectStyle = 0;
};

// The line being filled: its drawables and the width used so far.
class LineBox {
 public:
  float x = 0;
  std::vector<std::shared_ptr<Drawable>> drawables;
  void append(std::shared_ptr<Drawable> drawable) { drawables.push_back(std::move(drawable)); }
};

}  // namespace toolkit
