/*
 * Implements the call operations of the call utility as entry points that each write one log line
 * through a shared helper and return. The handle, parameters and status they receive are left
 * unnamed because nothing reads them. Two operations also touch state: create clears the caller's
 * result pointer, and destroy drops the session's entry from the call-statistics map.
 */
#include "utilities.h"

#include "events.h"
#include "kcl/log.h"
#include "runloop.h"

namespace {

// Each caller passes its own qualified name as the context, so the log line tells which operation
// ran while the message text stays the constant "called".
void log_call(const char* context) { kcl_log_info(st_protocol::kCategory, context, "%s", "called"); }

}  // namespace

void st_protocol_rsip_sess_utl::create(tag_service_handle*, void** result) {
  log_call("st_protocol_rsip_sess_utl::create");
  // The result pointer is optional, hence the check. When given, it is overwritten, so the caller
  // reads null and not whatever the variable held before.
  if (result) *result = nullptr;
}
void st_protocol_rsip_sess_utl::send_allocation_invite(tag_service_handle*, void*, st_protocol::session_params) {
  log_call("st_protocol_rsip_sess_utl::send_allocation_invite");
}
void st_protocol_rsip_sess_utl::send_invite(tag_service_handle*, void*, st_protocol::session_params) {
  log_call("st_protocol_rsip_sess_utl::send_invite");
}
void st_protocol_rsip_sess_utl::send_invite_auth(tag_service_handle*, void*, st_protocol::session_params) {
  log_call("st_protocol_rsip_sess_utl::send_invite_auth");
}
void st_protocol_rsip_sess_utl::ack_invite_response(tag_service_handle*, void*, bool) {
  log_call("st_protocol_rsip_sess_utl::ack_invite_response");
}
void st_protocol_rsip_sess_utl::alert_invite(tag_service_handle*, void*, st_protocol::session_params, bool) {
  log_call("st_protocol_rsip_sess_utl::alert_invite");
}
void st_protocol_rsip_sess_utl::accept_invite(tag_service_handle*, void*, st_protocol::session_params) {
  log_call("st_protocol_rsip_sess_utl::accept_invite");
}
void st_protocol_rsip_sess_utl::reject_invite(tag_service_handle*, void*, short) {
  log_call("st_protocol_rsip_sess_utl::reject_invite");
}
void st_protocol_rsip_sess_utl::update_session(tag_service_handle*, void*, st_protocol::session_params) {
  log_call("st_protocol_rsip_sess_utl::update_session");
}
void st_protocol_rsip_sess_utl::accept_session_update(tag_service_handle*, void*, st_protocol::session_params) {
  log_call("st_protocol_rsip_sess_utl::accept_session_update");
}
void st_protocol_rsip_sess_utl::reject_session_update(tag_service_handle*, void*, short) {
  log_call("st_protocol_rsip_sess_utl::reject_session_update");
}
void st_protocol_rsip_sess_utl::ack_session_update(tag_service_handle*, void*) {
  log_call("st_protocol_rsip_sess_utl::ack_session_update");
}
void st_protocol_rsip_sess_utl::refresh_session(tag_service_handle*, void*) {
  log_call("st_protocol_rsip_sess_utl::refresh_session");
}
void st_protocol_rsip_sess_utl::send_custom_message(tag_service_handle*, void*, rmp::custom_params, void*) {
  log_call("st_protocol_rsip_sess_utl::send_custom_message");
}
void st_protocol_rsip_sess_utl::terminate(tag_service_handle*, void*, bool) {
  log_call("st_protocol_rsip_sess_utl::terminate");
}
// The session pointer serves only as a map key and is not dereferenced. Erasing a key that is
// absent does nothing, so a session without a statistics store, or a null one, passes through
// unchanged.
void st_protocol_rsip_sess_utl::destroy(tag_service_handle*, void* session) {
  log_call("st_protocol_rsip_sess_utl::destroy");
  // A later session at the same address must not inherit this one's store.
  callstat_handles_.erase(session);
}
