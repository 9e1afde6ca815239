// The completion signal of a synchronous request, shared by the waiting
// caller and the queued event (or the system it acts on).
#pragma once

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "kcl/sys/sync.h"

namespace fnd {
class RunLoop;
}

namespace kcl::sf {

class complete_event {
 public:
  // Marks the request done (with its result) and releases one waiter.
  void complete(uint8_t result = 1) {
    result_.store(result);
    completed_.store(true);
    signal();
  }
  // Releases the waiter without completing: the request was dropped.
  void abandon() { signal(); }
  // A waiter that turns a run loop while it waits names that loop here (and
  // null once it stops waiting): the signal then gives the loop work at
  // once, so the wait ends without the loop's next look at the clock. Null
  // returns once no signal is still handing the loop its work.
  void set_waiting_loop(fnd::RunLoop* loop) {
    std::unique_lock lock(loop_mutex_);
    waiting_loop_ = loop;
    if (!loop) waking_done_.wait(lock, [this] { return wakers_ == 0; });
  }
  // Waits up to ms (-1: without limit); true when signalled (consumes the signal).
  bool wait(int ms) { return signal_.wait(ms); }
  bool completed() const { return completed_.load(); }
  uint8_t result() const { return result_.load(); }

 private:
  void signal();

  sys::event signal_{false, ""};
  std::mutex loop_mutex_;
  std::condition_variable waking_done_;
  fnd::RunLoop* waiting_loop_ = nullptr;  // guarded by loop_mutex_
  int wakers_ = 0;                        // signals handing the loop work; guarded by loop_mutex_
  std::atomic<bool> completed_{false};
  std::atomic<uint8_t> result_{0};
};

using complete_event_ptr = std::shared_ptr<complete_event>;

}  // namespace kcl::sf
