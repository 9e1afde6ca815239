// The call log in the program: the call-log service's loader fills the
// media controller's loader slot, and Recents follows the records it loads.
// Main thread, at launch.
#pragma once

namespace messenger {

void installCallLog();

}  // namespace messenger
