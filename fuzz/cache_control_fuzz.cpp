// libFuzzer entry: any text as a "Cache-Control" header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "toolkit/url_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto control = toolkit::parseCacheControl(std::string_view(reinterpret_cast<const char*>(data), size));
  // Lifetimes are held within a century either way.
  if (control.maxAge && (*control.maxAge > 3153600000LL || *control.maxAge < -3153600000LL)) std::abort();
  return 0;
}
