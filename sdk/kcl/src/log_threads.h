// Private: how SDK threads tell the log which thread they log under.
#pragma once

#include <cstdint>

namespace kcl::logthreads {

// Registers the calling thread as logging under `creator` (or under the
// creator's own owner when the creator is itself registered).
void register_current(uint64_t creator);
// Removes the calling thread's registration and the names stored for it.
void unregister_current();

}  // namespace kcl::logthreads
