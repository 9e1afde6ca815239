// KTokenAuth: the two-step password-token login over HTTPS. A user id and
// password are exchanged once for a long-lived login token; the token is then
// exchanged, now and whenever the cookies run out, for the login cookies "K"
// and "T", the crumb, their lifetime and the browser cookies "B" and "F".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "fnd/error.h"
#include "fnd/http_connection.h"
#include "fnd/object.h"
#include "fnd/value.h"

namespace messaging {

inline constexpr const char* kKTokenAuthErrorDomain = "KTokenAuthErrorDomain";
// User information of a reply error: the HTTP status of the reply, a number.
inline constexpr const char* kKTokenAuthHttpStatusCodeKey = "httpStatusCode";

// Reply codes the login server sends (0 is success); kKTokenAuthNoData (-1,
// k_token_auth_reply.h) is the client's own.
enum KTokenAuthErrorCode : long {
  kKTokenAuthGeneralServerError = 100,
  kKTokenAuthUdbDown = 200,
  kKTokenAuthInvalidCredentials = 1212,
  kKTokenAuthAntibot = 1213,
  kKTokenAuthAntibotMaxTries = 1214,
  kKTokenAuthAccountLocked = 1218,
  kKTokenAuthSpecialHandling = 1221,
  kKTokenAuthInvalidUserId = 1235,
  kKTokenAuthSystemDown = 1236,
  kKTokenAuthUnderage = 1238,
};

class KTokenAuth;

// The four outcomes. Every method runs on the loop that started the request
// (the main loop); the client is already idle again (state 0), so a method
// may start the next step or release the client.
class KTokenAuthDelegate {
 public:
  virtual ~KTokenAuthDelegate() = default;
  // Step 1 gave a non-empty token.
  virtual void tokenAuthDidReceiveToken(KTokenAuth& auth, const std::string& token) = 0;
  // Step 1 failed: a reply error (kKTokenAuthErrorDomain) or the transport's
  // error unchanged (fnd::kURLErrorDomain).
  virtual void tokenAuthDidFailTokenRequest(KTokenAuth& auth, const fnd::ErrorPtr& error) = 0;
  // Step 2 succeeded: cookies {"K": value, "T": value}, the crumb (nothing
  // when the reply had none) and the cookies' expiry.
  virtual void tokenAuthDidReceiveCookiesCrumbExpirationDate(KTokenAuth& auth, const fnd::Dict& cookies,
                                                             const std::optional<std::string>& crumb,
                                                             fnd::Date expirationDate) = 0;
  // Step 2 failed, with errors as for step 1.
  virtual void tokenAuthDidFailAuthentication(KTokenAuth& auth, const fnd::ErrorPtr& error) = 0;
};

// Runs at most one request at a time, on the thread that starts it (the main
// thread), through an asynchronous connection whose events come back on that
// thread's loop. Releasing the client cancels its request without a callback.
class KTokenAuth : public fnd::Object, public fnd::HttpConnectionDelegate {
  struct Key {
    explicit Key() = default;
  };

 public:
  enum class State : int32_t { Idle = 0, TokenRequest = 1, TokenLogin = 2 };

  // A client for the source identifier (sent as "src", and the name of the
  // token line), the built-in login server and the configured time-out.
  static std::shared_ptr<KTokenAuth> initWithIdentifier(std::string identifier);
  KTokenAuth(Key, std::string identifier);
  ~KTokenAuth() override;

  // ---- fields ----
  // Held weakly; the outcomes are dropped while there is none.
  void setDelegate(std::weak_ptr<KTokenAuthDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<KTokenAuthDelegate> delegate() const { return delegate_.lock(); }
  const std::string& identifier() const { return identifier_; }
  // The login server's host. Requests go to the address the "URLs" strings
  // table gives for it ("host:port" allowed), or to the host itself.
  const std::string& loginServer() const { return loginServer_; }
  void setLoginServer(std::string host) { loginServer_ = std::move(host); }
  double timeout() const { return timeout_; }  // seconds
  void setTimeout(double seconds);             // 0 or less is refused, the value kept
  int32_t httpStatusCode() const { return httpStatusCode_; }  // 0 when a request starts
  State state() const { return state_; }

  // ---- the two steps; each first cancels a running request, silently ----
  void requestTokenForUserIDPassword(const std::string& userId, const std::string& password);
  void authenticateWithToken(const std::string& token);
  // Cancels the running request and drops what it received; no callback
  // follows for it, and the client is idle again.
  void disposePendingRequest();

  // ---- pieces of the steps ----
  // "https://<server>/config/pwtoken_get?src=<id>&login=<u>&passwd=<p>&.rand=<secs>l",
  // the user id and password form-encoded. The URL holds the password: never log it.
  std::string tokenRequestURLWithUserIDAndPassword(const std::string& userId, const std::string& password) const;
  // "https://<server>/config/pwtoken_login?src=<id>&token=<t>&.rand=<secs>l".
  std::string tokenAuthenticationURLForToken(const std::string& token) const;
  // The identifier and "=": how the token line starts.
  std::string tokenPrefix() const { return identifier_ + "="; }
  // The localised text of a reply code.
  static std::string descriptionForErrorCode(long code);
  // Read a finished reply and report it to the delegate.
  void processTokenResult(std::string_view data);
  void processLoginResult(std::string_view data);

  // ---- connection events (fnd::HttpConnectionDelegate) ----
  void connectionDidReceiveResponse(fnd::HttpConnection& connection, const fnd::HttpResponse& response) override;
  void connectionDidReceiveData(fnd::HttpConnection& connection, std::string_view data) override;
  void connectionDidFinishLoading(fnd::HttpConnection& connection) override;
  void connectionDidFailWithError(fnd::HttpConnection& connection, const fnd::ErrorPtr& error) override;

  std::string description() const override;

 private:
  void start(std::string url, State state);
  fnd::ErrorPtr replyError(long code) const;
  std::string serverAddress() const;

  std::weak_ptr<KTokenAuthDelegate> delegate_;
  std::string identifier_;
  std::string loginServer_;
  double timeout_;
  std::shared_ptr<fnd::HttpConnection> connection_;
  std::string data_;
  int32_t httpStatusCode_ = 0;
  State state_ = State::Idle;
};

}  // namespace messaging
