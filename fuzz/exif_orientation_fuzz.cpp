// libFuzzer entry: the reader of a JPEG's EXIF orientation, on any bytes.
// It reads only within them and always answers one of the eight; the
// placement of a picture's pixels under that answer stays within the
// picture.
#include <cstdint>
#include <span>

#include "exif_orientation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int orientation = ui::decoder::jpegOrientation(std::span<const uint8_t>(data, size));
  if (orientation < 1 || orientation > 8) __builtin_trap();
  const int width = 1 + (size % 7), height = 1 + (size % 5);
  const auto shown = ui::decoder::placementOf(orientation, width, height);
  if (int64_t{shown.width} * shown.height != int64_t{width} * height) __builtin_trap();
  for (int64_t y : {0, height - 1}) {
    for (int64_t x : {0, width - 1}) {
      const int64_t at = shown.origin + x * shown.perColumn + y * shown.perRow;
      if (at < 0 || at >= int64_t{width} * height) __builtin_trap();
    }
  }
  return 0;
}
