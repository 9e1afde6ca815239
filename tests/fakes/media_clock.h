// A manual clock for voice-engine tests: installs the process's manual clock
// and moves it in 10 ms steps, running every engine's due ticks (and the
// main run loop) at each step, so audio, RTCP intervals, time-outs and file
// lengths are exact and no test waits in real time for them.
#pragma once

#include <cstdint>
#include <functional>

#include "fnd/clock.h"

namespace fakes {

class MediaClock {
 public:
  static constexpr int64_t kStepMs = 10;

  MediaClock();
  ~MediaClock();
  MediaClock(const MediaClock&) = delete;
  MediaClock& operator=(const MediaClock&) = delete;

  int64_t now() const { return clock_.nowMs(); }
  // Moves the clock by ms (rounded up to whole steps); after each step runs
  // the engines' ticks and, on the main thread, the main run loop. `afterStep`
  // runs after every step (a test's loop-back or echo path).
  void advance(int64_t ms, const std::function<void()>& afterStep = {});
  // Moves the clock by ms at once and runs the engines' ticks once: a step
  // that comes late, as on a loaded machine.
  void jump(int64_t ms);
  // Steps until done() holds or maxMs have passed; returns done()'s answer.
  bool runUntil(const std::function<bool()>& done, int64_t maxMs);

 private:
  fnd::ManualClock clock_;
};

}  // namespace fakes
