// A small RFC 3986 check and split of URL text: scheme and host.
#include "model/url.h"

namespace model {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool isUrlCharacter(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7F) return false;
  switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return false;
    default:
      return true;
  }
}

// Length of a scheme ("http") that ends at a ":", or 0.
size_t schemeLength(std::string_view s) {
  if (s.empty() || !isAlpha(s[0])) return 0;
  size_t i = 1;
  while (i < s.size() && (isAlpha(s[i]) || isDigit(s[i]) || s[i] == '+' || s[i] == '-' || s[i] == '.')) ++i;
  return i < s.size() && s[i] == ':' ? i : 0;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
  size_t hashes = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (!isUrlCharacter(c)) return std::nullopt;
    if (c == '%' && (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))) return std::nullopt;
    if (c == '#' && ++hashes > 1) return std::nullopt;
  }

  Url url;
  url.absolute_ = std::string(text);
  size_t rest = 0;
  if (size_t n = schemeLength(text)) {
    url.scheme_ = std::string(text.substr(0, n));
    rest = n + 1;
  }
  size_t authorityBegin = std::string_view::npos, authorityEnd = std::string_view::npos;
  if (text.substr(rest, 2) == "//") {
    authorityBegin = rest + 2;
    authorityEnd = text.find_first_of("/?#", authorityBegin);
    if (authorityEnd == std::string_view::npos) authorityEnd = text.size();
    std::string_view authority = text.substr(authorityBegin, authorityEnd - authorityBegin);
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (!authority.empty() && authority.front() == '[') {
      size_t close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      if (close + 1 < authority.size() && authority[close + 1] != ':') return std::nullopt;
      url.host_ = std::string(authority.substr(0, close + 1));
    } else {
      url.host_ = std::string(authority.substr(0, authority.find(':')));
    }
  }
  // Brackets belong to an IPv6 host only.
  for (size_t i = 0; i < text.size(); ++i) {
    bool inAuthority = authorityBegin != std::string_view::npos && i >= authorityBegin && i < authorityEnd;
    if ((text[i] == '[' || text[i] == ']') && !inAuthority) return std::nullopt;
  }
  return url;
}

}  // namespace model
