// libFuzzer entry: the relay protocol decoder.
#include "relay_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  relayfuzz::decodeMessages(data, size);
  return 0;
}
