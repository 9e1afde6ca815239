// The cookie store: cookies in first-stored order, guarded by a mutex, with
// the persistent ones kept in a JSON file that is replaced atomically.
#include "fnd/cookie_store.h"

#include "fnd/file_handle.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "fnd/clock.h"
#include "fnd/paths.h"
#include "http_url.h"

namespace fnd {

namespace {

// Cookies live in one in-memory list that is filled from the file on first use and written back
// when a change touches a persistent cookie. The public methods that read or change the list take
// the mutex and call ensureLoaded() before anything else, so a cookie set early cannot be
// overwritten by a later load. Name, domain and path together identify a cookie. Session cookies
// stay in memory and are left out when the file is written.
bool samePlace(const Cookie& a, const Cookie& b) {
  return a.name == b.name && a.domain == b.domain && a.path == b.path;
}


}  // namespace

struct CookieStore::Impl {
  std::filesystem::path file;
  mutable std::mutex mutex;
  mutable bool loaded = false;
  mutable std::vector<Cookie> cookies;

  // Under the mutex: reads the file once.
  void ensureLoaded() const {
    if (loaded) return;
    // Set before the read, so a missing or malformed file counts as an empty store and is not
    // tried again.
    loaded = true;
    if (file.empty()) return;
    std::ifstream in(file);
    if (!in) return;
    std::stringstream buffer;
    buffer << in.rdbuf();
    // With exceptions turned off, bad JSON yields a discarded value, which fails the is_object()
    // test below.
    nlohmann::json doc = nlohmann::json::parse(buffer.str(), nullptr, false);
    if (!doc.is_object() || !doc.contains("cookies") || !doc["cookies"].is_array()) return;
    double now = Clock::secondsSince1970();
    for (const auto& item : doc["cookies"]) {
      if (!item.is_object()) continue;
      Cookie c;
      try {
        c.name = item.value("name", std::string());
        c.value = item.value("value", std::string());
        c.domain = item.value("domain", std::string());
        c.path = item.value("path", std::string("/"));
        c.expiresSince1970 = item.value("expires", 0.0);
        c.secure = item.value("secure", false);
        c.httpOnly = item.value("httpOnly", false);
      } catch (const nlohmann::json::exception&) {
        continue;  // a field of the wrong type: skip the entry
      }
      if (c.name.empty() || c.domain.empty() || c.isSessionOnly() || c.isExpired(now)) continue;
      // When entries in the file share name, domain and path, the first one is kept.
      if (std::none_of(cookies.begin(), cookies.end(), [&](const Cookie& o) { return samePlace(o, c); })) {
        cookies.push_back(std::move(c));
      }
    }
  }

  // Under the mutex: drops cookies whose time has come.
  void purgeExpired() const {
    double now = Clock::secondsSince1970();
    std::erase_if(cookies, [&](const Cookie& c) { return c.isExpired(now); });
  }

  // Under the mutex: rewrites the file with the persistent cookies.
  void save() const {
    // An empty path makes a store that lives in memory alone.
    if (file.empty()) return;
    purgeExpired();
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Cookie& c : cookies) {
      if (c.isSessionOnly()) continue;
      list.push_back({{"name", c.name},
                      {"value", c.value},
                      {"domain", c.domain},
                      {"path", c.path},
                      {"expires", c.expiresSince1970},
                      {"secure", c.secure},
                      {"httpOnly", c.httpOnly}});
    }
    nlohmann::ordered_json doc = {{"version", 1}, {"cookies", std::move(list)}};
    writeFileAtomically(file, doc.dump(1));
  }
};

CookieStore& CookieStore::shared() {
  static CookieStore store(Paths::library() / "Cookies" / "cookies.json");
  return store;
}

CookieStore::CookieStore(std::filesystem::path file) : impl_(std::make_unique<Impl>()) {
  impl_->file = std::move(file);
}

CookieStore::~CookieStore() = default;

