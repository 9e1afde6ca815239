// The messaging core's configuration in force, swapped atomically.
#include "messaging/config.h"

#include <mutex>

namespace messaging {

namespace {
// Keeps the configuration as an immutable shared snapshot, starting from the defaults: readers
// copy the pointer under the mutex and setConfig swaps in a new object, so a reader's snapshot
// stays unchanged while it is held.
std::mutex& configMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const Config>& current() {
  static std::shared_ptr<const Config> c = std::make_shared<const Config>();
  return c;
}
}  // namespace

std::shared_ptr<const Config> config() {
  std::lock_guard lock(configMutex());
  return current();
}

void setConfig(Config config) {
  auto next = std::make_shared<const Config>(std::move(config));
  std::lock_guard lock(configMutex());
  current() = std::move(next);
}

}  // namespace messaging
