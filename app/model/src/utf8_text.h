// Private Unicode helpers over UTF-8 text: code-point stepping, the white-space
// classes the model's scanners use, and case folding for identifier comparison.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "fnd/text.h"

namespace model::text {

// Code-point stepping comes from the foundation's text helpers.
using CodePoint = fnd::Utf8CodePoint;
using fnd::appendUtf8;
inline CodePoint decodeAt(std::string_view s, size_t i) { return fnd::decodeUtf8At(s, i); }

// Blank, tab, line breaks and every Unicode space or separator.
bool isWhitespaceOrNewline(char32_t c);
// Blanks and tabs only: tab and the Unicode space separators, no line breaks.
bool isBlankOrTab(char32_t c);

std::string_view trimBlanksAndTabs(std::string_view s);
std::string_view trimWhitespaceAndNewlines(std::string_view s);

// Unicode simple lower-casing; malformed bytes are kept as they are.
std::string lowercased(std::string_view s);
bool equalsIgnoringCase(std::string_view a, std::string_view b);
// ASCII case-insensitive three-way comparison (-1, 0, 1), bytewise otherwise.
int compareIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace model::text
