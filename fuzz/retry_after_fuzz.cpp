// libFuzzer entry: any text as a 202 reply's "Retry-After" value and as its
// XML body (the retry reason).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "toolkit/vandrel_url_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const int64_t seconds = toolkit::parseRetryAfter(text);
  if (seconds < 0 || seconds > toolkit::VandrelURLHandler::kLongestRetry) std::abort();
  (void)toolkit::retryReason(text);
  return 0;
}
