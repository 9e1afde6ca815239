// Pango layout set-up shared by the measurer and the graphics context, so
// that drawn text takes exactly the size that was measured.
#pragma once

#include <pango/pangocairo.h>

#include <string_view>

#include "ui/font.h"
#include "ui/geometry.h"
#include "ui/text.h"

namespace ui::detail {

struct LaidOut {
  Size size;      // widest shown line by the height of the shown lines
  int lines = 0;  // lines shown (the rest is cut off or ellipsized)
  bool cut = false;  // some of the text is not shown: ellipsized, clipped or lines left out
};

// A single line, optionally limited to maxWidth (> 0) with the mode's truncation.
LaidOut layOutLine(PangoLayout* layout, std::string_view text, const Font& font, double maxWidth, LineBreak mode,
                   TextAlign align = TextAlign::Left);
// Wrapped into width; only whole lines that fit in maxHeight are kept (at
// least one); with a truncation mode the last kept line is ellipsized when
// text remains. maxHeight <= 0 means unlimited.
LaidOut layOutWrapped(PangoLayout* layout, std::string_view text, const Font& font, double width, double maxHeight,
                      LineBreak mode, TextAlign align = TextAlign::Left);

// Draws the first `lines` lines of a laid-out layout with its top-left at origin.
void showLines(cairo_t* cr, PangoLayout* layout, Point origin, int lines);

}  // namespace ui::detail
