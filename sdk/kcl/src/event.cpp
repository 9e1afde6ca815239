// The base of every event: its name and its "firing event" line.
#include "kcl/smx/event.h"

#include "kcl/log.h"

namespace kcl::smx {

event::event(const char* category, const char* log_name, const char* name, bool log) : name_(name) {
  if (log) kcl_log_info(category, log_name, "firing event: %s", name);
}

}  // namespace kcl::smx
