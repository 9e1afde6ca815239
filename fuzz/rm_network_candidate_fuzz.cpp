// libFuzzer entry: the peer's candidate text, decoded into one component.
#include <cstddef>
#include <cstdint>
#include <string>

#include "rm_network/system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  rm_network::ice_comp_info out;
  rm_network::system::decode_component(out, text.c_str());
  return 0;
}
