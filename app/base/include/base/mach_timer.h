// A one-shot stopwatch over the host's monotonic tick clock.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace base {

// What a MachTimer raises when it is used out of order; name() is one of
// "MachTimerAlreadyStartedException", "MachTimerNotAlreadyStartedException"
// and "MachTimerNotStoppedException".
class MachTimerException : public std::logic_error {
 public:
  MachTimerException(std::string name, const std::string& reason) : std::logic_error(reason), name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// Started once and stopped once; the duration is read after the stop. Not
// shared between threads. Ticks are nanoseconds of the monotonic clock, or
// of fnd's manual clock while a test has one installed.
class MachTimer {
 public:
  enum Status { NotStarted = 0, Running = 1, Stopped = 2 };

  static MachTimer unstartedMachTimer();
  static MachTimer startedMachTimer();

  // The host's tick count now.
  static uint64_t now();
  // Seconds per tick, from the host's time base (asked once per process).
  static double secondsPerTick();

  // Records the start; a second start raises MachTimerAlreadyStartedException.
  void start();
  // Records the end and the duration; raises MachTimerNotAlreadyStartedException
  // before a start, MachTimerNotStoppedException after a stop.
  void stop();
  // Seconds between start and stop; raises unless stopped.
  double duration() const;
  double stopAndReturnDuration();

  Status status() const;
  bool isStarted() const { return hasStarted_; }
  bool isStopped() const { return hasStopped_; }
  // A new running timer with the same start; raises
  // MachTimerNotAlreadyStartedException when this one has not started.
  MachTimer machTimerWithIdenticalStartTime() const;

  uint64_t startTicks() const { return start_; }
  uint64_t endTicks() const { return end_; }

 private:
  uint64_t start_ = 0;
  uint64_t end_ = 0;
  bool hasStarted_ = false;
  bool hasStopped_ = false;
  double duration_ = 0;
};

}  // namespace base
