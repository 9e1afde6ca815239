// Path parts, bounded copies, URL encoding, tokens and case conversion.
#include "kcl/text.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kcl {
namespace {

// Works on text as plain bytes, with no knowledge of UTF-8 or of the file system. The path
// functions only search for '/' and '.', so a path need not exist. The URL functions share the two
// character tests below, and the tokenizer keeps its state in the position that the caller passes
// back in.
size_t nameStart(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// The last '.' of the file name, not counting a '.' that starts the text.
size_t extensionDot(std::string_view path) {
  size_t dot = path.rfind('.');
  // In "a.b/c" the dot belongs to the directory, so there is no extension; ".profile" has none
  // either.
  if (dot == std::string_view::npos || dot == 0 || dot < nameStart(path)) return std::string_view::npos;
  return dot;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool passesUnencoded(unsigned char c) {
  if (c < 33 || c > 126) return false;
  // strchr would also match the terminating zero, but the range test has already refused c == 0.
  // '/' and ':' pass, so a whole path keeps its shape.
  return std::strchr("\"#$%&+,;<=>?@[]\\^`{}|", c) == nullptr;
}

}  // namespace

std::string get_file_extension(std::string_view path) {
  size_t dot = extensionDot(path);
  return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot));
}

std::string get_directory(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string(path) : std::string(path.substr(0, slash + 1));
}

std::string get_file_base(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string(path);
  std::string_view name = path.substr(slash + 1);
  size_t dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

// Always writes exactly n bytes, padding with zeros. A source of n or more characters leaves no
// terminator.
void string_ncopy(char* destination, const char* source, size_t n) {
  size_t i = 0;
  for (; i < n && source[i] != '\0'; ++i) destination[i] = source[i];
  for (; i < n; ++i) destination[i] = '\0';
}

int format_string(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  // This is the length the full text needs, so a result of size or more means the text was cut; a
  // negative one is a format error.
  return n;
}

std::string url_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (passesUnencoded(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[4];
      // Two lowercase hex digits for each byte: a space becomes %20, and a two-byte UTF-8
      // character becomes two escapes. The fourth byte of buf is for the terminator.
      std::snprintf(buf, sizeof buf, "%%%02x", c);
      out.append(buf, 3);
    }
  }
  return out;
}

std::string url_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) break;  // fewer than two characters left
    int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) {
      // Only the '%' is copied here and the next characters go through the loop as usual, so "%zz"
      // stays as it is.
      out.push_back('%');
      continue;
    }
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// Returns the start for the next call, or -1 when no token is left. Runs of delimiters count as
// one: "a,,b" gives "a" and 2, then "b" and 4, then -1.
int next_token(std::string& token, std::string_view text, int start, std::string_view delimiters) {
  token.clear();
  if (start < 0) return -1;
  size_t pos = text.find_first_not_of(delimiters, static_cast<size_t>(start));
  if (pos == std::string_view::npos) return -1;
  size_t end = text.find_first_of(delimiters, pos);
  if (end == std::string_view::npos) {
    token.assign(text.substr(pos));
    return static_cast<int>(text.size());
  }
  token.assign(text.substr(pos, end - pos));
  return static_cast<int>(end + 1);
}

std::string to_lower(std::string_view text) {
  std::string out(text);
  // The cast matters: a negative char passed to tolower is undefined behaviour.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string to_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace kcl
