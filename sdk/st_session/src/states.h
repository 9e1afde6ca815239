// The call-session machine's fourteen states. Each constructor taking an
// event is the entry action for arrivals by that event; on_event handles an
// event in place; on_any_event is the catch-all of the five states that log
// "<state>: UNHANDLED-EVENT". Other states leave unknown events to the
// machine's "unexpected event" line. Every state handles the framework's
// callback registration and, through `base`, relay allocation.
//
// Beyond the bare table: a stop before start completes at once (nobody may
// wait for an idle machine forever); a stop that lands while the release is
// completing is completed by the final state; the four session-timer events
// are handled during media updates too, so a refresh is never lost; and a
// challenged INVITE fails at once instead of waiting out the connect timer.
#pragma once

#include <memory>

#include "kcl/sf/event_timer.h"
#include "kcl/sf/events.h"
#include "kcl/smx/state_machine_th.h"
#include "kcl/smx/state_trace.h"
#include "system.h"

namespace st_session::fsm {

namespace ev = event;
using kcl::smx::any_event;
using kcl::smx::transition;
using reg_cb = kcl::sf::event::register_callback;
using unreg_cb = kcl::sf::event::unregister_callback;

struct state_idle;
struct state_init;
struct state_in_presenting;
struct state_in_connecting;
struct state_in_connecting_release;
struct state_out_inviting;
struct state_out_connecting;
struct state_connected;
struct state_local_updating;
struct state_remote_updating;
struct state_release_cleanup;
struct state_release_timeout_cleanup;
struct state_release_complete;
struct state_final;

// Relay allocation, handled in every state.
struct base {
  void on_event(system* s, const ev::ev_allocate& e);
  void on_event(system* s, const ev::ev_allocation_ok& e);
  void on_event(system* s, const ev::ev_allocation_fail& e);
};

// Connect failures and custom messages of an established call.
struct state_connected_base : base {
  using base::on_event;
  void on_event(system* s, const ev::ev_connect_fail& e);
  void on_event(system* s, const ev::ev_local_custom_msg& e);
  void on_event(system* s, const ev::ev_local_custom_msg_ok& e);
  void on_event(system* s, const ev::ev_local_custom_msg_fail& e);
  void on_event(system* s, const ev::ev_remote_custom_msg& e);
  // The session-refresh events, shared by the connected and update states.
  void on_event(system* s, const ev::ev_session_timer& e);
  void on_event(system* s, const ev::ev_session_timer_ok& e);
  void on_event(system* s, const ev::ev_session_timer_fail& e);
  void on_event(system* s, const ev::ev_session_timer_expired& e);
};

#define ST_SESSION_BASE_EVENTS reg_cb, unreg_cb, ev::ev_allocate, ev::ev_allocation_ok, ev::ev_allocation_fail
#define ST_SESSION_CONNECTED_EVENTS                                                                         \
  ev::ev_connect_fail, ev::ev_local_custom_msg, ev::ev_local_custom_msg_ok, ev::ev_local_custom_msg_fail, \
      ev::ev_remote_custom_msg, ev::ev_session_timer, ev::ev_session_timer_ok, ev::ev_session_timer_fail, \
      ev::ev_session_timer_expired

struct state_idle : base {
  kcl::smx::state_trace trace;
  using transitions =
      kcl::smx::transitions<transition<ev::start, state_init>, transition<ev::stop, state_final>>;
  using handled = kcl::smx::handles<ST_SESSION_BASE_EVENTS>;
  explicit state_idle(system* s);
};

struct state_init : base {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<
      transition<ev::ev_out_setup, state_out_inviting>, transition<ev::ev_in_setup, state_in_presenting>,
      transition<ev::ev_local_release, state_release_cleanup>, transition<ev::stop, state_final>>;
  using handled = kcl::smx::handles<ST_SESSION_BASE_EVENTS>;
  state_init(system* s, const ev::start& e);
};

struct state_in_presenting : base {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<
      transition<ev::ev_in_accept, state_in_connecting>, transition<ev::ev_in_reject, state_release_cleanup>,
      transition<ev::ev_in_cancel, state_release_cleanup>, transition<ev::ev_remote_release, state_release_cleanup>,
      transition<ev::stop, state_release_cleanup>>;
  using handled = kcl::smx::handles<ST_SESSION_BASE_EVENTS, ev::ev_in_ringing, ev::ev_remote_custom_msg, any_event>;
  state_in_presenting(system* s, const ev::ev_in_setup& e);
  using base::on_event;
  void on_event(system* s, const ev::ev_in_ringing& e);
  // A message of the caller in the early dialog.
  void on_event(system* s, const ev::ev_remote_custom_msg& e);
  void on_any_event(system* s, const kcl::smx::event& e);
};

struct state_in_connecting : base {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<
      transition<ev::ev_in_acknowledge, state_connected>,
      transition<ev::ev_local_release, state_in_connecting_release>,
      transition<ev::ev_protocol_fail, state_release_cleanup>,
      transition<ev::ev_in_acknowledge_timeout, state_release_cleanup>,
      transition<ev::ev_in_cancel, state_release_cleanup>, transition<ev::ev_remote_release, state_release_cleanup>,
      transition<ev::stop, state_release_cleanup>>;
  using handled = kcl::smx::handles<ST_SESSION_BASE_EVENTS, ev::ev_connect_fail, ev::ev_remote_custom_msg>;
  state_in_connecting(system* s, const ev::ev_in_accept& e);
  using base::on_event;
  void on_event(system* s, const ev::ev_connect_fail& e);
  // A message of the caller before its ACK.
  void on_event(system* s, const ev::ev_remote_custom_msg& e);
};

struct state_in_connecting_release : base {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<
      transition<ev::ev_in_acknowledge, state_in_connecting_release>,
      transition<ev::ev_protocol_fail, state_release_cleanup>,
      transition<ev::ev_in_acknowledge_timeout, state_release_cleanup>,
      transition<ev::ev_in_cancel, state_release_cleanup>, transition<ev::ev_local_release, state_release_cleanup>,
      transition<ev::ev_remote_release, state_release_cleanup>, transition<ev::stop, state_release_cleanup>>;
  using handled = kcl::smx::handles<ST_SESSION_BASE_EVENTS>;
  state_in_connecting_release(system* s, const ev::ev_local_release& e);
  state_in_connecting_release(system* s, const ev::ev_in_acknowledge& e);
};

struct state_out_inviting : base {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<
      transition<ev::ev_out_ringing, state_out_inviting>, transition<ev::ev_out_progress, state_out_inviting>,
      transition<ev::ev_out_auth_response, state_out_inviting>,
      transition<ev::ev_out_connected, state_out_connecting>,
      transition<ev::ev_out_connect_timeout, state_release_cleanup>,
      transition<ev::ev_connect_fail, state_release_cleanup>, transition<ev::ev_protocol_fail, state_release_cleanup>,
      transition<ev::ev_local_release, state_release_cleanup>,
      transition<ev::ev_remote_release, state_release_cleanup>, transition<ev::stop, state_release_cleanup>>;
  using handled = kcl::smx::handles<ST_SESSION_BASE_EVENTS, ev::ev_out_auth_challenge, ev::ev_out_trying,
                                    ev::ev_remote_custom_msg>;
  state_out_inviting(system* s, const ev::ev_out_setup& e);
  state_out_inviting(system* s, const ev::ev_out_ringing& e);
  state_out_inviting(system* s, const ev::ev_out_progress& e);
  state_out_inviting(system* s, const ev::ev_out_auth_response& e);
  using base::on_event;
  void on_event(system* s, const ev::ev_out_auth_challenge& e);
  void on_event(system* s, const ev::ev_out_trying& e);
  // A message of the callee in an early dialog.
  void on_event(system* s, const ev::ev_remote_custom_msg& e);
};

struct state_out_connecting : base {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<
      transition<ev::ev_out_acknowledge, state_connected>, transition<ev::ev_protocol_fail, state_release_cleanup>,
      transition<ev::ev_local_release, state_release_cleanup>,
      transition<ev::ev_remote_release, state_release_cleanup>, transition<ev::stop, state_release_cleanup>>;
  using handled = kcl::smx::handles<ST_SESSION_BASE_EVENTS, ev::ev_connect_fail>;
  state_out_connecting(system* s, const ev::ev_out_connected& e);
  using base::on_event;
  void on_event(system* s, const ev::ev_connect_fail& e);
};

// The edges out of the connected family into the release.
#define ST_SESSION_CONNECTED_RELEASES                                                              \
  transition<ev::ev_protocol_fail, state_release_cleanup>,                                          \
      transition<ev::ev_local_release, state_release_cleanup>,                                      \
      transition<ev::ev_remote_release, state_release_cleanup>, transition<ev::stop, state_release_cleanup>

struct state_connected : state_connected_base {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<ev::ev_local_update, state_local_updating>,
                                            transition<ev::ev_remote_update, state_remote_updating>,
                                            ST_SESSION_CONNECTED_RELEASES>;
  using handled = kcl::smx::handles<ST_SESSION_BASE_EVENTS, ST_SESSION_CONNECTED_EVENTS, ev::ev_in_acknowledge>;
  state_connected(system* s, const ev::ev_out_acknowledge& e);
  state_connected(system* s, const ev::ev_in_acknowledge& e);
  state_connected(system* s, const ev::ev_local_update_ok& e);
  state_connected(system* s, const ev::ev_local_update_fail& e);
  state_connected(system* s, const ev::ev_remote_update_ok& e);
  state_connected(system* s, const ev::ev_remote_update_fail& e);
  using state_connected_base::on_event;
  void on_event(system* s, const ev::ev_in_acknowledge& e);
};

struct state_local_updating : state_connected_base {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<ev::ev_local_update_ok, state_connected>,
                                            transition<ev::ev_local_update_fail, state_connected>,
                                            ST_SESSION_CONNECTED_RELEASES>;
  using handled = kcl::smx::handles<ST_SESSION_BASE_EVENTS, ST_SESSION_CONNECTED_EVENTS, ev::ev_out_auth_challenge,
                                    ev::ev_out_trying, ev::ev_out_ringing, ev::ev_out_progress,
                                    ev::ev_out_auth_response, ev::ev_remote_update>;
  state_local_updating(system* s, const ev::ev_local_update& e);
  using state_connected_base::on_event;
  void on_event(system* s, const ev::ev_out_auth_challenge& e);
  void on_event(system* s, const ev::ev_out_trying& e);
  void on_event(system* s, const ev::ev_out_ringing& e);
  void on_event(system* s, const ev::ev_out_progress& e);
  void on_event(system* s, const ev::ev_out_auth_response& e);
  void on_event(system* s, const ev::ev_remote_update& e);
};

struct state_remote_updating : state_connected_base {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<ev::ev_remote_update_ok, state_connected>,
                                            transition<ev::ev_remote_update_fail, state_connected>,
                                            ST_SESSION_CONNECTED_RELEASES>;
  using handled =
      kcl::smx::handles<ST_SESSION_BASE_EVENTS, ST_SESSION_CONNECTED_EVENTS, ev::ev_in_acknowledge,
                        ev::ev_local_update, ev::ev_accept_remote_update, ev::ev_reject_remote_update,
                        ev::ev_remote_update_ack_timeout, ev::ev_remote_update>;
  state_remote_updating(system* s, const ev::ev_remote_update& e);
  using state_connected_base::on_event;
  void on_event(system* s, const ev::ev_in_acknowledge& e);
  void on_event(system* s, const ev::ev_local_update& e);
  void on_event(system* s, const ev::ev_accept_remote_update& e);
  void on_event(system* s, const ev::ev_reject_remote_update& e);
  void on_event(system* s, const ev::ev_remote_update_ack_timeout& e);
  // The peer's next update while this one is under way.
  void on_event(system* s, const ev::ev_remote_update& e);

