// Clocks, sleeping, atomic compare-and-swap and facts about the device.
#pragma once

#include <cstdint>
#include <string>

namespace kcl::sys {

// Wall-clock milliseconds (seconds x 1000 + microseconds / 1000) cut to 32
// bits: a time stamp only, it wraps every 49.7 days. Follows fnd's manual clock.
uint32_t get_time_ms();
// The factor by which callers turn get_time_ms() values into microseconds.
inline constexpr int get_clock_scale() { return 1000; }
// 64-bit monotonic milliseconds, for durations and timers (follows the manual clock).
int64_t get_monotonic_ms();

void sleep(int ms);

// Atomically stores `new_value` when *address equals `expected`; true when the
// value at the address equals `new_value` afterwards.
bool compare_exchange(int32_t* address, int32_t expected, int32_t new_value);
// Atomically swaps `old_value` for `new_value`; true when it swapped.
bool compare_and_swap(int32_t* address, int32_t old_value, int32_t new_value);

// The machine's hardware name (uname's machine field).
std::string get_machine_model();
// Fixed figures of this platform: 466 MHz; 0 cores and 0 memory mean "not known".
inline constexpr int get_cpu_speed() { return 466; }
inline constexpr int get_cpu_cores() { return 0; }
inline constexpr int64_t get_memory_size() { return 0; }

// CPU-usage monitoring does nothing on this platform.
using cpu_monitor = int;
inline cpu_monitor cpu_usage_start(cpu_monitor m) { return m; }
inline void cpu_usage_stop(cpu_monitor) {}
inline int get_cpu_usage(cpu_monitor) { return 0; }

}  // namespace kcl::sys
