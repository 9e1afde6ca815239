// The C functions: check the handle, copy the records, bind the utility
// operation and post it (or wait for it).
#include "st_protocol/st_protocol.h"

#include "kcl/log.h"
#include "service.h"

using st_protocol::kCategory;
using st_protocol::kLogName;

namespace {

// A null handle: the error line naming the function; otherwise the live
// service (null when the handle is not one).
st_protocol::service* checked(tag_service_handle* handle, const char* function) {
  // Callers can't tell a null handle from one that is no longer live, since both end in null here
  // and in false or null from the calling function. Only the null handle leaves a log line, under
  // the full signature that each caller passes as `function`.
  if (!handle) {
    kcl_log_error(kCategory, function, "%s", "***error**** service handle cast failed");
    return nullptr;
  }
  return st_protocol::from_handle(handle);
}

// Posts a call and returns true once queued.
template <class F>
bool post(tag_service_handle* handle, const char* function, F&& bind) {
  // `bind` runs here, on the caller's thread, and returns the closure that the machine runs later.
  // The outer lambdas may therefore capture by reference, while the closures they return must hold
  // copies: the caller's records may be gone by the time they run.
  st_protocol::service* s = checked(handle, function);
  if (!s) return false;
  // True means queued and nothing more. Whether the operation succeeds is not known yet and can't
  // be read from this value.
  return s->post_call(bind(s));
}

// Posts a call and waits until the machine ran it or dropped it; `result`
// stays null when it was dropped.
template <class F>
void* post_and_wait(tag_service_handle* handle, const char* function, F&& bind) {
  st_protocol::service* s = checked(handle, function);
  if (!s) return nullptr;
  // The result cell lives on the heap because the bound call gets its raw address and may run
  // after this frame has given up waiting. A cell on the stack would be gone by then.
  auto result = std::make_shared<void*>(nullptr);
  // `bind` gets the address of the cell as its second argument. A call with something to hand back
  // writes it there; one without leaves the cell null.
  st_protocol::fsm::event::api_event e(bind(s, result.get()));
  // This frame keeps its own copy of the completion to wait on, taken before the event goes to the
  // queue.
  auto completion = e.completion;
  // The bound call holds the result, so it outlives an abandoned wait.
  e.call = [call = std::move(e.call), result] { call(); };
  // An event that the queue refuses returns null at once, before the wait, because no run of the
  // call would follow to wait for.
  if (!s->get_queue().post(e)) return nullptr;
  s->await(*completion);
  // Null covers several cases alike: the call was dropped, or it ran and wrote nothing. A caller
  // that needs a handle has to test for null.
  return *result;
}

}  // namespace

bool st_protocol_get_version(tag_service_version* version) { return kcl::sf::get_version(version); }

tag_service_handle* st_protocol_create(const tag_st_protocol_create_info* info) {
  // `info` is dereferenced for the service's constructor arguments below, so null has to be turned
  // away first.
  if (!info) {
    kcl_log_error(kCategory, kLogName, "%s", "service create failed");
    return nullptr;
  }
  return kcl::sf::create_service<st_protocol::service>(kCategory, kLogName, *info);
}

void st_protocol_start(tag_service_handle* handle) {
  st_protocol::service* s = st_protocol::from_handle(handle);
  if (!s) return;
  // The service's own handle and the system's pointer to the service are set before the start
  // event is posted, so both are in place when the machine comes to handle it. Posting first would
  // let a pump on another thread run the start without them.
  s->set_own_handle(handle);
  if (s->system()) s->system()->set_service(s);
  kcl::sf::post_event<st_protocol::fsm::event::start>(handle);
}

void st_protocol_stop(tag_service_handle* handle) {
  st_protocol::service* s = st_protocol::from_handle(handle);
  // Called directly on the caller's thread, not posted like the registration and session
  // operations, so it doesn't wait its turn in the queue.
  if (s) s->stop();
}

