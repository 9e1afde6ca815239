// Named threads, calls onto the main thread, and main-thread waits that serve
// those calls.
#include "fnd/thread.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "fnd/run_loop.h"
#include "main_calls.h"
#include "thread_pool.h"

namespace fnd {

struct Thread::State {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;  // body has returned
  std::thread::id runner;  // the pooled thread running body (none before it starts)
};

namespace {

thread_local std::string tlsName;

// One MainThread::call from another thread, waiting for the main thread.
struct MainCall {
  explicit MainCall(const std::function<void()>& f) : fn(f) {}
  const std::function<void()>& fn;  // the caller waits, so it outlives the call
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::exception_ptr error;

  void run() {
    std::exception_ptr failure;
    try {
      fn();
    } catch (...) {
      failure = std::current_exception();  // rethrown on the waiting caller
    }
    std::lock_guard lock(mutex);
    error = failure;
    done = true;
    finished.notify_all();
  }
};

// Calls not yet run, and the main-thread waits to wake when one arrives. A
// call runs exactly once: whoever takes it out of `pending` (the main loop's
// block or a waiting main thread) runs it.
struct MainCalls {
  std::mutex mutex;
  std::deque<std::shared_ptr<MainCall>> pending;
  std::atomic<size_t> count{0};  // pending.size(), read without the mutex
  struct Waiter {
    std::mutex* mutex;
    std::condition_variable* changed;
  };
  std::vector<Waiter> waiters;  // lock order: `mutex`, then a waiter's mutex

  void add(std::shared_ptr<MainCall> call) {
    std::lock_guard lock(mutex);
    pending.push_back(std::move(call));
    count = pending.size();
    for (auto& w : waiters) {
      // Taking the waiter's mutex orders this wake-up after its look at `count`.
      { std::lock_guard waiterLock(*w.mutex); }
      w.changed->notify_all();
    }
  }

  bool take(const std::shared_ptr<MainCall>& call) {
    std::lock_guard lock(mutex);
    auto it = std::find(pending.begin(), pending.end(), call);
    if (it == pending.end()) return false;
    pending.erase(it);
    count = pending.size();
    return true;
  }

  std::deque<std::shared_ptr<MainCall>> takeAll() {
    std::lock_guard lock(mutex);
    std::deque<std::shared_ptr<MainCall>> all;
    all.swap(pending);
    count = 0;
    return all;
  }

  void addWaiter(std::mutex* m, std::condition_variable* cv) {
    std::lock_guard lock(mutex);
    waiters.push_back({m, cv});
  }

  void removeWaiter(std::mutex* m, std::condition_variable* cv) {
    std::lock_guard lock(mutex);
    auto it = std::find_if(waiters.rbegin(), waiters.rend(),
                           [&](const Waiter& w) { return w.mutex == m && w.changed == cv; });
    if (it != waiters.rend()) waiters.erase(std::next(it).base());
  }
};

MainCalls& mainCalls() {
  static auto* calls = new MainCalls;  // outlives every thread that may call
  return *calls;
}

}  // namespace

namespace detail {

void waitServingMainCalls(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                          const std::function<bool()>& done) {
  if (!RunLoop::isMainThread()) {
    changed.wait(lock, done);
    return;
  }
  auto& calls = mainCalls();
  std::mutex* m = lock.mutex();
  // Registering needs the calls' mutex, which is never taken under a waiter's.
  lock.unlock();
  calls.addWaiter(m, &changed);
  lock.lock();
  while (!done()) {
    if (calls.count.load() > 0) {
      lock.unlock();
      for (auto& call : calls.takeAll()) call->run();
      lock.lock();
      continue;
    }
    changed.wait(lock);
  }
  lock.unlock();
  calls.removeWaiter(m, &changed);
  lock.lock();
}

}  // namespace detail

Thread::Thread(std::string name) : name_(std::move(name)), state_(std::make_shared<State>()) {}

std::unique_ptr<Thread> Thread::start(std::string name, std::function<void()> body) {
  std::unique_ptr<Thread> t(new Thread(name));
  t->thread_ = std::thread([name = std::move(name), body = std::move(body), state = t->state_] {
    setCurrentName(name);
    body();
    std::lock_guard lock(state->mutex);
    state->done = true;
    state->ended.notify_all();
  });
  return t;
}

std::unique_ptr<Thread> Thread::startReused(std::string name, std::function<void()> body) {
  std::unique_ptr<Thread> t(new Thread(name));
  t->pooled_ = true;
  detail::runPooled([name = std::move(name), body = std::move(body), state = t->state_]() mutable {
    {
      std::lock_guard lock(state->mutex);
      state->runner = std::this_thread::get_id();
    }
    setCurrentName(name);
    body();
    // What body holds goes now, as it would with the thread's end: a holder
    // released here that owns this very Thread sees itself inside its body.
    body = nullptr;
    detail::forgetThreadState();
    std::lock_guard lock(state->mutex);
    state->done = true;
    state->runner = {};
    state->ended.notify_all();
  });
  return t;
}

Thread::~Thread() {
  if (pooled_) {
    {
      std::lock_guard lock(state_->mutex);
      // Released inside its own body: the body goes on; nothing waits for it.
      if (state_->runner == std::this_thread::get_id()) return;
    }
    join();
    return;
  }
  if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) {
    // Released inside its own body: nobody can wait for the body to end, so
    // the thread runs on detached; its closure owns everything it still uses.
    thread_.detach();
    return;
  }
  join();
}

void Thread::join() {
  if (pooled_) {
    std::unique_lock lock(state_->mutex);
    if (state_->runner == std::this_thread::get_id()) return;
    detail::waitServingMainCalls(lock, state_->ended, [this] { return state_->done; });
    return;
  }
  if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
  {
    std::unique_lock lock(state_->mutex);
    detail::waitServingMainCalls(lock, state_->ended, [this] { return state_->done; });
  }
  // Only the thread's own exit (thread-local clean-up) is left to wait for.
  thread_.join();
}

uint64_t Thread::currentId() { return static_cast<uint64_t>(::syscall(SYS_gettid)); }

std::string Thread::currentName() { return tlsName; }

void Thread::setCurrentName(std::string name) { tlsName = std::move(name); }

void Thread::setCurrentBackground() {
  // SCHED_BATCH: the same share at the same nice value, without preempting
  // on wake-up. Any thread may lower itself to it; a refusal leaves it as it was.
  const sched_param none{};
  (void)sched_setscheduler(0, SCHED_BATCH, &none);
}

namespace detail {

void forgetThreadState() {
  forgetThreadNotificationQueue();
  forgetThreadRunLoop();
  tlsName.clear();
}

}  // namespace detail

void MainThread::post(std::function<void()> fn) { RunLoop::main().perform(std::move(fn)); }

void MainThread::call(const std::function<void()>& fn) {
  if (RunLoop::isMainThread()) {
    fn();
    return;
  }
  auto call = std::make_shared<MainCall>(fn);
  mainCalls().add(call);
  RunLoop::main().perform([call] {
    if (mainCalls().take(call)) call->run();  // else a waiting main thread ran it
  });
  std::unique_lock lock(call->mutex);
  call->finished.wait(lock, [&] { return call->done; });
  if (call->error) std::rethrow_exception(call->error);
}

}  // namespace fnd
