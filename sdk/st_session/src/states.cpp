/*
 * Carries a call from set-up through connection and media updates to its release. Building a state
 * is the entry step: its constructor takes the event that led there and does the work, while
 * on_event handles what arrives during the state. The states act through the shared system, which
 * talks to the protocol and reports to the owner, and they move the call on by posting further
 * events to its queue. A release records its cause first, then waits for a completion event, and
 * the final state reports it and finishes a pending stop.
 */
#include "states.h"

namespace st_session::fsm {

namespace {

// The label is whatever the caller passes, so handlers in derived states may log the base state's
// name, and two session-timer handlers log the event's name.
void entry_line(const char* state, const kcl::smx::event& e) {
  kcl_log_info(kCategory, kLogName, "%s: %s", state, e.name());
}

// The event is dropped after this line. The catch-all handlers use it where late or misplaced
// events are expected and must not change the state.
void unhandled(const char* state) { kcl_log_info(kCategory, kLogName, "%s: UNHANDLED-EVENT", state); }

// Builds the call parameters of a request from the event's media and custom
// parameters and hands them to `send`.
template <class F>
void with_params(system* s, const st_protocol::media_data& media, const rmp::custom_params& custom, F&& send) {
  // Both objects live only until send returns, so the callee must not keep the parameters or any
  // pointer taken from them.
  st_protocol::session_params holder;
  st_session_params params;
  s->build_params(holder, params, media, custom);
  send(params);
}

// A challenged request cannot be answered (no owner can supply
// credentials): the owner hears the challenge (code 5) and the request fails
// at once with the challenge's status.
constexpr int32_t kChallengeStatus = 401;

}  // namespace

// Fills in the trace base of a state constructor. It relies on the constructor's arguments being
// named s and e, and is undefined again at the end.
#define ST_TRACE(state) trace(kCategory, kLogName, state, s, e)

// ---- handlers every state shares ----

void base::on_event(system* s, const ev::ev_allocate& e) {
  kcl_log_info(kCategory, kLogName, "Allocate request event: %s", e.name());
  with_params(s, st_protocol::media_data(), e.custom, [&](const st_session_params& p) {
    // The flag is brought up to date from the request's own parameters before the request is sent.
    s->update_pstn_flag(e.custom);
    s->send_allocate(p);
  });
}

void base::on_event(system* s, const ev::ev_allocation_ok& e) {
  kcl_log_info(kCategory, kLogName, "Allocation ok: %s", e.name());
  s->notify_allocation_ok(e.custom);
}

void base::on_event(system* s, const ev::ev_allocation_fail& e) {
  kcl_log_info(kCategory, kLogName, "Allocation failed: %s", e.name());
  s->notify_allocation_fail(e.code);
}

void state_connected_base::on_event(system* s, const ev::ev_connect_fail& e) {
  entry_line("state_connected_base", e);
  // The call already exists, so a connect failure here is passed on as a protocol failure. The
  // release is then recorded with that cause and not as a failed set-up.
  s->report_protocol_fail_self(e.reason, e.code, e.custom);
}

void state_connected_base::on_event(system* s, const ev::ev_local_custom_msg& e) {
  entry_line("state_connected_base", e);
  // The cookie goes out with the message. The ok or fail event brings it back, and the two
  // handlers below hand it to the owner.
  s->send_custom_msg(e.custom, e.cookie);
}

void state_connected_base::on_event(system* s, const ev::ev_local_custom_msg_ok& e) {
  entry_line("state_connected_base", e);
  s->notify_custom_msg_ok(e.cookie);
}

void state_connected_base::on_event(system* s, const ev::ev_local_custom_msg_fail& e) {
  entry_line("state_connected_base", e);
  s->notify_custom_msg_fail(e.cookie);
}

void state_connected_base::on_event(system* s, const ev::ev_remote_custom_msg& e) {
  entry_line("state_connected_base", e);
  s->notify_remote_custom_msg(e.custom);
}

void state_connected_base::on_event(system* s, const ev::ev_session_timer& e) {
  entry_line("ev_session_timer", e);
  s->handle_received_session_timer();
}

void state_connected_base::on_event(system* s, const ev::ev_session_timer_ok& e) {
  entry_line("ev_session_timer_ok", e);
  s->handle_received_session_timer_ok();
}

void state_connected_base::on_event(system* s, const ev::ev_session_timer_fail& e) {
  entry_line("state_connected_base", e);
  s->handle_received_session_timer_fail(e.reason, e.code, e.custom);
}

void state_connected_base::on_event(system* s, const ev::ev_session_timer_expired& e) {
  entry_line("state_connected_base", e);
  // The state only forwards the expiry. What follows from it is decided in the system, which holds
  // the refresh role and the interval.
  s->handle_session_timer_expired();
}

// ---- set-up ----

state_idle::state_idle(system* s) : trace(kCategory, kLogName, "state_idle", s) {}

// Waits for the first request and does nothing but log the direction. A direction other than 0 or
// 1 is logged as an error, but the state is entered all the same.
state_init::state_init(system* s, const ev::start& e) : ST_TRACE("state_init") {
  entry_line("state_init", e);
  switch (s->direction()) {
    case 1: kcl_log_info(kCategory, kLogName, "%s", "state_init: OUT Session"); break;
    case 0: kcl_log_info(kCategory, kLogName, "%s", "state_init: IN Session"); break;
    default: kcl_log_error(kCategory, kLogName, "%s", "state_init: INVALID_Session_dir"); break;
  }
}

// Entry sends nothing to the peer. Alerting waits until the owner asks for it through
// ev_in_ringing.
state_in_presenting::state_in_presenting(system* s, const ev::ev_in_setup& e) : ST_TRACE("state_in_presenting") {
  entry_line("state_in_presenting", e);
}

void state_in_presenting::on_event(system* s, const ev::ev_in_ringing& e) {
  entry_line("state_in_presenting", e);
  // The state is kept after alerting, so the owner may alert again, for instance with other media,
  // before accepting or rejecting.
  with_params(s, e.media, e.custom, [&](const st_session_params& p) { s->alert_incoming(p, e.progress); });
}

void state_in_presenting::on_event(system* s, const ev::ev_remote_custom_msg& e) {
  entry_line("state_in_presenting", e);
  s->notify_remote_custom_msg(e.custom);
}

// Takes the events this state has no handler for, so that they are logged and dropped.
void state_in_presenting::on_any_event(system*, const kcl::smx::event&) { unhandled("state_in_presenting"); }

// The answer is sent on entry. The call counts as connected only when the peer's ACK arrives,
// which builds state_connected from ev_in_acknowledge.
state_in_connecting::state_in_connecting(system* s, const ev::ev_in_accept& e) : ST_TRACE("state_in_connecting") {
  entry_line("state_in_connecting", e);
  with_params(s, e.media, e.custom, [&](const st_session_params& p) { s->accept_incoming(p); });
}

void state_in_connecting::on_event(system* s, const ev::ev_connect_fail& e) {
  entry_line("state_in_connecting", e);
  // The call has been accepted by now, so the failure is reported as a protocol failure, as in the
  // connected states.
  s->report_protocol_fail_self(e.reason, e.code, e.custom);
}

void state_in_connecting::on_event(system* s, const ev::ev_remote_custom_msg& e) {
  entry_line("state_in_connecting", e);
  s->notify_remote_custom_msg(e.custom);
}

// The owner released the call after accepting it but before the ACK came. Nothing is sent yet; the
// release is held back until the ACK.
state_in_connecting_release::state_in_connecting_release(system* s, const ev::ev_local_release& e)
    : ST_TRACE("state_in_connecting_release") {
  entry_line("state_in_connecting_release", e);
}

state_in_connecting_release::state_in_connecting_release(system* s, const ev::ev_in_acknowledge& e)
    : ST_TRACE("state_in_connecting_release") {
  entry_line("state_in_connecting_release", e);
  // The ACK has arrived, so the held-back release is posted again. For example, accept, release,
  // ACK gives state_in_connecting, this state twice, and then state_release_cleanup through this
  // event.
  s->queue().post(ev::ev_local_release());
}

// Serves both a first call request and one repeated after a challenge. The system's challenge flag
// decides which is sent.
state_out_inviting::state_out_inviting(system* s, const ev::ev_out_setup& e) : ST_TRACE("state_out_inviting") {
  entry_line("state_out_inviting", e);
  with_params(s, e.media, e.custom, [&](const st_session_params& p) {
    if (s->auth_challenged()) {
      s->outgoing_auth_response(p);
      // Cleared once the response is sent, so that a later set-up is treated as a new request and
      // not as another answer.
      s->set_auth_challenged(false);
    } else {
      // Needed only for a new request, and done before the call is created from the same
      // parameters.
      s->update_pstn_flag(e.custom);
      s->create_outgoing(p);
    }
  });
  kcl_log_info(kCategory, kLogName, "%s", "state_out_inviting [EXIT]: ");
}

// Ringing enters the state anew instead of being handled inside it, so the constructor does the
// handler's work. The same holds for progress.
state_out_inviting::state_out_inviting(system* s, const ev::ev_out_ringing& e) : ST_TRACE("state_out_inviting") {
  entry_line("state_out_inviting", e);
  s->handle_received_ringing(e.media, e.custom);
}

state_out_inviting::state_out_inviting(system* s, const ev::ev_out_progress& e) : ST_TRACE("state_out_inviting") {
  entry_line("state_out_inviting", e);
  s->handle_received_progress(e.media, e.custom);
}

state_out_inviting::state_out_inviting(system* s, const ev::ev_out_auth_response& e)
    : ST_TRACE("state_out_inviting") {
  entry_line("state_out_inviting", e);
  // Sends the response whatever the challenge flag says, unlike the set-up constructor, and does
  // not touch the flag.
  with_params(s, e.media, e.custom, [&](const st_session_params& p) { s->outgoing_auth_response(p); });
  kcl_log_info(kCategory, kLogName, "%s", "state_out_inviting [EXIT]: ");
}

void state_out_inviting::on_event(system* s, const ev::ev_out_auth_challenge& e) {
  entry_line("state_out_inviting", e);
  // The flag is set and the owner told before the failure is reported, so the owner hears of the
  // challenge first and the release comes after it.
  s->set_auth_challenged(true);
  s->notify_auth_challenge(e.custom);
  s->report_connect_fail_self(st_released_error_response, kChallengeStatus, e.custom);
}

void state_out_inviting::on_event(system* s, const ev::ev_out_trying& e) {
  entry_line("state_out_inviting", e);
  s->handle_received_trying();
}

void state_out_inviting::on_event(system* s, const ev::ev_remote_custom_msg& e) {
  entry_line("state_out_inviting", e);
  s->notify_remote_custom_msg(e.custom);
}

state_out_connecting::state_out_connecting(system* s, const ev::ev_out_connected& e)
    : ST_TRACE("state_out_connecting") {
  entry_line("state_out_connecting", e);
  // Queued before the owner is told, so a request the owner makes from its connected callback
  // lands behind the acknowledgement and meets a state that is already connected.
  s->queue().post(ev::ev_out_acknowledge());
  s->handle_received_connected(e.media, e.custom, e.refresher, e.refresh_interval);
}

void state_out_connecting::on_event(system* s, const ev::ev_connect_fail& e) {
  entry_line("state_out_connecting", e);
  // The peer has already answered, so this counts as a protocol failure and not as a failed
  // connection attempt.
  s->report_protocol_fail_self(e.reason, e.code, e.custom);
}

// ---- connected and updates ----

state_connected::state_connected(system* s, const ev::ev_out_acknowledge& e) : ST_TRACE("state_connected") {
  entry_line("state_connected", e);
  // The owner was told of the connection in state_out_connecting, so only the acknowledgement is
  // left to send here.
  s->acknowledge_outgoing();
}

state_connected::state_connected(system* s, const ev::ev_in_acknowledge& e) : ST_TRACE("state_connected") {
  entry_line("state_connected", e);
  // Stops the wait for the ACK and reports the acknowledgement. For an incoming call this
  // completes the set-up.
  s->handle_received_acknowledge();
}

// An update ends by entering the connected state again. The four update constructors differ only
// in which outcome they pass to the owner.
state_connected::state_connected(system* s, const ev::ev_local_update_ok& e) : ST_TRACE("state_connected") {
  entry_line("state_connected", e);
  s->handle_received_update_ok(e.media, e.custom);
}

state_connected::state_connected(system* s, const ev::ev_local_update_fail& e) : ST_TRACE("state_connected") {
  entry_line("state_connected", e);
  // The call goes on after a failed update. The owner gets the reason and code, and no release is
  // started.
  s->handle_received_update_fail(e.reason, e.code, e.custom);
}

state_connected::state_connected(system* s, const ev::ev_remote_update_ok& e) : ST_TRACE("state_connected") {
  entry_line("state_connected", e);
  s->handle_received_remote_update_ok();
}

state_connected::state_connected(system* s, const ev::ev_remote_update_fail& e) : ST_TRACE("state_connected") {
  entry_line("state_connected", e);
  s->handle_received_remote_update_fail();
}

// An ACK can also arrive while the call is already connected. It is handled as the first one was:
// the timer is stopped and the owner told, without a change of state.
void state_connected::on_event(system* s, const ev::ev_in_acknowledge& e) {
  entry_line("state_connected_base", e);
  s->handle_received_acknowledge();
}

state_local_updating::state_local_updating(system* s, const ev::ev_local_update& e)
    : ST_TRACE("state_local_updating") {
  entry_line("state_local_updating", e);
  // The request is sent on entry, so state_local_updating lasts from sending the update until its
  // ok or fail event.
  with_params(s, e.media, e.custom, [&](const st_session_params& p) { s->process_local_update(p); });
}

void state_local_updating::on_event(system* s, const ev::ev_out_auth_challenge& e) {
  entry_line("state_local_updating", e);
  s->set_auth_challenged(true);
  s->notify_auth_challenge(e.custom);
  // Fails the update with status 401, where the same challenge during set-up fails the connection.
  // The call itself need not end.
  s->report_local_update_fail_self(st_released_error_response, kChallengeStatus, e.custom);
}

void state_local_updating::on_event(system* s, const ev::ev_out_trying& e) {
  entry_line("state_local_updating", e);
  // Provisional answers to an update use their own report codes, so the owner does not mistake
  // them for the progress of a new call.
  s->handle_received_connected_trying();
}

void state_local_updating::on_event(system* s, const ev::ev_out_ringing& e) {
  entry_line("state_local_updating", e);
  s->handle_received_connected_ringing(e.media, e.custom);
}

void state_local_updating::on_event(system* s, const ev::ev_out_progress& e) {
  entry_line("state_local_updating", e);
  s->handle_received_connected_progress(e.media, e.custom);
}

void state_local_updating::on_event(system* s, const ev::ev_out_auth_response& e) {
  entry_line("state_local_updating", e);
  // The state stays the same, because the update is still waiting for its final answer.
  with_params(s, e.media, e.custom, [&](const st_session_params& p) { s->outgoing_auth_response(p); });
}

void state_local_updating::on_event(system* s, const ev::ev_remote_update& e) {
  entry_line("state_local_updating", e);
  // The two offers crossed: the peer tries again after a while.
  s->reject_update(st_reject_request_pending);
}

state_remote_updating::state_remote_updating(system* s, const ev::ev_remote_update& e)
    : ST_TRACE("state_remote_updating") {
  // No wait for an ACK may run yet. The timer is armed only after the owner has accepted this
  // update.
  ack_timer.reset();
  entry_line("state_remote_updating", e);
  s->handle_received_update(e.media, e.custom);
}

void state_remote_updating::on_event(system* s, const ev::ev_in_acknowledge& e) {
  entry_line("state_connected_base", e);
  // The update is over before anything queued behind its ACK (the peer's
  // next re-INVITE) is taken, which the connected state answers.
  s->queue().post(ev::ev_remote_update_ok(), true);
}

void state_remote_updating::on_event(system* s, const ev::ev_local_update& e) {
  entry_line("state_connected_base", e);
  // The peer's update is still open, so the owner's own is refused on the spot. Nothing is sent to
  // the peer and the state stays as it is.
  s->handle_received_update_fail(st_released_update_crossed, 0, {});
}

void state_remote_updating::on_event(system* s, const ev::ev_accept_remote_update& e) {
  entry_line("state_connected_base", e);
  s->accept_update(e.media, e.custom);
  // Armed after the acceptance has been sent. If the ACK comes first, the state is left through
  // ev_remote_update_ok; otherwise the timer's event ends the update as failed. The pointer
  // belongs to the state, so replacing or resetting it drops the earlier timer.
  ack_timer = std::make_unique<kcl::sf::event_timer<ev::ev_remote_update_ack_timeout>>(s->queue(), 20000, false);
}

void state_remote_updating::on_event(system* s, const ev::ev_reject_remote_update& e) {
  entry_line("state_connected_base", e);
  s->reject_update(e.cause);
  // A refusal needs no further step from the owner, so the update is ended at once by the state's
  // own event, which leads back to state_connected.
  s->queue().post(ev::ev_remote_update_fail());
}

void state_remote_updating::on_event(system* s, const ev::ev_remote_update_ack_timeout& e) {
  entry_line("state_connected_base", e);
  // The missing ACK ends the update only. The call returns to state_connected, and the owner hears
  // that the update failed.
  s->queue().post(ev::ev_remote_update_fail());
}

void state_remote_updating::on_event(system* s, const ev::ev_remote_update& e) {
  entry_line("state_remote_updating", e);
  // The peer's last update is not over yet (its answer or its ACK is still
  // to come): this one is refused, and the peer tries it again later.
  s->reject_update(st_reject_request_pending);
}

// ---- release ----

state_release_cleanup::state_release_cleanup(system* s, const ev::ev_local_release& e)
    : ST_TRACE("state_release_cleanup") {
  entry_line("state_release_cleanup", e);
  // The cause chooses which completion event ends the release, while the reason is what the owner
  // reads in the report. The two are given separately throughout this state.
  s->release(cause_local, st_released_local, 0, {});
}

state_release_cleanup::state_release_cleanup(system* s, const ev::ev_remote_release& e)
    : ST_TRACE("state_release_cleanup") {
  entry_line("state_release_cleanup", e);
  // The peer's custom parameters are handed over here so that the final report can still deliver
  // them.
  s->release(cause_remote, st_released_remote, 0, e.custom);
}

state_release_cleanup::state_release_cleanup(system* s, const ev::ev_in_reject& e)
    : ST_TRACE("state_release_cleanup") {
  entry_line("state_release_cleanup", e);
  // The owner's cause is turned into a protocol status first, because the protocol is refused with
  // a number it can send. This path goes through reject_incoming instead of release.
  const short status = status_of(e.cause);
  kcl_log_info(kCategory, kLogName, "state_release_cleanup, with Reject Status =[%d]", status);
  s->reject_incoming(status);
}

state_release_cleanup::state_release_cleanup(system* s, const ev::ev_in_cancel& e)
    : ST_TRACE("state_release_cleanup") {
  entry_line("state_release_cleanup", e);
  // A cancelled call counts as ended by the peer, but keeps a reason of its own so the owner can
  // tell it from an ordinary hang-up.
  s->release(cause_remote, st_released_cancelled, 0, {});
}

state_release_cleanup::state_release_cleanup(system* s, const ev::ev_in_acknowledge_timeout& e)
    : ST_TRACE("state_release_cleanup") {
  entry_line("state_release_cleanup", e);
  // The call was accepted but never acknowledged, so it is recorded as a protocol failure and not
  // as a connect failure.
  s->release(cause_protocol_failure, st_released_no_ack, 0, {});
}

state_release_cleanup::state_release_cleanup(system* s, const ev::ev_out_connect_timeout& e)
    : ST_TRACE("state_release_cleanup") {
  entry_line("state_release_cleanup", e);
  // Nobody answered in time. There is no protocol status to pass on, so the code is 0.
  s->release(cause_connect_failure, st_released_no_answer, 0, {});
}

state_release_cleanup::state_release_cleanup(system* s, const ev::ev_connect_fail& e)
    : ST_TRACE("state_release_cleanup") {
  // Noted before release() is called, while the failure code is at hand. Other causes do not
  // record it.
  s->set_connect_fail_callstat(e.code);
  entry_line("state_release_cleanup", e);
  s->release(cause_connect_failure, e.reason, e.code, e.custom);
}

state_release_cleanup::state_release_cleanup(system* s, const ev::ev_protocol_fail& e)
    : ST_TRACE("state_release_cleanup") {
  entry_line("state_release_cleanup", e);
  s->release(cause_protocol_failure, e.reason, e.code, e.custom);
}

state_release_cleanup::state_release_cleanup(system* s, const ev::stop& e) : ST_TRACE("state_release_cleanup") {
  entry_line("state_release_cleanup", e);
  // Set before release() is called, so the stop is already on record whatever that call sets off.
  s->set_stop_pending(true);
  s->release(cause_stop, st_released_stopped, 0, {});
}

void state_release_cleanup::on_event(system* s, const ev::stop& e) {
  entry_line("state_release_cleanup", e);
  // The release is already under way, so it is not started a second time. Only the cause changes,
  // and the completion then follows the stop.
  s->set_release_cause(cause_stop);
  s->set_stop_pending(true);
}

void state_release_cleanup::on_any_event(system*, const kcl::smx::event&) { unhandled("state_release_cleanup"); }

state_release_timeout_cleanup::state_release_timeout_cleanup(system* s, const ev::ev_local_release_timeout& e)
    : ST_TRACE("state_release_timeout_cleanup") {
  entry_line("state_release_timeout_cleanup", e);
  // No answer to the release came in time. The system reports the completion itself, so the call
  // still reaches state_release_complete instead of waiting for ever.
  s->report_local_release_timeout_complete_self();
}

void state_release_timeout_cleanup::on_event(system* s, const ev::stop& e) {
  entry_line("state_release_timeout_cleanup", e);
  s->set_release_cause(cause_stop);
  s->set_stop_pending(true);
}

void state_release_timeout_cleanup::on_any_event(system*, const kcl::smx::event&) {
  unhandled("state_release_timeout_cleanup");
}

state_release_complete::state_release_complete(system* s, const ev::ev_local_release_ok& e)
    : ST_TRACE("state_release_complete") {
  entry_line("state_release_complete", e);
  // Both the answered and the timed-out release end here. From this point on the two paths are the
  // same.
  s->process_release_complete();
}

state_release_complete::state_release_complete(system* s, const ev::ev_local_release_timeout_complete& e)
    : ST_TRACE("state_release_complete") {
  entry_line("state_release_complete", e);
  s->process_release_complete();
}

void state_release_complete::on_event(system* s, const ev::stop& e) {
  entry_line("state_release_complete", e);
  // The release event of the recorded cause is already queued; the final
  // state completes the stop after reporting it.
  s->set_release_cause(cause_stop);
  // This flag is what the final state reads. Without it the queued completion would be reported
  // and the stop would never finish.
  s->set_stop_pending(true);
}

void state_release_complete::on_any_event(system*, const kcl::smx::event&) { unhandled("state_release_complete"); }

namespace {

void complete_stop(system* s) {
  // Cleared before complete(), so the stop is no longer marked as pending when the service is told
  // that it is done.
  s->set_stop_pending(false);
  s->complete();
}

// The owner hears of the release before the service completes. If a stop came after the local
// release had finished, ev_local_release_complete is already queued: it leads here, the report
// goes out, and the pending flag then completes the stop.
void released(system* s) {
  s->notify_released();
  if (s->stop_pending()) complete_stop(s);
}

}  // namespace

state_final::state_final(system* s, const ev::stop& e) : ST_TRACE("state_final") {
  entry_line("state_final", e);
  // The release has already been reported when a stop arrives this late, so only the completion is
  // left.
  complete_stop(s);
}

state_final::state_final(system* s, const ev::ev_stop_release_complete& e) : ST_TRACE("state_final") {
  entry_line("state_final", e);
  // A release caused by a stop sends no released report. The owner learns of the end through the
  // completion of the stop.
  complete_stop(s);
}

state_final::state_final(system* s, const ev::ev_remote_release_complete& e) : ST_TRACE("state_final") {
  entry_line("state_final", e);
  // Remote, local, protocol-failure and connect-failure completions share one ending. The report
  // takes its reason and code from the system, so the event type need not be passed on.
  released(s);
}

state_final::state_final(system* s, const ev::ev_local_release_complete& e) : ST_TRACE("state_final") {
  entry_line("state_final", e);
  released(s);
}

state_final::state_final(system* s, const ev::ev_protocol_failure_release_complete& e) : ST_TRACE("state_final") {
  entry_line("state_final", e);
  released(s);
}

state_final::state_final(system* s, const ev::ev_connect_fail_release_complete& e) : ST_TRACE("state_final") {
  entry_line("state_final", e);
  released(s);
}

// The call is over, so stragglers from the protocol or the owner are logged and dropped.
void state_final::on_any_event(system*, const kcl::smx::event&) { unhandled("state_final"); }

#undef ST_TRACE

}  // namespace st_session::fsm
