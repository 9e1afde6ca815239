// libFuzzer entry: the relay tokens of an allocation answer's "korvi+xml"
// body. Every token must lie inside the body and the scan must end.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kmsdk/st_session_adapter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  size_t total = 0;
  for (const auto& token : kmsdk::parse_relay_tokens(body)) total += token.size();
  if (total > size) std::abort();
  return 0;
}
