// The in-call states that every call machine runs once its call is answered:
// connect_ack, connected, the local media-update states and the peer's
// media-update states. They are written once, over a machine description M,
// so that the incoming and the outgoing machine each get their own state
// classes with the same transitions, entry and exit actions and handlers.
//
// A machine description M provides:
//   using system = ...;            // derives from kmsdk::session_system and
//                                  // from a kcl::sf system base
//   using hangup = ...; using play_disconnect = ...; using final_state = ...;
//                                  // where the family's exits lead
//   using base = ...;              // handlers the machine adds to every state
//                                  // (at least one on_event overload)
//   using base_handled = kcl::smx::handles<...>;  // the events `base` takes
//   static constexpr const char* module;          // trace log name ("out")
//   static void enter_connect_ack(system*, const E&);  // for each set-up
//                                  // event that answers the call
#pragma once

#include <cinttypes>
#include <cstdint>

#include "kcl/log.h"
#include "kcl/sf/events.h"
#include "kcl/smx/event.h"
#include "kcl/smx/state_trace.h"
#include "kmsdk/events.h"
#include "kmsdk/shared_handlers.h"

namespace kmsdk::incall {

namespace ev = kmsdk::fsm::event;

// Runs a call machine's events through `run` (its engine's own
// process_events). An entry action that throws leaves the machine without
// a state; the call then ends as a failed action: action_error goes to the
// front of the queue, where the rebuilt initial state takes it to final.
template <class Machine, class Run>
bool process_ending_failed_entries(Machine& machine, Run&& run) {
  try {
    return run();
  } catch (...) {
    if (!machine.has_current_state()) machine.queue().post(ev::action_error(), true);
    throw;
  }
}
using kcl::smx::transition;

// ---- type lists ----

template <class... L>
struct join_handles;
template <class... A>
struct join_handles<kcl::smx::handles<A...>> {
  using type = kcl::smx::handles<A...>;
};
template <class... A, class... B, class... Rest>
struct join_handles<kcl::smx::handles<A...>, kcl::smx::handles<B...>, Rest...> {
  using type = typename join_handles<kcl::smx::handles<A..., B...>, Rest...>::type;
};
template <class... L>
using join_handles_t = typename join_handles<L...>::type;

namespace detail {

inline void log_on_event(const char* module, const void* sys, const kcl::smx::event& e) {
  kcl_log_info("kmsdk", module, "on_event: %s, system=[0x%" PRIxPTR "]", e.name(), reinterpret_cast<uintptr_t>(sys));
}

// A local hold or resume is being negotiated.
inline bool local_hold_or_resume(const session_system& sys) {
  const int32_t kind = sys.get_update_kind();
  return kind == 1 || kind == 2;
}

}  // namespace detail

template <class M> struct connect_ack;
template <class M> struct connected;
template <class M> struct wait_update_allocation;
template <class M> struct updating;
template <class M> struct updating_ringing;
template <class M> struct updating_progress;
template <class M> struct presenting_remote_update;
template <class M> struct wait_remote_update_allocation;
template <class M> struct accepting_remote_update;

// A machine that adds no handlers of its own to the family.
template <class S>
struct no_machine_handlers {
  struct never {};
  void on_event(S*, const never&) {}
};

// A state's own transitions, then the three ways out of every in-call state.
template <class M, class... T>
struct with_exits {
  using type = kcl::smx::transitions<T..., transition<ev::api::hangup, typename M::hangup>,
                                     transition<ev::sts::released, typename M::play_disconnect>,
                                     transition<ev::api::stop, typename M::final_state>>;
};

// What every call state takes but `final`: the framework's registration
// and the handlers of the call's system.
template <class M>
using call_handled = join_handles_t<
    kcl::smx::handles<kcl::sf::event::register_callback, kcl::sf::event::unregister_callback, ev::media_error,
                      ev::update_settings, ev::stream_destroyed, ev::api::set_default_devices, ev::api::set_media,
                      ev::api::update_media, ev::api::get_call_stats, ev::api::video_render, ev::api::keep_snapshot,
                      ev::api::free_snapshot, ev::streg::login_ok, ev::rmnet::connection_status,
                      ev::rmnet::comp_status, ev::rmch::channel_error, ev::rmch::audio_rtcp_remote,
                      ev::rmch::audio_rtcp_local, ev::rmch::audio_signal_level, ev::rmch::dtmf>,
    typename M::base_handled>;

// Every state of the family takes these too: the requests and reports of an
// answered call. In `connected` some of them are served by its own handlers.
template <class M>
using common_handled = join_handles_t<
    kcl::smx::handles<kcl::sf::event::register_callback, kcl::sf::event::unregister_callback, ev::media_error,
                      ev::update_settings, ev::notify_sound_board_status, ev::notify_sound_track_status,
                      ev::notify_sound_track_streaming_status, ev::notify_sound_track_streaming_pos,
                      ev::stream_destroyed, ev::api::set_default_devices, ev::api::hold, ev::api::resume,
                      ev::api::audio_cmd, ev::api::get_call_stats, ev::api::send_dtmf, ev::api::send_text_message,
                      ev::api::video_render, ev::api::remote_video_snapshot, ev::api::keep_snapshot,
                      ev::api::free_snapshot, ev::streg::login_ok, ev::sts::custom_msg, ev::sts::remote_custom_msg,
                      ev::rmnet::connection_status, ev::rmnet::comp_status, ev::rmch::channel_error,
                      ev::rmch::audio_rtcp_remote, ev::rmch::audio_rtcp_local, ev::rmch::audio_signal_level,
                      ev::rmch::dtmf, ev::rmch::incoming_frame_rate, ev::rmch::incoming_codec_changed,
                      ev::rmch::video_snapshot>,
    typename M::base_handled>;

// The handlers every call state has (but `final`), with the state's trace
// and system, which every state object holds first.
template <class M>
struct call_state : M::base {
  using S = typename M::system;
  using M::base::on_event;

