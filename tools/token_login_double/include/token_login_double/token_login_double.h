// TokenLoginDouble: a local stand-in for the password-token login server, a
// cpp-httplib server over TLS on 127.0.0.1 with an ephemeral port. It knows
// one account, answers the token request and the token login with the
// "\r\n"-separated text replies, records every request and answers scripted
// or delayed replies on request.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace token_login_double {

inline constexpr const char* kTokenRequestPath = "/config/pwtoken_get";
inline constexpr const char* kTokenLoginPath = "/config/pwtoken_login";

// One request as it came in.
struct RecordedRequest {
  std::string method;
  std::string path;    // decoded, without the query
  std::string target;  // the request line's target, still encoded
  std::vector<std::pair<std::string, std::string>> params;   // decoded, in order
  std::vector<std::pair<std::string, std::string>> headers;

  // The first value; "" when absent. Header names compare without case.
  std::string param(const std::string& name) const;
  bool hasParam(const std::string& name) const;
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType = "text/plain";

  // A reply that holds only a reply code line ("1212\r\n").
  static Reply code(long code);
  // An HTML error page with the given status.
  static Reply htmlErrorPage(int status = 500);
};

// All members may be called from any thread.
class TokenLoginDouble {
 public:
  struct Options {
    std::string source = "kiosmsgr";  // the expected "src"
    std::string user = "ann";
    std::string password = "secret";
    std::string token = "TOKEN-ann";
    std::string crumb = "CR";
    std::string k = "kv", t = "tv", b = "bv", f = "fv";
    // The "cookievalidfor" line's seconds; 0 or less leaves the line out.
    long cookieValidFor = 86400;
  };

  // Serves over TLS with the PEM certificate and key, on 127.0.0.1 and an
  // ephemeral port, on threads of its own.
  TokenLoginDouble(const std::filesystem::path& certificate, const std::filesystem::path& key);
  TokenLoginDouble(const std::filesystem::path& certificate, const std::filesystem::path& key, Options options);
  // Stops serving; delayed replies are sent at once.
  ~TokenLoginDouble();
  TokenLoginDouble(const TokenLoginDouble&) = delete;
  TokenLoginDouble& operator=(const TokenLoginDouble&) = delete;

  int port() const;          // 0 or less when it could not listen
  std::string host() const;  // "127.0.0.1:<port>"
  const Options& options() const;

  // The account's answers: a token for the right source, user and password,
  // the cookies for the right source and token, and "1212" otherwise.
  std::string tokenReplyBody() const;
  std::string loginReplyBody() const;

  // ---- misbehaviour on request ----
  // The next `times` requests for the decoded path (empty: any) get `reply`
  // instead of the account's answer. Scripts are used in the order given.
  void script(std::string path, Reply reply, int times = 1);
  // The next `times` requests for the path are answered only after `delay`,
  // or as soon as the double stops.
  void delay(std::string path, std::chrono::milliseconds delay, int times = 1);

  // ---- the record ----
  std::vector<RecordedRequest> requests() const;
  size_t requestCount() const;
  // Waits until at least n requests came; false when limit passed first.
  bool waitForRequests(size_t n, std::chrono::milliseconds limit) const;
  void clearRequests();

  struct Impl;  // private implementation, public only for its own helpers

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace token_login_double
