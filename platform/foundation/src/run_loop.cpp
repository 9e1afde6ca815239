// RunLoop, RunLoopSource and Timer: the public faces of a loop's core.
#include "fnd/run_loop.h"

#include <atomic>

#include "fnd/loop_wait.h"
#include "fnd/thread.h"
#include "loop_core.h"
#include "thread_pool.h"

namespace fnd {
namespace {

using detail::LoopCore;

std::shared_ptr<LoopCore>& mainCore() {
  static auto* core = new std::shared_ptr<LoopCore>(LoopCore::create());
  return *core;
}

thread_local std::shared_ptr<LoopCore> tlsCore;
std::atomic<std::thread::id> mainThreadId{};

LoopCore& currentCore() {
  if (!tlsCore) {
    tlsCore = LoopCore::create();
    tlsCore->bindThread(std::this_thread::get_id());
  }
  return *tlsCore;
}

auto steadyDeadline(Ms wait) {
  auto now = std::chrono::steady_clock::now();
  // Guard against overflow for "forever".
  if (wait > Ms(24LL * 3600 * 1000 * 365)) wait = Ms(24LL * 3600 * 1000 * 365);
  return now + wait;
}

}  // namespace

// ---- RunLoop ----

RunLoop& RunLoop::current() { return currentCore().facade(); }

RunLoop& RunLoop::main() { return mainCore()->facade(); }

void RunLoop::registerMainThread() {
  tlsCore = mainCore();
  tlsCore->bindThread(std::this_thread::get_id());
  mainThreadId = std::this_thread::get_id();
  Thread::setCurrentName("main");
}

void detail::forgetThreadRunLoop() { tlsCore.reset(); }

bool RunLoop::isMainThread() { return mainThreadId.load() == std::this_thread::get_id(); }

std::shared_ptr<detail::LoopCore> RunLoop::coreShared() const { return core_->shared_from_this(); }

bool RunLoop::isCurrent() const { return tlsCore.get() == core_; }

void RunLoop::run() {
  auto keep = coreShared();
  while (!core_->consumeStop()) {
    if (!core_->runTurn()) core_->waitForWork(steadyDeadline(Ms(3600 * 1000)), true);
  }
}

bool RunLoop::runFor(Ms maxWait) {
  auto keep = coreShared();
  auto deadline = steadyDeadline(maxWait);
  bool any = false;
  int busyPastDeadline = 0;
  for (;;) {
    bool did = core_->runTurn();
    any |= did;
    bool past = std::chrono::steady_clock::now() >= deadline;
    if (did) {
      // Keep serving while work is due, but a loop that feeds itself forever
      // must not keep a zero-wait call from returning.
      if (past && ++busyPastDeadline > 10000) break;
      continue;
    }
    if (past) break;
    core_->waitForWork(deadline);
  }
  return any;
}

bool RunLoop::runUntil(const std::function<bool()>& done, Ms limit) {
  auto keep = coreShared();
  auto deadline = steadyDeadline(limit);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return done();
    if (!core_->runTurn()) {
      // done() may turn true through another thread without waking this loop,
      // so look again at least every few milliseconds.
      auto slice = std::min(deadline, std::chrono::steady_clock::now() + Ms(5));
      core_->waitForWork(slice);
    }
  }
}

// Called from other threads: the loop's thread may end its run and drop the
// core as soon as it is woken, so the call keeps the core alive until it has
// finished signalling.
void RunLoop::stop() {
  auto keep = coreShared();
  core_->requestStop();
}

void RunLoop::wakeUp() {
  auto keep = coreShared();
  core_->wakeUp();
}

void RunLoop::perform(std::function<void()> fn) {
  auto keep = coreShared();
  core_->perform(std::move(fn));
}

std::shared_ptr<Timer> RunLoop::performAfter(Ms delay, std::function<void()> fn) {
  return Timer::schedule(*this, delay, Ms(0), [fn = std::move(fn)](Timer&) { fn(); });
}

size_t RunLoop::pendingWork() const { return core_->pendingWork(); }

std::optional<Ms> timeUntilWork(const RunLoop& loop) { return loop.core().timeUntilWork(); }

