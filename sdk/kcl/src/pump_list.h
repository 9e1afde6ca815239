// Private: the process-wide list of machines that are run by hand.
#pragma once

namespace kcl::smx {
class state_machine_base;
}

namespace kcl::pumplist {
void add(smx::state_machine_base* machine);
void remove(smx::state_machine_base* machine);
void pump_once();
}  // namespace kcl::pumplist
