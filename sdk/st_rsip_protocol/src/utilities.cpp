#include "utilities.h"

#include "events.h"
#include "kcl/log.h"
#include "runloop.h"

namespace {

void log_call(const char* context) { kcl_log_info(st_protocol::kCategory, context, "%s", "called"); }

void log_message(const char* context, const sip::Message& msg) {
  kcl_log_info(st_protocol::kCategory, context, "message callid=[%s] method=[%s] status=[%d]",
               msg.call_id().c_str(), msg.method().c_str(), msg.status());
}

}  // namespace

st_protocol_rsip_sess_utl::st_protocol_rsip_sess_utl(std::shared_ptr<st_protocol_rsip_runloop> runloop,
                                                     kcl::sf::service* service)
    : runloop_(std::move(runloop)), service_(service) {
  if (runloop_) runloop_->set_sess_utl(this);
}

void st_protocol_rsip_sess_utl::process_cb(sip::Message msg, kcl::sf::service*) {
  log_message("st_protocol_rsip_sess_utl::process_cb", msg);
}
void st_protocol_rsip_sess_utl::create(tag_service_handle*, void** result) {
  log_call("st_protocol_rsip_sess_utl::create");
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
void st_protocol_rsip_sess_utl::set_callstat_handle(tag_service_handle*, void*, tag_service_handle*) {
  log_call("st_protocol_rsip_sess_utl::set_callstat_handle");
}
void st_protocol_rsip_sess_utl::destroy(tag_service_handle*, void*) { log_call("st_protocol_rsip_sess_utl::destroy"); }
