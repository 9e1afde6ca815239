// Base64 used for data in JSON and in the preferences file: the RFC 4648
// vectors and strict refusal of malformed text; other alphabets and pads.
#include "base64.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string_view>

namespace fnd::detail {
namespace {

TEST(Base64, Rfc4648Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    SCOPED_TRACE(plain);
    Data bytes(plain.begin(), plain.end());
    EXPECT_EQ(base64Encode(bytes), encoded);
    EXPECT_EQ(base64Decode(encoded), bytes);
  }
  Data all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(base64Decode(base64Encode(all)), all);
  EXPECT_EQ(base64Decode("Zm9v\nYmFy"), (Data{'f', 'o', 'o', 'b', 'a', 'r'}));
}

TEST(Base64, RefusesMalformedText) {
  for (const char* bad : {"Z", "Zm9vY", "Zg=a", "Zg===", "Z===", "Zm9v*", "Zm-v", "Zg=Zg=="}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(base64Decode(bad));
  }
}

// The k64 variant: "." and "_" for the last two digits, "-" as the pad.
TEST(Base64, EncodesWithAnotherAlphabetAndPad) {
  constexpr std::string_view kK64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._";
  const std::pair<Data, std::string> vectors[] = {
      {{}, ""},
      {{'f'}, "Zg--"},
      {{'f', 'o'}, "Zm8-"},
      {{'f', 'o', 'o', 'b', 'a', 'r'}, "Zm9vYmFy"},
      {{0xFB, 0xFF}, "._8-"},
      {{0xFF, 0xFF, 0xFF}, "____"},
      {{0xF8, 0x00, 0x3E}, ".AA."},
  };
  for (const auto& [bytes, encoded] : vectors) {
    SCOPED_TRACE(encoded);
    EXPECT_EQ(base64Encode(bytes, kK64, '-'), encoded);
  }
  // The same bytes in the standard alphabet, for comparison.
  EXPECT_EQ(base64Encode(Data{0xFB, 0xFF}), "+/8=");
  EXPECT_THROW(base64Encode(Data{1}, "ABC", '-'), std::invalid_argument);
}

}  // namespace
}  // namespace fnd::detail
