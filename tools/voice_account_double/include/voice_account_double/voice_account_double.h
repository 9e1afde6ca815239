// VoiceAccountDouble: a local stand-in for the voice web application, a
// cpp-httplib server on 127.0.0.1 with an ephemeral port (and a second port
// that serves the same routes, the target of redirects inside the service).
// It keeps one account per user, chosen by the request's K cookie, and
// answers the call-forwarding and voicemail services with their XML replies:
//   GET  /callforward/api.php                the forwarding setting
//   GET  /callforward/justcrumb.php          a crumb only
//   POST /callforward/api.php?_method=set    "crumb=C&dest=+NUMBER"
//   POST /callforward/api.php?_method=off    "crumb=C"
//   GET  /go/voicelogs/api/xml               the voicemail addresses
//   POST /go/voicelogs/api/xml               "crumb=C&em=ADDRESS&pl=LANG"
// Every reply carries a fresh crumb; a POST must carry the user's last one
// (else result -3), every request the K and T cookies of a known user (else
// -4), and a form must decode strictly (else status 400, result -1).
// Requests are recorded; misbehaviour is scripted per route.
// It also serves the call-log service of the same users:
//   POST /ws/archiveretrieval/v1/jsonrpc?wssid=ID   ListMessages, SearchMessages
// from the archive callLog() gives (records from the SIP proxy's log or
// seeded, and its own knobs); without a known user's K and T it answers
// status 401 with a JSON-RPC error.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "call_log_archive/call_log_archive.h"

namespace voice_account_double {

inline constexpr const char* kForwardingPath = "/callforward/api.php";
inline constexpr const char* kCrumbPath = "/callforward/justcrumb.php";
inline constexpr const char* kVoicemailPath = "/go/voicelogs/api/xml";
inline constexpr const char* kCallLogPath = "/ws/archiveretrieval/v1/jsonrpc";
// Route names of the two forwarding changes (path and "_method").
inline constexpr const char* kForwardingSetRoute = "/callforward/api.php?_method=set";
inline constexpr const char* kForwardingOffRoute = "/callforward/api.php?_method=off";

struct VoicemailAddress {
  std::string email;
  bool selected = false;
  bool operator==(const VoicemailAddress&) const = default;
};

struct Account {
  std::string user = "ann";
  std::string k = "kv";  // the token-login double's K value
  bool forwarding = false;
  std::string forwardingNumber;
  std::vector<VoicemailAddress> voicemail;
};

// One request as it came in.
struct RecordedRequest {
  std::string method;
  std::string path;    // decoded, without the query
  std::string route;   // the path, plus "?_method=" and its value when given
  std::string target;  // the request line's target, still encoded
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::pair<std::string, std::string>> form;  // the body's fields, decoded
  bool formIsStrict = true;  // every field was name=value with valid escapes
  int port = 0;              // the port it arrived on

  // The first value; "" when absent. Header names compare without case.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
  std::string field(const std::string& name) const;
  bool hasField(const std::string& name) const;
};

// A reply other than the account's own, for the next N requests of a route.
struct Misbehaviour {
  enum class Kind {
    Result,           // <response result="value"> with a crumb and nothing else; the state stays
    Status,           // the account's own reply (state changed) with HTTP status `value`
    NotXml,           // an HTML page
    NotUtf8,          // the account's reply with a byte that is no UTF-8
    OtherRoot,        // the reply under a root other than "response"
    NoResult,         // the account's reply without its "result" attribute
    NoCrumb,          // the account's reply without its "crumb" element
    NoDestination,    // forwarding on without "destination"
    RedirectInside,   // 307 to the same target on the second port of 127.0.0.1
    RedirectOutside,  // 307 to the same target on "localhost" (outside the service)
    Drop,             // the connection closes before the reply is complete
  };
  Kind kind = Kind::Result;
  long value = 0;
};

// All members may be called from any thread.
class VoiceAccountDouble {
 public:
  // One account per user; none given: "ann" with K "kv".
  explicit VoiceAccountDouble(std::vector<Account> accounts = {Account{}});
  // Stops serving; delayed replies are sent at once.
  ~VoiceAccountDouble();
  VoiceAccountDouble(const VoiceAccountDouble&) = delete;
  VoiceAccountDouble& operator=(const VoiceAccountDouble&) = delete;

  int port() const;          // 0 when it could not listen
  int secondPort() const;    // the redirect target
  std::string host() const;  // "127.0.0.1:<port>"

  // The account of a user as it stands ("" user: the first one).
  Account account(const std::string& user = {}) const;
  void setAccount(Account account);
  // The crumb last issued to the user; "" before any.
  std::string lastCrumb(const std::string& user = {}) const;

  // The call-log service's records and knobs.
  doubles::CallLogArchive& callLog();

  // ---- misbehaviour on request ----
  // Method "" matches any; the route as in RecordedRequest::route.
  void misbehave(std::string method, std::string route, Misbehaviour misbehaviour, int times = 1);
  void delay(std::string method, std::string route, std::chrono::milliseconds delay, int times = 1);

  // ---- the record ----
  std::vector<RecordedRequest> requests() const;
  size_t requestCount() const;
  bool waitForRequests(size_t n, std::chrono::milliseconds limit) const;
  void clearRequests();

  struct Impl;  // private implementation, public only for its own helpers

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace voice_account_double
