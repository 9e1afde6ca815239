// Text helpers that need no clock or loop: UTF-16 lengths and ranges over
// UTF-8 strings, UUID text, MD5 digests, base64 and percent encoding for URLs,
// and an address's text for logs.
// All functions are pure and safe to call from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fnd/value.h"

namespace fnd {

// ---- UTF-16 view of UTF-8 text ----
// Code points beyond U+FFFF count as two units (a surrogate pair). Bytes that
// are not well-formed UTF-8 (stray continuation bytes, truncated or overlong
// sequences, encoded surrogates, values past U+10FFFF) count one unit each, as
// if each were U+FFFD; nothing is read past the end of the text.

// One code point decoded from UTF-8 at byte offset i (i < s.size()): its value,
// the bytes it takes and the UTF-16 units it needs. A byte that starts no
// well-formed sequence (stray or missing continuation bytes, overlong forms,
// encoded surrogates, anything past U+10FFFF) decodes as U+FFFD, one byte and
// one unit, with `valid` false.
struct Utf8CodePoint {
  char32_t value = 0;
  size_t bytes = 1;
  size_t units = 1;
  bool valid = true;
};
Utf8CodePoint decodeUtf8At(std::string_view s, size_t i);

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, char32_t cp);

// True when the whole text is well-formed UTF-8.
bool isValidUtf8(std::string_view s);

// Number of UTF-16 code units the text would occupy.
size_t utf16Length(std::string_view utf8);

// UTF-16 form of the text (malformed bytes decode as U+FFFD), and back: an
// unpaired surrogate, e.g. half a pair cut by a range, becomes U+FFFD.
std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);

// A byte range inside a UTF-8 string.
struct ByteRange {
  size_t offset = 0;
  size_t length = 0;
  bool operator==(const ByteRange&) const = default;
};

// The bytes covered by the UTF-16 range [location, location + length). The
// range is clamped to the text, and a boundary that falls inside a surrogate
// pair moves inward, so the result holds only code points that lie wholly in
// the range and never a split one.
ByteRange utf8RangeForUtf16Range(std::string_view utf8, size_t location, size_t length);

// The text of utf8RangeForUtf16Range (raw bytes, never a split code point).
std::string substringUtf16(std::string_view utf8, size_t location, size_t length);

// ---- identifiers and digests ----

// A fresh random (version 4) UUID as 36 upper-case characters, e.g.
// "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
std::string uuidString();

// MD5 of the bytes as 32 lower-case hex digits.
// The 16-byte MD5 digest of the bytes.
std::array<uint8_t, 16> md5(std::string_view bytes);
std::string md5Hex(std::string_view bytes);
std::string md5Hex(const Data& bytes);

// ---- base64 ----

// The RFC 4648 alphabet.
inline constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64: every three bytes become four characters of the alphabet, most
// significant bits first; a final group of two bytes gives three characters
// and one pad, a single byte two characters and two pads. Other variants
// (URL-safe ones, say) give their own 64 characters and pad character; an
// alphabet of any other length throws std::invalid_argument.
std::string base64Encode(std::span<const uint8_t> bytes, std::string_view alphabet = kBase64Alphabet, char pad = '=');

// ---- percent encoding (UTF-8 bytes, upper-case hex) ----

// For a query value or any single component: only the unreserved characters
// A-Z a-z 0-9 - . _ ~ stay as they are; everything else, blanks and non-ASCII
// bytes included, becomes %XX.
std::string percentEncodeQueryValue(std::string_view s);

// application/x-www-form-urlencoded: like percentEncodeQueryValue (so
// !*'();:@&=+$,/?%#[] are escaped) except that a blank becomes "+".
std::string formEncode(std::string_view s);

// For a URL path: keeps unreserved characters, "/", the sub-delimiters
// !$&'()*+,;= and ":" "@", and "%XX" escapes that are already valid; blanks,
// a "%" that starts no valid escape and every other byte become %XX.
std::string percentEncodePath(std::string_view s);

// For one path segment (the text between two "/"): only the unreserved
// characters and "@" stay as they are; "/", "?", "#", "%", "+", blanks and
// every other byte become %XX, so the segment names exactly the given text.
std::string percentEncodePathSegment(std::string_view s);

// Decodes %XX escapes (either case of hex). A "%" that starts no valid escape
// is kept as it is. The result is raw bytes and may not be valid UTF-8.
std::string percentDecode(std::string_view s);

// Form decoding: "+" is a blank, then as percentDecode.
std::string formDecode(std::string_view s);

// ---- addresses in logs ----

// Appends an address as printf's "%p" writes it ("0x" and lower-case hex
// without leading zeros, "(nil)" for none), without the cost of a format.
void appendPointerText(std::string& out, const void* p);

}  // namespace fnd
