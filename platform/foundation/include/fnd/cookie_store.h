// HTTP cookies and the process's cookie store: Set-Cookie parsing, matching
// cookies to URLs, and keeping persistent cookies in a JSON file.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fnd {

struct Cookie {
  std::string name;
  std::string value;
  // Lower case. With a leading dot (".example.com") the cookie goes to that
  // domain and every subdomain; without one only to exactly that host.
  std::string domain;
  std::string path = "/";
  // Seconds since 1970; 0 makes a session cookie, which is never written to disk.
  double expiresSince1970 = 0;
  // Sent only over https.
  bool secure = false;
  bool httpOnly = false;

  bool isSessionOnly() const { return expiresSince1970 == 0; }
  // True when it has an expiry date at or before `nowSince1970`.
  bool isExpired(double nowSince1970) const;
  // Whether this cookie goes with a request to `url` (domain, path, secure
  // flag and expiry against Clock::secondsSince1970()).
  bool matchesUrl(std::string_view url) const;
  bool operator==(const Cookie&) const = default;
};

// Thread-safe. Expired cookies are dropped whenever the store is read or
// written. Every change to the persistent cookies rewrites the file at once
// (a temporary file renamed over the old one).
class CookieStore {
 public:
  // The process's store, kept in Paths::library()/"Cookies"/"cookies.json" and
  // loaded from there on first use.
  static CookieStore& shared();

  // A store kept in `file` (loaded on first use; created with its folder when
  // a persistent cookie is stored). An empty path keeps cookies in memory only.
  explicit CookieStore(std::filesystem::path file);
  ~CookieStore();
  CookieStore(const CookieStore&) = delete;
  CookieStore& operator=(const CookieStore&) = delete;

  // Stores the cookie, replacing one with the same name, domain and path (in
  // its place). An already expired cookie instead removes that stored one.
  // The domain is lower-cased; an empty path becomes "/".
  void set(Cookie cookie);
  // Parses a Set-Cookie value received for `requestUrl` and stores the result
  // (see parseSetCookie). Returns false when the value was refused.
  bool setCookieFromHeader(std::string_view setCookieValue, std::string_view requestUrl);

  // All cookies in the order they were first stored.
  std::vector<Cookie> cookies() const;
  // The cookies to send to `url`: longer paths first, otherwise store order.
  std::vector<Cookie> cookiesForUrl(std::string_view url) const;
  // Those cookies as a Cookie header value ("a=1; b=2"), empty when none.
  std::string cookieHeaderForUrl(std::string_view url) const;

  // Removes every cookie with this name whose domain equals `domain` (case
  // ignored, the leading dot significant), whatever its path.
  void remove(std::string_view name, std::string_view domain);
  void removeAll();

  const std::filesystem::path& file() const;

  // Parses one Set-Cookie value as sent by the server answering `requestUrl`.
  // Understands Domain, Path, Expires, Max-Age (which wins over Expires),
  // Secure and HttpOnly; other attributes are ignored. Refuses (nothing) a
  // value without "name=", a Domain the request host is not within, a Domain
  // without an inner dot other than the host itself, and a Domain on a
  // request to a numeric address unless it names that address. Without a
  // Domain the cookie is host-only; without a Path the path is the request
  // path up to its last '/'. The result may be expired (a deletion).
  static std::optional<Cookie> parseSetCookie(std::string_view setCookieValue, std::string_view requestUrl);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fnd
