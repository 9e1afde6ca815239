// Operation queues on worker threads: priorities, dependencies, cancel, suspend.
#include "fnd/operation_queue.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>

#include "fnd/thread.h"
#include "main_calls.h"

namespace fnd {

namespace {

std::mutex failureLogMutex;

OperationQueue::FailureLog& failureLogSlot() {
  static auto* log = new OperationQueue::FailureLog;
  return *log;
}

void logFailure(const std::string& queue, const std::string& message) {
  OperationQueue::FailureLog log;
  {
    std::lock_guard lock(failureLogMutex);
    log = failureLogSlot();
  }
  if (log) {
    log(queue, message);
  } else {
    std::fprintf(stderr, "OperationQueue %s: operation failed: %s\n", queue.c_str(), message.c_str());
  }
}

}  // namespace

void Operation::addDependency(std::shared_ptr<Operation> dep) {
  if (dep && dep.get() != this) deps_.push_back(std::move(dep));
}

struct OperationQueue::Impl {
  std::string name;
  int maxConcurrent;
  mutable std::mutex mutex;
  std::condition_variable changed;
  struct Entry {
    std::shared_ptr<Operation> op;
    uint64_t seq;
  };
  std::vector<Entry> queued;
  std::vector<std::shared_ptr<Operation>> running;
  std::vector<std::thread> workers;
  // The queue served by the calling thread, if it is one of a queue's workers.
  static thread_local const Impl* tlsServing;
  uint64_t seq = 0;
  bool suspended = false;
  bool shuttingDown = false;

  static bool ready(const Operation& op) {
    return op.isReady() && std::all_of(op.dependencies().begin(), op.dependencies().end(),
                                       [](const auto& d) { return d->isFinished(); });
  }

  // Under mutex: the highest-priority ready operation, first added first.
  std::shared_ptr<Operation> takeNext() {
    if (suspended) return nullptr;
    auto best = queued.end();
    for (auto it = queued.begin(); it != queued.end(); ++it) {
      // A cancelled operation finishes without waiting for its dependencies.
      if (!it->op->isCancelled() && !ready(*it->op)) continue;
      if (best == queued.end() || it->op->priority() > best->op->priority()) best = it;
    }
    if (best == queued.end()) return nullptr;
    auto op = best->op;
    queued.erase(best);
    return op;
  }

  void workerLoop() {
    Thread::setCurrentName(name);
    tlsServing = this;
    std::unique_lock lock(mutex);
    for (;;) {
      std::shared_ptr<Operation> op;
      // Queued work (when shutting down: the cancelled operations) drains first.
      changed.wait(lock, [&] { return (op = takeNext()) != nullptr || (shuttingDown && queued.empty()); });
      if (!op) {
        tlsServing = nullptr;
        return;
      }
      running.push_back(op);
      op->executing_ = true;
      lock.unlock();
      if (!op->isCancelled()) {
        // An operation's failure must not take the queue's thread down.
        try {
          op->main();
        } catch (const std::exception& e) {
          logFailure(name, e.what());
        } catch (...) {
          logFailure(name, "unknown exception");
        }
      }
      lock.lock();
      op->executing_ = false;
      op->finished_ = true;
      std::erase(running, op);
      // Finishing may make dependants ready, on this queue or another one;
      // other queues look again when anything on them changes.
      changed.notify_all();
      lock.unlock();
      notifyOtherQueues(this);
      // The operation may hold the last reference to what owns this queue:
      // it is let go before the lock is taken again, so the queue's own
      // destructor can run here.
      op.reset();
      lock.lock();
    }
  }

