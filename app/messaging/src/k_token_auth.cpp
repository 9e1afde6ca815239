// The password-token login client: the two requests, their connection events
// and the hand-over of each reply to the delegate.
#include "messaging/k_token_auth.h"

#include "fnd/bundle.h"
#include "fnd/clock.h"
#include "messaging/config.h"
#include "messaging/k_fb_cookie_manager.h"
#include "messaging/k_token_auth_reply.h"
#include "base/foundation_additions.h"
#include "base/server_hosts.h"

namespace messaging {

namespace {

// The configured token-login time-out, or the default when it is not above 0.
double tokenLoginTimeoutInForce() {
  // Read when a client is constructed, so a later setConfig does not alter the time-out of
  // existing clients.
  double configured = config()->tokenLoginTimeout;
  return configured > 0 ? configured : kDefaultTokenLoginTimeout;
}

// The ".rand" value: whole seconds since 1970 followed by the letter l.
std::string randValue() {
  // The cast drops the fraction: 1000.9 gives "1000l".
  return std::to_string(static_cast<unsigned long>(fnd::Clock::secondsSince1970())) + "l";
}

}  // namespace

// The client has to be owned by a shared_ptr, because start() calls shared_from_this().
std::shared_ptr<KTokenAuth> KTokenAuth::initWithIdentifier(std::string identifier) {
  return std::make_shared<KTokenAuth>(Key(), std::move(identifier));
}

KTokenAuth::KTokenAuth(Key, std::string identifier)
    : identifier_(std::move(identifier)),
      loginServer_(base::hosts::kLoginProduction),
      timeout_(tokenLoginTimeoutInForce()) {}

KTokenAuth::~KTokenAuth() {
  if (connection_) connection_->cancel();
}

// Zero and negative values are ignored and the old time-out stays. start() copies the value into
// the request, so a change counts from the next request.
void KTokenAuth::setTimeout(double seconds) {
  if (seconds > 0) timeout_ = seconds;
}

// loginServer_ is a key looked up in the "URLs" table; the result is the host used in both request
// URLs.
std::string KTokenAuth::serverAddress() const { return fnd::Bundle::localized(loginServer_, "URLs", ""); }

// User ID and password are URL-encoded, but identifier_ goes in as it is and must already be fit
// for a query.
std::string KTokenAuth::tokenRequestURLWithUserIDAndPassword(const std::string& userId,
                                                             const std::string& password) const {
  return "https://" + serverAddress() + "/config/pwtoken_get?src=" + identifier_ +
         "&login=" + base::stringByURLEncodingAsStringParameter(userId) +
         "&passwd=" + base::stringByURLEncodingAsStringParameter(password) + "&.rand=" + randValue();
}

std::string KTokenAuth::tokenAuthenticationURLForToken(const std::string& token) const {
  return "https://" + serverAddress() + "/config/pwtoken_login?src=" + identifier_ +
         "&token=" + base::stringByURLEncodingAsStringParameter(token) + "&.rand=" + randValue();
}

// First step of the login: asks for a token, which reaches the delegate through
// processTokenResult. One request runs at a time; a pending one is cancelled and its delegate
// callback is not made.
void KTokenAuth::requestTokenForUserIDPassword(const std::string& userId, const std::string& password) {
  disposePendingRequest();
  start(tokenRequestURLWithUserIDAndPassword(userId, password), State::TokenRequest);
}

// Second step: trades the token for the login cookies, handled by processLoginResult. The delegate
// has to start it; receiving a token does not.
void KTokenAuth::authenticateWithToken(const std::string& token) {
  disposePendingRequest();
  start(tokenAuthenticationURLForToken(token), State::TokenLogin);
}

void KTokenAuth::start(std::string url, State state) {
  fnd::HttpRequest request;
  request.method = "GET";
  request.url = std::move(url);
  // Seconds to whole milliseconds: 2.5 becomes 2500.
  request.timeout = fnd::Ms(static_cast<int64_t>(timeout_ * 1000));
  // The login cookies are this client's business, not the shared store's.
  request.handleCookies = false;
  // With cookie handling off, the B and F cookies have to be added by hand. No header is sent
  // while they are unknown.
  if (auto browserCookies = KFBCookieManager::defaultManager()->fbCookieString();
      browserCookies && !browserCookies->empty()) {
    request.headers.emplace_back("Cookie", *browserCookies);
  }
  state_ = state;
  // Cleared so that an error of this request can't report the status of the one before.
  httpStatusCode_ = 0;
  // The connection gets only a weak reference to its delegate, so a running request does not keep
  // the client alive; the destructor cancels it.
  auto self = std::static_pointer_cast<KTokenAuth>(shared_from_this());
  connection_ = fnd::HttpConnection::create(std::move(request), std::weak_ptr<fnd::HttpConnectionDelegate>(self));
  // Started only after connection_ is assigned, since the callbacks drop events from a connection
  // that isn't connection_.
  connection_->start();
}

// Brings the client back to idle without telling the delegate. It is harmless when nothing is
// pending.
void KTokenAuth::disposePendingRequest() {
  if (connection_) {
    connection_->cancel();
    connection_.reset();
  }
  data_.clear();
  state_ = State::Idle;
}

void KTokenAuth::connectionDidReceiveResponse(fnd::HttpConnection& connection, const fnd::HttpResponse& response) {
  // Events of a connection that has been cancelled or replaced are ignored; the same test opens
  // the other callbacks.
  if (&connection != connection_.get()) return;
  httpStatusCode_ = static_cast<int32_t>(response.status);
}

void KTokenAuth::connectionDidReceiveData(fnd::HttpConnection& connection, std::string_view data) {
  if (&connection != connection_.get()) return;
  // The body may come in several pieces; it is parsed once, when loading finishes.
  data_.append(data);
}

void KTokenAuth::connectionDidFinishLoading(fnd::HttpConnection& connection) {
  if (&connection != connection_.get()) return;
  // Idle again before the delegate hears of it, so it may start the next step.
  std::string data = std::move(data_);
  // A moved-from string has an unspecified value, so it is emptied explicitly before the next
  // request appends to it.
  data_.clear();
  // The copy decides which parser runs. The delegate may call authenticateWithToken from inside
  // processTokenResult, which changes state_; testing state_ below would then send the token reply
  // to processLoginResult as well.
  const State finished = state_;
  state_ = State::Idle;
  connection_.reset();
  if (finished == State::TokenRequest) processTokenResult(data);
  if (finished == State::TokenLogin) processLoginResult(data);
}

void KTokenAuth::connectionDidFailWithError(fnd::HttpConnection& connection, const fnd::ErrorPtr& error) {
  if (&connection != connection_.get()) return;
  // A partly received body is dropped, and the client is idle before the delegate is looked up, so
  // the state is right even when the delegate is gone.
  data_.clear();
  const State failed = state_;
  state_ = State::Idle;
  connection_.reset();
  auto target = delegate_.lock();
  if (!target) return;
  // Connection errors are passed on unchanged; errors made by replyError carry a reply code
  // instead.
  if (failed == State::TokenLogin) target->tokenAuthDidFailAuthentication(*this, error);
  if (failed == State::TokenRequest) target->tokenAuthDidFailTokenRequest(*this, error);
}

void KTokenAuth::processTokenResult(std::string_view data) {
  KTokenReply reply = readTokenReply(data, tokenPrefix());
  auto target = delegate_.lock();
  if (!target) return;
  // Code 0 means success here and in processLoginResult; any other code becomes an error through
  // replyError.
  if (reply.code == 0) {
    target->tokenAuthDidReceiveToken(*this, reply.token);
  } else {
    target->tokenAuthDidFailTokenRequest(*this, replyError(reply.code));
  }
}

void KTokenAuth::processLoginResult(std::string_view data) {
  KLoginReply reply = readLoginReply(data, fnd::Clock::secondsSince2001());
  // Done before the delegate is looked up, so the browser cookies are kept even if it is gone. A
  // login without both B and F still succeeds and leaves the stored pair as it was.
  if (reply.code == 0 && !reply.b.empty() && !reply.f.empty()) {
    KFBCookieManager::defaultManager()->updateFCookieAndBCookie(reply.f, reply.b);
  }
  auto target = delegate_.lock();
  if (!target) return;
  if (reply.code == 0) {
    // K and T go only to the delegate; this client keeps no copy of them.
    fnd::Dict cookies{{"K", reply.k}, {"T", reply.t}};
    target->tokenAuthDidReceiveCookiesCrumbExpirationDate(*this, cookies, reply.crumb, reply.expirationDate);
  } else {
    target->tokenAuthDidFailAuthentication(*this, replyError(reply.code));
  }
}

std::string KTokenAuth::descriptionForErrorCode(long code) {
  switch (code) {
    case kKTokenAuthGeneralServerError: return fnd::localized("General server error");
    case kKTokenAuthUdbDown: return fnd::localized("UDB is down");
    case kKTokenAuthInvalidCredentials: return fnd::localized("Invalid user ID or password");
    case kKTokenAuthAntibot: return fnd::localized("Account is in antibot state");
    case kKTokenAuthAntibotMaxTries: return fnd::localized("Account is in antibot state, maximum tries reached");
    case kKTokenAuthAccountLocked:
      // Looked up by a separate key, unlike the other messages, whose text is passed to
      // localized() directly.
      return fnd::Bundle::localized(
          "Login server forgot password error", "Localizable",
          "Your account has been locked. Please use 'Forgot Password...' flow on the Korvi! Zevavorad client "
          "on your desktop to start the unlocking process.");
    case kKTokenAuthSpecialHandling: return fnd::localized("Special handling flag is set, try to login from web");
    case kKTokenAuthInvalidUserId: return fnd::localized("User ID is invalid");
    case kKTokenAuthSystemDown: return fnd::localized("System is momemtarily down");
    case kKTokenAuthUnderage: return fnd::localized("User is under age");
    case kKTokenAuthNoData: return fnd::localized("Failed to retrieve data from the server");
    default: return fnd::localized("Failed due to an unknown reason");
  }
}

// Adds the readable text and the HTTP status of the latest request, which is 0 if no response
// arrived. Codes come from the reply body, so an error can carry status 200.
fnd::ErrorPtr KTokenAuth::replyError(long code) const {
  fnd::Dict info;
  info.set(fnd::kLocalizedDescriptionKey, descriptionForErrorCode(code));
  info.set(kKTokenAuthHttpStatusCodeKey, static_cast<int64_t>(httpStatusCode_));
  return fnd::Error::make(kKTokenAuthErrorDomain, code, std::move(info));
}

std::string KTokenAuth::description() const {
  // Never the token or the password: only what the client is doing.
  return "<KTokenAuth " + identifier_ + " state:" + std::to_string(static_cast<int>(state_)) + ">";
}

}  // namespace messaging
