// Operation queues on worker threads: priorities, dependencies, cancel, suspend.
#include "fnd/operation_queue.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "fnd/thread.h"

namespace fnd {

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
  uint64_t seq = 0;
  bool suspended = false;
  bool shuttingDown = false;

  static bool ready(const Operation& op) {
    return std::all_of(op.dependencies().begin(), op.dependencies().end(),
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
    std::unique_lock lock(mutex);
    for (;;) {
      std::shared_ptr<Operation> op;
      changed.wait(lock, [&] { return shuttingDown || (op = takeNext()) != nullptr; });
      if (!op) return;
      running.push_back(op);
      op->executing_ = true;
      lock.unlock();
      if (!op->isCancelled()) {
        try {
          op->main();
        } catch (...) {
          // An operation's failure must not take the queue's thread down.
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
      notifyOtherQueues();
      lock.lock();
    }
  }

  void notifyOtherQueues();
};

namespace {
std::mutex allQueuesMutex;
std::vector<std::weak_ptr<OperationQueue::Impl>>& allQueues() {
  static auto* v = new std::vector<std::weak_ptr<OperationQueue::Impl>>;
  return *v;
}
}  // namespace

void OperationQueue::Impl::notifyOtherQueues() {
  std::vector<std::shared_ptr<Impl>> live;
  {
    std::lock_guard lock(allQueuesMutex);
    for (auto& w : allQueues())
      if (auto q = w.lock()) live.push_back(std::move(q));
  }
  for (auto& q : live) {
    if (q.get() == this) continue;
    // Taking the mutex orders this wake-up after a waiter's predicate check.
    { std::lock_guard lock(q->mutex); }
    q->changed.notify_all();
  }
}

OperationQueue::OperationQueue(std::string name, int maxConcurrent) : impl_(std::make_shared<Impl>()) {
  impl_->name = std::move(name);
  impl_->maxConcurrent = std::max(1, maxConcurrent);
  {
    std::lock_guard lock(allQueuesMutex);
    std::erase_if(allQueues(), [](const auto& w) { return w.expired(); });
    allQueues().push_back(impl_);
  }
  for (int i = 0; i < impl_->maxConcurrent; ++i) {
    impl_->workers.emplace_back([impl = impl_.get()] { impl->workerLoop(); });
  }
}

OperationQueue::~OperationQueue() {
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
  impl_->changed.wait(lock, [&] { return impl_->running.empty() && impl_->queued.empty(); });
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

}  // namespace fnd
