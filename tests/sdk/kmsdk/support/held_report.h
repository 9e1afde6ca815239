// Holds a stream's report in its post to the session's queue: the queue's
// loop is served by a thread of its own, and the wake that a post from the
// report's thread causes waits until release(). For tests of what a report
// under way may keep while the stream's owner lets go of it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "fnd/loop_wait.h"
#include "fnd/run_loop.h"
#include "kcl/smx/event_queue.h"

namespace kmsdktest {

class held_report {
 public:
  explicit held_report(kcl::smx::event_queue& queue) : queue_(queue) {
    server_ = std::thread([this] {
      fnd::RunLoop& mine = fnd::RunLoop::current();
      {
        std::lock_guard lock(mutex_);
        loop_ = &mine;
      }
      changed_.notify_all();
      mine.run();
    });
    {
      // Not held across the attachments below: the queue's lock is taken
      // there, and the wake observer takes this one under the queue's.
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return loop_ != nullptr; });
    }
    source_->attach(*loop_);
    queue_.attach(source_, *loop_);
    fnd::setWakeObserver(*loop_, [this] {
      if (!reporting()) return;
      std::unique_lock held(mutex_);
      held_ = true;
      changed_.notify_all();
      changed_.wait(held, [this] { return open_; });
    });
  }
  ~held_report() {
    release();
    if (reporter_.joinable()) reporter_.join();
    fnd::setWakeObserver(*loop_, {});
    queue_.detach();
    source_->invalidate();
    loop_->stop();
    server_.join();
  }
  held_report(const held_report&) = delete;
  held_report& operator=(const held_report&) = delete;

  // Runs `report` on a thread of its own, as the channel's or the network's
  // thread would; true once its post waits in the queue.
  bool run(std::function<void()> report) {
    reporter_ = std::thread([report = std::move(report)] {
      reporting() = true;
      report();
    });
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::minutes(1), [this] { return held_; });
  }
  // The post goes on and the report ends.
  void release() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
    if (reporter_.joinable()) reporter_.join();
  }

 private:
  static bool& reporting() {
    static thread_local bool flag = false;
    return flag;
  }

  kcl::smx::event_queue& queue_;
  std::shared_ptr<fnd::RunLoopSource> source_ = fnd::RunLoopSource::create([] {});
  std::mutex mutex_;
  std::condition_variable changed_;
  fnd::RunLoop* loop_ = nullptr;
  bool held_ = false;
  bool open_ = false;
  std::thread server_;
  std::thread reporter_;
};

}  // namespace kmsdktest
