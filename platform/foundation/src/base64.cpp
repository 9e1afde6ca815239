// Base64 encoding over any alphabet, and strict decoding of the standard one.
#include "base64.h"

#include <array>
#include <stdexcept>

namespace fnd {

// Turns bytes into base64 text over a chosen alphabet and reads standard base64 back. Encoding
// packs three bytes into 24 bits and cuts them into four 6-bit indexes. Decoding maps characters
// through a reverse table built at compile time and collects their bits until a byte is complete.
std::string base64Encode(std::span<const uint8_t> bytes, std::string_view alphabet, char pad) {
  if (alphabet.size() != 64) throw std::invalid_argument("base64 alphabet must have 64 characters");
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 because size() - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t n = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits: the single byte 0x4D gives indexes 19 and 16, hence
    // "TQ==".
    uint32_t n = uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= uint32_t{bytes[i + 1]} << 8;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += rest == 2 ? alphabet[(n >> 6) & 63] : pad;
    out += pad;
  }
  return out;
}

}  // namespace fnd

namespace fnd::detail {

namespace {

constexpr std::array<int8_t, 256> makeReverse() {
  std::array<int8_t, 256> table{};
  // -1 marks characters outside the alphabet, as 0 is the index of "A".
  for (auto& t : table) t = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int8_t>(i);
  return table;
}

constexpr auto kReverse = makeReverse();

}  // namespace

std::optional<Data> base64Decode(std::string_view text) {
  Data out;
  uint32_t acc = 0;
  int bits = 0;
  size_t symbols = 0;
  size_t padding = 0;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '=') {
      ++padding;
      continue;
    }
    int8_t v = kReverse[static_cast<unsigned char>(c)];
    if (v < 0 || padding > 0) return std::nullopt;  // foreign character, or data after padding
    ++symbols;
    // Old bits fall off the top harmlessly; fewer than eight are still unread here.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // One leftover symbol carries six bits, too few for a byte.
  if (symbols % 4 == 1 || padding > 2) return std::nullopt;
  // Padding may be absent but not partial: "TQ" and "TQ==" decode alike, "TQ=" is refused.
  if (padding > 0 && (symbols + padding) % 4 != 0) return std::nullopt;
  return out;
}

}  // namespace fnd::detail
