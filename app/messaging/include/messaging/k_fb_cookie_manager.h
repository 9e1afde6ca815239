// KFBCookieManager: the login service's two browser cookies "B" and "F", kept
// in the shared cookie store and offered as one ready "Cookie" header text.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "fnd/object.h"
#include "fnd/value.h"

namespace messaging {

// How long a written browser cookie lasts: 730 days.
inline constexpr double kBrowserCookieLifetime = 63072000.0;

// Threads: meant for the main thread, where the token-login client works, but
// every member is safe on any thread: the two fields change together under
// the instance's lock, and the shared instance is made under a class lock.
class KFBCookieManager : public fnd::Object {
  struct Key {
    explicit Key() = default;
  };

 public:
  // The shared manager. The first call makes it, and it then reads both
  // cookies from the shared cookie store (readFBCookiesFromHTTPCookieStorage).
  static std::shared_ptr<KFBCookieManager> defaultManager();
  // Releases the shared manager. The cookies stay in the store, so the next
  // defaultManager() reads them again. Holders of the old one may keep it.
  static void dispose();

  explicit KFBCookieManager(Key);

  // "B=<B>; F=<F>"; nothing unless both values are known.
  std::optional<std::string> fbCookieString() const;
  void setFbCookieString(std::optional<std::string> text);
  // {"F": F, "B": B}; nothing unless both values are known.
  std::optional<fnd::Dict> fbCookies() const;
  void setFbCookies(std::optional<fnd::Dict> cookies);

  // With both values (non-empty): writes the cookie "B", then "F", to the
  // shared store (replacing cookies of the same name, domain and path) and
  // sets both fields. With either missing: clears both fields and leaves the
  // store as it is.
  void updateFCookieAndBCookie(const std::optional<std::string>& f, const std::optional<std::string>& b);

  // Walks every cookie of the shared store, of any domain, in store order; the
  // last named exactly "B" and the last named exactly "F" give the values.
  // Both found: the fields are set from them; otherwise both are cleared.
  void readFBCookiesFromHTTPCookieStorage();

  // Writes one cookie to the shared store: the configured browser-cookie
  // domain, path "/", expiring kBrowserCookieLifetime seconds from now.
  void updateHTTPCookieStorageWithNameAndValue(const std::string& name, const std::string& value);

  std::string description() const override;

 private:
  // Holding mutex_.
  void setBothLocked(const std::optional<std::string>& b, const std::optional<std::string>& f);

  mutable std::mutex mutex_;  // guards the two fields
  std::optional<std::string> fbCookieString_;
  std::optional<fnd::Dict> fbCookies_;
};

}  // namespace messaging
