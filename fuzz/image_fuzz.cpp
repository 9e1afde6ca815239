// libFuzzer entry: picture decoding, each decode within its budget.
#include <cstdint>
#include <span>

#include "picture_budget.h"
#include "ui/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  // decode's cap on the source's pixels: the received photo's.
  const ui::Image image =
      decodeWithinBudget(bytes, int64_t{16} * 1024 * 1024, 0, [&] { return ui::Image::decode(bytes); });
  if (image) (void)image.pixel(0, 0);
  return 0;
}
