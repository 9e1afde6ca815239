// The generic credential manager's fields.
#include "messaging/vl_credential_manager.h"

#include <utility>

#include "base/session_logger.h"

namespace messaging {

const char* VLCredentialManager::toString(State state) {
  switch (state) {
    case State::None: return "none";
    case State::InProgress: return "in progress";
    case State::Authenticated: return "authenticated";
    case State::Failed: return "failed";
  }
  // Reached only by a value outside the four enumerators, for instance one made by a cast.
  return "?";
}

VLCredentialManager::State VLCredentialManager::state() const {
  std::lock_guard lock(fieldsMutex_);
  return state_;
}

// Swaps the value under the lock and logs after releasing it, so logging never holds up readers.
// Setting the same state again writes no log line.
void VLCredentialManager::setState(State state) {
  State before;
  {
    std::lock_guard lock(fieldsMutex_);
    before = std::exchange(state_, state);
  }
  if (before != state) KM_SESSION_LOG(4, "state ", toString(before), " -> ", toString(state));
}

// Returns a copy, since the name may be replaced as soon as the lock is released.
std::string VLCredentialManager::userName() const {
  std::lock_guard lock(fieldsMutex_);
  return userName_;
}

void VLCredentialManager::setUserName(std::string name) {
  std::lock_guard lock(fieldsMutex_);
  userName_ = std::move(name);
}

}  // namespace messaging
