// Small text helpers shared by the layer's sources.
#pragma once

#include <cctype>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace sip::detail {

// SIP names and tokens compare case-insensitively in ASCII only: the fold
// is inline and reads no locale, and a byte outside A-Z stays as it is.
inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

inline std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = ascii_lower(c);
  return out;
}

inline std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Leading decimal number of a header value ("90;refresher=uac" gives 90).
inline std::optional<int> leading_int(std::string_view s) {
  s = trim(s);
  int value = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || p == s.data()) return std::nullopt;
  return value;
}

// Owned copy for libosip2 setters (they take ownership of osip_malloc'ed text).
char* osip_copy(std::string_view s);

}  // namespace sip::detail
