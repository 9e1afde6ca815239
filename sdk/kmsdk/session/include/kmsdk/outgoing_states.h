// The outgoing call's machine: the set-up states from start through login
// verification, relay allocation, invitation, ringback or early media to
// the answer; the in-call states; and the end through hangup,
// play_disconnect and final. Each constructor taking an event is the entry
// action for arrivals by that event; destructors are exit actions.
#pragma once

#include <memory>

#include "kcl/sf/event_timer.h"
#include "kcl/smx/state_machine_th.h"
#include "kmsdk/incall_states.h"
#include "kmsdk/outgoing_system.h"

namespace kmsdk::out::fsm {

namespace ev = kmsdk::fsm::event;
using kcl::smx::transition;

struct hangup;
struct play_disconnect;
struct final;

struct machine_desc {
  using system = out::system;
  using hangup = fsm::hangup;
  using play_disconnect = fsm::play_disconnect;
  using final_state = fsm::final;
  using base = incall::no_machine_handlers<out::system>;
  using base_handled = kcl::smx::handles<>;
  static constexpr const char* module = "out";
  // The call answered.
  static void enter_connect_ack(out::system* s, const ev::sts::connected& e) { s->take_answer(e.update); }
};

using connect_ack = incall::connect_ack<machine_desc>;
using connected = incall::connected<machine_desc>;
using wait_update_allocation = incall::wait_update_allocation<machine_desc>;
using updating = incall::updating<machine_desc>;
using updating_ringing = incall::updating_ringing<machine_desc>;
using updating_progress = incall::updating_progress<machine_desc>;
using presenting_remote_update = incall::presenting_remote_update<machine_desc>;
using wait_remote_update_allocation = incall::wait_remote_update_allocation<machine_desc>;
using accepting_remote_update = incall::accepting_remote_update<machine_desc>;

using call_state = incall::call_state<machine_desc>;
template <class... E>
using call_handles = incall::join_handles_t<incall::call_handled<machine_desc>, kcl::smx::handles<E...>>;

struct startup;
struct verify_login;
struct wait_for_allocation_info;
struct initiate_session;
struct wait_for_challenge_reply;
struct progress;
struct local_ringback;

// The states before the invitation: a video request is only noted, and a
// login confirmation marks the SDK system logged in.
struct startup_states : call_state {
  using call_state::call_state;
  using call_state::on_event;
  void on_event(system*, const ev::api::video_render& e) { log(e); }
  void on_event(system* s, const ev::streg::login_ok& e);
};

// The states of an invitation under way: a media change is applied only
// when it needs no renegotiation.
struct connecting_states : call_state {
  using call_state::call_state;
  using call_state::on_event;
  void on_event(system* s, const ev::api::update_media& e);
};

struct start : call_state {
  static constexpr const char* name = "start";
  using transitions =
      kcl::smx::transitions<transition<ev::api::start, startup>, transition<ev::api::hangup, play_disconnect>,
                            transition<ev::api::stop, final>, transition<ev::action_error, final>>;
  using handled = call_handles<>;
  explicit start(system* s) : call_state(name, s) {}
};

struct startup : startup_states {
  static constexpr const char* name = "startup";
  using transitions = kcl::smx::transitions<
      transition<ev::api::initiate_outgoing_session, verify_login>, transition<ev::api::hangup, play_disconnect>,
      transition<ev::streg::login_failed, play_disconnect>, transition<ev::streg::network_error, play_disconnect>,
      transition<ev::api::stop, final>>;
  using handled = call_handles<>;
  startup(system* s, const ev::api::start& e);
};

struct verify_login : startup_states {
  static constexpr const char* name = "verify_login";
  using transitions = kcl::smx::transitions<
      transition<ev::go_next, wait_for_allocation_info>, transition<ev::streg::login_ok, wait_for_allocation_info>,
      transition<ev::verify_login_timeout, play_disconnect>, transition<ev::api::hangup, play_disconnect>,
      transition<ev::streg::login_failed, play_disconnect>, transition<ev::streg::network_error, play_disconnect>,
      transition<ev::api::stop, final>>;
  using handled = call_handles<>;
  verify_login(system* s, const ev::api::initiate_outgoing_session& e);

