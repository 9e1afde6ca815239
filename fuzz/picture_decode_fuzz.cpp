// libFuzzer entry: the decoder program's own decode, run in this process,
// so that its coverage guides the fuzzer and a sanitizer report or a crash
// in it fails the run (the picture targets hand their inputs to the decoder
// program, whose death only reads as a refused picture). Each input goes
// through the checks the library makes before it hands a picture over, in
// every format some path accepts, then is decoded as the decoder program
// decodes it: at its own size and fitted to an icon's side, under a cap
// that keeps each decode quick.
#include <cstdint>
#include <span>
#include <vector>

#include "picture_decode.h"
#include "picture_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  using enum ui::ImageFormat;
  constexpr ui::ImageFormats kEveryFormat = {Jpeg, Png, Gif, Bmp, Tiff, Icon};
  constexpr int64_t kCap = int64_t{1024} * 1024;
  for (int fit : {0, 48}) {
    std::vector<uint8_t> storage;
    const auto input = ui::detail::pictureInput(bytes, fit, fit, kCap, kEveryFormat, storage);
    if (!input) continue;
    const auto pixels = ui::decoder::decodePicture(input->bytes, input->type, fit, fit, kCap);
    // The program takes width x height pixels from the answer.
    if (pixels && pixels->argb.size() != static_cast<size_t>(pixels->width) * static_cast<size_t>(pixels->height)) {
      __builtin_trap();
    }
  }
  return 0;
}
