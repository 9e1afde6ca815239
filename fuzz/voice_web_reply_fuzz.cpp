// libFuzzer entry: the reader of the voice web application's forwarding and
// voicemail replies.
#include <cstdint>
#include <string>
#include <string_view>

#include "calls/kmedia_documents.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string reason;
  (void)calls::readVoiceWebReply(std::string_view(reinterpret_cast<const char*>(data), size), &reason);
  return 0;
}