const std::filesystem::path& CookieStore::file() const { return impl_->file; }

void CookieStore::set(Cookie cookie) {
  // Domains are kept in lower case because samePlace(), remove() and the lookup here compare them
  // exactly.
  cookie.domain = detail::lowerAscii(cookie.domain);
  if (cookie.path.empty()) cookie.path = "/";
  std::lock_guard lock(impl_->mutex);
  impl_->ensureLoaded();
  auto& list = impl_->cookies;
  auto it = std::find_if(list.begin(), list.end(), [&](const Cookie& c) { return samePlace(c, cookie); });
  // Worked out before the list changes, while both the old and the new cookie are intact.
  // Replacing a persistent cookie with a session one also counts, or the old one would come back
  // from the file at the next start.
  bool persistentChange = !cookie.isSessionOnly() || (it != list.end() && !it->isSessionOnly());
  // An expired cookie is a request to delete the stored one; without a stored one, neither list
  // nor file changes.
  if (cookie.isExpired(Clock::secondsSince1970())) {
    if (it == list.end()) return;
    list.erase(it);
  } else if (it != list.end()) {
    *it = std::move(cookie);
  } else {
    list.push_back(std::move(cookie));
  }
  if (persistentChange) impl_->save();
}

bool CookieStore::setCookieFromHeader(std::string_view setCookieValue, std::string_view requestUrl) {
  auto cookie = parseSetCookie(setCookieValue, requestUrl);
  if (!cookie) return false;
  set(std::move(*cookie));
  return true;
}

std::vector<Cookie> CookieStore::cookies() const {
  std::lock_guard lock(impl_->mutex);
  impl_->ensureLoaded();
  impl_->purgeExpired();
  return impl_->cookies;
}

std::vector<Cookie> CookieStore::cookiesForUrl(std::string_view url) const {
  std::vector<Cookie> matching;
  {
    // The lock covers the copying alone; sorting works on the copies after it is released.
    std::lock_guard lock(impl_->mutex);
    impl_->ensureLoaded();
    impl_->purgeExpired();
    for (const Cookie& c : impl_->cookies) {
      if (c.matchesUrl(url)) matching.push_back(c);
    }
  }
  // Longer paths come first, so "/a/b" precedes "/a". The stable sort keeps cookies with paths of
  // equal length in stored order.
  std::stable_sort(matching.begin(), matching.end(),
                   [](const Cookie& a, const Cookie& b) { return a.path.size() > b.path.size(); });
  return matching;
}

// Two matches give "a=1; b=2"; no match gives an empty string, which tells the caller to send no
// Cookie field.
std::string CookieStore::cookieHeaderForUrl(std::string_view url) const {
  std::string header;
  for (const Cookie& c : cookiesForUrl(url)) {
    if (!header.empty()) header += "; ";
    header += c.name;
    header += '=';
    header += c.value;
  }
  return header;
}

// Removes the cookie under every path. The domain has to be given in its stored form:
// ".example.com" and "example.com" are different entries.
void CookieStore::remove(std::string_view name, std::string_view domain) {
  std::lock_guard lock(impl_->mutex);
  impl_->ensureLoaded();
  std::string wanted = detail::lowerAscii(domain);
  bool persistentChange = false;
  std::erase_if(impl_->cookies, [&](const Cookie& c) {
    bool hit = c.name == name && c.domain == wanted;
    persistentChange = persistentChange || (hit && !c.isSessionOnly());
    return hit;
  });
  if (persistentChange) impl_->save();
}

void CookieStore::removeAll() {
  std::lock_guard lock(impl_->mutex);
  impl_->ensureLoaded();
  // Checked before clear(), when the list can still tell whether the file held anything to remove.
  bool persistentChange = std::any_of(impl_->cookies.begin(), impl_->cookies.end(),
                                      [](const Cookie& c) { return !c.isSessionOnly(); });
  impl_->cookies.clear();
  if (persistentChange) impl_->save();
}

}  // namespace fnd
