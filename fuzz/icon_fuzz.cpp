// libFuzzer entry: site icons (icon files and any other picture) decoded as
// the links module does: at the drawn size, under the icon cap.
#include <cstdint>
#include <span>

#include "ui/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  for (int side : {16, 32, 300}) {
    ui::Image icon = ui::Image::decodeToFit(bytes, side, side, int64_t{512} * 512);
    if (icon) (void)icon.pixel(0, 0);
  }
  return 0;
}
