// libFuzzer entry: picture decoding.
#include <cstdint>
#include <span>

#include "ui/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ui::Image image = ui::Image::decode(std::span<const uint8_t>(data, size));
  if (image) (void)image.pixel(0, 0);
  return 0;
}
