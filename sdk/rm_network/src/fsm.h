// The rm_network state machine: start, ready, building, detecting, available,
// connecting, connected, disconnected, reconnecting, final. Events the table
// does not name for a state are logged as "unexpected event: %d" and dropped.
#pragma once

#include <memory>

#include "kcl/sf/event_timer.h"
#include "kcl/sf/events.h"
#include "kcl/smx/state_machine_th.h"
#include "kcl/smx/state_trace.h"
#include "rm_network/events.h"
#include "rm_network/system.h"

namespace rm_network::fsm {

// Declared ahead because the transition tables name states defined further down: start names
// ready, and each use of stop_and names final.
struct start;
struct ready;
struct building;
struct detecting;
struct available;
struct connecting;
struct connected;
struct disconnected;
struct reconnecting;
struct final;

namespace detail {
// Reports a component list (code 0, status 0) or a failure (status 1).
void report_list(system* s, const comp_info& list);
void report_failure(system* s, const char* error);
// Reports a connection status (code 1).
void report_status(system* s, const std::string& reason, int code);
// The connection-mode handler every state shares.
void change_mode(system* s, const event::change_conn_mode& e, const char* fn);
// Calls the handler's connect with the system's remote candidates.
void do_connect(system* s, const char* fn);
}  // namespace detail

// What every state handles without changing state.
struct base {
  // A mode change is accepted in whatever state the machine is in and only stores the mode; it
  // takes effect at the next keep-alive tick in connected.
  void on_event(system* s, const event::change_conn_mode& e) {
    detail::change_mode(
        s, e, "void rm_network::fsm::base::on_event(rm_network::system*, const rm_network::fsm::event::change_conn_mode&)");
  }
};

// The events a state takes without leaving it: three common ones plus its own. connected adds the
// keep-alive tick, final the late results.
template <class... Extra>
using handles_with = kcl::smx::handles<kcl::sf::event::register_callback, kcl::sf::event::unregister_callback,
                                       event::change_conn_mode, Extra...>;

// Puts the step from stop to final ahead of a state's own transitions, so that no state using it
// can forget to be stoppable.
template <class... T>
using stop_and = kcl::smx::transitions<kcl::smx::transition<event::stop, final>, T...>;

struct start : base {
  kcl::smx::state_trace trace;
  using transitions = stop_and<kcl::smx::transition<event::start, ready>>;
  using handled = handles_with<>;
  explicit start(system* s);
};

struct ready : base {
  kcl::smx::state_trace trace;
  using transitions = stop_and<kcl::smx::transition<event::build_channel, building>>;
  using handled = handles_with<>;
  ready(system* s, const event::start& e);
};

// Waits for the builder's answer. Without a channel there is nothing to detect on, so a failure
// ends the machine instead of going back to ready.
struct building : base {
  kcl::smx::state_trace trace;
  using transitions = stop_and<kcl::smx::transition<event::build_channel_ok, detecting>,
                               kcl::smx::transition<event::build_channel_fail, final>>;
  using handled = handles_with<>;
  building(system* s, const event::build_channel& e);
};

// A connect that arrives before detection is over is not in the table and is dropped, so the owner
// has to wait for the component list first.
struct detecting : base {
  kcl::smx::state_trace trace;
  using transitions =
      stop_and<kcl::smx::transition<event::detect_ok, available>, kcl::smx::transition<event::detect_fail, final>>;
  using handled = handles_with<>;
  detecting(system* s, const event::build_channel_ok& e);
};

struct available : base {
  kcl::smx::state_trace trace;
  using transitions = stop_and<kcl::smx::transition<event::connect, connecting>>;
  using handled = handles_with<>;
  available(system* s, const event::detect_ok& e);
};

// Waits for the result of one attempt. A further connect during that time is dropped; it is taken
// again from connected or disconnected.
struct connecting : base {
  kcl::smx::state_trace trace;
  using transitions = stop_and<kcl::smx::transition<event::connect_ok, connected>,
                               kcl::smx::transition<event::connect_fail, disconnected>>;
  using handled = handles_with<>;
  connecting(system* s, const event::connect& e);
};

// Does not derive from base and brings its own handler for the mode change, which does the same
// but logs this state's name. A connect_fail arriving here still leads to disconnected.
struct connected {
  kcl::smx::state_trace trace;
  using transitions = stop_and<kcl::smx::transition<event::connect, reconnecting>,
                               kcl::smx::transition<event::connect_fail, disconnected>>;
  using handled = handles_with<event::ka_timer>;
  connected(system* s, const event::connect_ok& e);
  void on_event(system* s, const event::change_conn_mode& e);
  void on_event(system* s, const event::ka_timer& e);

  // Stopped when the state is left.
  std::unique_ptr<kcl::sf::event_timer<event::ka_timer>> keep_alive_timer;
};

// Not an end state: a new connect goes to connecting, not reconnecting, because a failed attempt
// must be repeated even with an unchanged list.
struct disconnected : base {
  kcl::smx::state_trace trace;
  using transitions = stop_and<kcl::smx::transition<event::connect, connecting>>;
  using handled = handles_with<>;
  disconnected(system* s, const event::connect_fail& e);
};

// Has the same exits as connecting, but its constructor may post either result itself without
// touching the network.
struct reconnecting : base {
  kcl::smx::state_trace trace;
  using transitions = stop_and<kcl::smx::transition<event::connect_ok, connected>,
                               kcl::smx::transition<event::connect_fail, disconnected>>;
  using handled = handles_with<>;
  reconnecting(system* s, const event::connect& e);
};

// The end of every path. A further stop enters it anew and runs the shutdown again, so those steps
// have to bear being repeated.
struct final : base {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<kcl::smx::transition<event::stop, final>>;
  // Late results of work that was under way are dropped silently.
  using handled = handles_with<event::detect_ok, event::build_channel_ok, event::connect_ok>;
  // One constructor for each event that leads here. Only the stop one closes the builder and the
  // handler; the other two report a failure to the owner instead.
  final(system* s, const event::stop& e);
  final(system* s, const event::build_channel_fail& e);
  final(system* s, const event::detect_fail& e);
  using base::on_event;
  // Example: stop arrives during detection and a detect_ok was already queued. These empty
  // handlers swallow it. Late failures are not listed, so they take the logged path for unexpected
  // events. The using line above is needed because these overloads would otherwise hide base's
  // mode-change handler.
  void on_event(system*, const event::detect_ok&) {}
  void on_event(system*, const event::build_channel_ok&) {}
  void on_event(system*, const event::connect_ok&) {}
};

using machine = kcl::smx::state_machine_th<system, start, kcl::smx::propagate_exception_proc,
                                           kcl::smx::ignore_unexpected_events>;

}  // namespace rm_network::fsm
