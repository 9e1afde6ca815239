// libFuzzer entry: a caller's id as the SDK hands it over, made into the text
// the call screens show and put in the incoming-call notification.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "calls/kp_media_call_view_controller.h"
#include "fnd/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view id(reinterpret_cast<const char*>(data), size);
  const std::string shown = calls::kpCallerDisplayText(id);
  if (!fnd::isValidUtf8(shown)) std::abort();
  if (shown.size() > 4 * calls::kKPCallerTextLimit) std::abort();
  for (const char c : shown) {
    if (static_cast<unsigned char>(c) < 0x20) std::abort();
  }
  uint64_t bits = 0;
  for (size_t i = 0; i < size && i < sizeof bits; ++i) bits = (bits << 8) | data[i];
  (void)calls::kpCallTimerText(static_cast<long>(bits));
  return 0;
}
