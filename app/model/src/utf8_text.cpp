// Private Unicode helpers over UTF-8 text.
#include "utf8_text.h"

#include <algorithm>
#include <cctype>

#include <locale.h>

#include <clocale>
#include <cwctype>

namespace model::text {

namespace {

// Lower-casing beyond ASCII follows the C.UTF-8 locale's tables; without that
// locale only ASCII letters change.
locale_t utf8Locale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

char32_t lowerCodePoint(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
  locale_t locale = utf8Locale();
  if (!locale) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), locale));
}

}  // namespace

bool isBlankOrTab(char32_t c) {
  return c == ' ' || c == '\t' || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool isWhitespaceOrNewline(char32_t c) {
  return isBlankOrTab(c) || (c >= 0x0A && c <= 0x0D) || c == 0x0085 || c == 0x2028 || c == 0x2029;
}

namespace {

template <class Pred>
std::string_view trimBy(std::string_view s, Pred pred) {
  // Most texts start and end with an ASCII character that stays (an ASCII
  // byte is always a whole character): nothing to decode then.
  if (!s.empty()) {
    const auto first = static_cast<unsigned char>(s.front()), last = static_cast<unsigned char>(s.back());
    if (first < 0x80 && last < 0x80 && !pred(first) && !pred(last)) return s;
  }
  size_t begin = 0;
  while (begin < s.size()) {
    CodePoint cp = decodeAt(s, begin);
    if (!pred(cp.value)) break;
    begin += cp.bytes;
  }
  // Find the end by walking forward: the last code point that is not trimmed.
  size_t end = begin;
  for (size_t i = begin; i < s.size();) {
    CodePoint cp = decodeAt(s, i);
    i += cp.bytes;
    if (!pred(cp.value)) end = i;
  }
  return s.substr(begin, end - begin);
}

}  // namespace

std::string_view trimBlanksAndTabs(std::string_view s) { return trimBy(s, isBlankOrTab); }

std::string_view trimWhitespaceAndNewlines(std::string_view s) { return trimBy(s, isWhitespaceOrNewline); }

std::string lowercased(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(lowerCodePoint(c));
      ++i;
      continue;
    }
    CodePoint cp = decodeAt(s, i);
    if (cp.value == 0xFFFD && cp.bytes == 1) out += s[i];  // keep a malformed byte
    else appendUtf8(out, lowerCodePoint(cp.value));
    i += cp.bytes;
  }
  return out;
}

int compareIgnoringAsciiCase(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    int ca = std::tolower(static_cast<unsigned char>(a[i]));
    int cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() == b.size()) {
    bool ascii = true, same = true;
    for (size_t i = 0; i < a.size() && ascii; ++i) {
      auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
      if (x >= 0x80 || y >= 0x80) ascii = false;
      else if (lowerCodePoint(x) != lowerCodePoint(y)) same = false;
    }
    if (ascii) return same;
  }
  return lowercased(a) == lowercased(b);
}

}  // namespace model::text
