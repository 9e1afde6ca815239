// The work queues of one run loop and the order in which a turn serves them.
#include "loop_core.h"

#include <algorithm>

namespace fnd::detail {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<std::weak_ptr<LoopCore>> cores;
};

Registry& registry() {
  static Registry* r = new Registry;  // outlives every thread-local loop
  return *r;
}

}  // namespace

LoopCore::LoopCore() = default;

std::shared_ptr<LoopCore> LoopCore::create() {
  // Registration waits until make_shared has returned, since no weak_ptr to the core can exist
  // while its constructor runs.
  auto core = std::make_shared<LoopCore>();
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.cores.push_back(core);
  return core;
}

LoopCore::~LoopCore() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // The strong count is already zero here, so this core's own entry reads as expired and goes too.
  std::erase_if(r.cores, [](const std::weak_ptr<LoopCore>& w) { return w.expired(); });
}

void LoopCore::wakeAll() {
  // Declared outside the locked block: dropping a last reference runs ~LoopCore, which takes the
  // registry mutex and would deadlock if it were still held.
  std::vector<std::shared_ptr<LoopCore>> live;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto& w : r.cores) {
      if (auto c = w.lock()) live.push_back(std::move(c));
    }
  }
  for (auto& c : live) c->wakeUp();
}

void LoopCore::wakeUp() {
  WakeObserver observer;
  {
    std::lock_guard lock(mutex_);
    ++wakeSeq_;
    observer = wakeObserver_;
  }
  notifyWaiters(observer);
}

void LoopCore::notifyWaiters(const WakeObserver& observer) const {
  wake_.notify_one();
  if (observer) (*observer)();
}

void LoopCore::announceWake() const {
  WakeObserver observer;
  {
    std::lock_guard lock(mutex_);
    observer = wakeObserver_;
  }
  if (observer) (*observer)();
}

void LoopCore::setWakeObserver(std::function<void()> observer) {
  // Wakers copy this shared pointer under the lock and call it afterwards, so one already under
  // way may still call the old observer. held is declared before the lock, so the old observer is
  // destroyed with mutex_ free. An empty function clears the observer.
  WakeObserver held = observer ? std::make_shared<const std::function<void()>>(std::move(observer)) : nullptr;
  std::lock_guard lock(mutex_);
  wakeObserver_.swap(held);
}

// Nothing means there is no time bound: no timer is set, or the clock is manual and real time does
// not bring a timer closer. A timer at 1500 ms with the clock at 1200 gives 300 ms.
std::optional<Ms> LoopCore::timeUntilWork() const {
  std::lock_guard lock(mutex_);
  if (hasReadyWorkLocked()) return Ms(0);
  if (timers_.empty() || Clock::isManual()) return std::nullopt;
  return Ms(std::max<int64_t>(timers_.begin()->first.fireMs - Clock::monotonicMs(), 0));
}

void LoopCore::perform(std::function<void()> fn) {
  WakeObserver observer;
  {
    std::lock_guard lock(mutex_);
    blocks_.push_back(std::move(fn));
    ++wakeSeq_;
    observer = wakeObserver_;
  }
  notifyWaiters(observer);
}

void LoopCore::scheduleTimer(const std::shared_ptr<Timer>& timer, int64_t fireMs) {
  {
    std::lock_guard lock(mutex_);
    // A timer has at most one entry; rescheduling replaces it, and both maps must change together.
    if (auto it = timerIndex_.find(timer.get()); it != timerIndex_.end()) {
      timers_.erase(it->second);
      timerIndex_.erase(it);
    }
    // The sequence number keeps keys unique and lets timers with equal fire times run in the order
    // they were scheduled.
    TimerKey key{fireMs, ++timerSeq_};
    timers_.emplace(key, timer);
    timerIndex_.emplace(timer.get(), key);
    ++wakeSeq_;
  }
  // Unlike perform(), this leaves the observer alone: runTimers() gets here holding the timer's
  // gate. announceWake() is the way to call the observer once no lock is held.
  wake_.notify_one();
}

