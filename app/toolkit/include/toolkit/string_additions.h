// Text escaping, decoding and trimming, and the cutting of text into
// line-breakable components. Texts are UTF-8; percent escapes are of UTF-8
// bytes in upper-case hexadecimal.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace toolkit {

// A set of characters, tested one code point at a time.
class CharacterSet {
 public:
  explicit CharacterSet(std::function<bool(char32_t)> contains) : contains_(std::move(contains)) {}
  // The code points of a UTF-8 text.
  static CharacterSet withCharacters(std::string_view utf8);
  static const CharacterSet& whitespaceAndNewline();
  static const CharacterSet& punctuation();
  bool contains(char32_t c) const { return contains_(c); }

 private:
  std::function<bool(char32_t)> contains_;
};

// A query value: everything but letters, digits and "-._!*'()" is escaped,
// "+", "#" and "%" included, so the value decodes back unchanged.
std::string stringByEncodingIllegalURLCharacters(std::string_view text);
// The legal URL characters, besides "&=/:" (and "#", "%", which are never a
// value's own), are kept.
std::string stringByAddingPercentEscapes(std::string_view text);
// Byte by byte: letters, digits and "-_.~!*'();:@&=+$,/?%#[]" are kept.
std::string stringByEscapingUnsafeURLCharacters(std::string_view text);
// Form encoding of a name or value: everything but letters, digits and "-._~".
std::string stringByFormEncoding(std::string_view text);
// "&", "<", ">" and the double quote as entities; the escape character dropped.
std::string escapedXMLString(std::string_view text);
// "+" becomes a blank, then percent escapes are decoded; none when an escape
// is malformed or the bytes are not UTF-8.
std::optional<std::string> stringByURLDecoding(std::string_view text);

std::string stringByRemovingCharactersInSet(std::string_view text, const CharacterSet& set);
// True when every character is in the set (true for the empty text).
bool isMemberOfSet(std::string_view text, const CharacterSet& set);
// The text up to its last character that is no whitespace or newline: a view
// of the very same bytes (the whole text when nothing trails).
std::string_view stringWithoutTrailingSpaces(std::string_view text);
// The text without blanks (spaces, tabs, line breaks) at either end.
std::string_view stringByTrimmingBlanks(std::string_view text);
// The integer a header value starts with: leading blanks, an optional sign,
// then digits up to the first other character (none: 0), held within
// -limit and limit.
int64_t leadingIntegerValue(std::string_view text, int64_t limit);
// Components at which a line may break: runs of blanks collapse into one
// space at the end of the preceding component, and a word breaks after
// breaking punctuation followed by a letter. `afterBlank`, when given, is
// read (start as after a blank) and cleared.
std::vector<std::string> componentsByCollapsingSpaces(std::string_view text, bool* afterBlank = nullptr);

}  // namespace toolkit
