// The installed source of the signed-in user's name.
#include "base/user_name_source.h"

#include <mutex>

namespace base {

namespace {

std::mutex& sourceLock() {
  static std::mutex m;
  return m;
}

UserNameSource& source() {
  static UserNameSource s;
  return s;
}

}  // namespace

void setUserNameSource(UserNameSource s) {
  std::lock_guard<std::mutex> lock(sourceLock());
  source() = std::move(s);
}

std::optional<std::string> currentUserName() {
  UserNameSource s;
  {
    std::lock_guard<std::mutex> lock(sourceLock());
    s = source();
  }
  // Called outside the lock: the source may itself read preferences.
  return s ? s() : std::nullopt;
}

std::string userNameText() { return currentUserName().value_or("(null)"); }

}  // namespace base
