// The signalling and account-information services' owners.
#include "kmsdk/helpers.h"
#include "kmsdk/signalling_wrappers.h"
#include "kmsdk/system_events.h"

namespace kmsdk {
namespace {

// Ties the signalling protocol and account-information services to their owners, handing the base
// class the functions that create, destroy, register and unregister each one. This adapter gives
// the protocol's unregister call a bool result, which is true whatever happened. Account
// notifications carrying billing text are then posted to the queue as events.
bool wrapper_unregister_protocol(tag_service_handle* handle, const tag_service_registration* registration) {
  st_protocol_unregister_callback(handle, registration);
  return true;
}

}  // namespace

st_protocol_w::st_protocol_w(const tag_st_protocol_create_info& info, kcl::smx::event_queue& queue,
                             const create_fn& create)
    : owned_service(info,
                    create ? create
                           : create_fn([](const tag_st_protocol_create_info& i) { return st_protocol_create(&i); }),
                    &st_protocol_destroy, &st_protocol_register_callback, &wrapper_unregister_protocol),
      queue_(queue) {}

st_acctinfo::st_acctinfo(const tag_st_acctinfo_create_info& info, kcl::smx::event_queue& queue,
                         const create_fn& create)
    : owned_service(info,
                    create ? create
                           : create_fn([](const tag_st_acctinfo_create_info& i) { return st_acctinfo_create(&i); }),
                    &st_acctinfo_destroy, &st_acctinfo_register_callback, &st_acctinfo_unregister_callback),
      queue_(queue) {}

void st_acctinfo::on_callback(int code, void* data) {
  // Other codes and empty notifications are ignored, and so is a notification without a
  // "billing+xml" entry.
  if (code != st_acctinfo_notification || !data) return;
  const auto* custom = static_cast<const st_custom_params*>(data);
  const tag_st_pair* body = find_custom_param("billing+xml", *custom);
  if (!body) return;
  fsm::event::stacct::account_info e;
  // Copied because the event may be handled after the callback has returned and its parameters are
  // gone.
  e.text = std::string(kcl::to_view(body->value));
  queue_.post(std::move(e));
}

}  // namespace kmsdk
