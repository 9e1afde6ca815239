// libFuzzer entry: site icons decoded as the links module does: in the
// formats sites serve as icons (icon files, PNG, GIF, JPEG; any other is
// refused), at the drawn size, under the icon cap, each decode within its
// budget.
#include <cstdint>
#include <span>

#include "picture_budget.h"
#include "ui/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  constexpr int64_t kIconCap = int64_t{512} * 512;
  constexpr ui::ImageFormats kIconFormats = {ui::ImageFormat::Icon, ui::ImageFormat::Png, ui::ImageFormat::Gif,
                                             ui::ImageFormat::Jpeg};
  for (int side : {16, 32, 300}) {
    const ui::Image icon = decodeWithinBudget(
        bytes, kIconCap, side, [&] { return ui::Image::decodeToFit(bytes, side, side, kIconCap, kIconFormats); });
    if (icon) (void)icon.pixel(0, 0);
  }
  return 0;
}
