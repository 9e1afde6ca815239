// The file threads' timing on the media clock: a wait lasts until the clock
// (moved by the test) reaches its end or the thread's event comes, so
// voice-message packets and broadcast positions keep step with the engines'
// ticks. settle() lets the test wait, after a step, until every file thread
// that became due has gone back to waiting; a thread that has not come back
// within 50 ms (real time) has ended.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "media_clock.h"
#include "pin/file_timing.h"

namespace rmcatest {

class ClockedTiming {
 public:
  explicit ClockedTiming(const fakes::MediaClock& clock) : clock_(clock) {}

  rmc_audio::pin::file_timing timing() {
    rmc_audio::pin::file_timing t;
    t.wait = [this](kcl::sys::event& ev, int ms) {
      const int64_t until = clock_.now() + ms;
      {
        std::lock_guard lock(mutex_);
        busy_.erase(std::this_thread::get_id());
        waiting_[std::this_thread::get_id()] = until;
      }
      bool woke = false;
      while (clock_.now() < until) {
        if (ev.wait(1)) {
          woke = true;
          break;
        }
      }
      std::lock_guard lock(mutex_);
      waiting_.erase(std::this_thread::get_id());
      busy_[std::this_thread::get_id()] = std::chrono::steady_clock::now();
      return woke;
    };
    return t;
  }

  void settle() {
    using namespace std::chrono;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        const auto now = steady_clock::now();
        bool waiting_for_one = false;
        for (const auto& [id, left] : busy_) {
          if (now - left < milliseconds(50)) waiting_for_one = true;
        }
        for (const auto& [id, until] : waiting_) {
          if (until <= clock_.now()) waiting_for_one = true;  // due: about to wake
        }
        if (!waiting_for_one) return;
      }
      std::this_thread::sleep_for(microseconds(50));
    }
  }

 private:
  const fakes::MediaClock& clock_;
  std::mutex mutex_;
  std::map<std::thread::id, std::chrono::steady_clock::time_point> busy_;
  std::map<std::thread::id, int64_t> waiting_;
};

}  // namespace rmcatest
