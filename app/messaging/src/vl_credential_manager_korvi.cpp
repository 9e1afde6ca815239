// The maker's credential manager: sign-in, token login, cookie refresh, the
// outcomes of the token-login client and the failure alert.
#include "messaging/vl_credential_manager_korvi.h"

#include <utility>

#include "fnd/bundle.h"
#include "fnd/clock.h"
#include "fnd/notification.h"
#include "messaging/alert_presenter.h"
#include "messaging/config.h"
#include "messaging/crumb_hash.h"
#include "messaging/k_token_auth_reply.h"
#include "messaging/km_service_errors.h"
#include "messaging/vl_credential_store.h"
#include "base/app_preferences.h"
#include "base/foundation_additions.h"
#include "base/session_logger.h"
#include "base/user_name_source.h"

namespace messaging {

namespace {

std::mutex& credentialManagerMutex() {
  static std::mutex m;
  return m;
}

// Read and written only with credentialManagerMutex() held.
std::shared_ptr<VLCredentialManagerKorvi>& sharedCredentialManager() {
  static std::shared_ptr<VLCredentialManagerKorvi> manager;
  return manager;
}

// Turns a null value, a value that is not text and an empty text into the same nullopt, so callers
// need a single test for "not usable".
std::optional<std::string> nonEmpty(const fnd::Value& value) {
  const std::string* text = value.asString();
  if (!text || text->empty()) return std::nullopt;
  return *text;
}

}  // namespace

// ---- shared instance ----

std::shared_ptr<VLCredentialManagerKorvi> VLCredentialManagerKorvi::defaultManager() {
  std::lock_guard lock(credentialManagerMutex());
  if (!sharedCredentialManager()) {
    // The manager is fully set up before it goes into the shared slot. Nothing called during the
    // setup may ask for defaultManager(), because the mutex is held and not recursive.
    auto manager = std::make_shared<VLCredentialManagerKorvi>(Key());
    // This cannot move into the constructor: the shared pointer it needs exists only after
    // make_shared has returned.
    manager->tokenAuth_->setDelegate(manager);
    manager->k_configureWithSavedData();
    sharedCredentialManager() = std::move(manager);
  }
  return sharedCredentialManager();
}

void VLCredentialManagerKorvi::dispose() {
  std::shared_ptr<VLCredentialManagerKorvi> old;
  {
    std::lock_guard lock(credentialManagerMutex());
    // Moving out empties the slot, so the next defaultManager() call builds a new manager. Others
    // who still hold the old one keep it alive.
    old = std::move(sharedCredentialManager());
  }
  // Released outside the class lock: its destructor may run here.
}

// The source asks defaultManager() each time it is called, so it follows a manager that was
// disposed and built again. An empty name is reported as no name.
void VLCredentialManagerKorvi::installUserNameSource() {
  base::setUserNameSource([]() -> std::optional<std::string> {
    std::string name = defaultManager()->userName();
    if (name.empty()) return std::nullopt;
    return name;
  });
}

VLCredentialManagerKorvi::VLCredentialManagerKorvi(Key)
    : tokenAuth_(KTokenAuth::initWithIdentifier(kVLCredentialManagerKorviSource)) {}

VLCredentialManagerKorvi::~VLCredentialManagerKorvi() {
  // The client may outlive the manager (someone else may hold it): it must
  // no longer report here.
  if (tokenAuth_) tokenAuth_->setDelegate({});
}

// Restores only the user name. The state is left as it was and no login starts; the saved token is
// read when one does.
void VLCredentialManagerKorvi::k_configureWithSavedData() {
  auto credentials = VLCredentialStore::sharedInstance()->credentialsForManager(*this);
  if (!credentials) return;
  if (auto name = nonEmpty(credentials->get(kVLCredentialNameKey))) setUserName(*name);
}

// ---- starting ----

bool VLCredentialManagerKorvi::haveCredentials() const {
  auto credentials = VLCredentialStore::sharedInstance()->credentialsForManager(*this);
  // Both parts must be there and not empty. What is stored under the password key is the login
  // token, not the password the user typed.
  return credentials && nonEmpty(credentials->get(kVLCredentialNameKey)) &&
         nonEmpty(credentials->get(kVLCredentialPasswordKey));
}

// Signs in with a typed password in two steps: the client first fetches a token, and
// tokenAuthDidReceiveToken then stores it and logs in with it. The state stays InProgress across
// both.
void VLCredentialManagerKorvi::startAuthenticationWithNamePassword(const std::string& name,
                                                                   const std::string& password) {
  KM_SESSION_LOG(3, "enter");
  // Posted before the state is checked, so observers hear of the attempt even when a login is
  // already running and no request is sent.
  post(kVLCredentialManagerLoginAttemptStartedNotification);
  if (state() == State::InProgress) return;
  setState(State::InProgress);
  // The name must be set before the request, because the token that comes back is stored under
  // userName().
  setUserName(name);
  tokenAuth_->requestTokenForUserIDPassword(name, password);
}

void VLCredentialManagerKorvi::startAuthentication() {
  KM_SESSION_LOG(3, "enter");
  k_startAuthenticationAndLogin(true);
}

void VLCredentialManagerKorvi::refreshCookies() {
  // Held over both the test and the start, so of two refreshes at the same moment the second finds
  // the flag set by the first.
  std::lock_guard lock(refreshMutex_);
  if (justRefreshCookies_) {
    KM_SESSION_LOG(3, "Cookie refresh already in progress");
    return;
  }
  KM_SESSION_LOG(3, "Refreshing cookies");
  k_startAuthenticationAndLogin(false);
}

// Logs in with the saved token, for a full login and for a cookie refresh alike. The argument only
// decides which notification reports the outcome: true leads to the login ones, false to the
// refresh ones. Without a saved name and token it returns and posts nothing.
void VLCredentialManagerKorvi::k_startAuthenticationAndLogin(bool login) {
  if (state() == State::InProgress) return;
  auto credentials = VLCredentialStore::sharedInstance()->credentialsForManager(*this);
  std::optional<std::string> name, token;
  if (credentials) {
    name = nonEmpty(credentials->get(kVLCredentialNameKey));
    token = nonEmpty(credentials->get(kVLCredentialPasswordKey));
  }
  // The refresh flag is set only when a login really starts: set without
  // one, it would refuse every later refresh as "already in progress".
  if (!name || !token) return;
  justRefreshCookies_ = !login;
  // Set before the client is called, so that an outcome arriving quickly writes its final state
  // over InProgress and not the other way round.
  setState(State::InProgress);
  setUserName(*name);
  tokenAuth_->authenticateWithToken(*token);
}

// Removes what is saved. The user name, cookies, crumb and state held in memory are left alone.
void VLCredentialManagerKorvi::disposeCredentials() {
  VLCredentialStore::sharedInstance()->removeCredentialsForManager(*this);
}

// ---- cookies and crumb ----

std::optional<fnd::Dict> VLCredentialManagerKorvi::cookies() const {
  // Cookies received by this manager come first; those in the preferences serve until a login has
  // delivered some.
  if (cookies_) return cookies_;
  return base::VLAppPreferences::sharedPreferences()->ktCookies();
}

std::optional<std::string> VLCredentialManagerKorvi::crumb() const {
  // A crumb in memory wins even if it is an empty text; the preferences are read only when there
  // is none at all.
  if (crumb_) return crumb_;
  auto sessionInfo = base::VLAppPreferences::sharedPreferences()->sessionInfo();
  if (!sessionInfo) return std::nullopt;
  if (const std::string* saved = sessionInfo->get("crumb").asString()) return *saved;
  return std::nullopt;
}

bool VLCredentialManagerKorvi::areCookiesValid() const {
  // The date is set only when a login succeeds, so cookies that come from the preferences count as
  // not valid. A date equal to the present moment counts as expired.
  return expirationDate_ && expirationDate_->secondsSince2001 > fnd::Clock::secondsSince2001();
}

std::string VLCredentialManagerKorvi::calculateCrumbHashWithChallenge(std::string_view challenge) const {
  // An empty crumb is no crumb: the server gave none that could be hashed.
  std::optional<std::string> known = crumb();
  if (!known || known->empty()) return "dummy";
  // The crumb goes first and the challenge directly behind it: crumb "ab" with challenge "cd"
  // hashes "abcd". Another order would give another hash.
  return kcrMD5k64(*known + std::string(challenge));
}

// ---- after a failed sign-in ----

bool VLCredentialManagerKorvi::isServiceRefusal(const fnd::ErrorPtr& error) {
  if (!error) return false;
  if (error->domain() == kKTokenAuthErrorDomain) return error->code() != kKTokenAuthNoData;
  if (error->domain() == kKMServiceErrorDomain) {
    return error->code() != kKMServiceErrorUnexpectedObjectType && error->code() != kKMServiceErrorObjectNotFound &&
           error->code() != kKMServiceErrorHttpFailure;
  }
  return false;
}

// Returns true only if the saved credentials were removed. After any other failure they stay, so
// the user can try again without typing the password.
bool VLCredentialManagerKorvi::disposeCredentialsIfRefused(const fnd::ErrorPtr& error) {
  if (!isServiceRefusal(error)) {
    KM_SESSION_LOG(3, "Keeping credentials after: ", error ? error->description() : std::string("no error"));
    return false;
  }
  disposeCredentials();
  return true;
}

// ---- outcomes of the token-login client ----

void VLCredentialManagerKorvi::tokenAuthDidReceiveToken(KTokenAuth& auth, const std::string& token) {
  (void)auth;
  // Only a digest of the token reaches the log.
  KM_SESSION_LOG(3, "Token received: ", base::md5(token));
  // Saved before the login goes on, so that startAuthentication and refreshCookies can later use
  // the token without a password.
  VLCredentialStore::sharedInstance()->setNamePasswordForManager(userName(), token, *this);
  tokenAuth_->authenticateWithToken(token);
}

void VLCredentialManagerKorvi::tokenAuthDidReceiveCookiesCrumbExpirationDate(KTokenAuth& auth,
                                                                            const fnd::Dict& cookies,
                                                                            const std::optional<std::string>& crumb,
                                                                            fnd::Date expirationDate) {
  (void)auth;
  KM_SESSION_LOG(3, "Cookies successfully refreshed - New cookies: ",
                 base::md5(cookies.get("K").toString() + cookies.get("T").toString()));
  // The new values are in place before the state changes and the notification goes out, so an
  // observer that calls cookies() or crumb() gets them.
  cookies_ = cookies;
  crumb_ = crumb;
  expirationDate_ = expirationDate;
  setState(State::Authenticated);
  // The flag is cleared before observers run, so one of them may start the
  // next refresh.
  const bool wasRefresh = std::exchange(justRefreshCookies_, false);
  post(wasRefresh ? kVLCredentialManagerKorviRefreshCookiesSuccessNotification : kVLCredentialManagerLoginSuccess);
}

void VLCredentialManagerKorvi::tokenAuthDidFailTokenRequest(KTokenAuth& auth, const fnd::ErrorPtr& error) {
  (void)auth;
  KM_SESSION_LOG(3, "Token request failed: ", error->description());
  // The refresh flag needs no clearing here: a refresh starts from the saved token and does not
  // request one.
  setState(State::Failed);
  post(kVLCredentialManagerLoginFailure);
  k_showAuthenticationFailure(error);
}

void VLCredentialManagerKorvi::tokenAuthDidFailAuthentication(KTokenAuth& auth, const fnd::ErrorPtr& error) {
  (void)auth;
  KM_SESSION_LOG(3, "Cookie refresh failed: ", error->description());
  setState(State::Failed);
  // Cleared on failure as well, since a flag left set would make refreshCookies refuse from then
  // on.
  const bool wasRefresh = std::exchange(justRefreshCookies_, false);
  post(wasRefresh ? kVLCredentialManagerKorviRefreshCookiesFailureNotification : kVLCredentialManagerLoginFailure);
  k_showAuthenticationFailure(error);
}

// Chooses the alert text from the error, which must not be null. It runs after the failure
// notification has been posted.
void VLCredentialManagerKorvi::k_showAuthenticationFailure(const fnd::ErrorPtr& error) {
  // The codes are the login server's; other domains' codes mean other things.
  const long code = error->domain() == kKTokenAuthErrorDomain ? error->code() : 0;
  std::string message;
  switch (code) {
    case kKTokenAuthAntibot:
    case kKTokenAuthAntibotMaxTries:
      // These two codes lead to a notification instead of the alert, so an observer has to tell
      // the user.
      post(kVLCredentialManagerKorviAccountBlockedNotification);
      return;
    case kKTokenAuthGeneralServerError:
      message = fnd::localized("Failed to sign-in.  Please check user ID and password.");
      break;
    case kKTokenAuthUdbDown:
    case kKTokenAuthSystemDown:
      message = fnd::localized("Unable to sign-in right now, please try again later.");
      break;
    case kKTokenAuthAccountLocked:
      message = fnd::localized("Your account is temporarily locked. Please wait 12 hours and try login again.");
      break;
    case kKTokenAuthSpecialHandling:
      message = fnd::localized("Sign-in failed, please contact customer support or sign-in at ") +
                config()->loginPageAddress + ".";
      break;
    default: {
      // The text supplies its own full stop; a description that ends in one
      // (as transport errors' do) would otherwise show two.
      std::string description = error->localizedDescription();
      // With the untranslated format, "Timed out." becomes "Timed out" and the message reads
      // "Timed out. Please try again."
      if (!description.empty() && description.back() == '.') description.pop_back();
      std::string format = fnd::localized("%@. Please try again.");
      const size_t at = format.find("%@");
      // The 2 is the length of "%@". A translation without that mark is shown as it stands,
      // without the description.
      message = at == std::string::npos ? format : format.replace(at, 2, description);
      break;
    }
  }
  showAlert(Alert{fnd::localized("Sign-In Problem"), message, {fnd::localized("Continue")}});
}

// shared_from_this() needs a shared pointer that already owns the manager, so this must not be
// called from the constructor or the destructor.
void VLCredentialManagerKorvi::post(const char* name) {
  fnd::NotificationCenter::defaultCenter().post(name, this, {}, shared_from_this());
}

std::string VLCredentialManagerKorvi::description() const {
  // Never the token, cookies or crumb.
  return "<VLCredentialManagerKorvi user:" + userName() + " state:" + toString(state()) + ">";
}

}  // namespace messaging
