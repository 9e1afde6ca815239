// What every function of the SDK's C interface shares: the service behind a
// handle and the log names.
#pragma once

#include <type_traits>

#include "kcl/sf/service.h"
#include "kmsdk/sdk_service.h"

namespace kmsdk::capi {

inline constexpr const char* kApiCategory = "kmsdk";

// The SDK service behind `handle`, or null: a handle that is not a live SDK
// service is logged ("the service is corrupted") and never read, so the
// caller does nothing with it.
inline service* service_of(tag_service_handle* handle) {
  return kcl::sf::typed_service<service>(handle, "KCL", "kcl::smx::event_queue& kcl::sf::service::get_queue()");
}

// Queues the event `build()` returns for the SDK's machine: behind
// everything queued, or ahead of it with `front`. The handle is checked
// first; nothing is built for a refused one.
template <class Build>
void post_built(tag_service_handle* handle, Build&& build, bool front = false) {
  if (service* s = service_of(handle)) s->get_queue().post(build(), front);
}

// A per-call request travels to the SDK system wrapped with its session; the
// system hands the inner request `build()` returns on to the call's own
// queue. The handle is checked first; nothing is built for a refused one.
template <class Build>
void post_session_request(tag_service_handle* handle, void* session, Build&& build) {
  using inner = std::decay_t<std::invoke_result_t<Build&>>;
  if (service* s = service_of(handle))
    s->get_queue().post(fsm::event::session_api_call_t<inner>(static_cast<session_base*>(session), build()));
}

}  // namespace kmsdk::capi
