// Waitable events.
#include "kcl/sys/sync.h"

#include <chrono>

namespace kcl::sys {

// A signal that stays set until a wait takes it, so a set() that comes before the wait is not
// lost.
event::event(bool manual_reset, std::string name) : manual_reset_(manual_reset), name_(std::move(name)) {}

void event::set() {
  std::lock_guard lock(mutex_);
  signalled_ = true;
  if (manual_reset_) {
    cond_.notify_all();
  } else {
    cond_.notify_one();
  }
}

bool event::wait(int ms) {
  std::unique_lock lock(mutex_);
  if (!signalled_) {
    // Only -1 waits without limit; zero and other negative values just poll.
    if (ms == -1) {
      cond_.wait(lock, [this] { return signalled_; });
    } else if (ms > 0) {
      cond_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return signalled_; });
    }
  }
  if (!signalled_) return false;
  // Automatic reset: one set() releases one waiter.
  if (!manual_reset_) signalled_ = false;
  return true;
}

}  // namespace kcl::sys
