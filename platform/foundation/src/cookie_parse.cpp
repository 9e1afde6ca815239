// Cookie rules: parsing Set-Cookie values (with their cookie dates) and
// deciding which cookies go with a request URL.
#include "fnd/cookie_store.h"

#include <array>
#include <cctype>
#include <cstdint>

#include "fnd/clock.h"
#include "http_url.h"

namespace fnd {

namespace {

// A Set-Cookie value becomes a Cookie, and a Cookie is tested against a request URL. Parsing cuts
// the text at semicolons, takes the first piece as name and value, collects the attributes, and
// settles domain, path and expiry once all have been read, because these depend on the request URL
// and on each other. Matching relies on the forms parsing produces: a leading dot on the domain
// means subdomains are included, and an expiry of 0 means there is none.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Tab is let through; the other bytes below 0x20, among them CR, LF and NUL, and 0x7F count as
// control bytes.
bool hasControlBytes(std::string_view s) {
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && u != '\t') || u == 0x7F) return true;
  }
  return false;
}

bool endsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts the leap day last in
  // the shifted year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day within a year that starts on March 1: March 1 gives 0 and January 1 gives 306. For
  // 1970-01-01 the shifted year is 1969, so era is 4, yoe 369 and doe 135080, and the result is
  // 584388 + 135080 - 719468 = 0.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The colon (0x3A) is left out, so "10:20:30" stays one token, while '-' is included, so
// "06-Nov-94" splits into three.
bool isDelimiter(unsigned char c) {
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

// Reads 1..maxDigits leading digits; the token may go on only with a non-digit.
bool leadingNumber(std::string_view token, size_t minDigits, size_t maxDigits, int& value, size_t& used) {
  size_t n = 0;
  value = 0;
  while (n < token.size() && std::isdigit(static_cast<unsigned char>(token[n]))) {
    // One digit too many fails the whole token: "2030" is refused as a two-digit day and so stays
    // available for the year.
    if (n == maxDigits) return false;
    value = value * 10 + (token[n] - '0');
    ++n;
  }
  used = n;
  return n >= minDigits;
}

// A cookie date in any of the forms servers send (RFC 6265 section 5.1.1),
// as seconds since 1970; nothing when it is not a valid date.
std::optional<double> parseCookieDate(std::string_view text) {
  static const std::array<const char*, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                       "jul", "aug", "sep", "oct", "nov", "dec"};
  bool haveTime = false, haveDay = false, haveMonth = false, haveYear = false;
  int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isDelimiter(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && !isDelimiter(static_cast<unsigned char>(text[i]))) ++i;
    std::string_view token = text.substr(start, i - start);
    if (token.empty()) continue;
    int value = 0;
    size_t used = 0;
    // Each token goes to the first field still open that it fits, in the order time, day, month,
    // year. In "Wed, 06 Nov 2030 10:20:30" the token "Wed" fits none and is skipped. A field once
    // filled is not overwritten.
    if (!haveTime) {
      int h = 0, m = 0, s = 0;
      size_t u1 = 0, u2 = 0, u3 = 0;
      if (leadingNumber(token, 1, 2, h, u1) && u1 < token.size() && token[u1] == ':' &&
          leadingNumber(token.substr(u1 + 1), 1, 2, m, u2) && u1 + 1 + u2 < token.size() &&
          token[u1 + 1 + u2] == ':' && leadingNumber(token.substr(u1 + 2 + u2), 1, 2, s, u3)) {
        haveTime = true;
        hour = h, minute = m, second = s;
        continue;
      }
    }
    if (!haveDay && leadingNumber(token, 1, 2, value, used)) {
      haveDay = true;
      day = value;
      continue;
    }
    if (!haveMonth && token.size() >= 3) {
      std::string prefix = detail::lowerAscii(token.substr(0, 3));
      bool matched = false;
      for (size_t m = 0; m < kMonths.size(); ++m) {
        if (prefix == kMonths[m]) {
          haveMonth = matched = true;
          month = static_cast<int>(m) + 1;
        }
      }
      if (matched) continue;
    }
    if (!haveYear && leadingNumber(token, 2, 4, value, used)) {
      haveYear = true;
      year = value;
    }
  }
  if (!haveTime || !haveDay || !haveMonth || !haveYear) return std::nullopt;
  // Two-digit years are windowed: 94 becomes 1994 and 37 becomes 2037. A year such as 150 is left
  // alone and fails the 1601 limit below.
  if (year >= 70 && year <= 99) year += 1900;
  if (year >= 0 && year <= 69) year += 2000;
  static const std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // The month is 1 to 12 here, since it was set from the table index, so the lookup stays in
  // range.
  int monthDays = (month == 2 && !leap) ? 28 : kDays[static_cast<size_t>(month - 1)];
  if (year < 1601 || day < 1 || day > monthDays || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  return static_cast<double>(days * 86400 + hour * 3600 + minute * 60 + second);
}

// Accepts an optional minus sign and then digits alone; "", "-", "+5" and "5s" give nothing, and
// the caller then keeps any earlier valid value.
std::optional<int64_t> parseMaxAge(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    // Digits are no longer added once the value reaches 10^12, so it cannot exceed
    // 9,999,999,999,999 and never overflows. The remaining characters are still checked to be
    // digits.
    if (value < 1'000'000'000'000) value = value * 10 + (c - '0');  // saturates far in the future
  }
  return negative ? -value : value;
}

