// The system's attachment to the signalling service, the process-wide session
// registry, the signalling callback, the requests and the self-reports.
#include "system.h"

#include <cinttypes>
#include <mutex>
#include <utility>
#include <vector>

#include "kcl/callstat.h"
#include "kcl/log.h"

namespace st_session {

namespace {

// (service, session handle) of every attached call, in attachment order. The
// signalling callback runs on the signalling service's thread and only trusts
// a service found here; it posts while holding the lock, so a service cannot
// detach and go away between the look-up and the post.
class session_registry {
 public:
  void add(const void* service, void* session) {
    std::lock_guard lock(mutex_);
    pairs_.emplace_back(service, session);
  }
  bool remove(const void* service) {
    std::lock_guard lock(mutex_);
    for (auto it = pairs_.begin(); it != pairs_.end(); ++it) {
      if (it->first == service) {
        pairs_.erase(it);
        return true;
      }
    }
    return false;
  }
  // Runs `fn` under the lock when `service` is attached (with any session).
  template <class F>
  bool with_service(const void* service, F&& fn) {
    std::lock_guard lock(mutex_);
    for (const auto& p : pairs_) {
      if (p.first != service) continue;
      fn();
      return true;
    }
    return false;
  }
  // Runs `fn` under the lock when `service` is attached with `session`.
  template <class F>
  bool with(const void* service, void* session, F&& fn) {
    std::lock_guard lock(mutex_);
    for (const auto& p : pairs_) {
      if (p.first != service) continue;
      if (p.second != session) return false;
      fn();
      return true;
    }
    return false;
  }

