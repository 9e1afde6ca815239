// libFuzzer entry: the decoder program's own decode, run in this process,
// so that its coverage guides the fuzzer and a sanitizer report or a crash
// in it fails the run (the picture targets hand their inputs to the decoder
// program, whose death only reads as a refused picture). Each input goes
// through the checks the library makes before it hands a picture over, in
// every format some path accepts, then is decoded as the decoder program
// decodes it: at its own size and fitted to an icon's side, under a cap
// that keeps each decode quick. A decode that takes four times the processor
// time the decoder program would be given for a picture of the cap aborts:
// there it would run to its limit, holding a decoder for seconds, and be
// refused.
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "image_decoder.h"
#include "picture_decode.h"
#include "picture_input.h"

namespace {

double threadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  using enum ui::ImageFormat;
  constexpr ui::ImageFormats kEveryFormat = {Jpeg, Png, Gif, Bmp, Tiff, Icon};
  constexpr int64_t kCap = int64_t{1024} * 1024;
  for (int fit : {0, 48}) {
    std::vector<uint8_t> storage;
    const auto input = ui::detail::pictureInput(bytes, fit, fit, kCap, kEveryFormat, storage);
    if (!input) continue;
    // Four times the decoder program's limit: this build's instrumentation
    // runs the decode several times slower than the decoder program does,
    // while a cost that grows with the square of the input is past it many
    // times over.
    const double limit = 4 * ui::detail::decodeLimits(kCap, 0, input->bytes.size()).cpuSeconds;
    const double start = threadCpuSeconds();
    const auto pixels = ui::decoder::decodePicture(input->bytes, input->type, fit, fit, kCap);
    if (const double took = threadCpuSeconds() - start; took > limit) {
      std::fprintf(stderr, "decode of %zu bytes took %.2f s of processor time, the decoder's limit %.0f s\n",
                   input->bytes.size(), took, limit);
      std::abort();
    }
    // The program takes width x height pixels from the answer.
    if (pixels && pixels->argb.size() != static_cast<size_t>(pixels->width) * static_cast<size_t>(pixels->height)) {
      __builtin_trap();
    }
  }
  return 0;
}