  // The wait for the peer's ACK of the accepted update; leaving the state
  // cancels it.
  std::unique_ptr<kcl::sf::event_timer<ev::ev_remote_update_ack_timeout>> ack_timer;
};

struct state_release_cleanup : base {
  kcl::smx::state_trace trace;
  using transitions =
      kcl::smx::transitions<transition<ev::ev_local_release_timeout, state_release_timeout_cleanup>,
                            transition<ev::ev_local_release_ok, state_release_complete>>;
  using handled = kcl::smx::handles<ST_SESSION_BASE_EVENTS, ev::stop, any_event>;
  state_release_cleanup(system* s, const ev::ev_local_release& e);
  state_release_cleanup(system* s, const ev::ev_remote_release& e);
  state_release_cleanup(system* s, const ev::ev_in_reject& e);
  state_release_cleanup(system* s, const ev::ev_in_cancel& e);
  state_release_cleanup(system* s, const ev::ev_in_acknowledge_timeout& e);
  state_release_cleanup(system* s, const ev::ev_out_connect_timeout& e);
  state_release_cleanup(system* s, const ev::ev_connect_fail& e);
  state_release_cleanup(system* s, const ev::ev_protocol_fail& e);
  state_release_cleanup(system* s, const ev::stop& e);
  using base::on_event;
  void on_event(system* s, const ev::stop& e);
  void on_any_event(system* s, const kcl::smx::event& e);
};

struct state_release_timeout_cleanup : base {
  kcl::smx::state_trace trace;
  using transitions =
      kcl::smx::transitions<transition<ev::ev_local_release_timeout_complete, state_release_complete>>;
  using handled = kcl::smx::handles<ST_SESSION_BASE_EVENTS, ev::stop, any_event>;
  state_release_timeout_cleanup(system* s, const ev::ev_local_release_timeout& e);
  using base::on_event;
  void on_event(system* s, const ev::stop& e);
  void on_any_event(system* s, const kcl::smx::event& e);
};

struct state_release_complete : base {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<ev::ev_remote_release_complete, state_final>,
                                            transition<ev::ev_local_release_complete, state_final>,
                                            transition<ev::ev_protocol_failure_release_complete, state_final>,
                                            transition<ev::ev_connect_fail_release_complete, state_final>,
                                            transition<ev::ev_stop_release_complete, state_final>>;
  using handled = kcl::smx::handles<ST_SESSION_BASE_EVENTS, ev::stop, any_event>;
  state_release_complete(system* s, const ev::ev_local_release_ok& e);
  state_release_complete(system* s, const ev::ev_local_release_timeout_complete& e);
  using base::on_event;
  void on_event(system* s, const ev::stop& e);
  void on_any_event(system* s, const kcl::smx::event& e);
};

struct state_final : base {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<ev::stop, state_final>>;
  using handled = kcl::smx::handles<ST_SESSION_BASE_EVENTS, any_event>;
  state_final(system* s, const ev::stop& e);
  state_final(system* s, const ev::ev_remote_release_complete& e);
  state_final(system* s, const ev::ev_local_release_complete& e);
  state_final(system* s, const ev::ev_protocol_failure_release_complete& e);
  state_final(system* s, const ev::ev_connect_fail_release_complete& e);
  state_final(system* s, const ev::ev_stop_release_complete& e);
  void on_any_event(system* s, const kcl::smx::event& e);
};

#undef ST_SESSION_BASE_EVENTS
#undef ST_SESSION_CONNECTED_EVENTS
#undef ST_SESSION_CONNECTED_RELEASES

using machine = kcl::smx::state_machine_th<system, state_idle, kcl::smx::propagate_exception_proc,
                                           kcl::smx::ignore_unexpected_events>;

}  // namespace st_session::fsm
