// MD5 digests in k64 for the crumb hash.
#include "messaging/crumb_hash.h"

#include <array>

#include "fnd/text.h"

namespace messaging {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._";
constexpr char kFill = '-';

}  // namespace

std::optional<std::string> k64Encode(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return std::nullopt;
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += kAlphabet[group & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t group = uint32_t{bytes[i]} << 16;
    if (rest == 2) group |= uint32_t{bytes[i + 1]} << 8;
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += rest == 2 ? kAlphabet[(group >> 6) & 63] : kFill;
    out += kFill;
  }
  return out;
}

std::string kcrMD5k64(std::string_view bytes) {
  // A 16-byte digest always encodes.
  return *k64Encode(fnd::md5(bytes));
}

}  // namespace messaging
