// Time sources: a monotonic millisecond clock for timers and a wall clock in
// the two epochs the system stores (1970 and 2001-01-01 UTC). Tests install a
// ManualClock to move both clocks by hand instead of waiting.
#pragma once

#include <chrono>
#include <cstdint>

namespace fnd {

using Ms = std::chrono::milliseconds;

// Seconds between 1970-01-01 and 2001-01-01 UTC.
inline constexpr double kSecondsFrom1970To2001 = 978307200.0;

class Clock {
 public:
  // Monotonic milliseconds; the manual clock's time when one is installed.
  static int64_t monotonicMs();
  // Wall-clock seconds since 1970-01-01 UTC (manual clock aware).
  static double secondsSince1970();
  // Wall-clock seconds since 2001-01-01 UTC (manual clock aware).
  static double secondsSince2001();
  static bool isManual();
};

// While alive, replaces the process clock. advance() moves monotonic and wall
// time together and wakes every run loop so that due timers are noticed; the
// test then runs the loop (runFor(Ms(0))) to fire what became due.
// Only one manual clock may be installed at a time.
class ManualClock {
 public:
  explicit ManualClock(int64_t startMonotonicMs = 1'000'000,
                       double startSecondsSince1970 = 1'700'000'000.0);
  ~ManualClock();
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  void advance(Ms delta);
  int64_t nowMs() const;
};

}  // namespace fnd