void LoopCore::unscheduleTimer(const Timer* timer) {
  std::shared_ptr<Timer> keep;  // released outside the lock
  std::lock_guard lock(mutex_);
  if (auto it = timerIndex_.find(timer); it != timerIndex_.end()) {
    auto t = timers_.find(it->second);
    keep = std::move(t->second);
    timers_.erase(t);
    timerIndex_.erase(it);
  }
}

void LoopCore::enqueueSource(std::shared_ptr<RunLoopSource::State> source) {
  WakeObserver observer;
  {
    std::lock_guard lock(mutex_);
    signalled_.push_back(std::move(source));
    ++wakeSeq_;
    observer = wakeObserver_;
  }
  notifyWaiters(observer);
}

void LoopCore::addIdleClient(std::weak_ptr<IdleClient> client) {
  std::lock_guard lock(mutex_);
  idleClients_.push_back(std::move(client));
}

void LoopCore::requestStop() {
  WakeObserver observer;
  {
    std::lock_guard lock(mutex_);
    stopRequested_.store(true);
    ++wakeSeq_;
    observer = wakeObserver_;
  }
  notifyWaiters(observer);
}

bool LoopCore::consumeStop() {
  // The plain load spares the no-stop case a write; the exchange then lets only one caller take a
  // given request.
  return stopRequested_.load(std::memory_order_relaxed) && stopRequested_.exchange(false);
}

size_t LoopCore::pendingWork() const {
  std::lock_guard lock(mutex_);
  return blocks_.size() + signalled_.size() + timers_.size();  // batch_ belongs to the serving thread
}

bool LoopCore::hasReadyWorkLocked() const {
  if (!blocks_.empty() || !batch_.empty() || !signalled_.empty()) return true;
  if (!timers_.empty() && timers_.begin()->first.fireMs <= Clock::monotonicMs()) return true;
  // Idle clients are asked with mutex_ held, so idleHasWork() must not call back into this loop.
  for (auto& w : idleClients_) {
    if (auto c = w.lock(); c && c->idleHasWork()) return true;
  }
  return false;
}

void LoopCore::waitForWork(std::chrono::steady_clock::time_point deadline, bool wakeOnStop) {
  std::unique_lock lock(mutex_);
  if (hasReadyWorkLocked() || (wakeOnStop && stopRequested_.load())) return;
  auto until = deadline;
  // With the real clock the next timer bounds the wait; a manual clock only
  // moves through advance(), which wakes every loop.
  if (!timers_.empty() && !Clock::isManual()) {
    int64_t delta = timers_.begin()->first.fireMs - Clock::monotonicMs();
    auto timerAt = std::chrono::steady_clock::now() + Ms(std::max<int64_t>(delta, 0));
    until = std::min(until, timerAt);
  }
  // Read under the lock that guards the increments, so no wake-up slips in between this read and
  // the wait. A spurious return finds the count unchanged and goes on waiting.
  uint64_t seq = wakeSeq_;
  wake_.wait_until(lock, until, [&] { return wakeSeq_ != seq; });
}

bool LoopCore::runTurn() {
  // One look under the lock takes everything this turn serves; work queued
  // while the turn runs waits for the next one.
  std::vector<std::shared_ptr<Timer>> due;
  std::vector<std::shared_ptr<RunLoopSource::State>> sources;
  {
    std::lock_guard lock(mutex_);
    if (!timers_.empty()) {
      int64_t now = Clock::monotonicMs();
      while (!timers_.empty() && timers_.begin()->first.fireMs <= now) {
        auto it = timers_.begin();
        // The index entry goes first, because the move below empties the pointer that serves as
        // its key.
        timerIndex_.erase(it->second.get());
        due.push_back(std::move(it->second));
        timers_.erase(it);
      }
    }
    if (!signalled_.empty()) sources.swap(signalled_);
    if (batch_.empty() && !blocks_.empty()) batch_.swap(blocks_);
  }
  bool did = runTimers(due);
  did |= runSources(sources);
  did |= runBlocks();
  if (!did) did = runIdle();
  return did;
}

