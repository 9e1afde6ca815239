// libFuzzer entry: the token-login reply reader.
#include <cstdint>
#include <string_view>

#include "messaging/k_token_auth_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)messaging::readLoginReply(std::string_view(reinterpret_cast<const char*>(data), size), 400'000'000.0);
  return 0;
}
