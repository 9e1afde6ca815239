// The orientation a camera writes into a JPEG's EXIF block: how the stored
// rows and columns are to be turned or mirrored to show the picture upright.
#pragma once

#include <cstdint>
#include <span>

namespace ui::decoder {

// TIFF's Orientation values: 1 stored upright; 2 mirrored left to right;
// 3 turned half round; 4 mirrored top to bottom; 5 mirrored along the
// diagonal from the top left; 6 to be turned a quarter clockwise; 7
// mirrored along the other diagonal; 8 to be turned a quarter
// anticlockwise. From 5 on, width and height trade places.
inline constexpr int kUpright = 1;

// The Orientation entry of IFD0 of the first APP1 "Exif" segment before
// the JPEG's first scan; kUpright when there is none or it is not one of
// the eight. Bounded by the bytes: the marker segments are stepped over by
// their lengths, and only IFD0's entries that lie within the segment are
// read, no offset followed out of it.
int jpegOrientation(std::span<const uint8_t> jpeg);

// Where the pixel stored at (x, y) of a width x height picture lands when
// shown upright under `orientation`: its index, row after row, in the
// shown picture (height x width from orientation 5 on). An affine map:
// origin + x * perColumn + y * perRow.
struct Placement {
  int64_t origin = 0, perColumn = 1, perRow = 0;
  int width = 0, height = 0;  // the shown picture's
};
Placement placementOf(int orientation, int width, int height);

}  // namespace ui::decoder