// The request path up to, not including, its last '/' ("/" when that is empty).
std::string defaultPath(const std::string& path) {
  // "/a/b" gives "/a", while "/a" and "" give "/".
  size_t slash = path.rfind('/');
  if (path.empty() || path.front() != '/' || slash == 0 || slash == std::string::npos) return "/";
  return path.substr(0, slash);
}

// The cookie path must not be empty, because back() is called on it; matchesUrl passes "/"
// instead. "/foo" matches "/foo" and "/foo/x" but not "/foobar", as the prefix has to end at a
// path boundary.
bool pathMatches(std::string_view cookiePath, std::string_view requestPath) {
  if (requestPath.substr(0, cookiePath.size()) != cookiePath) return false;
  if (requestPath.size() == cookiePath.size()) return true;
  return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

}  // namespace

bool Cookie::isExpired(double nowSince1970) const {
  // Zero stands for no expiry, so it is tested before the comparison with the current time.
  return expiresSince1970 != 0 && expiresSince1970 <= nowSince1970;
}

bool Cookie::matchesUrl(std::string_view url) const {
  auto parts = detail::parseUrl(url);
  if (!parts || isExpired(Clock::secondsSince1970())) return false;
  if (secure && parts->scheme != "https") return false;
  const std::string& host = parts->host;
  std::string cookieDomain = detail::lowerAscii(domain);
  if (!cookieDomain.empty() && cookieDomain.front() == '.') {
    std::string_view bare = std::string_view(cookieDomain).substr(1);
    // The suffix test keeps the leading dot: ".example.com" accepts "example.com" and
    // "a.example.com" but not "badexample.com". A numeric host has no subdomains and must be
    // equal.
    bool within = host == bare || (!detail::isNumericHost(host) && endsWith(host, cookieDomain));
    if (!within) return false;
  } else if (host != cookieDomain) {
    return false;
  }
  return pathMatches(path.empty() ? "/" : path, parts->path);
}

std::optional<Cookie> CookieStore::parseSetCookie(std::string_view setCookieValue, std::string_view requestUrl) {
  auto url = detail::parseUrl(requestUrl);
  if (!url) return std::nullopt;

  std::string_view rest = setCookieValue;
  size_t semi = rest.find(';');
  std::string_view pair = rest.substr(0, semi);
  rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
  size_t eq = pair.find('=');
  // A first piece without '=' is refused; "=x" passes here and is refused below for its empty
  // name.
  if (eq == std::string_view::npos) return std::nullopt;
  Cookie cookie;
  cookie.name = std::string(trim(pair.substr(0, eq)));
  cookie.value = std::string(trim(pair.substr(eq + 1)));
  if (cookie.name.empty() || hasControlBytes(cookie.name) || hasControlBytes(cookie.value)) return std::nullopt;

  std::optional<int64_t> maxAge;
  std::optional<double> expires;
  std::optional<std::string> domainAttr;
  std::optional<std::string> pathAttr;
  while (!rest.empty()) {
    semi = rest.find(';');
    std::string_view attr = rest.substr(0, semi);
    rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
    size_t aeq = attr.find('=');
    std::string key = detail::lowerAscii(trim(attr.substr(0, aeq)));
    std::string_view value = aeq == std::string_view::npos ? std::string_view() : trim(attr.substr(aeq + 1));
    if (key == "expires") {
      // An unreadable date leaves an earlier valid one in place; among valid ones the last wins.
      if (auto date = parseCookieDate(value)) expires = date;
    } else if (key == "max-age") {
      if (auto seconds = parseMaxAge(value)) maxAge = seconds;
    } else if (key == "domain") {
      while (!value.empty() && value.front() == '.') value.remove_prefix(1);
      if (!value.empty()) domainAttr = detail::lowerAscii(value);
    } else if (key == "path") {
      // A path that does not start with '/' also cancels an earlier one, so the default path of
      // the request applies.
      if (!value.empty() && value.front() == '/') pathAttr = std::string(value);
      else pathAttr.reset();
    } else if (key == "secure") {
      cookie.secure = true;
    } else if (key == "httponly") {
      cookie.httpOnly = true;
    }
  }

  const std::string& host = url->host;
  if (!domainAttr || *domainAttr == host) {
    // Host-only, except that naming the host itself makes a domain cookie
    // (which numeric hosts cannot have).
    cookie.domain = (domainAttr && !detail::isNumericHost(host)) ? "." + host : host;
  } else {
    // The named domain has to be a parent of the request host: "a.example.com" may name
    // "example.com" but not "b.example.com". A name without any dot, such as "com", is refused
    // below.
    bool within = !detail::isNumericHost(host) && endsWith(host, "." + *domainAttr);
    if (!within || domainAttr->find('.') == std::string::npos) return std::nullopt;
    cookie.domain = "." + *domainAttr;
  }
  cookie.path = pathAttr ? *pathAttr : defaultPath(url->path);

  // A date that has passed (-1 for "at once") makes the cookie a deletion.
  if (maxAge) {
    // Max-Age wins over Expires whatever their order in the header. Zero or less becomes -1, since
    // 0 would read as no expiry.
    cookie.expiresSince1970 = *maxAge <= 0 ? -1.0 : Clock::secondsSince1970() + static_cast<double>(*maxAge);
  } else if (expires) {
    // A date of exactly 1970-01-01 00:00:00 would otherwise turn into a cookie that does not
    // expire.
    cookie.expiresSince1970 = *expires == 0 ? -1.0 : *expires;
  }
  return cookie;
}

}  // namespace fnd
