/*
 * Escapes, decodes, filters, splits and trims UTF-8 text. The URL escapers share one byte-wise
 * routine and differ only in the punctuation they keep, while the character-set functions walk
 * whole code points, so a multi-byte character is kept or dropped as a unit. Functions that return
 * a string_view point into the caller's buffer, which must outlive the result.
 */
#include "toolkit/string_additions.h"

#include "fnd/text.h"

namespace toolkit {

namespace {

bool isAsciiAlnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void appendEscape(std::string& out, unsigned char byte) {
  static const char* kHex = "0123456789ABCDEF";
  out += '%';
  // The high four bits come first: byte 0x2F gives 2 and 15, written as %2F.
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

// Letters and digits pass through whatever kept says, and bytes of 0x80 and above are escaped one
// by one, so a two-byte character such as C3 A9 becomes %C3%A9.
std::string escapeBytes(std::string_view text, std::string_view kept) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (isAsciiAlnum(byte) || (byte < 0x80 && kept.find(c) != std::string_view::npos))
      out += c;
    else
      appendEscape(out, byte);
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Hands visit the code point, its byte offset and its byte length. The loop advances by the
// decoder's length, so that length must not be zero.
template <typename Visit>
void forEachCodePoint(std::string_view text, Visit visit) {
  for (size_t i = 0; i < text.size();) {
    auto cp = fnd::decodeUtf8At(text, i);
    visit(cp.value, i, cp.bytes);
    i += cp.bytes;
  }
}

}  // namespace

CharacterSet CharacterSet::withCharacters(std::string_view utf8) {
  std::u32string members;
  forEachCodePoint(utf8, [&](char32_t c, size_t, size_t) { members += c; });
  // The members are captured by value because the predicate outlives this call.
  return CharacterSet([members](char32_t c) { return members.find(c) != std::u32string::npos; });
}

const CharacterSet& CharacterSet::whitespaceAndNewline() {
  static const CharacterSet set([](char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
  });
  return set;
}

const CharacterSet& CharacterSet::punctuation() {
  // The Unicode punctuation categories over the ranges a chat text meets.
  static const CharacterSet set([](char32_t c) {
    // The ASCII symbols $ + < = > ^ ` | ~ are left out, as are the fullwidth dollar and plus signs
    // below.
    if (c < 0x80) return std::string_view("!\"#%&'()*,-./:;?@[\\]_{}").find(static_cast<char>(c)) != std::string_view::npos;
    return c == 0xA1 || c == 0xA7 || c == 0xAB || c == 0xB6 || c == 0xB7 || c == 0xBB || c == 0xBF ||
           c == 0x37E || c == 0x387 || (c >= 0x2010 && c <= 0x2027) || (c >= 0x2030 && c <= 0x2043) ||
           (c >= 0x2045 && c <= 0x2051) || (c >= 0x2053 && c <= 0x205E) || (c >= 0x3001 && c <= 0x3003) ||
           (c >= 0x3008 && c <= 0x3011) || (c >= 0xFF01 && c <= 0xFF0F && c != 0xFF04 && c != 0xFF0B);
  });
  return set;
}

std::string stringByEncodingIllegalURLCharacters(std::string_view text) { return escapeBytes(text, "-._!*'()"); }

std::string stringByAddingPercentEscapes(std::string_view text) { return escapeBytes(text, "-._~!*'()$+,;?@"); }

// Keeps the URL delimiters and also '%', so an existing %20 stays as it is; the other escapers
// here would turn it into %2520.
std::string stringByEscapingUnsafeURLCharacters(std::string_view text) {
  return escapeBytes(text, "-_.~!*'();:@&=+$,/?%#[]");
}

// A space becomes %20 rather than '+', and a literal '+' becomes %2B, so stringByURLDecoding gives
// both back unchanged.
std::string stringByFormEncoding(std::string_view text) { return escapeBytes(text, "-._~"); }

std::string escapedXMLString(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      // The escape control character is dropped, since XML 1.0 does not allow it even as a
      // character reference.
      case '\x1b': break;
      default: out += c;
    }
  }
  return out;
}

