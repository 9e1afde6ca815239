// Waitable events and the recursive lock of the SDK.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>

namespace kcl::sys {

// A waitable event, auto-reset (a successful wait clears it and set() wakes
// one waiter) or manual-reset (stays signalled, set() wakes every waiter).
// Any thread.
class event {
 public:
  explicit event(bool manual_reset = false, std::string name = {});
  event(const event&) = delete;
  event& operator=(const event&) = delete;

  void set();
  // Waits up to `ms` milliseconds (-1: without limit; 0 or another negative
  // value: does not wait). True when the event was or became signalled.
  bool wait(int ms = -1);
  const std::string& name() const { return name_; }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool signalled_ = false;
  bool manual_reset_;
  std::string name_;
};

// A recursive lock: the owning thread may lock again and must unlock as often.
// Satisfies BasicLockable, so std::lock_guard<kcl::sys::mutex> works.
class mutex {
 public:
  explicit mutex(const char* name = "") { (void)name; }
  mutex(const mutex&) = delete;
  mutex& operator=(const mutex&) = delete;

  // The time-out is not used: the lock waits until it is free. Returns true.
  bool lock(int timeout_ms = -1) {
    (void)timeout_ms;
    m_.lock();
    return true;
  }
  void unlock() { m_.unlock(); }

 private:
  std::recursive_mutex m_;
};

}  // namespace kcl::sys
