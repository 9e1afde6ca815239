// Entry and exit actions and handlers of the outgoing call's own states.
#include <cinttypes>
#include <string_view>

#include "kcl/log.h"
#include "kmsdk/outgoing_states.h"
#include "kmsdk/shared_handlers.h"

namespace kmsdk::out::fsm {
namespace {

// The format must hold exactly one %s, which the event's name fills.
void out_end_log(const char* context, const char* format, const kcl::smx::event& e) {
  kcl_log_info("kmsdk", context, format, e.name());
}

// Copies only what the signalling said about the release; state, end kind and duration are added
// later by report_end.
void out_release_details(ev::notify_session_state& r, const ev::sts::released& e) {
  r.release_reason = e.reason;
  r.sip_status = e.sip_status;
  r.params = e.params;
  r.headers = e.headers;
}

}  // namespace

void startup_states::on_event(system* s, const ev::streg::login_ok& e) {
  log(e);
  // The login is kept in the creation info, so one that arrives before verify_login is entered
  // still counts there.
  s->create().logged_in = true;
}

void connecting_states::on_event(system* s, const ev::api::update_media& e) {
  ss::base_shared::accept_internal_update(*s, e);
}

startup::startup(system* s, const ev::api::start& e) : startup_states(name, s, e) {
  if (tag_service_handle* h = s->signalling_handle()) st_session_start(h);
}

// A login already seen moves the call on through a queued go_next. The timer is started in either
// case, because the state lasts until that event is taken; a timeout ends the call with kind 2.
verify_login::verify_login(system* s, const ev::api::initiate_outgoing_session& e) : startup_states(name, s, e) {
  s->report_state(1);
  if (s->create().logged_in) s->session_system::queue.post(ev::go_next());
  timer = std::make_unique<kcl::sf::event_timer<ev::verify_login_timeout>>(
      s->session_system::queue, s->create().values.verify_login_interval_ms, false);
}

// Reached by go_next when the login was already known, or by login_ok when it came during the
// wait. Both entries ask for the allocation.
wait_for_allocation_info::wait_for_allocation_info(system* s, const ev::go_next& e) : startup_states(name, s, e) {
  s->request_allocation();
}

wait_for_allocation_info::wait_for_allocation_info(system* s, const ev::streg::login_ok& e)
    : startup_states(name, s, e) {
  s->request_allocation();
}

void wait_for_allocation_info::on_event(system* s, const ev::api::update_media& e) {
  ss::base_shared::accept_internal_update(*s, e);
}

initiate_session::initiate_session(system* s, const ev::sts::allocation_info& e) : connecting_states(name, s, e) {
  s->report_state(2);
  // Taking the allocation creates the pending streams, so readiness can only be tested afterwards.
  // If some stream is not ready, negotiation starts from the connection_info handler instead.
  s->take_allocation(e);
  if (s->streams_ready()) s->start_media_negotiation();
}

// Entering again with a challenge reply neither takes the allocation nor starts the negotiation a
// second time.
initiate_session::initiate_session(system* s, const ev::api::challenge_reply& e) : connecting_states(name, s, e) {}

void initiate_session::on_event(system* s, const ev::rmnet::connection_info& e) {
  // The event's remote flag is set for RTCP, so its negation is true for a report about the RTP
  // component.
  s->update_stream_connection_info(!e.remote, e.stream, e.info);
  if (s->streams_ready()) {
    s->start_media_negotiation();
    return;
  }
  kcl_log_info("kmsdk", "out", "** not ready: name=%s, system=[0x%" PRIxPTR "]", e.name(),
               reinterpret_cast<uintptr_t>(s));
}

void early_media_state::enter(system* s, const session_update_info& update) {
  // This test has to come before play_ringback, which sets the ringback flag; after it, state 4
  // would look as if it had been reported already.
  if (!s->ringback_playing()) s->report_state(4);
  s->play_ringback(update);
  s->report_billing_and_forward(update.headers);
}

// Handles a further update within the same state: the ringback and the header reports are renewed,
// but state 4 is not reported again.
void early_media_state::again(system* s, const session_update_info& update) {
  s->play_ringback(update);
  s->report_billing_and_forward(update.headers);
}

// The local tone ends; the peer's early media run on into the answer.
early_media_state::~early_media_state() { sys->stop_ringback(); }

// Only asks the signalling to release the call; the end report is made by play_disconnect.
hangup::hangup(system* s, const ev::api::hangup& e) : call_state(name, s, e) {
  s->stop_early_media();
  if (tag_service_handle* h = s->signalling_handle()) st_session_local_release(h);
}

void hangup::on_any_event(system*, const kcl::smx::event& e) {
  // The signalling's reports (ids 3003 to 3026) are expected here and dropped.
  if (std::string_view(e.name()).starts_with("st_session::")) return;
  out_end_log("void kmsdk::out::fsm::hangup_states::on_event(kmsdk::out::system*, const kcl::smx::any_event&)",
              "unexpected event id=[%s]", e);
}

namespace {

// The end step: the end time, play_disconnect_done queued, then state 10.
void out_end_step(system* s, int32_t end_kind, ev::notify_session_state& r) {
  // The done event is only queued, so the end report goes out within this step, before that event
  // can lead to the final state. Callers fill r with their own details first, since report_end
  // sends it.
  s->stop_early_media();
  s->session_system::queue.post(ev::play_disconnect_done());
  s->report_end(end_kind, r, true);
}

}  // namespace

// The event that leads here picks the end kind: 1 for a network error, 2 for a failed or late
// login, 3 for a failed allocation, 4 for a release by the signalling and 6 for a local hangup.
// Kind 5 is reported by final.
play_disconnect::play_disconnect(system* s, const ev::streg::network_error& e) : call_state(name, s, e) {
  ev::notify_session_state r;
  r.network_error = e.code;
  out_end_step(s, 1, r);
}

play_disconnect::play_disconnect(system* s, const ev::streg::login_failed& e) : call_state(name, s, e) {
  ev::notify_session_state r;
  out_end_step(s, 2, r);
}

play_disconnect::play_disconnect(system* s, const ev::verify_login_timeout& e) : call_state(name, s, e) {
  ev::notify_session_state r;
  out_end_step(s, 2, r);
}

play_disconnect::play_disconnect(system* s, const ev::sts::allocation_failed& e) : call_state(name, s, e) {
  ev::notify_session_state r;
  out_end_step(s, 3, r);
}

play_disconnect::play_disconnect(system* s, const ev::sts::released& e) : call_state(name, s, e) {
  ev::notify_session_state r;
  out_release_details(r, e);
  out_end_step(s, 4, r);
}

play_disconnect::play_disconnect(system* s, const ev::api::hangup& e) : call_state(name, s, e) {
  ev::notify_session_state r;
  out_end_step(s, 6, r);
}

// A local sound may play for as long as this state lasts and is stopped on leaving it.
play_disconnect::~play_disconnect() { sys->release_stream_players(); }

void play_disconnect::on_any_event(system*, const kcl::smx::event& e) {
  out_end_log("void kmsdk::out::fsm::play_disconnect_base::on_event(kmsdk::out::system*, const kcl::smx::any_event&)",
              "ignored event id=[%s]", e);
}

namespace {

// The system is stopped before completion is signalled, so whoever waits for completion finds the
// signalling and session already told to stop.
void out_finish(system* s) {
  s->stop();
  s->complete();
}

}  // namespace

final::final(system* s, const ev::api::stop&) : trace("kmsdk", "out", name, s) { out_finish(s); }

final::final(system* s, const ev::play_disconnect_done&) : trace("kmsdk", "out", name, s) { out_finish(s); }

// An action error enters here without passing through play_disconnect, so the end is reported from
// this constructor. It is unstamped: the time of an end that was already recorded is kept.
final::final(system* s, const ev::action_error& e) : trace("kmsdk", "out", name, s) {
  ev::notify_session_state r;
  r.action_error = e.code;
  s->report_end(5, r, false);
  out_finish(s);
}

void final::on_event(system* s, const ev::api::stop& e) { incall::detail::log_on_event("out", s, e); }

void final::on_event(system* s, const kcl::sf::event::register_callback& e) {
  incall::detail::log_on_event("out", s, e);
  // Completed although nothing is registered any more, so that a caller waiting on it is let go.
  e.completion->complete();
}

// Answers with empty statistics: length 0 and, if the buffer has room for it, a terminator. The
// completion is signalled last, once the results are written.
void final::on_event(system* s, const ev::api::get_call_stats& e) {
  incall::detail::log_on_event("out", s, e);
  if (e.length) *e.length = 0;
  if (e.buffer && e.size > 0) e.buffer[0] = '\0';
  if (e.completion) e.completion->complete();
}

void final::on_event(system* s, const ev::api::keep_snapshot& e) { ss::base_shared::on_keep_snapshot(*s, e); }

void final::on_any_event(system*, const kcl::smx::event& e) {
  out_end_log("void kmsdk::out::fsm::final::on_event(kmsdk::out::system*, const kcl::smx::any_event&)",
              "unexpected event id=[%s]", e);
}

}  // namespace kmsdk::out::fsm
