// The entry and exit trace lines of states.
#include "kcl/smx/state_trace.h"

#include <cinttypes>
#include <cstdint>

#include "kcl/log.h"

namespace kcl::smx {

// Ties the trace lines of a state to an object's lifetime: the constructor logs the entry, the
// destructor the exit.
state_trace::state_trace(const char* category, const char* log_name, const char* state_name, const void* system)
    : category_(category), log_name_(log_name), state_name_(state_name), system_(system), exit_trace_(true) {
  kcl_log_info(category, log_name, ">> transition [state::%s], system=[0x%" PRIxPTR "]", state_name,
               reinterpret_cast<uintptr_t>(system));
}

// Used when the event that caused the transition is known; e has to be valid only during
// construction.
state_trace::state_trace(const char* category, const char* log_name, const char* state_name, const void* system,
                         const event& e)
    : category_(category), log_name_(log_name), state_name_(state_name), system_(system), exit_trace_(true) {
  kcl_log_info(category, log_name, ">> transition [event::%s] -> [state::%s], system=[0x%" PRIxPTR "]", e.name(),
               state_name, reinterpret_cast<uintptr_t>(system));
}

state_trace::~state_trace() {
  if (exit_trace_) {
    // The address is printed as an integer after a literal 0x, so it can be matched with the one
    // in the entry line.
    kcl_log_info(category_, log_name_, "exited [state::%s], system=[0x%" PRIxPTR "]", state_name_,
                 reinterpret_cast<uintptr_t>(system_));
  }
}

}  // namespace kcl::smx
