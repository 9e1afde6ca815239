// Private Unicode helpers over UTF-8 text.
#include "utf8_text.h"

#include <locale.h>

#include <clocale>
#include <cwctype>

namespace model::text {

namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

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

CodePoint decodeAt(std::string_view s, size_t i) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const CodePoint bad{0xFFFD, 1, 1};
  unsigned char c = at(i);
  size_t left = s.size() - i;
  if (c < 0x80) return {c, 1, 1};
  if (c >= 0xC2 && c <= 0xDF) {
    if (left < 2 || !isContinuation(at(i + 1))) return bad;
    return {static_cast<char32_t>(((c & 0x1F) << 6) | (at(i + 1) & 0x3F)), 2, 1};
  }
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3) return bad;
    unsigned char c1 = at(i + 1);
    unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;  // no overlong forms
    unsigned char hi = c == 0xED ? 0x9F : 0xBF;  // no surrogates
    if (c1 < lo || c1 > hi || !isContinuation(at(i + 2))) return bad;
    return {static_cast<char32_t>(((c & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (at(i + 2) & 0x3F)), 3, 1};
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4) return bad;
    unsigned char c1 = at(i + 1);
    unsigned char lo = c == 0xF0 ? 0x90 : 0x80;  // no overlong forms
    unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
    if (c1 < lo || c1 > hi || !isContinuation(at(i + 2)) || !isContinuation(at(i + 3))) return bad;
    return {static_cast<char32_t>(((c & 0x07) << 18) | ((c1 & 0x3F) << 12) | ((at(i + 2) & 0x3F) << 6) |
                                  (at(i + 3) & 0x3F)),
            4, 2};
  }
  return bad;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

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
