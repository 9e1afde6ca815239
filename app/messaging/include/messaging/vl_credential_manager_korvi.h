// VLCredentialManagerKorvi: the credential manager of the maker's account. It
// runs the two-step password-token login, keeps the user name and login token
// (never the password) in the credential store, holds the login cookies, the
// crumb and their expiry, refreshes the cookies with the stored token, answers
// the crumb hash of the media login and shows the sign-in failure alert.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "fnd/error.h"
#include "fnd/value.h"
#include "messaging/k_token_auth.h"
#include "messaging/vl_credential_manager.h"

namespace messaging {

// Posted on the default center by the manager, with the manager as sender and
// object and no user information:
// startAuthenticationWithNamePassword was called (also while one runs).
inline constexpr const char* kVLCredentialManagerLoginAttemptStartedNotification =
    "VLCredentialManagerLoginAttemptStartedNotification";
// Cookies received during a sign-in.
inline constexpr const char* kVLCredentialManagerLoginSuccess = "VLCredentialManagerLoginSuccess";
// The token request failed, or the token login failed during a sign-in.
inline constexpr const char* kVLCredentialManagerLoginFailure = "VLCredentialManagerLoginFailure";
// Posted by whoever decides that a sign-in took too long (nothing in the
// manager does yet); the sign-in screen ends the attempt and says so.
inline constexpr const char* kVLCredentialManagerLoginTimedOut = "VLCredentialManagerLoginTimedOut";
// Cookies received, or the token login failed, during a cookie refresh.
inline constexpr const char* kVLCredentialManagerKorviRefreshCookiesSuccessNotification =
    "VLCredentialManagerKorviRefreshCookiesSuccessNotification";
inline constexpr const char* kVLCredentialManagerKorviRefreshCookiesFailureNotification =
    "VLCredentialManagerKorviRefreshCookiesFailureNotification";
// A failure with code 1213 or 1214: the account is held in an anti-robot
// state; posted instead of the failure alert.
inline constexpr const char* kVLCredentialManagerKorviAccountBlockedNotification =
    "VLCredentialManagerKorviAccountBlockedNotification";

// The source identifier the manager's token-login client sends.
inline constexpr const char* kVLCredentialManagerKorviSource = "kiosmsgr";

// Main thread, except the fields of the base and the user-name source, which
// any thread may read. The token-login client reports on the main loop.
class VLCredentialManagerKorvi : public VLCredentialManager, public KTokenAuthDelegate {
  struct Key {
    explicit Key() = default;
  };

 public:
  // The shared manager, made on first use under a class lock: state None, a
  // token-login client for kVLCredentialManagerKorviSource with the manager as
  // its delegate, and the stored user name (when there is one).
  static std::shared_ptr<VLCredentialManagerKorvi> defaultManager();
  // Releases the shared manager (a running login is cancelled with it, unless
  // someone else holds it); the next defaultManager() starts afresh from the
  // store, without cookies, crumb or expiry of its own.
  static void dispose();
  // Makes the shared manager's user name the application's user-name source
  // (base::setUserNameSource), which names the per-user preferences and
  // stores. The application calls it once at start.
  static void installUserNameSource();

  explicit VLCredentialManagerKorvi(Key);
  ~VLCredentialManagerKorvi() override;

  // ---- VLCredentialManager ----
  std::optional<std::string> identifier() const override { return "Korvi"; }
  // A non-empty user name and a non-empty token are stored.
  bool haveCredentials() const override;
  // Posts the attempt notification; unless a login is in progress, takes the
  // name as userName and asks for a token, then logs in with it.
  void startAuthenticationWithNamePassword(const std::string& name, const std::string& password) override;
  // Logs in with the stored token, as a sign-in. Nothing without one.
  void startAuthentication() override;
  // Forgets the stored user name and token.
  void disposeCredentials() override;

  // Logs in with the stored token, as a cookie refresh: nothing while a
  // refresh is already running, nor without a stored token.
  void refreshCookies();

  // ---- cookies and crumb ----
  // The login cookies {"K", "T"} of the last token login, else the saved
  // "ktCookies" preference.
  std::optional<fnd::Dict> cookies() const;
  void setCookies(std::optional<fnd::Dict> cookies) { cookies_ = std::move(cookies); }
  // The crumb of the last token login (or set by the backend), else the
  // "crumb" of the saved "sessionInfo" preference.
  std::optional<std::string> crumb() const;
  void setCrumb(std::optional<std::string> crumb) { crumb_ = std::move(crumb); }
  std::optional<fnd::Date> expirationDate() const { return expirationDate_; }
  void setExpirationDate(std::optional<fnd::Date> date) { expirationDate_ = date; }
  // The expiry lies in the future; false without one.
  bool areCookiesValid() const;

  // The answer to the media login's challenge: the MD5 digest of the crumb
  // followed by the challenge, in k64 (24 characters); "dummy" without a crumb.
  std::string calculateCrumbHashWithChallenge(std::string_view challenge) const;

  // ---- the token-login client and the refresh flag ----
  std::shared_ptr<KTokenAuth> tokenAuth() const { return tokenAuth_; }
  // Replaces the client; the caller makes this manager its delegate.
  void setTokenAuth(std::shared_ptr<KTokenAuth> auth) { tokenAuth_ = std::move(auth); }
  // The running token login is a cookie refresh (true) or a sign-in.
  bool justRefreshCookies() const { return justRefreshCookies_; }
  void setJustRefreshCookies(bool refresh) { justRefreshCookies_ = refresh; }

  // ---- after a failed sign-in ----
  // Whether the error is the service's own refusal: a code the login server
  // or the messenger web service sent. Transport failures and the clients'
  // own codes for unreadable replies are not.
  static bool isServiceRefusal(const fnd::ErrorPtr& error);
  // What a login failure does to the stored credentials: the service's own
  // refusal disposes of them; a failure for transport reasons (no network, a
  // time-out, an unreadable reply) keeps them for the next try. Returns
  // whether they were disposed of.
  bool disposeCredentialsIfRefused(const fnd::ErrorPtr& error);

  // ---- KTokenAuthDelegate ----
  void tokenAuthDidReceiveToken(KTokenAuth& auth, const std::string& token) override;
  void tokenAuthDidFailTokenRequest(KTokenAuth& auth, const fnd::ErrorPtr& error) override;
  void tokenAuthDidReceiveCookiesCrumbExpirationDate(KTokenAuth& auth, const fnd::Dict& cookies,
                                                     const std::optional<std::string>& crumb,
                                                     fnd::Date expirationDate) override;
  void tokenAuthDidFailAuthentication(KTokenAuth& auth, const fnd::ErrorPtr& error) override;

  std::string description() const override;

 private:
  void k_configureWithSavedData();
  void k_startAuthenticationAndLogin(bool login);
  void k_showAuthenticationFailure(const fnd::ErrorPtr& error);
  void post(const char* name);

  std::shared_ptr<KTokenAuth> tokenAuth_;
  std::optional<fnd::Dict> cookies_;
  std::optional<std::string> crumb_;
  std::optional<fnd::Date> expirationDate_;
  bool justRefreshCookies_ = false;
  std::mutex refreshMutex_;  // held while refreshCookies tests and starts
};

}  // namespace messaging
