// URL splitting and request-target percent-encoding for the HTTP client.
#include "http_url.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace fnd::detail {

namespace {

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Characters a path or query may hold as they are (RFC 3986 pchar plus '/'
// and '?'); '%' is handled apart.
bool allowedInTarget(unsigned char c) {
  // Takes an unsigned char because isalnum() is undefined for negative values, which bytes above
  // 0x7F would be as a signed char.
  if (std::isalnum(c)) return true;
  switch (c) {
    case '-': case '.': case '_': case '~':                       // unreserved
    case '!': case '$': case '&': case '\'': case '(': case ')':  // sub-delims
    case '*': case '+': case ',': case ';': case '=':
    case ':': case '@': case '/': case '?':
      return true;
    default:
      return false;
  }
}

// Characters an authority may hold as they are (user info, host, IP literal
// brackets and port); '%' is handled apart.
bool allowedInAuthority(unsigned char c) {
  // These two end the authority, so they can't be plain characters within it.
  if (c == '/' || c == '?') return false;
  return allowedInTarget(c) || c == '[' || c == ']';
}

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// Index just past "scheme://", or npos when the URL does not start that way.
size_t authorityStart(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::string_view::npos;
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return std::string_view::npos;
  // Checks the rest of the scheme, so that a colon further on, as in "a/b:c", isn't taken for the
  // end of one.
  for (size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::string_view::npos;
  }
  // substr() shortens the range at the end of the text, so "http:" merely compares unequal here.
  if (url.substr(colon + 1, 2) != "//") return std::string_view::npos;
  return colon + 3;
}

}  // namespace

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

bool isNumericHost(std::string_view host) {
  // inet_pton() needs a terminated string, which a view doesn't promise.
  std::string h(host);
  // Large enough for either family: 4 bytes for IPv4, 16 for IPv6. An IPv6 host must come without
  // brackets, as parseUrl() returns it.
  unsigned char buf[16];
  return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
}

std::optional<UrlParts> parseUrl(std::string_view url) {
  url = trim(url);
  size_t start = authorityStart(url);
  if (start == std::string_view::npos) return std::nullopt;
  UrlParts parts;
  parts.scheme = lowerAscii(url.substr(0, start - 3));

  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::string_view authority = url.substr(start, end - start);
  // Drops the user info. The last '@' counts, so "u@x@host" gives "host".
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host = authority;
  std::string_view port;
  // An IPv6 literal has colons of its own, so the brackets decide where the host ends:
  // "[::1]:8080" gives host "::1" and port "8080".
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  parts.host = lowerAscii(host);

  if (!port.empty()) {
    // Five digits keep value at 99999 or less, so the sum can't overflow; the range is checked
    // after the loop. Leading zeros count, so "000080" is refused.
    if (port.size() > 5) return std::nullopt;
    int value = 0;
    for (char c : port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value == 0 || value > 65535) return std::nullopt;
    parts.port = value;
  } else if (parts.scheme == "http") {
    parts.port = 80;
  } else if (parts.scheme == "https") {
    parts.port = 443;
  }

  std::string_view rest = url.substr(end);
  // The fragment goes first, or a '?' inside it would be taken for the start of a query.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  std::string_view path = rest;
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    path = rest.substr(0, q);
    parts.query = std::string(rest.substr(q + 1));
  }
  parts.path = path.empty() ? "/" : std::string(path);
  return parts;
}

// Escapes what isn't allowed and keeps escapes already present, so encoding the result again
// changes nothing. "a b%20c%" becomes "a%20b%20c%25".
std::string encodeUrl(std::string_view url) {
  url = trim(url);
  if (size_t hash = url.find('#'); hash != std::string_view::npos) url = url.substr(0, hash);
  // Without a scheme this is npos, and the whole text is encoded as a target from index 0.
  const size_t start = authorityStart(url);
  size_t targetStart = 0;
  std::string out;
  static const char* kHex = "0123456789ABCDEF";
  auto encode = [&](size_t from, size_t to, bool (*allowed)(unsigned char)) {
    for (size_t i = from; i < to; ++i) {
      const auto c = static_cast<unsigned char>(url[i]);
      // The bound is tested first, so the two digits are read only inside the range. A '%' without
      // two hex digits falls through and becomes "%25".
      if (c == '%' && i + 2 < to && isHex(url[i + 1]) && isHex(url[i + 2])) {
        out += url.substr(i, 3);
        i += 2;
      } else if (allowed(c)) {
        out += static_cast<char>(c);
      } else {
        out += '%';
        // High four bits first, then the low four: byte 0xC3 is written as "%C3".
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
      }
    }
  };
  if (start != std::string_view::npos) {
    // The scheme and "//" as they are, then the authority encoded as well:
    // a blank left there would be trimmed by the next pass.
    targetStart = std::min(url.find_first_of("/?", start), url.size());
    out.append(url.substr(0, start));
    // The authority has its own set because brackets are plain only there; in a path or query they
    // are escaped.
    encode(start, targetStart, allowedInAuthority);
  }
  encode(targetStart, url.size(), allowedInTarget);
  return out;
}

}  // namespace fnd::detail
