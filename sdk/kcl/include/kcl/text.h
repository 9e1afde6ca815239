// Small text helpers of the SDK: path parts, bounded copy and formatting,
// URL encoding, tokens and case conversion.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "kcl/types.h"

namespace kcl {

// The SDK's two text conversions; both are the identity on this platform.
inline std::string string_copy(std::string_view s) { return std::string(s); }
inline std::string text_copy(std::string_view s) { return std::string(s); }

// From the last '.' of the file name to the end, dot included; empty when the
// name has no '.' (a '.' as the very first character does not count).
std::string get_file_extension(std::string_view path);
// Up to and including the last '/'; the whole text when there is no '/'.
std::string get_directory(std::string_view path);
// After the last '/' up to (not including) the last '.' of the name; without
// a '/' the whole text.
std::string get_file_base(std::string_view path);

// strncpy rules: copies at most n characters and fills the rest of n with zeros.
void string_ncopy(char* destination, const char* source, size_t n);
// vsnprintf rules; returns the formatted length.
int format_string(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Printable bytes other than the reserved set pass; the rest become "%xx"
// (lower-case hex).
std::string url_encode(std::string_view text);
// "%" with two hex digits (either case) becomes that byte; an incomplete
// sequence at the end stops the decoding there.
std::string url_decode(std::string_view text);

// Skips delimiters from `start`, sets `token` to the next run of other
// characters and returns the position after the delimiter that ended it, the
// text's length when the token ends the text, or -1 (token empty) when no
// token is left.
int next_token(std::string& token, std::string_view text, int start, std::string_view delimiters);

std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

}  // namespace kcl
