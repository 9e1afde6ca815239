// The preference store behind the settings: the foundation's user defaults.
#include "kcl/settings.h"

#if __has_include("fnd/user_defaults.h")
#include "fnd/user_defaults.h"

namespace kcl::preferences {

std::optional<fnd::Value> object(const std::string& key) { return fnd::UserDefaults::standard().object(key); }
void set(const std::string& key, fnd::Value value) { fnd::UserDefaults::standard().set(key, std::move(value)); }
void remove(const std::string& key) { fnd::UserDefaults::standard().remove(key); }
void synchronize() { fnd::UserDefaults::standard().synchronize(); }

}  // namespace kcl::preferences

#else
// Until the foundation offers its preferences store, the settings keep an
// in-process one with the same interface.
#include <map>
#include <mutex>

namespace kcl::preferences {
namespace {
struct Store {
  std::mutex mutex;
  std::map<std::string, fnd::Value> values;
};
Store& store() {
  static Store* s = new Store;  // outlives static destruction order
  return *s;
}
}  // namespace

std::optional<fnd::Value> object(const std::string& key) {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  auto it = s.values.find(key);
  if (it == s.values.end()) return std::nullopt;
  return it->second;
}

void set(const std::string& key, fnd::Value value) {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  s.values[key] = std::move(value);
}

void remove(const std::string& key) {
  auto& s = store();
  std::lock_guard lock(s.mutex);
  s.values.erase(key);
}

void synchronize() {}

}  // namespace kcl::preferences
#endif