  call_state(const char* name, S* s) : trace("kmsdk", M::module, name, s), sys(s) {}
  template <class E>
  call_state(const char* name, S* s, const E& e) : trace("kmsdk", M::module, name, s, e), sys(s) {}

  void log(const kcl::smx::event& e) const { detail::log_on_event(M::module, sys, e); }

  void on_event(S* s, const ev::media_error& e) { ss::base_shared::on_media_error(*s, e); }
  void on_event(S* s, const ev::update_settings& e) { ss::base_shared::on_update_settings(*s, e); }
  void on_event(S*, const ev::stream_destroyed& e) { log(e); }
  void on_event(S*, const ev::streg::login_ok& e) { log(e); }
  void on_event(S* s, const ev::api::set_default_devices& e) { ss::base_shared::on_set_default_devices(*s, e); }
  void on_event(S* s, const ev::api::set_media& e) { ss::base_shared::on_set_media(*s, e); }
  // Before the call is answered the media asked for is taken as it is.
  void on_event(S* s, const ev::api::update_media& e) {
    log(e);
    s->commit_media();
    s->report_info(44);
  }
  void on_event(S* s, const ev::api::get_call_stats& e) { ss::base_shared::on_get_call_stats(*s, e); }
  void on_event(S*, const ev::api::video_render& e) { log(e); }
  void on_event(S* s, const ev::api::keep_snapshot& e) { ss::base_shared::on_keep_snapshot(*s, e); }
  void on_event(S*, const ev::api::free_snapshot& e) { log(e); }
  void on_event(S*, const ev::rmnet::connection_status& e) { log(e); }
  void on_event(S*, const ev::rmnet::comp_status& e) { log(e); }
  void on_event(S* s, const ev::rmch::channel_error& e) { ss::base_shared::on_channel_error(*s, e); }
  void on_event(S* s, const ev::rmch::dtmf& e) { ss::base_shared::on_dtmf(*s, e); }
  // Audio quality and levels are judged only once the call is answered.
  void on_event(S*, const ev::rmch::audio_rtcp_remote&) {}
  void on_event(S*, const ev::rmch::audio_rtcp_local&) {}
  void on_event(S*, const ev::rmch::audio_signal_level&) {}

