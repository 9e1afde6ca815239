// Threads kept for reuse: a body handed to runPooled runs on a thread parked
// by an earlier body when there is one.
#include "thread_pool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace fnd::detail {
namespace {

// How many idle threads the pool keeps, and how long one waits for work.
constexpr size_t kMaxIdle = 64;
constexpr std::chrono::seconds kIdleLife(20);

struct Worker {
  std::mutex mutex;
  std::condition_variable wake;
  std::function<void()> job;  // handed over by runPooled, under `mutex`
};

struct Pool {
  std::mutex mutex;  // never taken under a worker's mutex
  std::vector<std::shared_ptr<Worker>> idle;
};

Pool& pool() {
  static auto* p = new Pool;  // parked threads outlive static destruction
  return *p;
}

// True when the worker parked and was given a job; false when it is to end.
bool park(const std::shared_ptr<Worker>& self) {
  auto& p = pool();
  {
    std::lock_guard lock(p.mutex);
    if (p.idle.size() >= kMaxIdle) return false;
    p.idle.push_back(self);
  }
  std::unique_lock lock(self->mutex);
  if (self->wake.wait_for(lock, kIdleLife, [&] { return self->job != nullptr; })) return true;
  lock.unlock();
  {
    std::lock_guard poolLock(p.mutex);
    auto it = std::find(p.idle.begin(), p.idle.end(), self);
    if (it != p.idle.end()) {
      p.idle.erase(it);
      return false;
    }
  }
  // runPooled took this worker just as its wait ran out: the job is coming.
  lock.lock();
  self->wake.wait(lock, [&] { return self->job != nullptr; });
  return true;
}

void serve(std::shared_ptr<Worker> self, std::function<void()> job) {
  for (;;) {
    job();
    job = nullptr;
    if (!park(self)) return;
    std::lock_guard lock(self->mutex);
    job.swap(self->job);
  }
}

}  // namespace

void runPooled(std::function<void()> job) {
  std::shared_ptr<Worker> worker;
  {
    auto& p = pool();
    std::lock_guard lock(p.mutex);
    if (!p.idle.empty()) {
      worker = std::move(p.idle.back());
      p.idle.pop_back();
    }
  }
  if (worker) {
    {
      std::lock_guard lock(worker->mutex);
      worker->job = std::move(job);
    }
    worker->wake.notify_one();
    return;
  }
  worker = std::make_shared<Worker>();
  std::thread(serve, worker, std::move(job)).detach();
}

}  // namespace fnd::detail
