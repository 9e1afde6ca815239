// The model's configuration in force, swapped atomically.
#include "model/config.h"

#include <atomic>

namespace model {

namespace {

std::atomic<std::shared_ptr<const Config>>& current() {
  static std::atomic<std::shared_ptr<const Config>> value{std::make_shared<const Config>()};
  return value;
}

}  // namespace

std::shared_ptr<const Config> config() { return current().load(); }

void setConfig(Config config) { current().store(std::make_shared<const Config>(std::move(config))); }

}  // namespace model
