/*
 * Logs an error that names a session handle not bound to a call, printing its address in hex.
 */
#include "kmsdk/session.h"

#include <cinttypes>

namespace kmsdk::detail {

void log_unbound_session(const void* handle) {
  kcl_log_error("kmsdk", "kmsdk::session_base::get_queue()", "session not bound to a call: session=[0x%" PRIxPTR "]",
                reinterpret_cast<uintptr_t>(handle));
}

}  // namespace kmsdk::detail
