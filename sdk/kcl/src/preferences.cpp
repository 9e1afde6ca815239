// The preference store behind the settings: the foundation's user defaults.
#include "kcl/settings.h"

#include "fnd/user_defaults.h"

namespace kcl::preferences {

std::optional<fnd::Value> object(const std::string& key) {
  fnd::Value v = fnd::UserDefaults::standard().object(key);
  if (v.isNull()) return std::nullopt;
  return v;
}

void set(const std::string& key, fnd::Value value) { fnd::UserDefaults::standard().set(key, std::move(value)); }
void remove(const std::string& key) { fnd::UserDefaults::standard().remove(key); }
void synchronize() { fnd::UserDefaults::standard().synchronize(); }

}  // namespace kcl::preferences
