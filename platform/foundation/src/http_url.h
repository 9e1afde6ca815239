// URL pieces the HTTP client and the cookie store need: splitting an absolute
// URL and percent-encoding what may not appear in a request target.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fnd::detail {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case; an IPv6 address without its brackets
  int port = 0;        // the explicit port, else 80 for http and 443 for https (0 otherwise)
  std::string path;    // always starts with '/'
  std::string query;   // without the '?'
};

// Splits an absolute URL ("scheme://[user@]host[:port][/path][?query][#frag]").
// Nothing when the scheme, the "//" or the host is missing or the port is bad.
std::optional<UrlParts> parseUrl(std::string_view url);

// Trims surrounding blanks, drops the fragment and percent-encodes every byte
// of the path and query that is not allowed there (blanks, quotes, angle
// brackets, controls, non-ASCII, a '%' not starting an escape, ...). Existing
// %XX escapes and the scheme are kept as they are; the authority keeps what
// it may hold and has the rest encoded too, so that encoding an encoded URL
// changes nothing.
std::string encodeUrl(std::string_view url);

// True for a dotted IPv4 address or an IPv6 address (without brackets).
bool isNumericHost(std::string_view host);

// ASCII lower case.
std::string lowerAscii(std::string_view s);
bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace fnd::detail
