// Stops a service on the main thread, as the application does, while its
// machine runs on a thread of its own and the peer stays silent. A ticker
// thread advances the manual clock so that the service's own time-outs (timers
// on the main run loop) can end the stop. Should the stop still be waiting
// after `limit` of real time, the ticker calls `rescue` (the answer the peer
// never gave) so that the test ends instead of hanging; the result then says
// the stop needed rescuing.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "fnd/clock.h"

namespace testsupport {

inline bool stops_on_main_thread(fnd::ManualClock& clock, const std::function<void()>& stop,
                                 const std::function<void()>& rescue, fnd::Ms step = fnd::Ms(250),
                                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  std::atomic<bool> returned{false};
  bool rescued = false;
  std::thread ticker([&] {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!returned.load()) {
      if (!rescued && std::chrono::steady_clock::now() > deadline) {
        rescued = true;
        rescue();
      }
      clock.advance(step);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  stop();
  returned = true;
  ticker.join();
  return !rescued;
}

// Polls `done` (real time, up to ten seconds) while another thread works.
inline bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace testsupport
