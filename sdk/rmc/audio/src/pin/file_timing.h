// The clock and the wait of the file pins' own threads (the voice-message
// sender and the broadcast monitor). By default the clock is the SDK's wall
// clock in milliseconds and the wait is a timed wait on the thread's event,
// in real time; a pin takes the timing in force when it is created, so a
// test can script both.
#pragma once

#include <cstdint>
#include <functional>

#include "kcl/sys/sync.h"

namespace rmc_audio::pin {

struct file_timing {
  std::function<uint32_t()> now;
  // Waits up to ms for the event; true when the event came.
  std::function<bool(kcl::sys::event& event, int ms)> wait;
};

file_timing default_file_timing();
file_timing current_file_timing();
// Members left empty take the defaults; an empty record restores them.
void set_file_timing(file_timing timing);

}  // namespace rmc_audio::pin
