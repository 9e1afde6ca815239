// Candidate texts come from the peer: random and truncated texts must decode
// without reading outside the text (run under the address sanitizer).
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "rm_network/system.h"

namespace {

TEST(CandidateRandom, RandomAndTruncatedTextsDecodeSafely) {
  const std::string good = "user0001 2 key00001 UDP 1 192.168.100.200 65535 channel-type 3";
  const char alphabet[] = "  0123456789UDPTC.-channeltype\t\xff";
  std::mt19937 rng(22);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    switch (i % 3) {
      case 0:  // a truncated good text
        text = good.substr(0, rng() % (good.size() + 1));
        break;
      case 1: {  // random characters
        const size_t n = rng() % 96;
        for (size_t k = 0; k < n; ++k) text += alphabet[rng() % (sizeof(alphabet) - 1)];
        break;
      }
      default:  // a good text with bytes changed
        text = good;
        for (int k = 0; k < 4; ++k) text[rng() % text.size()] = alphabet[rng() % (sizeof(alphabet) - 1)];
        break;
    }
    // An exact-size heap copy: any read past the end is caught.
    std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    rm_network::ice_comp_info out;
    rm_network::system::decode_component(out, copy.get());
    ASSERT_TRUE(out.code >= 0 && out.code <= 3);
    ASSERT_TRUE(out.component == -1 || out.component == 1 || out.component == 2);
  }
}

}  // namespace
