// Private: the shared state behind a RunLoop, its timers and its sources.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "fnd/run_loop.h"

namespace fnd::detail {

// Work a loop does when a turn found nothing else to do (the idle notification queue).
class IdleClient {
 public:
  virtual ~IdleClient() = default;
  virtual bool idleHasWork() const = 0;
  virtual bool runIdle() = 0;
};

// Guards a callback against re-entry and lets invalidate() wait for it.
struct CallbackGate {
  std::mutex mutex;
  std::condition_variable done;
  bool valid = true;
  std::thread::id inFlight{};

  // Under `mutex`: waits for an in-flight callback on another thread.
  void waitIdle(std::unique_lock<std::mutex>& lock) {
    if (inFlight != std::thread::id{} && inFlight != std::this_thread::get_id()) {
      done.wait(lock, [&] { return inFlight == std::thread::id{}; });
    }
  }
};

class LoopCore : public std::enable_shared_from_this<LoopCore> {
 public:
  // Creates a core and registers it for wakeAll().
  static std::shared_ptr<LoopCore> create();
  LoopCore();
  ~LoopCore();
  LoopCore(const LoopCore&) = delete;
  LoopCore& operator=(const LoopCore&) = delete;

  RunLoop& facade() { return facade_; }
  static void wakeAll();

  void perform(std::function<void()> fn);
  void scheduleTimer(const std::shared_ptr<Timer>& timer, int64_t fireMs);
  void unscheduleTimer(const Timer* timer);
  void enqueueSource(std::shared_ptr<RunLoopSource::State> source);
  void addIdleClient(std::weak_ptr<IdleClient> client);

  bool runTurn();
  // Waits until work is ready, a wake-up arrives, or the real-time deadline;
  // run() also stops waiting for a pending stop request.
  void waitForWork(std::chrono::steady_clock::time_point deadline, bool wakeOnStop = false);
  void wakeUp();
  // See fnd/loop_wait.h.
  std::optional<Ms> timeUntilWork() const;
  void setWakeObserver(std::function<void()> observer);
  // Calls the wake observer, if any, outside every lock of the loop.
  void announceWake() const;

  void requestStop();
  bool consumeStop();
  size_t pendingWork() const;

  // The thread that serves this loop (set when it first becomes current).
  void bindThread(std::thread::id id) { owner_ = id; }

 private:
  bool hasReadyWorkLocked() const;
  using WakeObserver = std::shared_ptr<const std::function<void()>>;
  // Notifies the waiting thread and calls the wake observer taken under the
  // lock; called after the lock is released.
  void notifyWaiters(const WakeObserver& observer) const;
  bool runTimers(std::vector<std::shared_ptr<Timer>>& due);
  bool runSources(std::vector<std::shared_ptr<RunLoopSource::State>>& batch);
  bool runBlocks();
  bool runIdle();

  RunLoop facade_{this};
  mutable std::mutex mutex_;
  mutable std::condition_variable wake_;
  WakeObserver wakeObserver_;
  uint64_t wakeSeq_ = 0;
  std::atomic<bool> stopRequested_{false};
  std::thread::id owner_{};

  std::deque<std::function<void()>> blocks_;
  // Blocks taken for the block phase that is running; only the serving thread
  // touches it, and nested turns drain it before taking newer blocks, so
  // first-in first-out holds also when a block runs the loop again.
  std::deque<std::function<void()>> batch_;
  // A vector, not a deque: a turn swaps it out whole, and an empty vector
  // costs nothing to make where an empty deque allocates on every turn.
  std::vector<std::shared_ptr<RunLoopSource::State>> signalled_;
  struct TimerKey {
    int64_t fireMs;
    uint64_t seq;
    bool operator<(const TimerKey& o) const { return fireMs != o.fireMs ? fireMs < o.fireMs : seq < o.seq; }
  };
  std::map<TimerKey, std::shared_ptr<Timer>> timers_;
  std::unordered_map<const Timer*, TimerKey> timerIndex_;
  uint64_t timerSeq_ = 0;
  std::vector<std::weak_ptr<IdleClient>> idleClients_;
};

}  // namespace fnd::detail

namespace fnd {

struct RunLoopSource::State {
  detail::CallbackGate gate;
  std::function<void()> perform;
  std::weak_ptr<detail::LoopCore> loop;
  bool queued = false;       // sits in its loop's signalled list
  bool resignalled = false;  // signalled again while its perform was running
};

struct Timer::State {
  detail::CallbackGate gate;
  Callback fire;
  Ms interval{0};
  int64_t fireMs = 0;
  std::weak_ptr<detail::LoopCore> loop;
};

}  // namespace fnd
