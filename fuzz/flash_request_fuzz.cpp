// libFuzzer entry: the first chunk a client of the Flash renderer sends (at
// most 511 bytes), classified against a cookie given on the first line.
#include <cstdint>
#include <string_view>

#include "kmsdk/flash_render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string_view cookie = "cookie";
  if (size_t line = text.find('\n'); line != std::string_view::npos) {
    cookie = text.substr(0, line);
    text.remove_prefix(line + 1);
  }
  if (text.size() > 511) text = text.substr(0, 511);
  (void)rmc::video::classify_flash_request(text, cookie);
  return 0;
}