 private:
  std::recursive_mutex mutex_;
  std::vector<std::pair<const void*, void*>> pairs_;
};

session_registry& registry() {
  static session_registry instance;
  return instance;
}

const char* code_name(int code) {
  static const char* const names[] = {
      "st_protocol_allocation_ok",          "st_protocol_allocation_fail",
      "st_protocol_session_trying",         "st_protocol_session_ringing",
      "st_protocol_session_progress",       "st_protocol_session_authenticating",
      "st_protocol_session_connected",      "st_protocol_session_connect_fail",
      "st_protocol_session_acknowledge",    "st_protocol_session_cancel",
      "st_protocol_session_terminate",      "st_protocol_session_terminate_ok",
      "st_protocol_session_update",         "st_protocol_session_acknowledge",
      "st_protocol_session_update_ok",      "st_protocol_session_update_fail",
      "st_protocol_session_timer",          "st_protocol_session_timer_ok",
      "st_protocol_session_timer_fail",     "st_protocol_session_custom_msg_ok",
      "st_protocol_session_custom_msg_fail", "st_protocol_session_custom_msg",
  };
  return names[code - 12];
}

namespace ev = fsm::event;

template <class E>
E media_of(const void* data) {
  const auto& r = *static_cast<const st_session_report*>(data);
  return E(st_protocol::media_data(r.media), rmp::custom_params(r.custom));
}

template <class E>
E failure_of(const void* data) {
  const auto& r = *static_cast<const st_session_failure*>(data);
  return E(released_reason_of(r.kind), r.status, rmp::custom_params(r.custom));
}

rmp::custom_params custom_of(const void* data) {
  return rmp::custom_params(static_cast<const st_session_custom_report*>(data)->custom);
}

// Builds the event of `code` from its record and posts it.
void post_report(kcl::smx::event_queue& q, int code, const void* data) {
  switch (code) {
    case st_protocol_allocation_ok: q.post(ev::ev_allocation_ok(custom_of(data))); break;
    case st_protocol_allocation_fail:
      q.post(ev::ev_allocation_fail(static_cast<const st_session_status*>(data)->status));
      break;
    case st_protocol_session_trying: q.post(ev::ev_out_trying()); break;
    case st_protocol_session_ringing: q.post(media_of<ev::ev_out_ringing>(data)); break;
    case st_protocol_session_progress: q.post(media_of<ev::ev_out_progress>(data)); break;
    case st_protocol_session_authenticating: q.post(ev::ev_out_auth_challenge(custom_of(data))); break;
    case st_protocol_session_connected: {
      const auto& r = *static_cast<const st_session_report*>(data);
      const uint32_t interval = r.session_timer > 0 ? static_cast<uint32_t>(r.session_timer) : 0;
      q.post(ev::ev_out_connected(r.refresher != 0, interval, st_protocol::media_data(r.media),
                                  rmp::custom_params(r.custom)));
      break;
    }
    case st_protocol_session_connect_fail: q.post(failure_of<ev::ev_connect_fail>(data)); break;
    case st_protocol_session_acknowledge:
    case st_protocol_session_update_acknowledge: q.post(ev::ev_in_acknowledge()); break;
    case st_protocol_session_cancel: q.post(ev::ev_in_cancel()); break;
    case st_protocol_session_terminate: q.post(ev::ev_remote_release(custom_of(data))); break;
    case st_protocol_session_terminate_ok: q.post(ev::ev_local_release_ok()); break;
    case st_protocol_session_update: q.post(media_of<ev::ev_remote_update>(data)); break;
    case st_protocol_session_update_ok: q.post(media_of<ev::ev_local_update_ok>(data)); break;
    case st_protocol_session_update_fail: q.post(failure_of<ev::ev_local_update_fail>(data)); break;
    case st_protocol_session_timer: q.post(ev::ev_session_timer()); break;
    case st_protocol_session_timer_ok: q.post(ev::ev_session_timer_ok()); break;
    case st_protocol_session_timer_fail: q.post(failure_of<ev::ev_session_timer_fail>(data)); break;
    case st_protocol_session_custom_msg_ok:
      q.post(ev::ev_local_custom_msg_ok(static_cast<const st_session_context*>(data)->context));
      break;
    case st_protocol_session_custom_msg_fail:
      q.post(ev::ev_local_custom_msg_fail(static_cast<const st_session_failure*>(data)->context));
      break;
    case st_protocol_session_custom_msg: q.post(ev::ev_remote_custom_msg(custom_of(data))); break;
    default: break;
  }
}

}  // namespace

int32_t released_reason_of(int32_t signalling_reason) {
  switch (signalling_reason) {
    case 0: return st_released_refused;
    case 2: return st_released_no_answer;
    case 3: return st_released_refresh_failed;
    case 4: return st_released_error_response;
    default: return st_released_stopped;
  }
}

short status_of(int32_t reject_cause) {
  switch (reject_cause) {
    case st_reject_busy: return 486;
    case st_reject_unsupported: return 415;
    case st_reject_not_acceptable: return 488;
    case st_reject_busy_everywhere: return 600;
    case st_reject_declined: return 603;
    case st_reject_request_pending: return 491;
    default: return 480;
  }
}

int32_t allocation_failure_flag(int32_t status) { return status == 408 || status == 504 ? 0 : 1; }

void st_sess_protocol_callback_fn(int code, void* data, void* context) {
  kcl_log_info(kCategory, kLogName, "st_sess_protocol_callback_fn [code =%d, ctx =%" PRIxPTR "]", code, hex(context));
  if (code == st_protocol_register_connection_fail || code == st_protocol_connection_closed) {
    // The signalling connection carries the dialog's requests both ways. Once
    // it is lost (failed, or closed by the service to sign in again on a new
    // one), a request the peer sends (its BYE among them) is lost with it,
    // even after the registration comes back on a new connection: the call
    // ends as a failure of its signalling, reported to its owner like any
    // other end, instead of staying up with nobody at the other end.
    registry().with_service(context, [&] {
      auto* service = kcl::sf::service::from_handle(static_cast<tag_service_handle*>(context));
      if (!service) return;
      kcl_log_info(kCategory, kLogName, "%s", "signalling connection lost: the call ends");
      service->get_queue().post(fsm::event::ev_protocol_fail(st_released_stopped, 0, {}));
    });
    return;
  }
  if (code < st_protocol_allocation_ok || code > st_protocol_session_custom_msg) return;
  kcl_log_info(kCategory, kLogName, "%s", code_name(code));
  // Every record starts with the session handle; a report without one
  // belongs to no call.
  if (!data) return;
  void* session = *static_cast<void* const*>(data);
  registry().with(context, session, [&] {
    auto* service = kcl::sf::service::from_handle(static_cast<tag_service_handle*>(context));
    if (!service) return;
    post_report(service->get_queue(), code, data);
  });
}

system::system(kcl::smx::event_queue& queue, tag_service_handle* callstat, signalling& protocol)
    : kcl::sf::system(queue, kCategory, kLogName), callstat_handle_(callstat), signalling_(protocol) {}

system::~system() {
  session_timer_.reset();
  in_acknowledge_timer_.reset();
  disconnect_timer_.reset();
  connect_timer_.reset();
}

void system::log_call(const char* text) const {
  kcl_log_info(kCategory, kLogName, "%s, Call=%" PRIxPTR, text, hex(session_handle_));
}

void system::attach_protocol(tag_service_handle* protocol, kcl::sf::service* owner, void* session) {
  protocol_handle_ = protocol;
  owning_service_ = owner;
  session_handle_ = session;
  registry().add(owner, session);
  try {
    callback_id_ = signalling_.register_callback(protocol, &st_sess_protocol_callback_fn, owner);
  } catch (...) {
    registry().remove(owner);
    throw;
  }
}

void system::detach_protocol() {
  // Out of the registry first: a report racing the detach is dropped, and the
  // signalling service's thread never waits on this lock while the
  // unregistration below waits on that thread.
  if (!registry().remove(owning_service_)) {
    kcl_log_error(kCategory, kLogName, "st_session_detach_protocol INVALID Session <%" PRIxPTR ">",
                  hex(owning_service_));
    return;
  }
  signalling_.unregister_callback(protocol_handle_, callback_id_);
  signalling_.destroy_session_handle(protocol_handle_, session_handle_);
  callback_id_ = nullptr;
}

void system::build_params(st_protocol::session_params& holder, st_session_params& out,
                          const st_protocol::media_data& media, const rmp::custom_params& custom) const {
  holder.local_user = party_text_[0];
  holder.local_name = party_text_[1];
  holder.remote_user = party_text_[2];
  holder.remote_name = party_text_[3];
  holder.media = media;
  holder.custom = custom;
  holder.to_session_params(out);
}

// ---- self-reports ----

template <class E, class... A>
void system::post_self(const char* text, A&&... args) {
  kcl_log_info(kCategory, kLogName, "%s", text);
  queue().post(E(std::forward<A>(args)...));
}

void system::report_connect_fail_self(int32_t reason, int32_t code, const rmp::custom_params& custom) {
  post_self<fsm::event::ev_connect_fail>("system::report_connect_fail_self", reason, code, custom);
}
void system::report_protocol_fail_self(int32_t reason, int32_t code, const rmp::custom_params& custom) {
  post_self<fsm::event::ev_protocol_fail>("system::report_protocol_fail_self", reason, code, custom);
}
void system::report_local_release_ok_self() {
  post_self<fsm::event::ev_local_release_ok>("system::report_local_release_ok_self");
}
void system::report_local_update_fail_self(int32_t reason, int32_t code, const rmp::custom_params& custom) {
  post_self<fsm::event::ev_local_update_fail>("system::report_local_update_fail_self", reason, code, custom);
}
void system::report_local_custom_msg_fail_self(void* cookie) {
  post_self<fsm::event::ev_local_custom_msg_fail>("system::report_local_custom_msg_fail_self", cookie);
}
void system::report_local_release_timeout_complete_self() {
  post_self<fsm::event::ev_local_release_timeout_complete>("system::report_local_release_timeout_complete_self");
}

// ---- requests ----

void system::send_allocate(const st_session_params& p) {
  if (signalling_.get_allocation_info(protocol_handle_, session_handle_, &p)) return;
  kcl_log_error(kCategory, kLogName, "%s", "****send_allocate Allocation Request Failed");
  st_session_allocation_failure failure;
  failure.failure = allocation_failure_flag(1);
  failure.status = 1;
  notify(static_cast<int>(st_session_allocation_fail), static_cast<void*>(&failure));
  report_connect_fail_self(st_released_refused, 0, {});
}

void system::update_pstn_flag(const rmp::custom_params& custom) {
  korvi_extension_helper headers = custom.headers;
  is_pstn_ = headers.is_pstn();
}

void system::create_outgoing(const st_session_params& p) {
  if (signalling_.create_outgoing_session(protocol_handle_, session_handle_, &p)) {
    start_connect_timer(setup_timeout());
    return;
  }
  kcl_log_error(kCategory, kLogName, "%s", "****create_outgoing Create Outgoing Failed");
  report_connect_fail_self(st_released_refused, 0, {});
}

void system::outgoing_auth_response(const st_session_params& p) {
  if (signalling_.session_auth_response(protocol_handle_, session_handle_, &p)) {
    start_connect_timer(setup_timeout());
    return;
  }
  kcl_log_error(kCategory, kLogName, "%s", "****outgoing_auth_response Failed");
  report_protocol_fail_self(st_released_refused, 0, {});
}

void system::accept_incoming(const st_session_params& p) {
  if (signalling_.accept_incoming_session(protocol_handle_, session_handle_, &p)) {
    start_in_acknowledge_timer(setup_timeout());
    return;
  }
  kcl_log_error(kCategory, kLogName, "%s", "****accept_incoming Failed");
  report_protocol_fail_self(st_released_refused, 0, {});
}

bool system::alert_incoming(const st_session_params& p, bool progress) {
  return signalling_.alert_incoming_session(protocol_handle_, session_handle_, &p, progress);
}

bool system::acknowledge_outgoing() { return signalling_.acknowledge_outgoing_session(protocol_handle_, session_handle_); }

void system::reject_incoming(short status) {
  stop_all_timers();
  release_cause_ = cause_local;
  released_reason_ = st_released_local;
  release_code_ = status;
  if (signalling_.reject_incoming_session(protocol_handle_, session_handle_, status)) {
    start_disconnect_timer();
    return;
  }
  // Nothing would ever end the release otherwise: complete it at once, as a
  // refused terminate does.
  kcl_log_error(kCategory, kLogName, "%s", "****reject_incoming Failed");
  report_local_release_ok_self();
}

void system::release(int32_t cause, int32_t reason, int32_t code, const rmp::custom_params& custom) {
  release_cause_ = cause;
  released_reason_ = reason;
  release_code_ = code;
  release_params_ = custom;
  stop_all_timers();
  if (signalling_.terminate_session(protocol_handle_, session_handle_, true)) {
    start_disconnect_timer();
    return;
  }
  report_local_release_ok_self();
}

void system::reject_update(int32_t cause) {
  if (signalling_.reject_session_update(protocol_handle_, session_handle_, status_of(cause))) return;
  kcl_log_error(kCategory, kLogName, "%s", "****reject_update Failed");
  report_protocol_fail_self(st_released_refused, 0, {});
}

void system::accept_update(const st_protocol::media_data& media, const rmp::custom_params& custom) {
  kcl_log_info(kCategory, kLogName, "%s", "accept_update ENTER");
  st_protocol::session_params holder;
  st_session_params p;
  build_params(holder, p, media, custom);
  if (signalling_.accept_session_update(protocol_handle_, session_handle_, &p)) return;
  kcl_log_error(kCategory, kLogName, "%s", "****accept_update Failed");
  report_protocol_fail_self(st_released_refused, 0, {});
}

void system::process_local_update(const st_session_params& p) {
  if (signalling_.update_session_media(protocol_handle_, session_handle_, &p)) return;
  kcl_log_error(kCategory, kLogName, "%s", "****process_local_update Failed");
  report_local_update_fail_self();
}

void system::send_custom_msg(const rmp::custom_params& custom, void* cookie) {
  rmp::custom_params copy = custom;
  st_custom_params block;
  copy.to_custom_params(block);
  if (signalling_.send_session_custom_msg(protocol_handle_, session_handle_, &block, cookie)) {
    kcl_log_info(kCategory, kLogName, "send_custom_msg [Sent] - Call=%" PRIxPTR, hex(session_handle_));
    return;
  }
  report_local_custom_msg_fail_self(cookie);
  kcl_log_info(kCategory, kLogName, "send_custom_msg [FAILED] - Call=%" PRIxPTR, hex(session_handle_));
}

void system::set_connect_fail_callstat(int32_t code) {
  if (!callstat_handle_) return;
  callstat_addstats(callstat_handle_, 57, (std::to_string(code) + "\n").c_str());
}

void system::process_release_complete() {
  stop_all_timers();
  switch (release_cause_) {
    case cause_remote: post_self<fsm::event::ev_remote_release_complete>("system::report_remote_release_complete_self"); break;
    case cause_local: post_self<fsm::event::ev_local_release_complete>("system::report_local_release_complete_self"); break;
    case cause_protocol_failure:
      post_self<fsm::event::ev_protocol_failure_release_complete>(
          "system::report_protocol_failure_release_complete_self");
      break;
    case cause_connect_failure:
      post_self<fsm::event::ev_connect_fail_release_complete>("system::report_connect_fail_release_complete_self");
      break;
    case cause_stop: post_self<fsm::event::ev_stop_release_complete>("system::report_stop_release_complete_self"); break;
    default:
      kcl_log_error(kCategory, kLogName, "%s", "system::process_release_complete INVALID ReleaseCause");
      break;
  }
}

}  // namespace st_session
