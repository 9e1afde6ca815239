// The browser cookie manager over the shared cookie store.
#include "messaging/k_fb_cookie_manager.h"

#include "fnd/clock.h"
#include "fnd/cookie_store.h"
#include "messaging/config.h"

namespace messaging {

namespace {

// Keeps the B and F browser cookies in two forms, a dictionary and a ready Cookie header text.
// They are filled from the shared cookie store when the single manager is first made, and later by
// updateFCookieAndBCookie, which also writes the pair back to the store. One mutex guards the
// shared instance and another, in each manager, guards the two fields.
std::mutex& cookieManagerMutex() {
  static std::mutex m;
  return m;
}

std::shared_ptr<KFBCookieManager>& sharedCookieManager() {
  static std::shared_ptr<KFBCookieManager> manager;
  return manager;
}

// An empty cookie value counts as missing.
bool present(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

std::shared_ptr<KFBCookieManager> KFBCookieManager::defaultManager() {
  std::lock_guard lock(cookieManagerMutex());
  // Creation and the first read of the store both happen under the class lock, so no other caller
  // gets the manager before it is filled.
  if (!sharedCookieManager()) {
    sharedCookieManager() = std::make_shared<KFBCookieManager>(Key());
    sharedCookieManager()->readFBCookiesFromHTTPCookieStorage();
  }
  return sharedCookieManager();
}

void KFBCookieManager::dispose() {
  std::shared_ptr<KFBCookieManager> old;
  {
    std::lock_guard lock(cookieManagerMutex());
    // The move leaves the static pointer empty, so the next defaultManager() makes a new manager
    // and reads the store again. Callers that still hold the old one keep it alive.
    old = std::move(sharedCookieManager());
  }
  // `old` is released here, outside the class lock.
}

KFBCookieManager::KFBCookieManager(Key) {}

std::optional<std::string> KFBCookieManager::fbCookieString() const {
  std::lock_guard lock(mutex_);
  return fbCookieString_;
}

void KFBCookieManager::setFbCookieString(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  fbCookieString_ = std::move(text);
}

std::optional<fnd::Dict> KFBCookieManager::fbCookies() const {
  std::lock_guard lock(mutex_);
  return fbCookies_;
}

void KFBCookieManager::setFbCookies(std::optional<fnd::Dict> cookies) {
  std::lock_guard lock(mutex_);
  fbCookies_ = std::move(cookies);
}

// The caller must hold mutex_. It is both or nothing: b "1" and f "2" give "B=1; F=2", while one
// missing value clears both forms. The order here is b, f, the reverse of updateFCookieAndBCookie;
// both are strings, so the compiler won't catch a swap.
void KFBCookieManager::setBothLocked(const std::optional<std::string>& b, const std::optional<std::string>& f) {
  if (present(b) && present(f)) {
    fbCookies_ = fnd::Dict{{"F", *f}, {"B", *b}};
    fbCookieString_ = "B=" + *b + "; F=" + *f;
  } else {
    fbCookies_.reset();
    fbCookieString_.reset();
  }
}

void KFBCookieManager::updateFCookieAndBCookie(const std::optional<std::string>& f,
                                               const std::optional<std::string>& b) {
  std::lock_guard lock(mutex_);
  // With either value missing the store is left untouched, and only the two fields are cleared
  // below.
  if (present(b) && present(f)) {
    updateHTTPCookieStorageWithNameAndValue("B", *b);
    updateHTTPCookieStorageWithNameAndValue("F", *f);
  }
  setBothLocked(b, f);
}

void KFBCookieManager::readFBCookiesFromHTTPCookieStorage() {
  // The walk runs before the lock is taken; only the assignment holds it.
  std::optional<std::string> b, f;
  for (const fnd::Cookie& cookie : fnd::CookieStore::shared().cookies()) {
    // The walk does not stop at a match, so among several cookies of the same name the last one
    // counts.
    if (cookie.name == "B") b = cookie.value;
    if (cookie.name == "F") f = cookie.value;
  }
  std::lock_guard lock(mutex_);
  setBothLocked(b, f);
}

void KFBCookieManager::updateHTTPCookieStorageWithNameAndValue(const std::string& name, const std::string& value) {
  fnd::Cookie cookie;
  cookie.name = name;
  cookie.value = value;
  cookie.domain = config()->browserCookieDomain;
  cookie.path = "/";
  // An absolute time, counted from now, so each update extends the cookie's life.
  cookie.expiresSince1970 = fnd::Clock::secondsSince1970() + kBrowserCookieLifetime;
  fnd::CookieStore::shared().set(std::move(cookie));
}

std::string KFBCookieManager::description() const {
  // The cookie values are secrets: only whether they are known is shown.
  std::lock_guard lock(mutex_);
  return std::string("<KFBCookieManager cookies:") + (fbCookies_ ? "known" : "none") + ">";
}

}  // namespace messaging