void setWakeObserver(RunLoop& loop, std::function<void()> observer) {
  loop.core().setWakeObserver(std::move(observer));
}

// ---- RunLoopSource ----

RunLoopSource::RunLoopSource(std::function<void()> perform) : state_(std::make_shared<State>()) {
  state_->perform = std::move(perform);
}

std::shared_ptr<RunLoopSource> RunLoopSource::create(std::function<void()> perform) {
  return std::make_shared<RunLoopSource>(std::move(perform));
}

RunLoopSource::~RunLoopSource() { invalidate(); }

void RunLoopSource::attach(RunLoop& loop) {
  std::lock_guard lock(state_->gate.mutex);
  state_->loop = loop.coreShared();
  state_->queued = false;
}

void RunLoopSource::signal() {
  std::shared_ptr<LoopCore> core;
  {
    std::lock_guard lock(state_->gate.mutex);
    if (!state_->gate.valid) return;
    if (state_->gate.inFlight != std::thread::id{} && state_->queued) return;
    if (state_->queued) return;  // coalesced with the pending perform
    core = state_->loop.lock();
    if (!core) return;
    state_->queued = true;
  }
  core->enqueueSource(state_);
}

void RunLoopSource::invalidate() {
  std::unique_lock lock(state_->gate.mutex);
  state_->gate.valid = false;
  state_->gate.waitIdle(lock);
}

bool RunLoopSource::isValid() const {
  std::lock_guard lock(state_->gate.mutex);
  return state_->gate.valid;
}

// ---- Timer ----

Timer::Timer(Ms interval, Callback fire) : state_(std::make_shared<State>()) {
  state_->interval = interval;
  state_->fire = std::move(fire);
}

std::shared_ptr<Timer> Timer::schedule(RunLoop& loop, Ms firstFire, Ms interval, Callback fire) {
  auto timer = std::make_shared<Timer>(interval.count() > 0 ? interval : Ms(0), std::move(fire));
  auto core = loop.coreShared();
  {
    std::lock_guard lock(timer->state_->gate.mutex);
    timer->state_->loop = core;
    timer->state_->fireMs = Clock::monotonicMs() + std::max<int64_t>(firstFire.count(), 0);
    core->scheduleTimer(timer, timer->state_->fireMs);
  }
  // A thread waiting outside the loop learns of the earlier deadline.
  core->announceWake();
  return timer;
}

Timer::~Timer() {
  std::unique_lock lock(state_->gate.mutex);
  state_->gate.valid = false;
}

void Timer::invalidate() {
  std::shared_ptr<LoopCore> core;
  {
    std::unique_lock lock(state_->gate.mutex);
    state_->gate.valid = false;
    state_->gate.waitIdle(lock);
    core = state_->loop.lock();
  }
  if (core) core->unscheduleTimer(this);
}

bool Timer::isValid() const {
  std::lock_guard lock(state_->gate.mutex);
  return state_->gate.valid;
}

bool Timer::repeats() const { return state_->interval.count() > 0; }

Ms Timer::interval() const { return state_->interval; }

int64_t Timer::fireTimeMs() const {
  std::lock_guard lock(state_->gate.mutex);
  return state_->fireMs;
}

int64_t Timer::remainingMs() const {
  std::lock_guard lock(state_->gate.mutex);
  if (!state_->gate.valid) return 0;
  return std::max<int64_t>(0, state_->fireMs - Clock::monotonicMs());
}

void Timer::setFireAfter(Ms delay) {
  std::shared_ptr<LoopCore> core;
  {
    std::lock_guard lock(state_->gate.mutex);
    if (!state_->gate.valid) return;
    state_->fireMs = Clock::monotonicMs() + std::max<int64_t>(delay.count(), 0);
    // While the callback runs the timer is out of the schedule; the loop puts
    // it back with the new time when the callback returns.
    if (state_->gate.inFlight != std::thread::id{}) return;
    core = state_->loop.lock();
    if (core) core->scheduleTimer(shared_from_this(), state_->fireMs);
  }
  if (core) core->announceWake();
}

}  // namespace fnd