bool LoopCore::runTimers(std::vector<std::shared_ptr<Timer>>& due) {
  bool did = false;
  for (auto& timer : due) {
    auto& st = *timer->state_;
    {
      std::lock_guard lock(st.gate.mutex);
      // The timer may have been invalidated since the turn collected it, so this is checked again
      // just before the call. The thread id set under the same lock is what waitIdle() watches;
      // the callback itself runs unlocked.
      if (!st.gate.valid) continue;
      st.gate.inFlight = std::this_thread::get_id();
    }
    did = true;
    st.fire(*timer);
    std::lock_guard lock(st.gate.mutex);
    st.gate.inFlight = {};
    if (st.gate.valid) {
      if (st.interval.count() > 0) {
        // The callback may have moved the fire time with setFireAfter(); only
        // a firing that is still in the past is moved on by the interval,
        // skipping periods that were missed.
        int64_t now = Clock::monotonicMs();
        if (st.fireMs <= now) {
          st.fireMs += st.interval.count();
          // Due at 1000 with interval 100: at 1050 the next firing is 1100, keeping the rhythm; at
          // 1350 the step to 1100 is still in the past, so it becomes 1450.
          if (st.fireMs <= now) st.fireMs = now + st.interval.count();
        }
        // The lock order is gate first, then the loop's mutex_; taking a gate while holding mutex_
        // would invert it.
        scheduleTimer(timer, st.fireMs);
      } else if (st.fireMs <= Clock::monotonicMs()) {
        st.gate.valid = false;  // one-shot timers end after firing
      } else {
        scheduleTimer(timer, st.fireMs);  // re-armed from inside its callback
      }
    }
    st.gate.done.notify_all();
  }
  return did;
}

bool LoopCore::runSources(std::vector<std::shared_ptr<RunLoopSource::State>>& batch) {
  bool did = false;
  for (auto& src : batch) {
    {
      std::lock_guard lock(src->gate.mutex);
      src->queued = false;
      if (!src->gate.valid) continue;
      if (src->gate.inFlight != std::thread::id{}) {
        // A nested turn: the perform resumes once the running one returns.
        src->resignalled = true;
        continue;
      }
      src->gate.inFlight = std::this_thread::get_id();
    }
    did = true;
    src->perform();
    bool again = false;
    {
      std::lock_guard lock(src->gate.mutex);
      src->gate.inFlight = {};
      if (src->resignalled && src->gate.valid && !src->queued) {
        src->queued = true;
        again = true;
      }
      src->resignalled = false;
      src->gate.done.notify_all();
    }
    // This waits until the gate is released, since enqueueSource() also calls the wake observer.
    if (again) enqueueSource(src);
  }
  return did;
}

bool LoopCore::runBlocks() {
  if (batch_.empty()) return false;
  while (!batch_.empty()) {
    // Taken out before the call, so a block that runs a nested turn finds only its successors:
    // with A, B and C queued and A nesting a turn, B and C run inside A and the outer loop then
    // ends.
    auto fn = std::move(batch_.front());
    batch_.pop_front();
    fn();
  }
  return true;
}

bool LoopCore::runIdle() {
  // Strong references keep the clients alive while they run without mutex_, which their work may
  // need, for example to queue a block.
  std::vector<std::shared_ptr<IdleClient>> clients;
  {
    std::lock_guard lock(mutex_);
    if (idleClients_.empty()) return false;
    std::erase_if(idleClients_, [](const std::weak_ptr<IdleClient>& w) { return w.expired(); });
    for (auto& w : idleClients_) {
      if (auto c = w.lock()) clients.push_back(std::move(c));
    }
  }
  bool did = false;
  for (auto& c : clients) did |= c->runIdle();
  return did;
}

}  // namespace fnd::detail
