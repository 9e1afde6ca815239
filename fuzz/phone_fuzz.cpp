// libFuzzer entry: the phone-number normaliser.
#include <cstdint>
#include <string_view>

#include "model/vl_telephone_helpers.h"

// Runs the same bytes with the flag set both ways; the results are dropped, so only a crash or
// sanitizer report fails.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)model::VLTelephoneHelpers::normalizePhoneNumber(text, true);
  (void)model::VLTelephoneHelpers::normalizePhoneNumber(text, false);
  return 0;
}