bool st_protocol_destroy(tag_service_handle* handle) {
  // The result of the release is not passed on: the function returns true for whatever handle it
  // was given, so the value can't serve as a check that a service was there.
  kcl::sf::release_service(handle, kCategory, kLogName);
  return true;
}

void st_protocol_get_sip_domain(tag_service_handle* handle, char* buffer, int size) {
  st_protocol::service* s = st_protocol::from_handle(handle);
  // Without a service or a system the buffer is not written at all. A caller that prints it
  // afterwards should put a terminator in it beforehand.
  if (s && s->system()) s->system()->get_sip_domain(buffer, size);
}

bool st_protocol_pump_messages(tag_service_handle* handle) {
  st_protocol::service* s = st_protocol::from_handle(handle);
  // False tells the owner's loop that there is no service left to pump. A failed transition gives
  // true instead (see the handler below), so one bad event doesn't end the loop.
  if (!s) return false;
  try {
    // The calls posted by the functions below are run from here by way of the machine. The handler
    // around it keeps a standard exception from crossing the C boundary, where a C caller could
    // not catch it.
    return s->pump_messages();
  } catch (const std::exception& e) {
    // The machine logged the failed transition; the owner's loop goes on.
    kcl_log_error(kCategory, "st_protocol_pump_messages", "event loop goes on after: %s", e.what());
    return true;
  }
}

st_protocol_registration* st_protocol_register_callback(tag_service_handle* handle, st_protocol_callback fn,
                                                        void* context) {
  // The registration returned is what `st_protocol_unregister_callback` takes to undo this, so the
  // caller has to keep it.
  return kcl::sf::register_c_callback(handle, fn, context);
}

void st_protocol_unregister_callback(tag_service_handle* handle, const st_protocol_registration* registration) {
  kcl::sf::unregister_c_callback(handle, registration);
}

bool st_protocol_set_notification_callback(tag_service_handle* handle, st_protocol_callback fn, void* context) {
  st_protocol::service* s = st_protocol::from_handle(handle);
  // This callback is set on the system object, apart from the registrations above, and no
  // registration comes back for it. The tests run left to right, so a missing service or system
  // gives false without calling anything.
  return s && s->system() && s->system()->set_notification_callback(fn, context);
}

// ---- Registration ----

void st_protocol_create_register(tag_service_handle* handle, const st_login_info* login, const st_custom_params* custom) {
  // The C records are copied into owning C++ records before anything is posted, so the caller may
  // free or reuse its own as soon as this returns. A null pointer stands for a default-constructed
  // record and is not an error.
  st_protocol::login_info l = login ? st_protocol::login_info(*login) : st_protocol::login_info();
  rmp::custom_params c = custom ? rmp::custom_params(*custom) : rmp::custom_params();
  post(handle, "void st_protocol_create_register(tag_service_handle*, const st_login_info*, const st_custom_params*)",
       [&](st_protocol::service* s) {
         // The utility is looked up now, while the service is known to be live, and the closure
         // keeps its pointer. `l` and `c` are captured by value, the second copy that lets them
         // outlive this function.
         return [u = s->reg_utl(), handle, l, c] { u->create(handle, l, c); };
       });
}

bool st_protocol_register(tag_service_handle* handle, const st_login_info* login, const st_custom_params* custom) {
  st_protocol::login_info l = login ? st_protocol::login_info(*login) : st_protocol::login_info();
  rmp::custom_params c = custom ? rmp::custom_params(*custom) : rmp::custom_params();
  // Same copying as in `st_protocol_create_register`, but the queueing result is returned here, so
  // a caller can see that a handle was not live or the queue refused the call.
  return post(handle, "bool st_protocol_register(tag_service_handle*, const st_login_info*, const st_custom_params*)",
              [&](st_protocol::service* s) { return [u = s->reg_utl(), handle, l, c] { u->reg(handle, l, c); }; });
}

