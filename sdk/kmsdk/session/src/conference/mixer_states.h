// The mixer's machine: start, ready (takes incoming calls and answers their
// connect-acknowledgement requests) and final (stops every call it took,
// tells its owner and completes).
#pragma once

#include "kcl/sf/events.h"
#include "kcl/smx/state_machine_th.h"
#include "kcl/smx/state_trace.h"
#include "kmsdk/conference.h"

namespace kmsdk::mixer::fsm {

namespace mev = ::kmsdk::fsm::event;
using kcl::smx::transition;
using mixer_reg_cb = kcl::sf::event::register_callback;
using mixer_unreg_cb = kcl::sf::event::unregister_callback;

struct st_ready;
struct st_final;

// A stop before any start goes straight to st_final, so the owner is still told and the waiter
// released. Incoming calls are not among the events handled here and have to be sent after the
// start.
struct st_start {
  kcl::smx::state_trace trace;
  using transitions =
      kcl::smx::transitions<transition<mev::api::start, st_ready>, transition<mev::api::stop, st_final>>;
  using handled = kcl::smx::handles<mixer_reg_cb, mixer_unreg_cb>;
  explicit st_start(system* s);
};

// Only a stop leads out of this state; the end of a single call, or of the last one, leaves the
// mixer ready for more.
struct st_ready {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<mev::api::stop, st_final>>;
  using handled = kcl::smx::handles<mixer_reg_cb, mixer_unreg_cb, mev::notify_session_state, mev::conf::add_incoming,
                                    mev::conf::handle_released>;
  // The constructor's event type has to match the transition into the state: start leads to
  // st_ready, so it takes a start.
  st_ready(system* s, const mev::api::start& e);
  void on_event(system* s, const mev::notify_session_state& e);
  void on_event(system* s, const mev::conf::add_incoming& e);
  void on_event(system* s, const mev::conf::handle_released& e);
};

// There is no transitions list, so nothing leaves this state.
struct st_final {
  kcl::smx::state_trace trace;
  using handled = kcl::smx::handles<mixer_reg_cb, mixer_unreg_cb, mev::conf::handle_released, kcl::smx::any_event>;
  st_final(system* s, const mev::api::stop& e);
  void on_event(system* s, const mev::conf::handle_released& e);
  void on_any_event(system* s, const kcl::smx::event& e);
};

using machine = kcl::smx::state_machine_th<system, st_start>;

}  // namespace kmsdk::mixer::fsm
