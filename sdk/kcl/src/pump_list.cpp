// The process-wide list of machines run by hand.
#include "pump_list.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "kcl/log.h"
#include "kcl/smx/state_machine.h"
#include "kcl/sys/sync.h"

namespace kcl::pumplist {
namespace {
struct List {
  sys::mutex mutex;
  std::vector<smx::state_machine_base*> machines;
};
List& list() {
  static List* l = new List;
  return *l;
}
}  // namespace

void add(smx::state_machine_base* machine) {
  auto& l = list();
  std::lock_guard lock(l.mutex);
  l.machines.push_back(machine);
}

void remove(smx::state_machine_base* machine) {
  auto& l = list();
  std::lock_guard lock(l.mutex);
  std::erase(l.machines, machine);
}

void pump_once() {
  auto& l = list();
  std::lock_guard lock(l.mutex);
  // A snapshot: machines added while pumping wait for the next call, and each
  // listed machine runs at most once.
  auto snapshot = l.machines;
  for (auto* m : snapshot) {
    if (std::find(l.machines.begin(), l.machines.end(), m) == l.machines.end()) continue;  // removed meanwhile
    bool open = true;
    try {
      open = m->process_events();
    } catch (const std::exception& e) {
      kcl_log_error("KCL", "SM", "pumped machine failed: %s", e.what());
    } catch (...) {
      kcl_log_error("KCL", "SM", "%s", "pumped machine failed");
    }
    if (!open) std::erase(l.machines, m);
  }
}

}  // namespace kcl::pumplist
