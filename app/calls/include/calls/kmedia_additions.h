// Small text helpers of the call layer shared by the call screens, the call
// log and the calls themselves. Any thread.
#pragma once

#include <string>

namespace calls {

// The duration text of a call: "mm:ss" below an hour, "h:mm:ss" from one
// hour on; fractions of a second are dropped and negative durations read
// as zero (0 -> "00:00", 65 -> "01:05", 3725 -> "1:02:05").
std::string stringForDuration(double seconds);

}  // namespace calls