  // Wakes every queue but `except` to look at its queued operations again.
  static void notifyOtherQueues(const Impl* except);
};

thread_local const OperationQueue::Impl* OperationQueue::Impl::tlsServing = nullptr;

namespace {
std::mutex allQueuesMutex;
std::vector<std::weak_ptr<OperationQueue::Impl>>& allQueues() {
  static auto* v = new std::vector<std::weak_ptr<OperationQueue::Impl>>;
  return *v;
}
}  // namespace

void OperationQueue::Impl::notifyOtherQueues(const Impl* except) {
  std::vector<std::shared_ptr<Impl>> live;
  {
    std::lock_guard lock(allQueuesMutex);
    for (auto& w : allQueues())
      if (auto q = w.lock()) live.push_back(std::move(q));
  }
  for (auto& q : live) {
    if (q.get() == except) continue;
    // Taking the mutex orders this wake-up after a waiter's predicate check.
    { std::lock_guard lock(q->mutex); }
    q->changed.notify_all();
  }
}

void Operation::didChangeReadiness() { OperationQueue::Impl::notifyOtherQueues(nullptr); }

OperationQueue::OperationQueue(std::string name, int maxConcurrent) : impl_(std::make_shared<Impl>()) {
  impl_->name = std::move(name);
  impl_->maxConcurrent = std::max(1, maxConcurrent);
  {
    std::lock_guard lock(allQueuesMutex);
    std::erase_if(allQueues(), [](const auto& w) { return w.expired(); });
    allQueues().push_back(impl_);
  }
  for (int i = 0; i < impl_->maxConcurrent; ++i) {
    // A worker shares the state: one released by the queue's own operation
    // runs on after the queue object is gone.
    impl_->workers.emplace_back([impl = impl_] { impl->workerLoop(); });
  }
}

OperationQueue::~OperationQueue() {
  if (Impl::tlsServing == impl_.get()) {
    // Released by one of its own operations: waiting would wait for itself.
    {
      std::lock_guard lock(impl_->mutex);
      impl_->suspended = false;
      for (auto& e : impl_->queued) e.op->cancel();
      impl_->shuttingDown = true;
    }
    impl_->changed.notify_all();
    for (auto& w : impl_->workers) w.detach();
    return;
  }
  {
    std::lock_guard lock(impl_->mutex);
    impl_->suspended = false;  // cancelled work still has to drain
    for (auto& e : impl_->queued) e.op->cancel();
  }
  impl_->changed.notify_all();
  waitUntilAllDone();
  {
    std::lock_guard lock(impl_->mutex);
    impl_->shuttingDown = true;
  }
  impl_->changed.notify_all();
  for (auto& w : impl_->workers) w.join();
}

void OperationQueue::add(std::shared_ptr<Operation> op) {
  if (!op) return;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->queued.push_back({std::move(op), ++impl_->seq});
  }
  impl_->changed.notify_all();
}

std::shared_ptr<Operation> OperationQueue::add(std::function<void()> fn, int priority) {
  auto op = std::make_shared<BlockOperation>(std::move(fn));
  op->setPriority(priority);
  add(op);
  return op;
}

void OperationQueue::cancelAll() {
  std::lock_guard lock(impl_->mutex);
  for (auto& e : impl_->queued) e.op->cancel();
  for (auto& op : impl_->running) op->cancel();
  impl_->changed.notify_all();
}

void OperationQueue::waitUntilAllDone() {
  std::unique_lock lock(impl_->mutex);
  detail::waitServingMainCalls(lock, impl_->changed, [&] { return impl_->running.empty() && impl_->queued.empty(); });
}

void OperationQueue::setSuspended(bool suspended) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->suspended = suspended;
  }
  impl_->changed.notify_all();
}

bool OperationQueue::isSuspended() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->suspended;
}

size_t OperationQueue::pending() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->queued.size() + impl_->running.size();
}

std::vector<std::shared_ptr<Operation>> OperationQueue::operations() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<std::shared_ptr<Operation>> all(impl_->running);
  for (auto& e : impl_->queued) all.push_back(e.op);
  return all;
}

const std::string& OperationQueue::name() const { return impl_->name; }

int OperationQueue::maxConcurrent() const { return impl_->maxConcurrent; }

OperationQueue::FailureLog OperationQueue::setFailureLog(FailureLog log) {
  std::lock_guard lock(failureLogMutex);
  FailureLog previous = std::move(failureLogSlot());
  failureLogSlot() = std::move(log);
  return previous;
}

}  // namespace fnd