std::optional<std::string> stringByURLDecoding(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both digits must lie inside the text: "%41" passes with i + 2 = 2 and size 3, while "%4"
      // fails the whole decode.
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hexValue(text[i + 1]);
      int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += c;
    }
  }
  // Checked only at the end, because one character may be spread over several escapes.
  if (!fnd::isValidUtf8(out)) return std::nullopt;
  return out;
}

std::string stringByRemovingCharactersInSet(std::string_view text, const CharacterSet& set) {
  std::string out;
  forEachCodePoint(text, [&](char32_t c, size_t at, size_t bytes) {
    if (!set.contains(c)) out.append(text.substr(at, bytes));
  });
  return out;
}

// Stays true for empty text, which has no character outside the set.
bool isMemberOfSet(std::string_view text, const CharacterSet& set) {
  bool all = true;
  forEachCodePoint(text, [&](char32_t c, size_t, size_t) { all = all && set.contains(c); });
  return all;
}

std::string_view stringWithoutTrailingSpaces(std::string_view text) {
  size_t end = 0;
  const auto& blanks = CharacterSet::whitespaceAndNewline();
  forEachCodePoint(text, [&](char32_t c, size_t at, size_t bytes) {
    // Moves past each non-blank character, so the last one fixes the cut; text of blanks alone
    // leaves end at 0.
    if (!blanks.contains(c)) end = at + bytes;
  });
  return text.substr(0, end);
}

// Splits text into pieces that keep their trailing blank or punctuation, with each run of blanks
// reduced to one space. "a,b  c" gives "a,", "b " and "c". A true *afterBlank makes leading blanks
// vanish, as if a blank had just been seen; a null pointer is accepted.
std::vector<std::string> componentsByCollapsingSpaces(std::string_view text, bool* afterBlank) {
  enum State { Start, AfterBlank, InWord, AfterBreakingPunctuation, PunctuationWord };
  State state = Start;
  if (afterBlank) {
    if (*afterBlank) state = AfterBlank;
    *afterBlank = false;
  }
  const auto& blanks = CharacterSet::whitespaceAndNewline();
  const auto& punctuation = CharacterSet::punctuation();
  // An opening parenthesis or apostrophe inside a word does not end it, so "don't" stays whole.
  auto breaking = [&](char32_t c) { return punctuation.contains(c) && c != '(' && c != '\''; };
  std::vector<std::string> result;
  std::string current;
  auto close = [&] {
    result.push_back(std::move(current));
    current.clear();
  };
  forEachCodePoint(text, [&](char32_t c, size_t at, size_t bytes) {
    std::string_view chars = text.substr(at, bytes);
    if (blanks.contains(c)) {
      switch (state) {
        // The leading space stays in current and joins the first word: " a" gives one piece, " a".
        case Start: current += ' '; state = AfterBlank; break;
        case AfterBlank: break;
        case InWord:
        case AfterBreakingPunctuation:
        case PunctuationWord: current += ' '; close(); state = AfterBlank; break;
      }
      return;
    }
    switch (state) {
      case Start:
      case AfterBlank:
        current.append(chars);
        // Leading punctuation sticks to the word after it, so "(a" is one piece.
        state = punctuation.contains(c) ? PunctuationWord : InWord;
        break;
      case InWord:
        current.append(chars);
        if (breaking(c)) state = AfterBreakingPunctuation;
        break;
      case AfterBreakingPunctuation:
        // The break waits for the first non-punctuation character, which keeps a run together:
        // "a...b" gives "a..." and "b".
        if (!punctuation.contains(c)) {
          close();
          state = InWord;
        }
        current.append(chars);
        break;
      case PunctuationWord:
        current.append(chars);
        if (!punctuation.contains(c)) state = InWord;
        break;
    }
  });
  if (!current.empty()) result.push_back(std::move(current));
  return result;
}

std::string_view stringByTrimmingBlanks(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

int64_t leadingIntegerValue(std::string_view text, int64_t limit) {
  text = stringByTrimmingBlanks(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    // Clamping at each digit holds the value at a positive limit: with limit 100, "1234" runs 1,
    // 12, 100, 100. The sign is applied afterwards, so "-1234" gives -100.
    value = std::min<int64_t>(limit, value * 10 + (c - '0'));
  }
  return negative ? -value : value;
}

}  // namespace toolkit
