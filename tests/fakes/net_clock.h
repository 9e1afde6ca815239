// A manual clock for code that runs on network-manager threads: moves the
// clock, wakes every manager and waits until all of them have gone quiet, so
// that a test steps through timers deterministically and never waits in real
// time for a timer.
#pragma once

#include <cstdint>
#include <functional>

#include "fnd/clock.h"

namespace fakes {

class NetClock {
 public:
  // Installs the process's manual clock (one at a time).
  NetClock();
  ~NetClock();
  NetClock(const NetClock&) = delete;
  NetClock& operator=(const NetClock&) = delete;

  int64_t now() const { return clock_.nowMs(); }
  // The clock itself, for a UI test driver that turns it too.
  fnd::ManualClock& manual() { return clock_; }
  // Waits until every live manager is quiet (see P2PCENetManager::settleAll);
  // false when that did not happen within 10 s of real time.
  bool settle();
  // Settles until `done` holds, without moving the clock: an answer a peer
  // sends on loopback may still be on its way when every manager is idle.
  // Gives up after 5 s of real time; returns done()'s last answer.
  bool settleUntil(const std::function<bool()>& done);
  // Moves the clock by ms, wakes every manager, settles.
  bool advance(int64_t ms);
  // Settles, then jumps from one armed timer expiry to the next (settling
  // after each) until `done` holds; stops when no timer is armed or the next
  // one lies more than `maxMs` past the start. Returns done()'s last answer.
  bool runUntil(const std::function<bool()>& done, int64_t maxMs);

 private:
  fnd::ManualClock clock_;
};

}  // namespace fakes
