// A second thread that taps the window every so often: each tap is queued
// on the main loop, as the window host queues input, and is taken when the
// window's thread runs it. Notes how long each tap waited, less the time
// the machine's load kept the window's thread waiting for a processor (the
// kernel's count for the thread), so that a loaded machine does not read
// as a slow window; time the window's thread worked or slept counts. A tap
// still not taken after `blockedAfter` means the window is blocked:
// onBlocked runs once, on the tapping thread (to free what holds the
// window, so the test ends and reports), and tapping stops. Made on the
// window's thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

#include "fnd/run_loop.h"
#include "fnd/thread.h"

namespace testsupport {

class WindowTaps {
 public:
  using Clock = std::chrono::steady_clock;

  WindowTaps(std::chrono::milliseconds every, std::chrono::milliseconds blockedAfter, std::function<void()> onBlocked)
      : windowThread_("/proc/self/task/" + std::to_string(gettid()) + "/schedstat"),
        thread_([this, every, blockedAfter, onBlocked = std::move(onBlocked)] {
          tapUntilStopped(every, blockedAfter, onBlocked);
        }) {}
  ~WindowTaps() { stop(); }
  WindowTaps(const WindowTaps&) = delete;
  WindowTaps& operator=(const WindowTaps&) = delete;

  // Stops tapping and waits for the tapping thread (not for a tap queued and
  // not yet taken: it finds its record alive when it runs).
  void stop() {
    {
      std::lock_guard lock(state_->mutex);
      state_->stopping = true;
      state_->changed.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

  // Runs the window's loop until `ready` holds and `more` taps after that
  // were taken, or until the window is found blocked; then stops tapping.
  void serveUntil(const std::function<bool()>& ready, size_t more) {
    fnd::RunLoop::main().runUntil([&] { return ready() || blocked(); }, fnd::Ms(60000));
    const size_t before = taken();
    fnd::RunLoop::main().runUntil([&] { return taken() >= before + more || blocked(); }, fnd::Ms(60000));
    stop();
  }

  size_t taken() const {
    std::lock_guard lock(state_->mutex);
    return state_->taken;
  }
  std::chrono::milliseconds slowest() const {
    std::lock_guard lock(state_->mutex);
    return std::chrono::duration_cast<std::chrono::milliseconds>(state_->slowest);
  }
  bool blocked() const {
    std::lock_guard lock(state_->mutex);
    return state_->blocked;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool stopping = false;
    bool blocked = false;
    size_t taken = 0;
    Clock::duration slowest{};
  };

  // The nanoseconds a thread has waited for a processor so far (the
  // second figure of its schedstat); 0 when the kernel does not say.
  static int64_t waitedForProcessor(const std::string& schedstat) {
    std::ifstream in(schedstat);
    int64_t ran = 0, waited = 0;
    return (in >> ran >> waited) ? waited : 0;
  }

  void tapUntilStopped(std::chrono::milliseconds every, std::chrono::milliseconds blockedAfter,
                       const std::function<void()>& onBlocked) {
    std::shared_ptr<State> state = state_;
    std::unique_lock lock(state->mutex);
    while (!state->stopping) {
      const Clock::time_point sent = Clock::now();
      const int64_t waitedBefore = waitedForProcessor(windowThread_);
      const size_t before = state->taken;
      lock.unlock();
      fnd::MainThread::post([state, sent, waitedBefore] {
        const auto waited = std::chrono::nanoseconds(
            std::max<int64_t>(0, waitedForProcessor("/proc/thread-self/schedstat") - waitedBefore));
        std::lock_guard taking(state->mutex);
        ++state->taken;
        state->slowest = std::max(state->slowest, Clock::now() - sent - waited);
        state->changed.notify_all();
      });
      lock.lock();
      const bool answered =
          state->changed.wait_until(lock, sent + blockedAfter, [&] { return state->taken > before || state->stopping; });
      if (!answered) {
        state->blocked = true;
        lock.unlock();
        if (onBlocked) onBlocked();
        lock.lock();
        return;
      }
      state->changed.wait_until(lock, sent + every, [&] { return state->stopping; });
    }
  }

  std::shared_ptr<State> state_ = std::make_shared<State>();
  const std::string windowThread_;  // the window's thread's schedstat
  std::thread thread_;
};

}  // namespace testsupport
