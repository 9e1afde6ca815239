// libFuzzer entry: SIP stream framing and message parsing, with every reader
// of a parsed message (extension headers, bodies, challenge, serialising)
// and the answer to a message past the size limit.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sip/refusal.h"
#include "sip/sip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  sip::StreamFramer framer(
      [](std::string_view one) {
        auto msg = sip::Message::parse(one);
        if (!msg) return;
        (void)msg->to_string();
        (void)msg->extension_headers();
        (void)sip::body_parts(*msg);
        (void)sip::digest_challenge(*msg);
      },
      8192, [](std::string_view head) { (void)sip::answer_oversized(head); });
  // Split the input in two chunks to exercise the framer's resumption.
  size_t half = size / 2;
  framer.feed(input.substr(0, half));
  framer.feed(input.substr(half));
  return 0;
}
