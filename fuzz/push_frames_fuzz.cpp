// libFuzzer entry: the push gateway's frames as the device reads them, the
// input fed in two pieces split where its first byte says.
#include <cstdint>
#include <cstddef>

#include "pushsvc/push_frames.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t split = 1 + data[0] % size;  // 1 to size
  pushsvc::FrameReader reader(512);
  (void)reader.feed(data + 1, split - 1);
  (void)reader.feed(data + split, size - split);
  return 0;
}
