// Digest, query encoding, file-size texts, Base64, header lookups and folders.
#include "base/foundation_additions.h"

#include <array>
#include <charconv>
#include <clocale>
#include <locale>

#include "fnd/paths.h"
#include "fnd/text.h"

namespace base {

namespace {

// Turns bytes, numbers and header fields into text, and Base64 text back into bytes. Sizes given
// as a generic value are first brought into the unsigned 64-bit range and then formatted by the
// same function as plain byte counts. The header map's hash and equality both fold names through
// this function, while order_ remembers the sequence in which names first came. Folding covers A
// to Z alone, so it does not depend on the locale.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string md5(std::string_view text) {
  // The digest covers the text as a C string: it ends at a zero byte.
  size_t end = text.find('\0');
  // Without a zero byte, end is npos and substr takes the whole text. With one, the five bytes a,
  // b, zero, c, d give the digest of "ab".
  return fnd::md5Hex(text.substr(0, end));
}

std::string stringByURLEncodingAsStringParameter(std::string_view text) {
  return fnd::formEncode(text);
}

namespace {

// The current locale's decimal separator: the global C++ locale's when it
// has its own, else the C library's numeric locale's.
std::string decimalSeparator() {
  char fromLocale = std::use_facet<std::numpunct<char>>(std::locale()).decimal_point();
  if (fromLocale != '.') return std::string(1, fromLocale);
  const lconv* conventions = std::localeconv();
  if (conventions && conventions->decimal_point && *conventions->decimal_point) return conventions->decimal_point;
  return ".";
}

// One decimal of the single-precision quotient, with the locale's separator.
std::string oneDecimal(uint64_t bytes, uint64_t unit, const char* suffix) {
  double value = static_cast<double>(static_cast<float>(bytes) / static_cast<float>(unit));
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
  std::string text(buf, ec == std::errc() ? end : buf);
  // to_chars writes a point whatever the locale, so the separator is swapped in afterwards. For
  // 1536 bytes and a unit of 1024 the quotient is 1.5, which becomes "1.5K", or "1,5K" where the
  // separator is a comma.
  size_t point = text.find('.');
  if (point != std::string::npos) text.replace(point, 1, decimalSeparator());
  return text + suffix;
}

}  // namespace

std::string fileSizeFromBytes(uint64_t bytes) {
  constexpr uint64_t kK = 1024, kM = kK * 1024, kG = kM * 1024;
  // The unit is chosen from the byte count before any rounding: 1023 gives "1023 bytes", 1024
  // gives "1.0K", and 1048575, one short of a megabyte, gives "1024.0K".
  if (bytes >= kG) return oneDecimal(bytes, kG, "GB");
  if (bytes >= kM) return oneDecimal(bytes, kM, "MB");
  if (bytes >= kK) return oneDecimal(bytes, kK, "K");
  return std::to_string(static_cast<int>(bytes)) + " bytes";
}

std::string fileSizeString(const fnd::Value& number) {
  if (!number.isNumber() && !number.isBool()) return fileSizeFromBytes(0);
  if (number.isReal()) {
    double real = number.toReal();
    // As an unsigned conversion would: the whole part, nothing below zero or
    // beyond 64 bits.
    if (!(real > 0)) return fileSizeFromBytes(0);
    // The bound is 2 to the power 64. Converting a double that large to uint64_t is undefined
    // behaviour, so it is caught before the cast; NaN has already left through the test above,
    // which it fails.
    if (real >= 18446744073709551616.0) return fileSizeFromBytes(UINT64_MAX);
    return fileSizeFromBytes(static_cast<uint64_t>(real));
  }
  return fileSizeFromBytes(static_cast<uint64_t>(number.toInteger()));
}

std::string encodeAsBase64WithLineWrap(std::span<const uint8_t> data, bool wrap) {
  std::string text = fnd::base64Encode(data);
  if (!wrap) return text;
  constexpr size_t kLine = 72;
  std::string wrapped;
  wrapped.reserve(text.size() + text.size() / kLine * 2);
  for (size_t pos = 0; pos < text.size(); pos += kLine) {
    std::string_view line = std::string_view(text).substr(pos, kLine);
    wrapped += line;
    // A break follows each full line, even the last: 144 characters get two breaks, while 100 get
    // one and end without a break. The reserve above counts the same way, two bytes per full line.
    if (line.size() == kLine) wrapped += "\r\n";
  }
  return wrapped;
}

std::optional<fnd::Data> decodeBase64(std::string_view text) {
  std::array<int8_t, 256> values;
  values.fill(-1);
  for (size_t i = 0; i < fnd::kBase64Alphabet.size(); ++i) {
    values[static_cast<uint8_t>(fnd::kBase64Alphabet[i])] = static_cast<int8_t>(i);
  }
  fnd::Data bytes;
  bytes.reserve(text.size() / 4 * 3 + 3);
  uint32_t bits = 0;
  int count = 0;  // characters in the current group of four
  for (char c : text) {
    if (c == '=') break;
    int8_t value = values[static_cast<uint8_t>(c)];
    // Characters outside the alphabet are skipped and do not count towards a group, so line breaks
    // from wrapped text do no harm. The first '=' ends the input, whatever follows it.
    if (value < 0) continue;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    if (++count == 4) {
      bytes.push_back(static_cast<uint8_t>(bits >> 16));
      bytes.push_back(static_cast<uint8_t>(bits >> 8));
      bytes.push_back(static_cast<uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  // Two characters carry one byte, three carry two; one carries none.
  if (count == 1) return std::nullopt;
  // Two characters hold 12 bits, of which the low 4 are padding. In the standard alphabet "TQ" has
  // the values 19 and 16, so bits is 19 * 64 + 16 = 1232, and 1232 >> 4 is 77, the letter M. Three
  // characters hold 18 bits, of which the low 2 are dropped.
  if (count == 2) bytes.push_back(static_cast<uint8_t>(bits >> 4));
  if (count == 3) {
    bytes.push_back(static_cast<uint8_t>(bits >> 10));
    bytes.push_back(static_cast<uint8_t>(bits >> 2));
  }
  return bytes;
}

size_t CaseInsensitiveHeaderFields::LowerHash::operator()(std::string_view s) const {
  // Must fold exactly as CaseInsensitiveEqual does: names that compare equal have to hash alike,
  // or lookups would miss them.
  std::string lowered(s.size(), '\0');
  for (size_t i = 0; i < s.size(); ++i) lowered[i] = lower(s[i]);
  return std::hash<std::string>()(lowered);
}

bool CaseInsensitiveHeaderFields::CaseInsensitiveEqual::operator()(std::string_view a, std::string_view b) const {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

CaseInsensitiveHeaderFields::CaseInsensitiveHeaderFields(
    const std::vector<std::pair<std::string, std::string>>& fields) {
  for (const auto& [name, value] : fields) {
    // try_emplace leaves an existing entry alone, so the first spelling of a name is kept and
    // later values are appended: "Accept" with "a", then "accept" with "b", gives "Accept" with
    // "a, b".
    auto [it, inserted] = fields_.try_emplace(name, Field{name, value});
    if (inserted) {
      order_.push_back(name);
    } else {
      it->second.value += ", " + value;
    }
  }
}

std::optional<std::string> CaseInsensitiveHeaderFields::get(std::string_view name) const {
  auto it = fields_.find(std::string(name));
  if (it == fields_.end()) return std::nullopt;
  return it->second.value;
}

std::vector<std::pair<std::string, std::string>> CaseInsensitiveHeaderFields::entries() const {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(order_.size());
  for (const auto& name : order_) {
    // The constructor adds a name to order_ exactly when it inserts the field, so at() finds each
    // one.
    const Field& f = fields_.at(name);
    out.emplace_back(f.name, f.value);
  }
  return out;
}

CaseInsensitiveHeaderFields caseInsensitiveAllHeaderFields(
    const std::vector<std::pair<std::string, std::string>>& headerFields) {
  return CaseInsensitiveHeaderFields(headerFields);
}

std::filesystem::path documentsPath() { return fnd::Paths::documents(); }
std::filesystem::path cachesPath() { return fnd::Paths::caches(); }

}  // namespace base