  kcl::smx::state_trace trace;
  S* sys;
};

// The handlers shared by every state of the family, and the state's count of
// logged level reports.
template <class M>
struct family_state : call_state<M> {
  using S = typename M::system;
  using call_state<M>::call_state;
  using call_state<M>::on_event;
  using call_state<M>::log;

  void on_event(S* s, const ev::notify_sound_board_status& e) {
    ss::connected_states_shared::on_sound_board_status(*s, e);
  }
  void on_event(S* s, const ev::notify_sound_track_status& e) {
    ss::connected_states_shared::on_sound_track_status(*s, e);
  }
  void on_event(S* s, const ev::notify_sound_track_streaming_status& e) {
    ss::connected_states_shared::on_sound_track_streaming_status(*s, e);
  }
  void on_event(S* s, const ev::notify_sound_track_streaming_pos& e) {
    ss::connected_states_shared::on_sound_track_streaming_pos(*s, e);
  }
  void on_event(S* s, const ev::api::update_media& e) { ss::base_shared::accept_internal_update(*s, e); }
  void on_event(S* s, const ev::api::hold& e) {
    log(e);
    ss::connected_states_shared::on_hold(*s);
  }
  void on_event(S* s, const ev::api::resume& e) {
    log(e);
    ss::connected_states_shared::on_resume(*s);
  }
  void on_event(S* s, const ev::api::audio_cmd& e) { ss::connected_states_shared::on_audio_cmd(*s, e); }
  void on_event(S* s, const ev::api::send_dtmf& e) {
    log(e);
    s->send_dtmf(e.digit);
  }
  void on_event(S* s, const ev::api::send_text_message& e) {
    log(e);
    s->send_custom_data(e.text, e.kind);
  }
  void on_event(S* s, const ev::api::video_render& e) { ss::connected_states_shared::on_video_render(*s, e); }
  void on_event(S* s, const ev::api::remote_video_snapshot& e) {
    ss::connected_states_shared::on_remote_video_snapshot(*s, e);
  }
  // A peer update while another update is under way is refused as pending.
  void on_event(S* s, const ev::sts::remote_update& e) {
    log(e);
    ss::connected_states_shared::on_remote_update(*s);
  }
  void on_event(S* s, const ev::sts::custom_msg& e) { ss::connected_states_shared::on_custom_msg(*s, e); }
  void on_event(S* s, const ev::sts::remote_custom_msg& e) {
    ss::connected_states_shared::on_remote_custom_msg(*s, e);
  }
  void on_event(S* s, const ev::rmnet::connection_status& e) {
    ss::connected_states_shared::on_connection_status(*s, e);
  }
  void on_event(S* s, const ev::rmnet::comp_status& e) {
    log(e);
    s->on_comp_status(e.stream.get(), e.status);
  }
  void on_event(S* s, const ev::rmch::audio_signal_level& e) { levels.on_audio_signal_level(*s, e); }
  void on_event(S* s, const ev::rmch::incoming_frame_rate& e) {
    ss::connected_states_shared::on_incoming_frame_rate(*s, e);
  }
  void on_event(S* s, const ev::rmch::incoming_codec_changed& e) {
    ss::connected_states_shared::on_incoming_codec_changed(*s, e);
  }
  void on_event(S* s, const ev::rmch::video_snapshot& e) { ss::connected_states_shared::on_video_snapshot(*s, e); }

  ss::connected_states_shared levels;  // the level-report count of this state
};

// The local-update states take a media edit or an update request only while
// a hold or resume is negotiated; during a media change both are ignored.
template <class M>
struct local_update_state : family_state<M> {
  using S = typename M::system;
  using family_state<M>::family_state;
  using family_state<M>::on_event;

