// Drawing helpers shared by the screens: rounded-rectangle paths, offscreen
// bitmaps, grouped boxes of rows, and contact pictures with rounded or
// squared frames; and image helpers (scale to a maximum, cut, mirror).
// Main thread (they draw text-free images but use the shared image cache).
#pragma once

#include <memory>
#include <optional>

#include "ui/graphics_context.h"
#include "ui/image.h"
#include "ui/path.h"

namespace widgets {

// A closed rectangle with arcs of `radius` at the four corners.
ui::Path createRoundedRectPath(double x, double y, double width, double height, double radius);

// An offscreen premultiplied RGBA bitmap of whole pixels; null when it
// cannot be made (empty or huge sizes).
std::unique_ptr<ui::ImageContext> createBitmapContext(int width, int height);

// Row height of a grouped box.
inline constexpr double kContainerRowHeight = 44;

// Draws a grouped box of `rows` rows whose top is rect's top plus offset,
// 44 per row plus 1 high and inset 9 from both sides: a radius-10 rounded
// rectangle in the line colour, the same inset by 1 with radius 9 in white,
// and a 1-point line in the line colour between rows, 10 from the rect's
// left and 20 shorter than its width. Nothing (and nullopt) when the box
// lies outside rect or rows is below 1; otherwise the box drawn.
std::optional<ui::Rect> drawContainerForRect(ui::GraphicsContext& ctx, const ui::Rect& rect, double offset,
                                             int rows);

// A rounded-corner (radius 6) contact picture of `size`: white, the picture
// (or "default_display_image.png") over the whole size clipped to the
// corners, and the stretchable overlay "thumb_inset_overlay.png" (caps 8, 8).
ui::Image roundedContactImage(const ui::Image& picture, ui::Size size);
// A framed contact picture: "bgd-transparent-display-42.png" over the whole
// size, then the picture (or the default) at (9, 5), 17 narrower and lower.
ui::Image squaredContactImage(const ui::Image& picture, ui::Size size);

// A copy scaled to the maximum: a taller picture takes its height, any other
// its width, the aspect ratio kept. Null for a null image or empty maximum.
ui::Image imageScaledToMaximumSize(const ui::Image& image, ui::Size maximum);
// The part of the picture inside rect (points); null when nothing is inside.
ui::Image imageFromRect(const ui::Image& image, const ui::Rect& rect);
// The mirror image, each row's pixels swapped end for end.
ui::Image imageFlippedHorizontally(const ui::Image& image);

}  // namespace widgets
