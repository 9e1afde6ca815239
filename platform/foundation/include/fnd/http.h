// HTTP requests and responses over libcurl: header lists, the blocking
// transfer for worker threads, the process-wide TLS trust setting, the URL
// error codes and a blocking IPv4 name lookup.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fnd/clock.h"
#include "fnd/error.h"

namespace fnd {

// Transport errors carry this domain and one of the codes below.
inline constexpr const char* kURLErrorDomain = "NSURLErrorDomain";

enum URLErrorCode : long {
  kURLErrorUnknown = -1,
  kURLErrorTimedOut = -1001,
  kURLErrorUnsupportedURL = -1002,        // bad or non-HTTP(S) URL
  kURLErrorCannotFindHost = -1003,
  kURLErrorCannotConnectToHost = -1004,
  kURLErrorNetworkConnectionLost = -1005,
  kURLErrorHTTPTooManyRedirects = -1007,
  kURLErrorNotConnectedToInternet = -1009,
  kURLErrorServerCertificateUntrusted = -1202,  // any TLS or certificate failure
};

// Header fields in the order they arrived or were added. Names compare
// without regard to case; a name may occur more than once (Set-Cookie).
class HttpHeaders {
 public:
  using Entry = std::pair<std::string, std::string>;

  HttpHeaders() = default;
  HttpHeaders(std::initializer_list<Entry> entries);

  // Appends a field, keeping any earlier field of the same name.
  void add(std::string name, std::string value);
  // Replaces the first field of that name (keeping its place) and removes the
  // others; appends when there is none.
  void set(std::string_view name, std::string value);
  // Removes every field of that name; returns how many were removed.
  size_t remove(std::string_view name);

  // The first field's value, if any.
  std::optional<std::string> get(std::string_view name) const;
  // Every value of that name, in order.
  std::vector<std::string> getAll(std::string_view name) const;
  bool contains(std::string_view name) const { return get(name).has_value(); }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

struct HttpRequest {
  // GET, POST, PUT, DELETE (which may carry a body), HEAD or any other token.
  std::string method = "GET";
  // http:// or https://. Blanks and other characters that may not appear in a
  // URL are percent-encoded before sending; existing %XX escapes are kept.
  std::string url;
  // Sent as given (line breaks blanked); one named like a field libcurl adds
  // itself (Host, Accept, Content-Type) replaces it. A non-empty body without
  // a Content-Type goes out as application/x-www-form-urlencoded; an empty one
  // without any.
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent for every method except GET and HEAD when non-empty, and always for
  // POST and PUT (possibly empty).
  std::string body;
  // When set, the body is read from this file as it goes out (in place of
  // `body`, never held whole in memory); a file that cannot be opened fails
  // the transfer with kURLErrorUnknown.
  std::filesystem::path bodyFile;
  // When false, a body goes out without any Content-Type unless `headers`
  // names one (no application/x-www-form-urlencoded default).
  bool defaultContentType = true;
  // Idle time-out: the transfer fails with kURLErrorTimedOut when nothing is
  // sent or received for this long (connecting included). A slow but moving
  // download is not cut off. Measured in real time (a manual clock does not
  // move it); 0 or less means the default.
  Ms timeout{30000};
  // Follows 301, 302, 303, 307 and 308 (at most 16 in a row). 301/302 turn a
  // POST into a GET and 303 turns anything but HEAD into a GET, dropping the
  // body; 307/308 repeat the method and body. Authorization and Cookie fields
  // of `headers` are not carried to another host.
  bool followRedirects = true;
  // When true, cookies of CookieStore::shared() that match the URL are sent
  // (unless `headers` already has a Cookie field) and every Set-Cookie the
  // server answers, redirects included, is stored. When false the store is
  // neither read nor written.
  bool handleCookies = true;
};

struct HttpResponse {
  long status = 0;  // 0 until a response arrived
  HttpHeaders headers;
  std::string body;
};

// The outcome of a blocking transfer. A response with any status, 4xx and 5xx
// included, is not an error: `error` is set only when the transfer itself
// failed, and then the other fields hold whatever had arrived before.
struct HttpResult : HttpResponse {
  ErrorPtr error;
  bool ok() const { return error == nullptr; }
};

// Runs one request to its end on the calling thread, blocking it: for worker
// threads (it does not serve the caller's run loop). Safe on any number of
// threads at once.
HttpResult sendSynchronous(const HttpRequest& request);

// Process-wide transfer settings. TLS peers are always verified.
class Http {
 public:
  // Any thread. Certificates in this PEM file become the trusted roots of every
  // later transfer, replacing the system store; an empty path restores the
  // system store.
  static void setCAFile(std::filesystem::path path);
  static std::filesystem::path caFile();
};

// Blocking lookup: the host's first IPv4 address as dotted text, or nothing
// when the name does not resolve to one. A dotted address answers itself.
std::optional<std::string> resolveIPv4(const std::string& host);

}  // namespace fnd
