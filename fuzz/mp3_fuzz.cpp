// libFuzzer entry: the MP3 adapter, decoding to a WAV read out in pieces.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "kcl/mp3.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto offset = std::make_shared<size_t>(0);
  kcl::mp3::data_source source = [data, size, offset](uint8_t* buffer, size_t n) {
    const size_t k = std::min(n, size - *offset);
    if (k > 0) std::memcpy(buffer, data + *offset, k);
    *offset += k;
    return k;
  };
  kcl::mp3::wav_reader reader(source, static_cast<int64_t>(size), 0, 1.0);
  static uint8_t chunk[4410];
  // The data size is bounded by what the decoder found; stop after a few
  // seconds of audio all the same.
  for (int pieces = 0; pieces < 200 && reader.read(chunk, sizeof chunk) > 0; ++pieces) {
  }
  return 0;
}
