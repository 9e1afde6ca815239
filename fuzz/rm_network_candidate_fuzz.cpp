// libFuzzer entry for the peer's candidate text (not part of the build):
//   clang++ -std=c++20 -fsanitize=fuzzer,address -Isdk/rm_network/include ... \
//     fuzz/rm_network_candidate_fuzz.cpp <rm_network, p2p, knet, kcl, fnd libraries>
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
