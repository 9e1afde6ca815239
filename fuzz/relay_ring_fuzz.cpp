// libFuzzer entry: the frame reader of the relay TCP media's receive ring.
#include "relay_fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  relayfuzz::ringFrames(data, size);
  return 0;
}
