// The untyped parts of the engine: the machine base and its log lines.
#include "kcl/smx/state_machine.h"

#include <cinttypes>

#include "kcl/log.h"
#include "pump_list.h"

namespace kcl::smx {

state_machine_base::~state_machine_base() { pumplist::remove(this); }

void state_machine_base::log_transition_failed(const void* system, const char* what) {
  kcl_log_error("KCL", "SM", "transition failed, system=[0x%" PRIxPTR "]: %s", reinterpret_cast<uintptr_t>(system),
                what);
}

void state_machine_base::log_unexpected(int id) { kcl_log_info("KCL", "SM", "unexpected event: %d", id); }

}  // namespace kcl::smx