bool st_protocol_register_auth_response(tag_service_handle* handle, const st_auth_response* auth) {
  st_protocol::auth_response a = auth ? st_protocol::auth_response(*auth) : st_protocol::auth_response();
  return post(handle, "bool st_protocol_register_auth_response(tag_service_handle*, const st_auth_response*)",
              [&](st_protocol::service* s) { return [u = s->reg_utl(), handle, a] { u->auth_response(handle, a); }; });
}

bool st_protocol_register_refresh(tag_service_handle* handle) {
  return post(handle, "bool st_protocol_register_refresh(tag_service_handle*)",
              [&](st_protocol::service* s) { return [u = s->reg_utl(), handle] { u->refresh(handle); }; });
}

bool st_protocol_register_keepalive(tag_service_handle* handle) {
  return post(handle, "bool st_protocol_register_keepalive(tag_service_handle*)",
              [&](st_protocol::service* s) { return [u = s->reg_utl(), handle] { u->keepalive(handle); }; });
}

bool st_protocol_unregister(tag_service_handle* handle) {
  return post(handle, "bool st_protocol_unregister(tag_service_handle*)",
              [&](st_protocol::service* s) { return [u = s->reg_utl(), handle] { u->unreg(handle); }; });
}

void st_protocol_destroy_register(tag_service_handle* handle) {
  // Waits, unlike the create above: on return the destroy has run, was dropped, or the wait was
  // abandoned. Nothing is handed back, so the result pointer goes unnamed and the null it leaves
  // is ignored.
  post_and_wait(handle, "void st_protocol_destroy_register(tag_service_handle*)",
                [&](st_protocol::service* s, void**) { return [u = s->reg_utl(), handle] { u->destroy(handle); }; });
}

// ---- Subscription ----

void* st_protocol_create_subscription(tag_service_handle* handle, const st_subscribe_params* params) {
  st_protocol::subscribe_params p = params ? st_protocol::subscribe_params(*params) : st_protocol::subscribe_params();
  // Has to wait because the new subscription is the return value: the utility writes it through
  // `result`, and `post_and_wait` reads it from there. Null means there is no subscription to use
  // in the calls below.
  return post_and_wait(handle, "void* st_protocol_create_subscription(tag_service_handle*, const st_subscribe_params*)",
                       [&](st_protocol::service* s, void** result) {
                         return [u = s->sub_utl(), handle, p, result] { u->create(handle, p, result); };
                       });
}

bool st_protocol_subscribe(tag_service_handle* handle, void* subscription) {
  // The subscription is an opaque pointer here. It is copied as a pointer and handed to the
  // utility as it came, so what it names must still exist when the machine reaches the call.
  return post(handle, "bool st_protocol_subscribe(tag_service_handle*, void*)", [&](st_protocol::service* s) {
    return [u = s->sub_utl(), handle, subscription] { u->subscribe(handle, subscription); };
  });
}

bool st_protocol_unsubscribe(tag_service_handle* handle, void* subscription) {
  // This test comes before the handle is looked at, so a null subscription returns false without
  // the error line, even when the handle is null too.
  if (!subscription) return false;  // nothing names the subscription to end
  return post(handle, "bool st_protocol_unsubscribe(tag_service_handle*, void*)", [&](st_protocol::service* s) {
    return [u = s->sub_utl(), handle, subscription] { u->unsubscribe(handle, subscription); };
  });
}

void st_protocol_destroy_subscription(tag_service_handle* handle, void* subscription) {
  // Only posted, so the subscription may still exist when this returns, and a failure to queue is
  // not reported to the caller.
  post(handle, "void st_protocol_destroy_subscription(tag_service_handle*, void*)", [&](st_protocol::service* s) {
    return [u = s->sub_utl(), handle, subscription] { u->destroy(handle, subscription); };
  });
}

// ---- Calls ----

