/*
 * Connects the session code to the signalling protocol's C functions through the abstract
 * signalling interface. Each call is forwarded with its arguments unchanged, and its result, if it
 * has one, is returned as it came, so decisions about failures stay with the caller. The adapter
 * keeps no state of its own: the protocol handle and the session handle are passed in on every
 * call. The service uses it when its configuration supplies no other implementation.
 */
#include "st_session/signalling.h"

namespace st_session {

namespace {

// Final and local to this file, so other code reaches it only through c_signalling() and the base
// interface. A new protocol request needs an override here as well as a declaration in the
// interface.
class c_api final : public signalling {
 public:
  void* create_session_handle(tag_service_handle* h) override { return st_protocol_create_session_handle(h); }
  void set_callstat_handle(tag_service_handle* h, void* session, tag_service_handle* callstat) override {
    st_protocol_set_callstat_handle(h, session, callstat);
  }
  void destroy_session_handle(tag_service_handle* h, void* session) override {
    st_protocol_destroy_session_handle(h, session);
  }
  // The returned registration is what unregister_callback needs later, so the caller has to keep
  // it for as long as the callback is registered.
  st_protocol_registration* register_callback(tag_service_handle* h, st_protocol_callback fn, void* ctx) override {
    return st_protocol_register_callback(h, fn, ctx);
  }
  void unregister_callback(tag_service_handle* h, const st_protocol_registration* registration) override {
    st_protocol_unregister_callback(h, registration);
  }
  bool get_allocation_info(tag_service_handle* h, void* session, const st_session_params* p) override {
    return st_protocol_get_allocation_info(h, session, p);
  }
  bool create_outgoing_session(tag_service_handle* h, void* session, const st_session_params* p) override {
    return st_protocol_create_outgoing_session(h, session, p);
  }
  bool session_auth_response(tag_service_handle* h, void* session, const st_session_params* p) override {
    return st_protocol_session_auth_response(h, session, p);
  }
  bool acknowledge_outgoing_session(tag_service_handle* h, void* session) override {
    return st_protocol_acknowledge_outgoing_session(h, session);
  }
  bool alert_incoming_session(tag_service_handle* h, void* session, const st_session_params* p,
                              bool progress) override {
    return st_protocol_alert_incoming_session(h, session, p, progress);
  }
  bool accept_incoming_session(tag_service_handle* h, void* session, const st_session_params* p) override {
    return st_protocol_accept_incoming_session(h, session, p);
  }
  // Expects a protocol status, not a reject cause. The session states translate the cause with
  // status_of before this point.
  bool reject_incoming_session(tag_service_handle* h, void* session, short status) override {
    return st_protocol_reject_incoming_session(h, session, status);
  }
  bool update_session_media(tag_service_handle* h, void* session, const st_session_params* p) override {
    return st_protocol_update_session_media(h, session, p);
  }
  bool acknowledge_session_update(tag_service_handle* h, void* session) override {
    return st_protocol_acknowledge_session_update(h, session);
  }
  bool accept_session_update(tag_service_handle* h, void* session, const st_session_params* p) override {
    return st_protocol_accept_session_update(h, session, p);
  }
  bool reject_session_update(tag_service_handle* h, void* session, short status) override {
    return st_protocol_reject_session_update(h, session, status);
  }
  bool send_session_timer(tag_service_handle* h, void* session) override {
    return st_protocol_send_session_timer(h, session);
  }
  // The cookie goes through untouched, so the outcome can be matched to the message.
  bool send_session_custom_msg(tag_service_handle* h, void* session, const st_custom_params* custom,
                               void* cookie) override {
    return st_protocol_send_session_custom_msg(h, session, custom, cookie);
  }
  bool terminate_session(tag_service_handle* h, void* session, bool flag) override {
    return st_protocol_terminate_session(h, session, flag);
  }
};

}  // namespace

signalling& c_signalling() {
  // Built on the first call, with thread-safe initialisation guaranteed by the language. One
  // instance can serve all sessions because it holds no data.
  static c_api instance;
  return instance;
}

}  // namespace st_session
