// The registration machine's twelve states. Each constructor taking an event
// is the entry action for that event; on_event handles an event in place;
// on_any_event is the state's catch-all (silent in the two resting states,
// logged in the others). States without a catch-all leave unknown events to
// the machine's "unexpected event" line.
//
// Two rules beyond the bare table: a stop in the idle state completes at
// once (nobody may wait for an idle machine forever), and an incoming call
// that arrives while the machine cannot hand it to its owner is rejected with
// 480 and its session handle destroyed instead of ringing until the caller
// gives up.
#pragma once

#include "kcl/sf/events.h"
#include "kcl/smx/state_machine_th.h"
#include "kcl/smx/state_trace.h"
#include "system.h"

namespace st_reg::fsm {

namespace ev = event;
using kcl::smx::transition;
using kcl::smx::transitions;
using reg_cb = kcl::sf::event::register_callback;
using unreg_cb = kcl::sf::event::unregister_callback;
using kcl::smx::any_event;

// The rows below form cycles, such as state_registering to state_authenticating and back, so no
// order of definitions would let every row name a state already defined. These declarations let a
// row point forward; a new state needs its line here before any table can lead to it.
struct state_idle;
struct state_register_required;
struct state_registering;
struct state_authenticating;
struct state_registered;
struct state_unregistering;
struct state_network_failed;
struct state_network_fail_cleanup;
struct state_register_failed;
struct state_register_fail_cleanup;
struct state_register_stop_cleanup;
struct state_unregister_timeout_cleanup;

// The in-place handling every non-idle resting state shares: a call that
// cannot be reported is refused.
void reject_call(system* s, const ev::ev_incoming_session_ptr& e);
// The UNHANDLED-EVENT line of a logging catch-all.
void log_unhandled(const char* text);

// The state before a start and after a completed stop. Four of its entries end a stop: stop itself
// from state_register_required, where there is no unregister to wait for, the unregister's outcome
// or a lost connection from state_register_stop_cleanup, and ev_register_stop_cleanup_ok after a
// time-out. Only ev::start leads out.
struct state_idle {
  // Each state declares its trace as the first member, so it is constructed before the entry
  // action in the constructor's body runs and is destroyed after the destructor's body.
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<ev::start, state_register_required>>;
  using handled = kcl::smx::handles<reg_cb, unreg_cb, ev::stop, ev::ev_incoming_session_ptr, any_event>;
  // The only state constructor without an event, which lets the machine alias at the end use
  // state_idle as a state that nothing has to trigger.
  explicit state_idle(system* s);
  state_idle(system* s, const ev::ev_connection_fail& e);
  state_idle(system* s, const ev::ev_unregister_ok& e);
  state_idle(system* s, const ev::ev_unregister_fail& e);
  state_idle(system* s, const ev::ev_register_stop_cleanup_ok& e);
  state_idle(system* s, const ev::stop& e);
  // Handled in place, since the table has no row for stop: the machine is already where a stop
  // would bring it. Without this overload the silent catch-all would take the event.
  void on_event(system* s, const ev::stop& e);
  // Named apart from any_event because the catch-all below is silent: a call that fell through to
  // it would be neither refused nor have its session handle destroyed.
  void on_event(system* s, const ev::ev_incoming_session_ptr& e) { reject_call(s, e); }
  void on_any_event(system*, const kcl::smx::event&) {}
};

// Started but without a login in progress: the state in which ev_login is accepted. Logouts come
// back here from state_unregistering, state_network_failed and state_register_failed, and so does
// a login whose domain lookup failed. A stop goes straight to state_idle, since no registration
// has to be taken back first.
struct state_register_required {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<ev::ev_login, state_registering>,
                                            transition<ev::stop, state_idle>>;
  using handled = kcl::smx::handles<reg_cb, unreg_cb, ev::ev_set_pinhole, ev::ev_logout, ev::ev_incoming_session_ptr,
                                    any_event>;
  state_register_required(system* s, const ev::start& e);
  state_register_required(system* s, const ev::ev_logout& e);
  state_register_required(system* s, const ev::ev_unregister_ok& e);
  state_register_required(system* s, const ev::ev_unregister_fail& e);
  state_register_required(system* s, const ev::ev_logout_cleanup_ok& e);
  // Comes from state_registering. A failed lookup skips the fail-cleanup states that a refused
  // REGISTER passes through, so the next ev_login is accepted at once.
  state_register_required(system* s, const ev::ev_domain_fail& e);
  void on_event(system* s, const ev::ev_set_pinhole& e);
  // A logout with no login to undo has no row in the table, so it is taken in place rather than
  // dropped by the silent catch-all; the state stays the same.
  void on_event(system* s, const ev::ev_logout& e);
  void on_event(system* s, const ev::ev_incoming_session_ptr& e) { reject_call(s, e); }
  void on_any_event(system*, const kcl::smx::event&) {}
};

// A login attempt in progress, from the domain lookup to the answer to REGISTER. It is entered by
// a new login, by the owner's answer to a challenge and by the machine's own ev_re_login. A
// refusal, a lost connection and the login time-out share one exit, state_register_fail_cleanup.
// There is no catch-all, so an event outside both lists reaches the machine's own line.
struct state_registering {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<
      transition<ev::ev_register_ok, state_registered>, transition<ev::ev_auth_challenge, state_authenticating>,
      transition<ev::ev_register_fail, state_register_fail_cleanup>,
      transition<ev::ev_connection_fail, state_register_fail_cleanup>,
      transition<ev::ev_register_timeout, state_register_fail_cleanup>,
      transition<ev::ev_domain_fail, state_register_required>, transition<ev::ev_logout, state_unregistering>,
      transition<ev::stop, state_register_stop_cleanup>>;
  using handled = kcl::smx::handles<reg_cb, unreg_cb, ev::ev_set_pinhole, ev::domain_resolution,
                                    ev::ev_incoming_session_ptr>;
  state_registering(system* s, const ev::ev_login& e);
  state_registering(system* s, const ev::ev_auth_response& e);
  // Posted by system::process_register_fail_report while it still has a port to try; it arrives
  // from state_register_failed without the owner taking part.
  state_registering(system* s, const ev::ev_re_login& e);
  void on_event(system* s, const ev::ev_set_pinhole& e);
  // Lookup answers arrive one by one and are collected without leaving the state.
  // system::add_resolution drops those whose tag belongs to a server list that has since been
  // replaced.
  void on_event(system* s, const ev::domain_resolution& e);
  void on_event(system* s, const ev::ev_incoming_session_ptr& e) { reject_call(s, e); }

