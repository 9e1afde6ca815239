// The states of an answered incoming call: the in-call family over this
// machine's system, exits and ringtone handler. Included by
// incoming_states.h once the states they lead to are declared.
#pragma once

#include "kmsdk/incall_states.h"

namespace kmsdk::in::fsm {

// What the in-call family needs of this machine.
struct call_states {
  using system = in::system;
  using hangup = fsm::hangup;
  using play_disconnect = fsm::play_disconnect;
  using final_state = fsm::final;
  using base = ringtone_handler;
  using base_handled = kcl::smx::handles<ev::api::set_session_ringtone>;
  static constexpr const char* module = "in";
  // The caller acknowledged the answer: the connect time is stamped, the
  // lines the answer did not take are dropped, and the call reports state 5.
  static void enter_connect_ack(system* s, const ev::sts::accept_ack& e);
};

using connect_ack = incall::connect_ack<call_states>;
using connected = incall::connected<call_states>;
using wait_update_allocation = incall::wait_update_allocation<call_states>;
using updating = incall::updating<call_states>;
using updating_ringing = incall::updating_ringing<call_states>;
using updating_progress = incall::updating_progress<call_states>;
using presenting_remote_update = incall::presenting_remote_update<call_states>;
using wait_remote_update_allocation = incall::wait_remote_update_allocation<call_states>;
using accepting_remote_update = incall::accepting_remote_update<call_states>;

}  // namespace kmsdk::in::fsm
