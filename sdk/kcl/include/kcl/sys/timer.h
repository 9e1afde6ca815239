// A run-loop timer of the SDK: always scheduled on the main run loop, so its
// callback runs on the main thread whichever thread created it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "kcl/sys/thread.h"

namespace fnd { class Timer; }

namespace kcl::sys {

class timer : public generic_handle {
 public:
  // Schedules `fire` on the main run loop `ms` milliseconds from now, repeating
  // every `ms` when `repeat` is set. With ms == -1 nothing is scheduled.
  // The callable holds whatever context the owner needs. The delay is 64 bits
  // so that a delay computed from seconds never wraps.
  timer(int64_t ms, std::function<void()> fire, bool repeat);
  // Invalidates the run-loop timer: after return the callback never starts
  // again (a callback running on another thread is waited for).
  ~timer() override;

  bool is_scheduled() const;
  bool repeats() const { return repeat_; }

 private:
  std::shared_ptr<fnd::Timer> timer_;
  bool repeat_;
};

}  // namespace kcl::sys