 private:
  void register_or_fail(system* s, const char* event_name);
};

// Waits for the owner's answer to a challenge, then returns to state_registering with it. No row
// names ev_register_timeout, so a login time-out that arrives here is logged by the catch-all and
// does not end the wait.
struct state_authenticating {
  kcl::smx::state_trace trace;
  // A logout while the challenge waits for its answer unregisters, as it
  // does while a REGISTER is out: the owner may give up on the challenge.
  using transitions = kcl::smx::transitions<transition<ev::ev_auth_response, state_registering>,
                                            transition<ev::ev_register_fail, state_register_fail_cleanup>,
                                            transition<ev::ev_connection_fail, state_register_fail_cleanup>,
                                            transition<ev::ev_logout, state_unregistering>,
                                            transition<ev::stop, state_register_stop_cleanup>>;
  using handled = kcl::smx::handles<reg_cb, unreg_cb, ev::ev_set_pinhole, ev::ev_incoming_session_ptr, any_event>;
  state_authenticating(system* s, const ev::ev_auth_challenge& e);
  void on_event(system* s, const ev::ev_set_pinhole& e);
  void on_event(system* s, const ev::ev_incoming_session_ptr& e) { reject_call(s, e); }
  void on_any_event(system*, const kcl::smx::event&) { log_unhandled("state_authenticating: UNHANDLED-EVENT"); }
};

// The registered state, kept alive by two timer events taken in place: ev_refresh renews the
// registration and ev_pinhole sends a keep-alive. When either send fails, system posts
// ev_connection_fail, and the path runs through state_network_fail_cleanup to
// state_network_failed. With no catch-all, an event outside both lists falls to the machine.
struct state_registered {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<ev::ev_register_fail, state_network_fail_cleanup>,
                                            transition<ev::ev_connection_fail, state_network_fail_cleanup>,
                                            transition<ev::ev_incoming_session_ptr, state_registered>,
                                            transition<ev::ev_logout, state_unregistering>,
                                            transition<ev::stop, state_register_stop_cleanup>>;
  using handled = kcl::smx::handles<reg_cb, unreg_cb, ev::ev_set_pinhole, ev::ev_register_ok, ev::ev_refresh,
                                    ev::ev_pinhole>;
  state_registered(system* s, const ev::ev_register_ok& e);
  // A call is a transition from this state to itself, so it is dealt with by an entry action and a
  // fresh state object. Anything kept as a member of the state would be lost with each call;
  // lasting data belongs in system.
  state_registered(system* s, const ev::ev_incoming_session_ptr& e);
  void on_event(system* s, const ev::ev_set_pinhole& e);
  // A further ev_register_ok while registered is taken in place and not as a new entry, so it does
  // not pass through the constructor that serves the first one.
  void on_event(system* s, const ev::ev_register_ok& e);
  void on_event(system* s, const ev::ev_refresh& e);
  void on_event(system* s, const ev::ev_pinhole& e);
};

// A logout on its way to state_register_required. The registrar's yes and no lead to the same
// place, since the owner has given up the login either way; silence is ended by
// ev_unregister_timeout. A lost connection has no row here: it is logged by the catch-all, and the
// time-out still brings the state to an end.
struct state_unregistering {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<ev::ev_incoming_session_ptr, state_unregistering>,
                                            transition<ev::ev_unregister_ok, state_register_required>,
                                            transition<ev::ev_unregister_fail, state_register_required>,
                                            transition<ev::ev_unregister_timeout, state_unregister_timeout_cleanup>,
                                            transition<ev::stop, state_register_stop_cleanup>>;
  using handled = kcl::smx::handles<reg_cb, unreg_cb, ev::ev_refresh, ev::ev_pinhole, ev::ev_auth_challenge,
                                    ev::ev_auth_response, any_event>;
  state_unregistering(system* s, const ev::ev_logout& e);
  // A call arriving during a logout re-enters this state through its own entry action instead of
  // going to reject_call as it does in most states. Such a re-entry must not be mistaken for a new
  // logout.
  state_unregistering(system* s, const ev::ev_incoming_session_ptr& e);
  void on_event(system* s, const ev::ev_refresh& e);
  void on_event(system* s, const ev::ev_pinhole& e);
  // A registrar may challenge the de-registering REGISTER as it does the
  // login: the challenge goes to the owner, whose answer sends the
  // unregister again with credentials. Both stay within the logout's time-out.
  void on_event(system* s, const ev::ev_auth_challenge& e);
  // The owner's answer stays in this state, whereas in state_authenticating the same event moves
  // on to state_registering; sending it there would turn a logout back into a login.
  void on_event(system* s, const ev::ev_auth_response& e);
  void on_any_event(system*, const kcl::smx::event&) { log_unhandled("state_unregistering: UNHANDLED-EVENT"); }
};

// Clears up after a login that failed by refusal, lost connection or time-out. For such causes
// system::start_protocol_unregister sends nothing and posts ev_unregister_fail itself, so the row
// for that event is the ordinary way on to state_register_failed and not a sign of a second
// failure.
struct state_register_fail_cleanup {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<ev::ev_unregister_ok, state_register_failed>,
                                            transition<ev::ev_unregister_fail, state_register_failed>,
                                            transition<ev::ev_unregister_timeout, state_unregister_timeout_cleanup>,
                                            transition<ev::stop, state_register_stop_cleanup>>;
  using handled = kcl::smx::handles<reg_cb, unreg_cb, ev::ev_set_pinhole, ev::ev_connection_fail,
                                    ev::ev_incoming_session_ptr, any_event>;
  state_register_fail_cleanup(system* s, const ev::ev_register_timeout& e);
  state_register_fail_cleanup(system* s, const ev::ev_connection_fail& e);
  state_register_fail_cleanup(system* s, const ev::ev_register_fail& e);
  void on_event(system* s, const ev::ev_set_pinhole& e);
  // A connection failure that follows the first one is absorbed here. As a transition it would run
  // the entry action, and with it the cleanup, a second time.
  void on_event(system* s, const ev::ev_connection_fail& e);
  void on_event(system* s, const ev::ev_incoming_session_ptr& e) { reject_call(s, e); }
  void on_any_event(system*, const kcl::smx::event&) { log_unhandled("state_register_fail_cleanup: UNHANDLED-EVENT"); }
};

// Clears up after an established registration was lost, by a failed refresh or keep-alive or by
// the registrar's refusal. It differs from state_register_fail_cleanup in its goal,
// state_network_failed, and in that a further ev_connection_fail moves it on instead of being
// absorbed.
struct state_network_fail_cleanup {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<ev::ev_unregister_ok, state_network_failed>,
                                            transition<ev::ev_connection_fail, state_network_failed>,
                                            transition<ev::ev_unregister_fail, state_network_failed>,
                                            transition<ev::ev_unregister_timeout, state_unregister_timeout_cleanup>,
                                            transition<ev::stop, state_register_stop_cleanup>>;
  using handled = kcl::smx::handles<reg_cb, unreg_cb, ev::ev_set_pinhole, ev::ev_incoming_session_ptr>;
  state_network_fail_cleanup(system* s, const ev::ev_register_fail& e);
  state_network_fail_cleanup(system* s, const ev::ev_connection_fail& e);
  void on_event(system* s, const ev::ev_set_pinhole& e);
  void on_event(system* s, const ev::ev_incoming_session_ptr& e) { reject_call(s, e); }
};

// Rests here after a lost registration until the owner acts. ev_login has no row and would only be
// logged: the owner has to log out first, which leads to state_register_required, where a login is
// accepted. An ev_unregister_fail that arrives after entry has the same effect as that logout.
struct state_network_failed {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<ev::ev_logout, state_register_required>,
                                            transition<ev::ev_unregister_fail, state_register_required>,
                                            transition<ev::stop, state_register_stop_cleanup>>;
  using handled = kcl::smx::handles<reg_cb, unreg_cb, ev::ev_set_pinhole, ev::ev_incoming_session_ptr, any_event>;
  state_network_failed(system* s, const ev::ev_connection_fail& e);
  state_network_failed(system* s, const ev::ev_network_error_cleanup_ok& e);
  state_network_failed(system* s, const ev::ev_unregister_ok& e);
  state_network_failed(system* s, const ev::ev_unregister_fail& e);
  void on_event(system* s, const ev::ev_set_pinhole& e);
  void on_event(system* s, const ev::ev_incoming_session_ptr& e) { reject_call(s, e); }
  void on_any_event(system*, const kcl::smx::event&) { log_unhandled("state_network_failed: UNHANDLED-EVENT"); }
};

// Reached once a failed login is cleared up. Either the machine goes on by itself, as ev_re_login
// leads back to state_registering for the next port, or it rests until a logout or a stop. An
// ev_login sent without a logout before it is only logged.
struct state_register_failed {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<ev::ev_re_login, state_registering>,
                                            transition<ev::ev_logout, state_register_required>,
                                            transition<ev::stop, state_register_stop_cleanup>>;
  using handled = kcl::smx::handles<reg_cb, unreg_cb, ev::ev_set_pinhole, ev::ev_incoming_session_ptr, any_event>;
  state_register_failed(system* s, const ev::ev_unregister_fail_cleanup_ok& e);
  state_register_failed(system* s, const ev::ev_unregister_ok& e);
  state_register_failed(system* s, const ev::ev_unregister_fail& e);
  void on_event(system* s, const ev::ev_set_pinhole& e);
  void on_event(system* s, const ev::ev_incoming_session_ptr& e) { reject_call(s, e); }
  void on_any_event(system*, const kcl::smx::event&) { log_unhandled("state_register_failed: UNHANDLED-EVENT"); }
};

// The way to state_idle for a stop that may have a registration to take back. Success, refusal and
// a lost connection all end there, since the machine is going away whatever the registrar says. A
// second stop has no row and is logged, so it does not start the unregister or its time-out
// afresh.
struct state_register_stop_cleanup {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<ev::ev_unregister_ok, state_idle>,
                                            transition<ev::ev_unregister_fail, state_idle>,
                                            transition<ev::ev_connection_fail, state_idle>,
                                            transition<ev::ev_unregister_timeout, state_unregister_timeout_cleanup>>;
  using handled = kcl::smx::handles<reg_cb, unreg_cb, ev::ev_incoming_session_ptr, ev::ev_auth_challenge,
                                    any_event>;
  state_register_stop_cleanup(system* s, const ev::stop& e);
  void on_event(system* s, const ev::ev_incoming_session_ptr& e) { reject_call(s, e); }
  // The registrar challenges the unregister as it did the login: answered
  // once by the machine itself within the stop's time-out; a second
  // challenge (credentials refused) ends the stop at once.
  void on_event(system* s, const ev::ev_auth_challenge& e);
  void on_any_event(system*, const kcl::smx::event&) { log_unhandled("state_register_stop_cleanup: UNHANDLED-EVENT"); }
};

// Entered when an unregister got no answer in time, from any of the states that wait for one. Each
// of the four rows leads where the interrupted state would have gone: ev_logout_cleanup_ok, for
// example, goes to state_register_required, just as ev_unregister_ok does from
// state_unregistering. system keeps the cause of the unregister in m_UnregisterCause, which tells
// these cases apart.
struct state_unregister_timeout_cleanup {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<ev::ev_unregister_fail_cleanup_ok, state_register_failed>,
                                            transition<ev::ev_register_stop_cleanup_ok, state_idle>,
                                            transition<ev::ev_logout_cleanup_ok, state_register_required>,
                                            transition<ev::ev_network_error_cleanup_ok, state_network_failed>>;
  using handled = kcl::smx::handles<reg_cb, unreg_cb, ev::ev_set_pinhole, ev::ev_unregister_cleanup_ok,
                                    ev::ev_unregister_ok, ev::ev_unregister_fail, ev::stop,
                                    ev::ev_incoming_session_ptr, any_event>;
  state_unregister_timeout_cleanup(system* s, const ev::ev_unregister_timeout& e);
  void on_event(system* s, const ev::ev_set_pinhole& e);
  void on_event(system* s, const ev::ev_unregister_cleanup_ok& e);
  // The registrar's answer may still arrive after the time-out. It is taken in place, as is a late
  // ev_unregister_fail, because only the cleanup events may choose the next state.
  void on_event(system* s, const ev::ev_unregister_ok& e);
  void on_event(system* s, const ev::ev_unregister_fail& e);
  // A stop arriving during the cleanup has no row of its own, so it cannot leave by a transition;
  // it is taken here in place, and state_idle is reached through ev_register_stop_cleanup_ok.
  void on_event(system* s, const ev::stop& e);
  void on_event(system* s, const ev::ev_incoming_session_ptr& e) { reject_call(s, e); }
  void on_any_event(system*, const kcl::smx::event&) {
    log_unhandled("state_unregister_timeout_cleanup: UNHANDLED-EVENT");
  }
};

using machine = kcl::smx::state_machine_th<system, state_idle, kcl::smx::propagate_exception_proc,
                                           kcl::smx::ignore_unexpected_events>;

}  // namespace st_reg::fsm
