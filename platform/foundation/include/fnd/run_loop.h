// Per-thread run loops with signalled sources, timers and queued blocks.
//
// Order inside one turn of a loop:
//   1. due timers, by fire time (ties in scheduling order);
//   2. signalled sources, in the order they were first signalled;
//   3. blocks queued with perform() before the phase began, first in first out
//      (blocks queued while the phase runs wait for the next turn);
//   4. when none of the above had anything to do: idle work (the idle
//      notification queue).
// Callbacks run on the loop's own thread, one at a time. A callback may run the
// loop again (runFor/runUntil) to wait for something; a source or timer whose
// callback is still running is not re-entered by the nested turns.
#pragma once

#include <functional>
#include <memory>

#include "fnd/clock.h"

namespace fnd {

class Timer;
class RunLoopSource;
namespace detail { class LoopCore; }

class RunLoop {
 public:
  // The loop of the calling thread, created on first use.
  static RunLoop& current();
  // The main loop. It exists from the start; the thread that calls
  // registerMainThread() (process entry, test main) serves it.
  static RunLoop& main();
  static void registerMainThread();
  static bool isMainThread();

  // Serves the loop until stop(). stop() is sticky: a stop requested before
  // run() makes the next run() return at once.
  void run();
  // Serves what is due and waits at most maxWait (real time) for more. Keeps
  // serving while work is due, so runFor(Ms(0)) runs everything that is due now
  // and whatever that work queued. Returns true when anything was performed.
  bool runFor(Ms maxWait);
  // Serves the loop until done() returns true or limit (real time) has passed.
  // Returns done()'s last answer.
  bool runUntil(const std::function<bool()>& done, Ms limit);
  // Any thread: run() returns after the current callback.
  void stop();
  // Any thread: makes a waiting loop look at its work again.
  void wakeUp();
  bool isCurrent() const;

  // Any thread: runs fn on this loop's thread in a later turn, FIFO.
  void perform(std::function<void()> fn);
  // Any thread: runs fn once after delay; the returned timer may be invalidated.
  std::shared_ptr<Timer> performAfter(Ms delay, std::function<void()> fn);

  // Number of blocks, signalled sources and scheduled timers (for tests).
  size_t pendingWork() const;

  detail::LoopCore& core() const { return *core_; }
  std::shared_ptr<detail::LoopCore> coreShared() const;

  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

 private:
  friend class detail::LoopCore;
  explicit RunLoop(detail::LoopCore* core) : core_(core) {}
  detail::LoopCore* core_;  // the core owns this facade
};

// A source that any thread signals and that its loop performs once per turn;
// signals that arrive before it is performed are coalesced into one perform.
class RunLoopSource : public std::enable_shared_from_this<RunLoopSource> {
 public:
  static std::shared_ptr<RunLoopSource> create(std::function<void()> perform);
  ~RunLoopSource();

  // Any thread. A source belongs to one loop; attaching again moves it.
  void attach(RunLoop& loop);
  // Any thread: marks the source signalled and wakes its loop.
  void signal();
  // Any thread. After return the perform callback never starts again; when a
  // perform is running on another thread this waits for it to finish. Called
  // from inside the perform callback itself, it returns at once.
  void invalidate();
  bool isValid() const;

  struct State;
  explicit RunLoopSource(std::function<void()> perform);

 private:
  std::shared_ptr<State> state_;
};

// A one-shot (interval 0) or repeating timer on the monotonic clock. The loop
// keeps a scheduled timer alive until it is invalidated or, for a one-shot,
// until it has fired.
class Timer : public std::enable_shared_from_this<Timer> {
 public:
  using Callback = std::function<void(Timer&)>;
  // Any thread. The callback runs on `loop`'s thread.
  static std::shared_ptr<Timer> schedule(RunLoop& loop, Ms firstFire, Ms interval, Callback fire);
  ~Timer();

  // Any thread; same guarantee as RunLoopSource::invalidate.
  void invalidate();
  bool isValid() const;
  bool repeats() const;
  Ms interval() const;
  // Monotonic time of the next firing.
  int64_t fireTimeMs() const;
  // Milliseconds until the next firing (0 when due or invalid).
  int64_t remainingMs() const;
  // Moves the next firing to now + delay.
  void setFireAfter(Ms delay);

  struct State;
  Timer(Ms interval, Callback fire);

 private:
  friend class detail::LoopCore;
  std::shared_ptr<State> state_;
};

}  // namespace fnd
