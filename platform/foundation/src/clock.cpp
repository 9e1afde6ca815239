// Process clocks and the manual clock that tests install in their place.
#include "fnd/clock.h"

#include <atomic>
#include <cassert>
#include <mutex>

#include "loop_core.h"

namespace fnd {
namespace {

// Time comes from the system's steady and wall clocks unless a manual clock is installed, in which
// case both answers derive from one shared state object. Constructing the manual clock fills in
// that state and then sets its flag; destroying it clears the flag, and the real clocks answer
// again. Wall time has no counter of its own: it follows the manual monotonic count. Each change
// is written before the loops are woken.
struct ManualState {
  std::atomic<bool> installed{false};
  std::atomic<int64_t> monotonicMs{0};
  // Atomic too: a thread that saw the previous clock installed may still read
  // them while the next clock writes them.
  std::atomic<int64_t> startMonotonicMs{0};
  std::atomic<double> startWall1970{0};
};

ManualState& manual() {
  static ManualState s;
  return s;
}

}  // namespace

int64_t Clock::monotonicMs() {
  auto& m = manual();
  if (m.installed.load(std::memory_order_acquire)) return m.monotonicMs.load(std::memory_order_acquire);
  return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Clock::secondsSince1970() {
  auto& m = manual();
  if (m.installed.load(std::memory_order_acquire)) {
    // With a start of 5000 ms and wall time 1000.0, a counter advanced to 7500 gives 1000.0 + 2500
    // / 1000 = 1002.5.
    return m.startWall1970.load() + double(m.monotonicMs.load() - m.startMonotonicMs.load()) / 1000.0;
  }
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now).count();
}

double Clock::secondsSince2001() { return secondsSince1970() - kSecondsFrom1970To2001; }

bool Clock::isManual() { return manual().installed.load(std::memory_order_acquire); }

ManualClock::ManualClock(int64_t startMonotonicMs, double startSecondsSince1970) {
  auto& m = manual();
  assert(!m.installed.load() && "only one manual clock at a time");
  m.monotonicMs = startMonotonicMs;
  m.startMonotonicMs.store(startMonotonicMs);
  m.startWall1970.store(startSecondsSince1970);
  // Stored last with release, so a thread whose acquire load sees true also sees the three values
  // above.
  m.installed.store(true, std::memory_order_release);
  detail::LoopCore::wakeAll();
}

ManualClock::~ManualClock() {
  manual().installed.store(false, std::memory_order_release);
  detail::LoopCore::wakeAll();
}

void ManualClock::advance(Ms delta) {
  manual().monotonicMs.fetch_add(delta.count(), std::memory_order_acq_rel);
  detail::LoopCore::wakeAll();
}

int64_t ManualClock::nowMs() const { return manual().monotonicMs.load(); }

}  // namespace fnd
