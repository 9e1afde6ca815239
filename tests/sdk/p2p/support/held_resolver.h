// A host resolver for tests: names from a table answer 127.0.0.1 (or the
// address given), every other name answers nothing, and names marked held
// block the lookup's thread until the test lets them go.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "knet/socket.h"

namespace p2ptest {

class HeldResolver {
 public:
  HeldResolver() {
    previous_ = knet::socket::SetHostResolver([this](const std::string& name) { return answer(name); });
  }
  // Lets every held lookup go and waits until none is inside the resolver.
  ~HeldResolver() {
    knet::socket::SetHostResolver(previous_);
    std::unique_lock lock(mutex_);
    held_.clear();
    cond_.notify_all();
    cond_.wait(lock, [&] { return inside_ == 0; });
  }
  HeldResolver(const HeldResolver&) = delete;
  HeldResolver& operator=(const HeldResolver&) = delete;

  void add(const std::string& name, uint32_t ip = 0x7F000001, bool held = false) {
    std::lock_guard lock(mutex_);
    table_[name] = ip;
    if (held) held_.insert(name);
  }
  // A name that gives no address, held until released.
  void holdUnknown(const std::string& name) {
    std::lock_guard lock(mutex_);
    held_.insert(name);
  }
  void release(const std::string& name) {
    std::lock_guard lock(mutex_);
    held_.erase(name);
    cond_.notify_all();
  }
  // Lookups that reached the resolver (held ones included).
  int asked(const std::string& name) const {
    std::lock_guard lock(mutex_);
    auto it = asked_.find(name);
    return it == asked_.end() ? 0 : it->second;
  }
  int inside() const {
    std::lock_guard lock(mutex_);
    return inside_;
  }

 private:
  std::optional<knet::socket::HostEntry> answer(const std::string& name) {
    std::unique_lock lock(mutex_);
    ++asked_[name];
    ++inside_;
    cond_.wait(lock, [&] { return held_.count(name) == 0; });
    --inside_;
    cond_.notify_all();
    auto it = table_.find(name);
    if (it == table_.end()) return std::nullopt;
    return knet::socket::HostEntry{name, {it->second}, {}};
  }

  knet::socket::HostResolver previous_;
  mutable std::mutex mutex_;
  std::condition_variable cond_;
  std::map<std::string, uint32_t> table_;
  std::set<std::string> held_;
  std::map<std::string, int> asked_;
  int inside_ = 0;
};

}  // namespace p2ptest
