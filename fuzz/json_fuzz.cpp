// libFuzzer entry: the JSON reader, and its writer over what it read.
#include <cstdint>
#include <string_view>

#include "fnd/value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto value = fnd::fromJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (value) (void)fnd::toJson(*value);
  return 0;
}
