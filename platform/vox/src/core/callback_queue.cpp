// The callback thread's loop.
#include "core/callback_queue.h"

namespace vox::core {

CallbackQueue::CallbackQueue() : thread_([this] { run(); }) {}

CallbackQueue::~CallbackQueue() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void CallbackQueue::post(std::function<void()> call) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  wake_.notify_one();
}

void CallbackQueue::flush() {
  if (std::this_thread::get_id() == thread_.get_id()) return;
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return calls_.empty() && !busy_; });
}

void CallbackQueue::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !calls_.empty(); });
    // Calls posted before the stop still run: their gates decide whether
    // they reach anyone.
    if (calls_.empty() && stopping_) return;
    auto call = std::move(calls_.front());
    calls_.pop_front();
    busy_ = true;
    lock.unlock();
    call();
    lock.lock();
    busy_ = false;
    if (calls_.empty()) idle_.notify_all();
  }
}

}  // namespace vox::core
