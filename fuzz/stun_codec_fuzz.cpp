// libFuzzer entry: the STUN message parser, its address reader and the
// checker that answers connectivity checks.
#include <cstdint>
#include <string>

#include "p2p/stun_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    p2p::setStunDiagnosticSink([](const std::string&) {});
    return true;
  }();
  (void)quiet;
  (void)p2p::parseStunRecord(data, size);
  (void)p2p::parseStunAddress(data, size);
  (void)p2p::checkStunRequest(data, size, {}, {}, {}, {});
  return 0;
}
