// Events and state traces of the state-machine engine.
#include <cinttypes>

#include "kcl/log.h"
#include "kcl/smx/event.h"
#include "kcl/smx/state_trace.h"

namespace kcl::smx {

// Logs fired events and the life of a state: building a state_trace writes the transition line and
// destroying it writes the exit line, so a trace has to live as long as its state is active.
event::event(const char* category, const char* log_name, const char* name, bool log) : name_(name) {
  if (log) kcl_log_info(category, log_name, "firing event: %s", name);
}

state_trace::state_trace(const char* category, const char* log_name, const char* state_name, const void* system)
    : category_(category), log_name_(log_name), state_name_(state_name), system_(system), exit_trace_(true) {
  kcl_log_info(category, log_name, ">> transition [state::%s], system=[0x%" PRIxPTR "]", state_name,
               reinterpret_cast<uintptr_t>(system));
}

// The event is used only for this line and is not kept; the exit line names just the state and the
// system.
state_trace::state_trace(const char* category, const char* log_name, const char* state_name, const void* system,
                         const event& e)
    : category_(category), log_name_(log_name), state_name_(state_name), system_(system), exit_trace_(true) {
  kcl_log_info(category, log_name, ">> transition [event::%s] -> [state::%s], system=[0x%" PRIxPTR "]", e.name(),
               state_name, reinterpret_cast<uintptr_t>(system));
}

state_trace::~state_trace() {
  // Both constructors turn this flag on; once it is cleared, the trace ends without a line.
  if (exit_trace_) {
    kcl_log_info(category_, log_name_, "exited [state::%s], system=[0x%" PRIxPTR "]", state_name_,
                 reinterpret_cast<uintptr_t>(system_));
  }
}

}  // namespace kcl::smx
