// The ten states of the SDK system's machine. Each constructor taking an
// event is the entry action for arrivals by that event, the destructor its
// exit. Transitions are typed; every other event goes through the route
// table (route_of) to the handler group that serves it in the state.
//
// Beyond the bare table: a challenge waits at most the system's challenge
// wait for the application's answer; an answered challenge that is
// challenged again is asked once more, a third time ends the login as an
// authentication failure; the synchronous requests are served in shutdown
// too, so no caller waits forever.
#pragma once

#include <memory>

#include "kcl/sf/event_timer.h"
#include "kcl/smx/state_machine_th.h"
#include "kcl/smx/state_trace.h"
#include "kmsdk/sdk_system.h"

namespace kmsdk::fsm {

namespace ev = event;
using kcl::smx::transition;

struct login;
struct challenge_reply;
struct authenticate;
struct idle;
struct relogin;
struct relogin_timeout;
struct shutdown;
struct final_state;
struct fatal_error;

// Serves `e` in state `st` as the route table says; false when the event is
// unexpected there (the machine then logs it). Shutdown and final drop
// events without a route silently.
bool route_event(system* s, system_state st, int id, const kcl::smx::event& e);

// Every state: its trace, its state id in the system, and the routed
// catch-all.
template <system_state St>
struct routed {
  using handled = kcl::smx::handles<kcl::smx::any_event>;
  bool on_any_event(system* s, int id, const kcl::smx::event& e) { return route_event(s, St, id, e); }
};

#define KMSDK_SYSTEM_COMMON \
  transition<ev::fatal_error, fatal_error>, transition<ev::api::stop, shutdown>

struct start : routed<system_state::start> {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<ev::api::start, login>, transition<ev::api::stop, shutdown>>;
  explicit start(system* s);
};

struct login : routed<system_state::login> {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<
      transition<ev::streg::authenticating, challenge_reply>, transition<ev::streg::login_ok, idle>,
      transition<ev::streg::login_failed, relogin>, transition<ev::api::network_changed_force_relogin, relogin>,
      KMSDK_SYSTEM_COMMON>;
  login(system* s, const ev::api::start& e);
  login(system* s, const ev::relogin_timeout& e);
  login(system* s, const ev::api::network_changed& e);
  login(system* s, const ev::api::network_changed_force_relogin& e);
};

struct challenge_reply : routed<system_state::challenge_reply> {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<
      transition<ev::api::challenge_reply, authenticate>, transition<ev::challenge_reply_timeout, relogin>,
      transition<ev::streg::login_failed, relogin>, transition<ev::streg::network_error, relogin>,
      transition<ev::api::network_changed_force_relogin, relogin>, transition<ev::api::network_changed, relogin>,
      KMSDK_SYSTEM_COMMON>;
  challenge_reply(system* s, const ev::streg::authenticating& e);
  ~challenge_reply();
  std::unique_ptr<kcl::sf::event_timer<ev::challenge_reply_timeout>> timer;
};

struct authenticate : routed<system_state::authenticate> {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<
      transition<ev::streg::login_ok, idle>, transition<ev::streg::authenticating, challenge_reply>,
      transition<ev::streg::login_failed, relogin>, transition<ev::streg::network_error, relogin>,
      transition<ev::api::network_changed_force_relogin, relogin>, transition<ev::api::network_changed, relogin>,
      KMSDK_SYSTEM_COMMON>;
  authenticate(system* s, const ev::api::challenge_reply& e);
};

struct idle : routed<system_state::idle> {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<ev::streg::network_error, relogin>,
                                            transition<ev::api::network_changed_force_relogin, relogin>,
                                            KMSDK_SYSTEM_COMMON>;
  idle(system* s, const ev::streg::login_ok& e);
};

struct relogin : routed<system_state::relogin> {
  kcl::smx::state_trace trace;
  using transitions =
      kcl::smx::transitions<transition<ev::streg::logout_ok, relogin_timeout>, KMSDK_SYSTEM_COMMON>;
  relogin(system* s, const ev::streg::login_failed& e);
  relogin(system* s, const ev::streg::network_error& e);
  relogin(system* s, const ev::challenge_reply_timeout& e);
  relogin(system* s, const ev::api::network_changed& e);
  relogin(system* s, const ev::api::network_changed_force_relogin& e);
};

struct relogin_timeout : routed<system_state::relogin_timeout> {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<ev::relogin_timeout, login>,
                                            transition<ev::api::network_changed_force_relogin, login>,
                                            transition<ev::api::network_changed, login>,
                                            KMSDK_SYSTEM_COMMON>;
  relogin_timeout(system* s, const ev::streg::logout_ok& e);
  ~relogin_timeout();
  // Arms the relogin timer (none with a proxy) and logs the wait.
  void create_timer(system* s);
  std::shared_ptr<kcl::sf::event_timer<ev::relogin_timeout>> timer;
};

struct shutdown : routed<system_state::shutdown> {
  kcl::smx::state_trace trace;
  using transitions =
      kcl::smx::transitions<transition<ev::api::stop, final_state>, transition<ev::sdk_stopped, final_state>>;
  shutdown(system* s, const ev::api::stop& e);
  ~shutdown();
  std::unique_ptr<kcl::sf::event_timer<ev::sdk_stopped>> timer;
};

struct final_state : routed<system_state::final_state> {
  kcl::smx::state_trace trace;
  final_state(system* s, const ev::sdk_stopped& e);
  final_state(system* s, const ev::api::stop& e);
};

struct fatal_error : routed<system_state::fatal_error> {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<ev::api::stop, shutdown>>;
  fatal_error(system* s, const ev::fatal_error& e);
};

#undef KMSDK_SYSTEM_COMMON

}  // namespace kmsdk::fsm

namespace kmsdk {

using system_machine = kcl::smx::state_machine_th<system, fsm::start>;
// Holds the machine rather than deriving from it: the machine's thread calls
// into it until its destructor has joined that thread.
struct sdk_machine {
  explicit sdk_machine(kcl::smx::event_queue& queue) : machine(queue) {}
  system_machine machine;
};

}  // namespace kmsdk
