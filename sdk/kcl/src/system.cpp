// Clocks, sleeping, compare-and-swap and device facts.
#include "kcl/sys/system.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <sys/utsname.h>
#include <thread>

#include "fnd/clock.h"

namespace kcl::sys {

// Thin wrappers over clocks, sleeping, atomics and uname. The wall clock here keeps the low 32
// bits of the milliseconds, so it wraps about every 49.7 days.
uint32_t get_time_ms() {
  auto usec = static_cast<uint64_t>(std::llround(fnd::Clock::secondsSince1970() * 1e6));
  return static_cast<uint32_t>(usec / 1'000'000 * 1000 + usec % 1'000'000 / 1000);
}

int64_t get_monotonic_ms() { return fnd::Clock::monotonicMs(); }

void sleep(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Reports whether the cell holds new_value afterwards, not who stored it: with 5 in the cell,
// expecting 3 and writing 5 returns true, where compare_and_swap returns false.
bool compare_exchange(int32_t* address, int32_t expected, int32_t new_value) {
  std::atomic_ref<int32_t> ref(*address);
  int32_t e = expected;
  ref.compare_exchange_strong(e, new_value);
  return ref.load() == new_value;
}

bool compare_and_swap(int32_t* address, int32_t old_value, int32_t new_value) {
  std::atomic_ref<int32_t> ref(*address);
  return ref.compare_exchange_strong(old_value, new_value);
}

std::string get_machine_model() {
  struct utsname u {};
  if (uname(&u) != 0) return {};
  return u.machine;
}

}  // namespace kcl::sys
