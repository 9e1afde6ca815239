// The file threads' clock and wait.
#include "pin/file_timing.h"

#include <mutex>

#include "kcl/sys/system.h"

namespace rmc_audio::pin {

namespace {

// Keeps one process-wide pair of clock and wait functions behind a mutex. Readers get a copy, so
// replacing the pair does not touch copies already taken.
std::mutex g_timing_mutex;
file_timing g_timing = default_file_timing();

}  // namespace

file_timing default_file_timing() {
  file_timing t;
  t.now = [] { return kcl::sys::get_time_ms(); };
  t.wait = [](kcl::sys::event& event, int ms) { return event.wait(ms); };
  return t;
}

file_timing current_file_timing() {
  std::lock_guard lock(g_timing_mutex);
  return g_timing;
}

void set_file_timing(file_timing timing) {
  file_timing defaults = default_file_timing();
  // Calling an empty std::function throws, so gaps are filled before the record is stored.
  if (!timing.now) timing.now = defaults.now;
  if (!timing.wait) timing.wait = defaults.wait;
  std::lock_guard lock(g_timing_mutex);
  g_timing = std::move(timing);
}

}  // namespace rmc_audio::pin
