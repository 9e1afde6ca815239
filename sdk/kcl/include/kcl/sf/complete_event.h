// The completion signal of a synchronous request, shared by the waiting
// caller and the queued event (or the system it acts on).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "kcl/sys/sync.h"

namespace kcl::sf {

class complete_event {
 public:
  // Marks the request done (with its result) and releases one waiter.
  void complete(uint8_t result = 1) {
    result_.store(result);
    completed_.store(true);
    signal_.set();
  }
  // Releases the waiter without completing: the request was dropped.
  void abandon() { signal_.set(); }
  // Waits up to ms (-1: without limit); true when signalled (consumes the signal).
  bool wait(int ms) { return signal_.wait(ms); }
  bool completed() const { return completed_.load(); }
  uint8_t result() const { return result_.load(); }

 private:
  sys::event signal_{false, ""};
  std::atomic<bool> completed_{false};
  std::atomic<uint8_t> result_{0};
};

using complete_event_ptr = std::shared_ptr<complete_event>;

}  // namespace kcl::sf
