// libFuzzer entry: the parts of a multipart/x-mixed-replace reply, the body
// fed in two pieces to exercise a delimiter split across reads.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mixed_replace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t bodyBytes = 0;
  fnd::detail::MixedReplaceSplitter::Events events;
  events.part = [](const fnd::HttpHeaders& headers) { (void)headers.get("Content-Type"); };
  events.data = [&](std::string_view bytes) { bodyBytes += bytes.size(); };
  fnd::detail::MixedReplaceSplitter splitter("frame", events);
  const size_t half = size / 2;
  splitter.feed(input.substr(0, half));
  splitter.feed(input.substr(half));
  splitter.finish();
  // Part bodies are pieces of the input: never more bytes than came in.
  if (bodyBytes > size) __builtin_trap();
  return 0;
}
