// MD5 digests in k64 for the crumb hash.
#include "messaging/crumb_hash.h"

#include "fnd/text.h"

namespace messaging {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._";
constexpr char kFill = '-';

}  // namespace

std::optional<std::string> k64Encode(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  return fnd::base64Encode(bytes, kAlphabet, kFill);
}

std::string kcrMD5k64(std::string_view bytes) {
  // A 16-byte digest always encodes.
  return *k64Encode(fnd::md5(bytes));
}

}  // namespace messaging
