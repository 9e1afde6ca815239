// The one-shot stopwatch.
#include "base/mach_timer.h"

#include <time.h>

#include "fnd/clock.h"

namespace base {

namespace {

// Measures a single interval in nanosecond ticks: start, then stop, then read the duration. Two
// flags record the progress and are never cleared here, so a call out of order or a second start
// or stop throws. The duration is worked out once, in stop, and then only read back.
constexpr const char* kAlreadyStarted = "MachTimerAlreadyStartedException";
constexpr const char* kNotStarted = "MachTimerNotAlreadyStartedException";
constexpr const char* kNotStopped = "MachTimerNotStoppedException";

}  // namespace

uint64_t MachTimer::now() {
  // A manual clock counts milliseconds, so its reading is scaled to the same nanosecond tick as
  // the system clock: 5 ms gives 5,000,000.
  if (fnd::Clock::isManual()) return static_cast<uint64_t>(fnd::Clock::monotonicMs()) * 1'000'000u;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(ts.tv_nsec);
}

double MachTimer::secondsPerTick() {
  // The tick is the clock's nanosecond: numerator 1, denominator 1.
  static const double perTick = [] {
    const double numerator = 1, denominator = 1;
    return numerator / denominator / 1e9;
  }();
  return perTick;
}

MachTimer MachTimer::unstartedMachTimer() { return MachTimer(); }

MachTimer MachTimer::startedMachTimer() {
  MachTimer timer;
  timer.start();
  return timer;
}

void MachTimer::start() {
  if (hasStarted_) throw MachTimerException(kAlreadyStarted, "MachTimer is a one-shot object - you can't start it twice.");
  start_ = now();
  hasStarted_ = true;
}

void MachTimer::stop() {
  if (!hasStarted_) {
    throw MachTimerException(kNotStarted, "MachTimer must be started before you stop it. MachTimer is not yet psychic.");
  }
  if (hasStopped_) throw MachTimerException(kNotStopped, "MachTimer has already been stopped.");
  end_ = now();
  hasStopped_ = true;
  // The ticks are subtracted as integers before the conversion, so large clock readings cost the
  // difference no precision. A difference of 1,500,000,000 ticks gives 1.5 seconds.
  duration_ = static_cast<double>(end_ - start_) * secondsPerTick();
}

double MachTimer::duration() const {
  if (!hasStarted_) {
    throw MachTimerException(kNotStarted,
                             "MachTimer must be started before you try to acquire a final duration readout. "
                             "MachTimer is not yet psychic.");
  }
  if (!hasStopped_) {
    throw MachTimerException(kNotStopped,
                             "MachTimer must stopped in order to acquire a final duration readout. "
                             "MachTimer is not yet psychic.");
  }
  return duration_;
}

double MachTimer::stopAndReturnDuration() {
  stop();
  return duration();
}

MachTimer::Status MachTimer::status() const {
  // Tested first, because a stopped timer still has hasStarted_ set and would otherwise be
  // reported as running.
  if (hasStopped_) return Stopped;
  return hasStarted_ ? Running : NotStarted;
}

MachTimer MachTimer::machTimerWithIdenticalStartTime() const {
  // An unstarted timer has no start to share; a copy would time from tick 0.
  if (!hasStarted_) {
    throw MachTimerException(kNotStarted, "MachTimer must be started before it can share its start time.");
  }
  MachTimer timer;
  // Only the start is shared. The new timer is running even if this one has stopped, and each is
  // stopped on its own.
  timer.start_ = start_;
  timer.hasStarted_ = true;
  return timer;
}

}  // namespace base
