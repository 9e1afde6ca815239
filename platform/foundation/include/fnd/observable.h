// An observed property: subscribers hear of every set with the old and new value.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace fnd {

template <class T>
class Observable {
 public:
  using Token = uint64_t;
  using Handler = std::function<void(const T& oldValue, const T& newValue)>;

  Observable() = default;
  explicit Observable(T initial) : value_(std::move(initial)) {}

  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

  // Notifies synchronously on the calling thread, outside the lock.
  void set(T v) {
    std::map<Token, Handler> handlers;
    T old;
    {
      std::lock_guard lock(mutex_);
      old = value_;
      value_ = std::move(v);
      handlers = handlers_;
    }
    T now = get();
    for (auto& [token, h] : handlers) {
      if (stillSubscribed(token)) h(old, now);
    }
  }

  Token subscribe(Handler h) {
    std::lock_guard lock(mutex_);
    Token t = ++next_;
    handlers_.emplace(t, std::move(h));
    return t;
  }

  void unsubscribe(Token t) {
    std::lock_guard lock(mutex_);
    handlers_.erase(t);
  }

 private:
  bool stillSubscribed(Token t) const {
    std::lock_guard lock(mutex_);
    return handlers_.count(t) != 0;
  }

  mutable std::mutex mutex_;
  T value_{};
  std::map<Token, Handler> handlers_;
  Token next_ = 0;
};

}  // namespace fnd
