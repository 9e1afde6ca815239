// libFuzzer entry: caller ids as the SDK reports them, made into the names
// the call screens show.
#include <cstdint>
#include <string_view>

#include "calls/vl_media_call_view_controller.h"
#include "fnd/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view id(reinterpret_cast<const char*>(data), size);
  const std::string name = calls::displayableCallerName(id, calls::VLMediaCallViewController::kMaxNameLength);
  if (!fnd::isValidUtf8(name)) __builtin_trap();
  return 0;
}