  void on_event(S* s, const ev::api::set_media& e) {
    if (detail::local_hold_or_resume(*s))
      ss::base_shared::on_set_media(*s, e);
    else
      this->log(e);
  }
  void on_event(S* s, const ev::api::update_media& e) {
    if (detail::local_hold_or_resume(*s))
      ss::base_shared::accept_internal_update(*s, e);
    else
      this->log(e);
  }
};

// ---- the nine states ----

template <class M>
struct connect_ack : family_state<M> {
  using S = typename M::system;
  static constexpr const char* name = "connect_ack";
  using transitions = typename with_exits<M, transition<ev::go_next, connected<M>>,
                                          transition<ev::api::connect_ack, connected<M>>>::type;
  using handled = join_handles_t<common_handled<M>,
                                 kcl::smx::handles<ev::api::set_media, ev::api::update_media, ev::sts::remote_update>>;
  using family_state<M>::on_event;

  // The peer's next update, sent right behind the ACK of its last one,
  // waits for this one to end.
  void on_event(S* s, const ev::sts::remote_update& e) {
    this->log(e);
    ss::keep_next_remote_update(*s, e);
  }

  // A local update answered by the peer.
  connect_ack(S* s, const ev::sts::update_ok& e) : family_state<M>(name, s, e) {
    ss::enter_connect_ack_on_update_ok(*s, e);
  }
  // The peer's update confirmed.
  connect_ack(S* s, const ev::sts::remote_update_ok& e) : family_state<M>(name, s, e) {
    ss::enter_connect_ack_on_remote_update_ok(*s);
  }
  // The call answered: the machine's own entry.
  template <class E>
    requires requires(S* s, const E& e) { M::enter_connect_ack(s, e); }
  connect_ack(S* s, const E& e) : family_state<M>(name, s, e) {
    M::enter_connect_ack(s, e);
  }
};

template <class M>
struct connected : family_state<M> {
  using S = typename M::system;
  static constexpr const char* name = "connected";
  using transitions = typename with_exits<M, transition<ev::api::update_media, wait_update_allocation<M>>,
                                          transition<ev::sts::remote_update, presenting_remote_update<M>>>::type;
  using handled = join_handles_t<common_handled<M>,
                                 kcl::smx::handles<ev::api::set_media, ev::vad_timeout, ev::media_watch,
                                                   ev::api::send_sound_board,
                                                   ev::api::start_sound_track, ev::api::stop_sound_track,
                                                   ev::api::set_sound_track_vol>>;
  using family_state<M>::on_event;

  connected(S* s, const ev::api::connect_ack& e) : family_state<M>(name, s, e) {
    ss::enter_connected_on_connect_ack(*s, part);
    ss::present_next_remote_update(*s);
  }
  connected(S* s, const ev::go_next& e) : family_state<M>(name, s, e) {
    ss::enter_connected_on_go_next(*s);
    ss::present_next_remote_update(*s);
  }
  connected(S* s, const ev::internal_media_update& e) : family_state<M>(name, s, e) {
    this->log(e);
    ss::enter_connected_on_internal_update(*s);
  }
  connected(S* s, const ev::sts::allocation_failed& e) : family_state<M>(name, s, e) {
    ss::enter_connected_on_update_failed(*s);
  }
  connected(S* s, const ev::sts::update_failed& e) : family_state<M>(name, s, e) {
    ss::enter_connected_on_update_failed(*s);
  }
  connected(S* s, const ev::sts::remote_update& e) : family_state<M>(name, s, e) {
    ss::enter_connected_on_remote_update(*s, e);
  }
  connected(S* s, const ev::api::reject_update& e) : family_state<M>(name, s, e) {
    ss::enter_connected_on_reject_update(*s);
  }
  connected(S* s, const ev::sts::remote_update_fail& e) : family_state<M>(name, s, e) { s->clear_media_update(); }

  ~connected() {
    S* s = this->sys;
    if (s->stop_sound_track()) {
      ev::notify_sound_track_status r;
      s->report(cb_sound_track_status, r);
    }
    s->stop_sound_board();
    kcl_log_info("kmsdk", M::module, "%s", "stop_sound_board done");
  }