void* st_protocol_create_session_handle(tag_service_handle* handle) {
  // Waits for the same reason as `st_protocol_create_subscription`: the handle written through
  // `result` is the return value. The session functions below only post, and take this handle to
  // name their session.
  return post_and_wait(handle, "void* st_protocol_create_session_handle(tag_service_handle*)",
                       [&](st_protocol::service* s, void** result) {
                         return [u = s->sess_utl(), handle, result] { u->create(handle, result); };
                       });
}

namespace {

using session_op = void (st_protocol_rsip_sess_utl::*)(tag_service_handle*, void*, st_protocol::session_params);

// Shared by the session functions whose only argument beyond the session is a parameter record.
// `op` picks the utility's member function, so each of them differs just in its signature text and
// that pointer.
bool post_session(tag_service_handle* handle, const char* function, void* session, const st_session_params* params,
                  session_op op) {
  // Null parameters become a default record, as in the registration functions. The copy is made
  // before the handle is checked, so its cost is paid for a dead handle too.
  st_protocol::session_params p = params ? st_protocol::session_params(*params) : st_protocol::session_params();
  return post(handle, function, [&](st_protocol::service* s) {
    return [u = s->sess_utl(), handle, session, p, op] { (u->*op)(handle, session, p); };
  });
}

// For session operations with plain values instead of a record. `A...` must match the member
// function's trailing parameters exactly, which is why callers spell it out: `post_simple<short>`
// with status 486 ends up running `reject_invite(handle, session, 486)`. The values are copied
// into the closure; for a pointer that copies the pointer, not what it points to.
template <class... A>
bool post_simple(tag_service_handle* handle, const char* function,
                 void (st_protocol_rsip_sess_utl::*op)(tag_service_handle*, void*, A...), void* session, A... args) {
  return post(handle, function, [&](st_protocol::service* s) {
    return [u = s->sess_utl(), handle, session, op, args...] { (u->*op)(handle, session, args...); };
  });
}

}  // namespace

bool st_protocol_get_allocation_info(tag_service_handle* handle, void* session, const st_session_params* params) {
  // No allocation data comes back from this call: true only says that the allocation INVITE is
  // queued to be sent.
  return post_session(handle, "bool st_protocol_get_allocation_info(tag_service_handle*, void*, const st_session_params*)",
                      session, params, &st_protocol_rsip_sess_utl::send_allocation_invite);
}

bool st_protocol_create_outgoing_session(tag_service_handle* handle, void* session, const st_session_params* params) {
  return post_session(handle,
                      "bool st_protocol_create_outgoing_session(tag_service_handle*, void*, const st_session_params*)",
                      session, params, &st_protocol_rsip_sess_utl::send_invite);
}

bool st_protocol_session_auth_response(tag_service_handle* handle, void* session, const st_session_params* params) {
  return post_session(handle,
                      "bool st_protocol_session_auth_response(tag_service_handle*, void*, const st_session_params*)",
                      session, params, &st_protocol_rsip_sess_utl::send_invite_auth);
}

bool st_protocol_acknowledge_outgoing_session(tag_service_handle* handle, void* session) {
  // The operation takes a flag that the C function does not offer; it is fixed to false here.
  return post_simple<bool>(handle, "bool st_protocol_acknowledge_outgoing_session(tag_service_handle*, void*)",
                           &st_protocol_rsip_sess_utl::ack_invite_response, session, false);
}

bool st_protocol_alert_incoming_session(tag_service_handle* handle, void* session, const st_session_params* params,
                                        bool flag) {
  // The extra flag keeps this one from matching `session_op`, so it copies the parameters and
  // binds the call itself, following the same steps as `post_session`.
  st_protocol::session_params p = params ? st_protocol::session_params(*params) : st_protocol::session_params();
  return post(handle,
              "bool st_protocol_alert_incoming_session(tag_service_handle*, void*, const st_session_params*, bool)",
              [&](st_protocol::service* s) {
                return [u = s->sess_utl(), handle, session, p, flag] { u->alert_invite(handle, session, p, flag); };
              });
}

