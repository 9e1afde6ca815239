// libFuzzer entry: a stored or received status text taken apart into text
// and link, and shown.
#include <cstdint>
#include <string_view>

#include "model/vl_status_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto message = model::VLStatusMessage::initWithTextAndDate(text, fnd::Date{400'000'000.0});
  if (message) (void)message->text();
  return 0;
}