  void on_event(S* s, const ev::api::hold& e) {
    this->log(e);
    ss::connected_shared::on_hold(*s);
  }
  void on_event(S* s, const ev::api::resume& e) {
    this->log(e);
    ss::connected_shared::on_resume(*s);
  }
  void on_event(S* s, const ev::vad_timeout& e) {
    this->log(e);
    ss::connected_shared::on_vad_timeout(*s);
  }
  void on_event(S* s, const ev::media_watch&) { watch.on_look(*s); }
  void on_event(S* s, const ev::api::send_sound_board& e) {
    this->log(e);
    s->send_sound_board(e.path);
  }
  void on_event(S* s, const ev::api::start_sound_track& e) {
    this->log(e);
    s->start_sound_track(e.path, e.volume, e.mode);
  }
  void on_event(S* s, const ev::api::stop_sound_track& e) {
    this->log(e);
    ss::connected_shared::on_stop_sound_track(*s);
  }
  void on_event(S* s, const ev::api::set_sound_track_vol& e) {
    this->log(e);
    s->set_sound_track_volume(static_cast<float>(e.volume) / 100.0f);
  }
  void on_event(S* s, const ev::rmnet::connection_status& e) {
    ss::connected_states_shared::on_connection_status(*s, e);
    s->start_streams(false);
  }
  void on_event(S* s, const ev::rmch::audio_rtcp_remote& e) { part.on_rtcp_remote(*s, e); }
  void on_event(S* s, const ev::rmch::audio_rtcp_local& e) { part.on_rtcp_local(*s, e); }
  void on_event(S* s, const ev::rmch::audio_signal_level& e) {
    part.on_audio_signal_level(*s, e);
    this->levels.on_audio_signal_level(*s, e);
  }

  ss::connected_shared part;  // the voice-activity timer and the bad-audio flag
  ss::media_watch watch{*this->sys};
};

template <class M>
struct wait_update_allocation : local_update_state<M> {
  using S = typename M::system;
  static constexpr const char* name = "wait_update_allocation";
  using transitions = typename with_exits<
      M, transition<ev::go_next, updating<M>>, transition<ev::sts::allocation_info, updating<M>>,
      transition<ev::internal_media_update, connected<M>>, transition<ev::sts::allocation_failed, connected<M>>,
      transition<ev::sts::update_failed, connected<M>>, transition<ev::sts::remote_update, connected<M>>>::type;
  using handled = join_handles_t<common_handled<M>, kcl::smx::handles<ev::api::set_media, ev::api::update_media>>;
  using local_update_state<M>::on_event;

  wait_update_allocation(S* s, const ev::api::update_media& e) : local_update_state<M>(name, s, e) {
    ss::enter_wait_update_allocation(*s, e);
  }
};

template <class M>
using local_update_handled =
    join_handles_t<common_handled<M>,
                   kcl::smx::handles<ev::api::set_media, ev::api::update_media, ev::sts::remote_update>>;

template <class M>
struct updating : local_update_state<M> {
  using S = typename M::system;
  static constexpr const char* name = "updating";
  using transitions = typename with_exits<
      M, transition<ev::sts::update_ok, connect_ack<M>>, transition<ev::sts::update_failed, connected<M>>,
      transition<ev::sts::update_ringing, updating_ringing<M>>,
      transition<ev::sts::update_progress, updating_progress<M>>>::type;
  using handled = join_handles_t<local_update_handled<M>, kcl::smx::handles<ev::rmnet::connection_info>>;
  using local_update_state<M>::on_event;

  updating(S* s, const ev::go_next& e) : local_update_state<M>(name, s, e) { ss::enter_updating(*s); }
  updating(S* s, const ev::sts::allocation_info& e) : local_update_state<M>(name, s, e) {
    ss::enter_updating_on_allocation(*s, e);
  }
  void on_event(S* s, const ev::rmnet::connection_info& e) { ss::updating_on_connection_info(*s, e, false); }
};

// The local-update states entered on the peer's ringing or progress report:
// state 8 on entry, a repeated report only logged, the other report moves
// to the other state.
template <class M, class Own, class Other, class OtherState>
struct updating_reported : local_update_state<M> {
  using S = typename M::system;
  using transitions = typename with_exits<M, transition<ev::sts::update_ok, connect_ack<M>>,
                                          transition<ev::sts::update_failed, connected<M>>,
                                          transition<Other, OtherState>>::type;
  using handled = join_handles_t<local_update_handled<M>, kcl::smx::handles<Own>>;
  using local_update_state<M>::on_event;