bool st_protocol_accept_incoming_session(tag_service_handle* handle, void* session, const st_session_params* params) {
  return post_session(handle,
                      "bool st_protocol_accept_incoming_session(tag_service_handle*, void*, const st_session_params*)",
                      session, params, &st_protocol_rsip_sess_utl::accept_invite);
}

bool st_protocol_reject_incoming_session(tag_service_handle* handle, void* session, short status) {
  // The status is handed on as given, without a range check at this level.
  return post_simple<short>(handle, "bool st_protocol_reject_incoming_session(tag_service_handle*, void*, short)",
                            &st_protocol_rsip_sess_utl::reject_invite, session, status);
}

bool st_protocol_update_session_media(tag_service_handle* handle, void* session, const st_session_params* params) {
  return post_session(handle,
                      "bool st_protocol_update_session_media(tag_service_handle*, void*, const st_session_params*)",
                      session, params, &st_protocol_rsip_sess_utl::update_session);
}

bool st_protocol_accept_session_update(tag_service_handle* handle, void* session, const st_session_params* params) {
  return post_session(handle,
                      "bool st_protocol_accept_session_update(tag_service_handle*, void*, const st_session_params*)",
                      session, params, &st_protocol_rsip_sess_utl::accept_session_update);
}

bool st_protocol_reject_session_update(tag_service_handle* handle, void* session, short status) {
  return post_simple<short>(handle, "bool st_protocol_reject_session_update(tag_service_handle*, void*, short)",
                            &st_protocol_rsip_sess_utl::reject_session_update, session, status);
}

bool st_protocol_acknowledge_session_update(tag_service_handle* handle, void* session) {
  // The empty argument list goes with an operation that takes nothing beyond the handle and the
  // session.
  return post_simple<>(handle, "bool st_protocol_acknowledge_session_update(tag_service_handle*, void*)",
                       &st_protocol_rsip_sess_utl::ack_session_update, session);
}

bool st_protocol_send_session_timer(tag_service_handle* handle, void* session) {
  // Queues one refresh of the session for each call; no timer is started here.
  return post_simple<>(handle, "bool st_protocol_send_session_timer(tag_service_handle*, void*)",
                       &st_protocol_rsip_sess_utl::refresh_session, session);
}

bool st_protocol_send_session_custom_msg(tag_service_handle* handle, void* session, const st_custom_params* custom,
                                         void* context) {
  // The custom parameters are copied, but `context` travels as a bare pointer, so whatever it
  // points to stays the caller's to keep alive.
  rmp::custom_params c = custom ? rmp::custom_params(*custom) : rmp::custom_params();
  return post(handle,
              "bool st_protocol_send_session_custom_msg(tag_service_handle*, void*, const st_custom_params*, void*)",
              [&](st_protocol::service* s) {
                return [u = s->sess_utl(), handle, session, c, context] {
                  u->send_custom_message(handle, session, c, context);
                };
              });
}

bool st_protocol_terminate_session(tag_service_handle* handle, void* session, bool flag) {
  return post_simple<bool>(handle, "bool st_protocol_terminate_session(tag_service_handle*, void*, bool)",
                           &st_protocol_rsip_sess_utl::terminate, session, flag);
}

void st_protocol_set_callstat_handle(tag_service_handle* handle, void* session, tag_service_handle* callstat) {
  // Only `handle` is checked; `callstat` belongs to another service and is passed on as it is. It
  // takes effect when the machine runs the call, not on return.
  post_simple<tag_service_handle*>(handle,
                                   "void st_protocol_set_callstat_handle(tag_service_handle*, void*, tag_service_handle*)",
                                   &st_protocol_rsip_sess_utl::set_callstat_handle, session, callstat);
}

void st_protocol_destroy_session_handle(tag_service_handle* handle, void* session) {
  // Posted without waiting, unlike `st_protocol_destroy_register`, so the session may outlast this
  // call for a while.
  post_simple<>(handle, "void st_protocol_destroy_session_handle(tag_service_handle*, void*)",
                &st_protocol_rsip_sess_utl::destroy, session);
}
