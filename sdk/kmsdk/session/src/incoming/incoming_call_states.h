// The states of an answered incoming call: connect_ack (the answer was
// acknowledged; the application confirms it) and connected. Included by
// incoming_states.h after the set-up and ending states.
#pragma once

namespace kmsdk::in::fsm {

struct connect_ack : base {
  static constexpr const char* name = "connect_ack";
  kcl::smx::state_trace trace;
  int32_t update_word = 0;
  using transitions =
      kcl::smx::transitions<transition<ev::api::connect_ack, connected>, transition<ev::go_next, connected>,
                            transition<ev::api::hangup, hangup>, transition<ev::sts::released, play_disconnect>,
                            transition<ev::api::stop, final>>;
  using handled = kcl::smx::handles<KMSDK_IN_BASE_EVENTS>;
  connect_ack(system* s, const ev::sts::accept_ack& e);
  using base::on_event;
};

struct connected : base {
  static constexpr const char* name = "connected";
  kcl::smx::state_trace trace;
  ss::connected_shared shared;
  using transitions =
      kcl::smx::transitions<transition<ev::api::hangup, hangup>, transition<ev::sts::released, play_disconnect>,
                            transition<ev::api::stop, final>>;
  using handled = kcl::smx::handles<KMSDK_IN_BASE_EVENTS>;
  connected(system* s, const ev::api::connect_ack& e);
  connected(system* s, const ev::go_next& e);
  using base::on_event;
};

}  // namespace kmsdk::in::fsm