  updating_reported(const char* n, S* s, const Own& e) : local_update_state<M>(n, s, e) { s->report_state(8); }
  void on_event(S*, const Own& e) { this->log(e); }
};

template <class M>
struct updating_ringing
    : updating_reported<M, ev::sts::update_ringing, ev::sts::update_progress, updating_progress<M>> {
  static constexpr const char* name = "updating_ringing";
  updating_ringing(typename M::system* s, const ev::sts::update_ringing& e)
      : updating_reported<M, ev::sts::update_ringing, ev::sts::update_progress, updating_progress<M>>(name, s, e) {}
};

template <class M>
struct updating_progress
    : updating_reported<M, ev::sts::update_progress, ev::sts::update_ringing, updating_ringing<M>> {
  static constexpr const char* name = "updating_progress";
  updating_progress(typename M::system* s, const ev::sts::update_progress& e)
      : updating_reported<M, ev::sts::update_progress, ev::sts::update_ringing, updating_ringing<M>>(name, s, e) {}
};

template <class M>
using remote_update_handled =
    join_handles_t<common_handled<M>,
                   kcl::smx::handles<ev::api::set_media, ev::api::update_media, ev::sts::remote_update>>;

template <class M>
struct presenting_remote_update : family_state<M> {
  using S = typename M::system;
  static constexpr const char* name = "presenting_remote_update";
  using transitions = typename with_exits<M, transition<ev::api::accept_update, wait_remote_update_allocation<M>>,
                                          transition<ev::api::reject_update, connected<M>>,
                                          transition<ev::sts::update_failed, connected<M>>>::type;
  using handled = remote_update_handled<M>;
  using family_state<M>::on_event;

  presenting_remote_update(S* s, const ev::sts::remote_update& e) : family_state<M>(name, s, e) {
    ss::enter_presenting_remote_update(*s, e);
  }
};

template <class M>
struct wait_remote_update_allocation : family_state<M> {
  using S = typename M::system;
  static constexpr const char* name = "wait_remote_update_allocation";
  using transitions = typename with_exits<
      M, transition<ev::go_next, accepting_remote_update<M>>,
      transition<ev::sts::allocation_info, accepting_remote_update<M>>,
      transition<ev::sts::allocation_failed, connected<M>>, transition<ev::sts::update_failed, connected<M>>>::type;
  using handled = remote_update_handled<M>;
  using family_state<M>::on_event;

  wait_remote_update_allocation(S* s, const ev::api::accept_update& e) : family_state<M>(name, s, e) {
    ss::enter_wait_remote_update_allocation(*s, e);
  }
};

template <class M>
struct accepting_remote_update : family_state<M> {
  using S = typename M::system;
  static constexpr const char* name = "accepting_remote_update";
  using transitions = typename with_exits<M, transition<ev::sts::remote_update_ok, connect_ack<M>>,
                                          transition<ev::sts::remote_update_fail, connected<M>>,
                                          transition<ev::sts::update_failed, connected<M>>>::type;
  using handled = join_handles_t<remote_update_handled<M>, kcl::smx::handles<ev::rmnet::connection_info>>;
  using family_state<M>::on_event;

  accepting_remote_update(S* s, const ev::go_next& e) : family_state<M>(name, s, e) { s->accept_remote_update(); }
  accepting_remote_update(S* s, const ev::sts::allocation_info& e) : family_state<M>(name, s, e) {
    ss::enter_accepting_remote_update_on_allocation(*s, e);
  }
  void on_event(S* s, const ev::rmnet::connection_info& e) { ss::updating_on_connection_info(*s, e, true); }
};

}  // namespace kmsdk::incall
