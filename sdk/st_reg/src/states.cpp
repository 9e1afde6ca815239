#include "states.h"

namespace st_reg::fsm {

namespace {

void entry_line(const char* state, const kcl::smx::event& e) {
  kcl_log_info(kCategory, kLogName, "%s: %s", state, e.name());
}

void pinhole_in_place(system* s, const ev::ev_set_pinhole& e) { s->handle_set_pinhole_value(e.duration, false); }

void complete_call(const ev::ev_incoming_session_ptr& e) {
  if (e.event_ptr) e.event_ptr->completion->complete();
  if (e.completion) e.completion->complete();
}

}  // namespace

void reject_call(system* s, const ev::ev_incoming_session_ptr& e) {
  if (e.event_ptr) s->reject_incoming_session(*e.event_ptr);
  complete_call(e);
}

void log_unhandled(const char* text) { kcl_log_info(kCategory, kLogName, "%s", text); }

// ---- state_idle ----

state_idle::state_idle(system* s) : trace(kCategory, kLogName, "state_idle", s) {}

// Entered from the stop's clean-up only: each entry says how the stop's
// unregister ended, since a stop reports no code to the owner.
state_idle::state_idle(system* s, const ev::ev_connection_fail& e) : trace(kCategory, kLogName, "state_idle", s, e) {
  entry_line("state_idle", e);
  kcl_log_warning(kCategory, kLogName, "%s", "stop: the connection failed before the registrar confirmed the unregister");
  s->stop_unregister_timer();
  s->final_cleanup();
}

state_idle::state_idle(system* s, const ev::ev_unregister_ok& e) : trace(kCategory, kLogName, "state_idle", s, e) {
  entry_line("state_idle", e);
  kcl_log_info(kCategory, kLogName, "%s", "stop: the registrar confirmed the unregister");
  s->stop_unregister_timer();
  s->final_cleanup();
}

state_idle::state_idle(system* s, const ev::ev_unregister_fail& e) : trace(kCategory, kLogName, "state_idle", s, e) {
  entry_line("state_idle", e);
  kcl_log_warning(kCategory, kLogName, "%s", "stop: the unregister failed; the registration stays until it expires");
  s->stop_unregister_timer();
  s->final_cleanup();
}

state_idle::state_idle(system* s, const ev::ev_register_stop_cleanup_ok& e)
    : trace(kCategory, kLogName, "state_idle", s, e) {
  entry_line("state_idle", e);
  kcl_log_warning(kCategory, kLogName, "%s",
                  "stop: the unregister was not confirmed in time; the registration stays until it expires");
  s->final_cleanup();
}

state_idle::state_idle(system* s, const ev::stop& e) : trace(kCategory, kLogName, "state_idle", s, e) {
  entry_line("state_idle", e);
  s->final_cleanup();
}

void state_idle::on_event(system* s, const ev::stop&) {
  kcl_log_info(kCategory, kLogName, "%s", "state_idle: stop completes at once");
  s->complete();
}

// ---- state_register_required ----

state_register_required::state_register_required(system* s, const ev::start& e)
    : trace(kCategory, kLogName, "state_register_required", s, e) {
  entry_line("state_register_required", e);
  s->load_keep_alive();
}

state_register_required::state_register_required(system* s, const ev::ev_logout& e)
    : trace(kCategory, kLogName, "state_register_required", s, e) {
  entry_line("state_register_required", e);
  s->report_code(st_reg_logged_out);
}

state_register_required::state_register_required(system* s, const ev::ev_unregister_ok& e)
    : trace(kCategory, kLogName, "state_register_required", s, e) {
  entry_line("state_register_required", e);
  s->stop_unregister_timer();
  s->destroy_protocol_register();
  s->report_code(st_reg_logged_out);
}

state_register_required::state_register_required(system* s, const ev::ev_unregister_fail& e)
    : trace(kCategory, kLogName, "state_register_required", s, e) {
  entry_line("state_register_required", e);
  s->stop_unregister_timer();
  s->destroy_protocol_register();
  s->report_code(st_reg_logged_out_cleanup);
}

state_register_required::state_register_required(system* s, const ev::ev_logout_cleanup_ok& e)
    : trace(kCategory, kLogName, "state_register_required", s, e) {
  entry_line("state_register_required", e);
  s->stop_unregister_timer();
  s->destroy_protocol_register();
  s->report_code(st_reg_logged_out_cleanup);
}

state_register_required::state_register_required(system* s, const ev::ev_domain_fail& e)
    : trace(kCategory, kLogName, "state_register_required", s, e) {
  entry_line("state_register_required", e);
  s->report_login_fail(st_reg_fail_no_server, 0);
}

void state_register_required::on_event(system* s, const ev::ev_set_pinhole& e) { pinhole_in_place(s, e); }

void state_register_required::on_event(system* s, const ev::ev_logout& e) {
  entry_line("state_register_required::on_event", e);
  s->report_code(st_reg_logged_out);
}

// ---- state_registering ----

state_registering::state_registering(system* s, const ev::ev_login& e)
    : trace(kCategory, kLogName, "state_registering", s, e) {
  kcl_log_info(kCategory, kLogName, "state_registering: %s", e.name());
  s->set_login(e);
  if (!s->prepare_server_list()) return;  // the lookup answers as domain_resolution
  register_or_fail(s, e.name());
}

state_registering::state_registering(system* s, const ev::ev_auth_response& e)
    : trace(kCategory, kLogName, "state_registering", s, e) {
  entry_line("state_registering", e);
  if (!s->send_auth_response(e.custom)) {
    kcl_log_info(kCategory, kLogName, "st_protocol_register AUTH UNSUCCESSFUL: %s", e.name());
    s->report_register_fail_self(st_register_fail_no_challenge);
  }
}

state_registering::state_registering(system* s, const ev::ev_re_login& e)
    : trace(kCategory, kLogName, "state_registering", s, e) {
  kcl_log_info(kCategory, kLogName, "state_registering: %s", e.name());
  s->start_protocol_register();
}

void state_registering::register_or_fail(system* s, const char* event_name) {
  if (s->reset_login_params()) {
    s->start_protocol_register();
    return;
  }
  kcl_log_info(kCategory, kLogName, "st_protocol_register AUTH UNSUCCESSFUL: %s", event_name);
  s->queue().post(ev::ev_domain_fail());
}

void state_registering::on_event(system* s, const ev::ev_set_pinhole& e) { pinhole_in_place(s, e); }

void state_registering::on_event(system* s, const ev::domain_resolution& e) {
  kcl_log_info(kCategory, kLogName, "on_event: %s, system=[0x%" PRIxPTR "]", e.name(), reinterpret_cast<uintptr_t>(s));
  if (!s->add_resolution(e)) return;
  register_or_fail(s, e.name());
}

// ---- state_authenticating ----

state_authenticating::state_authenticating(system* s, const ev::ev_auth_challenge& e)
    : trace(kCategory, kLogName, "state_authenticating", s, e) {
  entry_line("state_authenticating", e);
  s->stop_login_timer();
  s->mark_all_ports_used();
  s->report_challenge(e.challenge);
}

void state_authenticating::on_event(system* s, const ev::ev_set_pinhole& e) { pinhole_in_place(s, e); }

// ---- state_registered ----

state_registered::state_registered(system* s, const ev::ev_register_ok& e)
    : trace(kCategory, kLogName, "state_registered", s, e) {
  kcl_log_info(kCategory, kLogName, "state_registered::on_event[Enter]: %s", e.name());
  s->take_register_ok(e);
  s->stop_login_timer();
  s->handle_register_ok();
  s->report_login_ok(e);
  kcl_log_info(kCategory, kLogName, "state_registered::on_event[Exit]: %s, Server Port<%d>", e.name(), e.server_port);
}

state_registered::state_registered(system* s, const ev::ev_incoming_session_ptr& e)
    : trace(kCategory, kLogName, "state_registered", s, e) {
  entry_line("state_registered", e);
  if (e.event_ptr) s->report_incoming_session(*e.event_ptr);
  complete_call(e);
}

void state_registered::on_event(system* s, const ev::ev_set_pinhole& e) { s->handle_set_pinhole_value(e.duration, true); }

void state_registered::on_event(system*, const ev::ev_register_ok& e) {
  kcl_log_info(kCategory, kLogName, "state_registered::on_event: %s", e.name());
}

void state_registered::on_event(system* s, const ev::ev_refresh&) { s->handle_re_register(); }

void state_registered::on_event(system* s, const ev::ev_pinhole&) { s->handle_pinhole(); }

// ---- state_unregistering ----

state_unregistering::state_unregistering(system* s, const ev::ev_logout& e)
    : trace(kCategory, kLogName, "state_unregistering", s, e) {
  entry_line("state_unregistering", e);
  s->stop_all_timers();
  s->start_protocol_unregister(cause_logout);
}

state_unregistering::state_unregistering(system* s, const ev::ev_incoming_session_ptr& e)
    : trace(kCategory, kLogName, "state_unregistering", s, e) {
  entry_line("state_unregistering", e);
  if (e.event_ptr) s->report_incoming_session(*e.event_ptr);
  complete_call(e);
}

void state_unregistering::on_event(system* s, const ev::ev_refresh&) { s->stop_re_register_timer(); }

void state_unregistering::on_event(system* s, const ev::ev_pinhole&) { s->stop_pinhole_timer(); }

void state_unregistering::on_event(system* s, const ev::ev_auth_challenge& e) {
  entry_line("state_unregistering::on_event", e);
  s->set_unregister_challenged(true);
  s->report_challenge(e.challenge);
}

void state_unregistering::on_event(system* s, const ev::ev_auth_response& e) {
  entry_line("state_unregistering::on_event", e);
  if (!s->unregister_challenged()) {
    // Nothing to answer: resending would repeat an old challenge's nonce.
    kcl_log_info(kCategory, kLogName, "%s", "state_unregistering: no challenged unregister to answer");
    return;
  }
  s->set_unregister_challenged(false);
  if (!s->send_auth_response(e.custom)) {
    kcl_log_info(kCategory, kLogName, "st_protocol_unregister AUTH UNSUCCESSFUL: %s", e.name());
    s->queue().post(ev::ev_unregister_fail());
  }
}

// ---- state_register_fail_cleanup ----

state_register_fail_cleanup::state_register_fail_cleanup(system* s, const ev::ev_register_timeout& e)
    : trace(kCategory, kLogName, "state_register_fail_cleanup", s, e) {
  entry_line("state_register_fail_cleanup", e);
  s->set_failure(st_reg_fail_no_answer, 0);
  s->stop_all_timers();
  s->start_protocol_unregister(cause_register_failed);
}

state_register_fail_cleanup::state_register_fail_cleanup(system* s, const ev::ev_connection_fail& e)
    : trace(kCategory, kLogName, "state_register_fail_cleanup", s, e) {
  entry_line("state_register_fail_cleanup", e);
  s->set_failure(st_reg_fail_connection, 0);
  s->stop_all_timers();
  s->start_protocol_unregister(cause_register_failed);
}

state_register_fail_cleanup::state_register_fail_cleanup(system* s, const ev::ev_register_fail& e)
    : trace(kCategory, kLogName, "state_register_fail_cleanup", s, e) {
  entry_line("state_register_fail_cleanup", e);
  s->set_failure(system::to_login_fail_reason(e.reason), e.retry_after);
  if (!system::allows_port_retry(e.reason)) {
    kcl_log_info(kCategory, kLogName, "%s", "Setting all ports Used");
    s->mark_all_ports_used();
  }
  if (e.retry_after != 0) {
    kcl_log_info(kCategory, kLogName, "RetryAfter=%d; Setting all ports Used", e.retry_after);
    s->mark_all_ports_used();
  }
  s->stop_all_timers();
  s->start_protocol_unregister(cause_register_failed);
}

void state_register_fail_cleanup::on_event(system* s, const ev::ev_set_pinhole& e) { pinhole_in_place(s, e); }

void state_register_fail_cleanup::on_event(system*, const ev::ev_connection_fail&) {
  log_unhandled("state_register_fail_cleanup: ev_connection_fail - UNHANDLED...");
}

// ---- state_network_fail_cleanup ----

state_network_fail_cleanup::state_network_fail_cleanup(system* s, const ev::ev_register_fail& e)
    : trace(kCategory, kLogName, "state_network_fail_cleanup", s, e) {
  entry_line("state_network_fail_cleanup", e);
  s->set_network_error(st_reg_net_refresh_refused);
  s->stop_all_timers();
  s->start_protocol_unregister(cause_network_error);
}

state_network_fail_cleanup::state_network_fail_cleanup(system* s, const ev::ev_connection_fail& e)
    : trace(kCategory, kLogName, "state_network_fail_cleanup", s, e) {
  entry_line("state_network_fail_cleanup", e);
  s->set_network_error(system::to_network_error(e.code));
  s->stop_all_timers();
  system::clear_pinhole_duration();
  s->start_protocol_unregister(cause_network_error);
  s->write_lifetime_stat();
}

void state_network_fail_cleanup::on_event(system* s, const ev::ev_set_pinhole& e) { pinhole_in_place(s, e); }

// ---- state_network_failed ----

state_network_failed::state_network_failed(system* s, const ev::ev_connection_fail& e)
    : trace(kCategory, kLogName, "state_network_failed", s, e) {
  entry_line("state_network_failed", e);
  s->report_network_error();
}

state_network_failed::state_network_failed(system* s, const ev::ev_network_error_cleanup_ok& e)
    : trace(kCategory, kLogName, "state_network_failed", s, e) {
  entry_line("state_network_failed", e);
  s->report_network_error();
}

state_network_failed::state_network_failed(system* s, const ev::ev_unregister_ok& e)
    : trace(kCategory, kLogName, "state_network_failed", s, e) {
  entry_line("state_network_failed", e);
  s->stop_unregister_timer();
  s->report_network_error();
}

state_network_failed::state_network_failed(system* s, const ev::ev_unregister_fail& e)
    : trace(kCategory, kLogName, "state_network_failed", s, e) {
  entry_line("state_network_failed", e);
  s->stop_unregister_timer();
  s->report_network_error();
}

void state_network_failed::on_event(system* s, const ev::ev_set_pinhole& e) { pinhole_in_place(s, e); }

// ---- state_register_failed ----

state_register_failed::state_register_failed(system* s, const ev::ev_unregister_fail_cleanup_ok& e)
    : trace(kCategory, kLogName, "state_register_failed", s, e) {
  entry_line("state_register_failed", e);
  s->process_register_fail_report();
}

state_register_failed::state_register_failed(system* s, const ev::ev_unregister_ok& e)
    : trace(kCategory, kLogName, "state_register_failed", s, e) {
  entry_line("state_register_failed", e);
  s->stop_unregister_timer();
  s->process_register_fail_report();
}

state_register_failed::state_register_failed(system* s, const ev::ev_unregister_fail& e)
    : trace(kCategory, kLogName, "state_register_failed", s, e) {
  entry_line("state_register_failed", e);
  s->stop_unregister_timer();
  s->process_register_fail_report();
}

void state_register_failed::on_event(system* s, const ev::ev_set_pinhole& e) { pinhole_in_place(s, e); }

// ---- state_register_stop_cleanup ----

state_register_stop_cleanup::state_register_stop_cleanup(system* s, const ev::stop& e)
    : trace(kCategory, kLogName, "state_register_stop_cleanup", s, e) {
  entry_line("state_register_stop_cleanup", e);
  s->stop_all_timers();
  s->start_protocol_unregister(cause_stop);
}

void state_register_stop_cleanup::on_event(system* s, const ev::ev_auth_challenge& e) {
  entry_line("state_register_stop_cleanup::on_event", e);
  if (!s->answer_stop_challenge()) s->queue().post(ev::ev_unregister_fail());
}

// ---- state_unregister_timeout_cleanup ----

state_unregister_timeout_cleanup::state_unregister_timeout_cleanup(system* s, const ev::ev_unregister_timeout& e)
    : trace(kCategory, kLogName, "state_unregister_timeout_cleanup", s, e) {
  entry_line("state_unregister_timeout_cleanup", e);
  s->stop_unregister_timer();
  s->destroy_protocol_register();
  s->post_self<ev::ev_unregister_cleanup_ok>("system::report_unregister_cleanup_ok_self");
}

void state_unregister_timeout_cleanup::on_event(system* s, const ev::ev_set_pinhole& e) { pinhole_in_place(s, e); }

void state_unregister_timeout_cleanup::on_event(system* s, const ev::ev_unregister_cleanup_ok& e) {
  kcl_log_info(kCategory, kLogName, "ev_unregister_cleanup_ok: %s", e.name());
  switch (s->cause()) {
    case cause_register_failed:
      s->post_self<ev::ev_unregister_fail_cleanup_ok>("system::report_unregister_fail_cleanup_ok_self");
      break;
    case cause_stop:
      s->post_self<ev::ev_register_stop_cleanup_ok>("system::report_register_stop_cleanup_ok_self");
      break;
    case cause_logout:
      s->post_self<ev::ev_logout_cleanup_ok>("system::report_logout_cleanup_ok_self");
      break;
    case cause_network_error:
      s->post_self<ev::ev_network_error_cleanup_ok>("system::report_network_error_cleanup_ok_self");
      break;
    default:
      kcl_log_error(kCategory, kLogName, "%s", "state_unregister_timeout_cleanup UNREGISTER_CAUSE_ERROR!!!");
      return;
  }
  s->set_cause(cause_none);
}

void state_unregister_timeout_cleanup::on_event(system*, const ev::ev_unregister_ok&) {
  log_unhandled("state_unregister_timeout_cleanup: unregister_ok UNHANDLED...");
}

void state_unregister_timeout_cleanup::on_event(system*, const ev::ev_unregister_fail&) {
  log_unhandled("state_unregister_timeout_cleanup: unregister_fail UNHANDLED...");
}

void state_unregister_timeout_cleanup::on_event(system* s, const ev::stop&) {
  if (s->cause() == cause_none) {
    // The clean-up already chose where it leads; the stop follows it there
    // (every state it can lead to takes a stop) instead of being lost.
    s->queue().post(ev::stop());
    return;
  }
  s->set_cause(cause_stop);
}

}  // namespace st_reg::fsm
