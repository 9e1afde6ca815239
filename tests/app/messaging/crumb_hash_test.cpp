// The k64 encoding and the MD5-in-k64 digest behind the crumb hash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messaging/crumb_hash.h"

namespace {

using messaging::k64Encode;
using messaging::kcrMD5k64;

TEST(K64, EncodesGroupsFillsTailsAndRefusesNothing) {
  struct Row {
    std::vector<uint8_t> bytes;
    const char* text;
  };
  const Row rows[] = {
      {{0x00, 0x00, 0x00}, "AAAA"},
      {{0xFF}, "_w--"},                    // one byte: two characters and two fills
      {{0xFB, 0xFF}, "._8-"},              // two bytes: three characters and one fill
      {{0xFB, 0xFF, 0xBF}, "._._"},        // 62 and 63 are "." and "_"
      {{'M', 'a', 'n', 'M', 'a'}, "TWFuTWE-"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(k64Encode(row.bytes), std::optional<std::string>(row.text)) << row.text;
  }
  EXPECT_EQ(k64Encode({}), std::nullopt);
}

TEST(KcrMD5k64, DigestOfFixedInputs) {
  // MD5 of no bytes is d41d8cd98f00b204e9800998ecf8427e.
  EXPECT_EQ(kcrMD5k64(""), "1B2M2Y8AsgTpgAmY7PhCfg--");
  // The crumb "CR" followed by the challenge "abc": a digest whose k64 text
  // uses both characters that differ from Base64.
  EXPECT_EQ(kcrMD5k64("CRabc"), "sc366BGYtt29_W1.XcdQjA--");
  EXPECT_EQ(kcrMD5k64("CRhello"), "_ND_7hNdtMYU8KQfel_wQA--");
}

}  // namespace
