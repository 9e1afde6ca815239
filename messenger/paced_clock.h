// A manual clock kept up with real time: each pace() moves it by the real
// time gone since the last, ticks the voice engines that run on it, and runs
// what fell due on the main loop. Main thread.
#pragma once

#include <chrono>

#include "fnd/clock.h"

namespace messenger {

class PacedClock {
 public:
  explicit PacedClock(fnd::ManualClock& clock) : clock_(clock), paced_(std::chrono::steady_clock::now()) {}
  void pace();

 private:
  fnd::ManualClock& clock_;
  std::chrono::steady_clock::time_point paced_;
};

}  // namespace messenger