  std::unique_ptr<kcl::sf::event_timer<ev::verify_login_timeout>> timer;
};

struct wait_for_allocation_info : startup_states {
  static constexpr const char* name = "wait_for_allocation_info";
  using transitions = kcl::smx::transitions<
      transition<ev::sts::allocation_info, initiate_session>, transition<ev::sts::allocation_failed, play_disconnect>,
      transition<ev::api::hangup, play_disconnect>, transition<ev::streg::login_failed, play_disconnect>,
      transition<ev::streg::network_error, play_disconnect>, transition<ev::api::stop, final>>;
  using handled = call_handles<>;
  wait_for_allocation_info(system* s, const ev::go_next& e);
  wait_for_allocation_info(system* s, const ev::streg::login_ok& e);
  using startup_states::on_event;
  void on_event(system* s, const ev::api::update_media& e);
};

// The transitions of the states that wait for the peer's answer.
template <class... T>
using answer_transitions =
    kcl::smx::transitions<T..., transition<ev::sts::connected, connect_ack>, transition<ev::api::hangup, hangup>,
                          transition<ev::sts::released, play_disconnect>, transition<ev::api::stop, final>>;

struct initiate_session : connecting_states {
  static constexpr const char* name = "initiate_session";
  using transitions = answer_transitions<transition<ev::sts::authenticating, wait_for_challenge_reply>,
                                         transition<ev::sts::ringback, local_ringback>,
                                         transition<ev::sts::progress, progress>>;
  using handled = call_handles<ev::sts::trying, ev::rmnet::connection_info>;
  initiate_session(system* s, const ev::sts::allocation_info& e);
  initiate_session(system* s, const ev::api::challenge_reply& e);
  using connecting_states::on_event;
  void on_event(system*, const ev::sts::trying& e) { log(e); }
  void on_event(system* s, const ev::rmnet::connection_info& e);
};

struct wait_for_challenge_reply : connecting_states {
  static constexpr const char* name = "wait_for_challenge_reply";
  using transitions = kcl::smx::transitions<
      transition<ev::api::challenge_reply, initiate_session>, transition<ev::api::hangup, hangup>,
      transition<ev::sts::released, play_disconnect>, transition<ev::api::stop, final>>;
  using handled = call_handles<>;
  wait_for_challenge_reply(system* s, const ev::sts::authenticating& e) : connecting_states(name, s, e) {}
};

// Ringback or the peer's early media while the peer is alerted.
struct early_media_state : connecting_states {
  template <class E>
  early_media_state(const char* n, system* s, const E& e) : connecting_states(n, s, e) {
    enter(s, e.update);
  }
  ~early_media_state();
  // A further report of the same kind: the media replaced, the headers read.
  void again(system* s, const session_update_info& update);
  // The peer's message in an early dialog, taken by the signalling: reported
  // as in a connected call.
  void on_event(system* s, const ev::sts::remote_custom_msg& e) {
    log(e);
    ss::connected_states_shared::on_remote_custom_msg(*s, e);
  }

 private:
  void enter(system* s, const session_update_info& update);
};

struct progress : early_media_state {
  static constexpr const char* name = "progress";
  using transitions = answer_transitions<transition<ev::sts::ringback, local_ringback>>;
  using handled = call_handles<ev::sts::progress, ev::api::send_dtmf, ev::sts::remote_custom_msg>;
  progress(system* s, const ev::sts::progress& e) : early_media_state(name, s, e) {}
  using connecting_states::on_event;
  using early_media_state::on_event;
  void on_event(system* s, const ev::sts::progress& e) {
    log(e);
    again(s, e.update);
  }
  void on_event(system* s, const ev::api::send_dtmf& e) {
    log(e);
    s->send_dtmf(e.digit);
  }
};

struct local_ringback : early_media_state {
  static constexpr const char* name = "local_ringback";
  using transitions = answer_transitions<transition<ev::sts::progress, progress>>;
  using handled = call_handles<ev::sts::ringback, ev::sts::remote_custom_msg>;
  local_ringback(system* s, const ev::sts::ringback& e) : early_media_state(name, s, e) {}
  using connecting_states::on_event;
  using early_media_state::on_event;
  void on_event(system* s, const ev::sts::ringback& e) {
    log(e);
    again(s, e.update);
  }
};

struct hangup : call_state {
  static constexpr const char* name = "hangup";
  using transitions = kcl::smx::transitions<transition<ev::sts::released, play_disconnect>,
                                            transition<ev::action_error, final>, transition<ev::api::stop, final>>;
  using handled = call_handles<kcl::smx::any_event>;
  hangup(system* s, const ev::api::hangup& e);
  // Signalling reports are dropped quietly; anything else is logged.
  void on_any_event(system* s, const kcl::smx::event& e);
};

struct play_disconnect : call_state {
  static constexpr const char* name = "play_disconnect";
  using transitions = kcl::smx::transitions<transition<ev::play_disconnect_done, final>,
                                            transition<ev::action_error, final>, transition<ev::api::stop, final>>;
  using handled = call_handles<kcl::smx::any_event>;
  play_disconnect(system* s, const ev::streg::network_error& e);
  play_disconnect(system* s, const ev::streg::login_failed& e);
  play_disconnect(system* s, const ev::verify_login_timeout& e);
  play_disconnect(system* s, const ev::sts::allocation_failed& e);
  play_disconnect(system* s, const ev::sts::released& e);
  play_disconnect(system* s, const ev::api::hangup& e);
  ~play_disconnect();
  void on_any_event(system* s, const kcl::smx::event& e);
};

struct final {
  kcl::smx::state_trace trace;
  static constexpr const char* name = "final";
  using handled = kcl::smx::handles<kcl::sf::event::register_callback, kcl::sf::event::unregister_callback,
                                    ev::api::stop, ev::api::get_call_stats, ev::api::keep_snapshot,
                                    kcl::smx::any_event>;
  final(system* s, const ev::api::stop& e);
  final(system* s, const ev::play_disconnect_done& e);
  final(system* s, const ev::action_error& e);
  void on_event(system* s, const ev::api::stop& e);
  // A finished call still answers a late registration (with none) and a
  // statistics request (with nothing), so that their callers return.
  void on_event(system* s, const kcl::sf::event::register_callback& e);
  void on_event(system* s, const ev::api::get_call_stats& e);
  void on_event(system* s, const ev::api::keep_snapshot& e);
  void on_any_event(system* s, const kcl::smx::event& e);
};

// The machine. An entry action that throws ends the call as a failed
// action (final reports end kind 5 and completes the system, so a waiting
// stop returns).
class machine final : public kcl::smx::state_machine_th<system, start, kcl::smx::propagate_exception_proc,
                                                        kcl::smx::ignore_unexpected_events> {
 public:
  using state_machine_th::state_machine_th;
  // The machine's thread calls process_events (this override) until its
  // end: it ends before the machine is taken apart.
  ~machine() override { finish(); }
  bool process_events() override {
    return incall::process_ending_failed_entries(*this, [this] { return state_machine_th::process_events(); });
  }
};

}  // namespace kmsdk::out::fsm
