// The incoming call's machine: its states with their transitions (entry
// actions are the constructors taking an event, exit actions the
// destructors) and the events each one handles in place. An event a state
// neither routes nor handles is logged by the engine and dropped, except in
// hangup, play_disconnect and final, whose catch-alls take it.
//
// Beyond the bare table: an entry action that throws ends the call in final
// as a failed action (the machine below), and final still completes a late
// callback registration and a statistics query, so that nobody waits on a
// finished call forever.
#pragma once

#include "incoming_system.h"
#include "kcl/sf/events.h"
#include "kcl/smx/state_machine_th.h"
#include "kcl/smx/state_trace.h"
#include "kmsdk/incoming_events.h"
#include "kmsdk/shared_handlers.h"

namespace kmsdk::in::fsm {

namespace ev = kmsdk::fsm::event;
using kcl::smx::any_event;
using kcl::smx::transition;
using reg_cb = kcl::sf::event::register_callback;
using unreg_cb = kcl::sf::event::unregister_callback;

struct start;
struct startup;
struct alerting;
struct wait_allocation_info;
struct accepting;
struct decline;
struct hangup;
struct play_disconnect;
struct final;

// The call's ringtone path, kept in every state but final.
struct ringtone_handler {
  void on_event(system* s, const ev::api::set_session_ringtone& e);
};

}  // namespace kmsdk::in::fsm

// The in-call states (connect_ack, connected and the update states) plug in
// here.
#include "incoming_call_states.h"

namespace kmsdk::in::fsm {

// The handlers of the set-up and ending states: the session core's shared
// handlers and the call's ringtone path.
struct base : ringtone_handler {
  using ringtone_handler::on_event;
  void on_event(system* s, const ev::media_error& e);
  void on_event(system* s, const ev::update_settings& e);
  void on_event(system* s, const ev::stream_destroyed& e);
  void on_event(system* s, const ev::api::set_default_devices& e);
  void on_event(system* s, const ev::api::set_media& e);
  void on_event(system* s, const ev::api::update_media& e);
  void on_event(system* s, const ev::api::get_call_stats& e);
  void on_event(system* s, const ev::api::video_render& e);
  void on_event(system* s, const ev::api::keep_snapshot& e);
  void on_event(system* s, const ev::api::free_snapshot& e);
  void on_event(system* s, const ev::streg::login_ok& e);
  void on_event(system* s, const ev::rmnet::connection_status& e);
  void on_event(system* s, const ev::rmnet::comp_status& e);
  void on_event(system* s, const ev::rmch::channel_error& e);
  void on_event(system*, const ev::rmch::audio_rtcp_remote&) {}
  void on_event(system*, const ev::rmch::audio_rtcp_local&) {}
  void on_event(system*, const ev::rmch::audio_signal_level&) {}
  void on_event(system* s, const ev::rmch::dtmf& e);
};

// api::video_render while the call is being presented: logged only. The
// caller's message before the answer (taken by the signalling in the early
// dialog) is reported as in a connected call.
struct presenting_states {
  static void on_video_render(system* s, const ev::api::video_render& e);
  static void on_remote_custom_msg(system* s, const ev::sts::remote_custom_msg& e);
};

// The states that accept a media change without renegotiating it.
void accept_internal_update(system* s, const ev::api::update_media& e);
// Keeps a line's connection info (RTP, or RTCP for `remote`).
void store_connection_info(system* s, const ev::rmnet::connection_info& e);

#define KMSDK_IN_BASE_EVENTS                                                                                   \
  reg_cb, unreg_cb, ev::media_error, ev::update_settings, ev::stream_destroyed, ev::api::set_default_devices,  \
      ev::api::set_session_ringtone, ev::api::set_media, ev::api::update_media, ev::api::get_call_stats,       \
      ev::api::video_render, ev::api::keep_snapshot, ev::api::free_snapshot, ev::streg::login_ok,              \
      ev::rmnet::connection_status, ev::rmnet::comp_status, ev::rmch::channel_error, ev::rmch::audio_rtcp_remote, \
      ev::rmch::audio_rtcp_local, ev::rmch::audio_signal_level, ev::rmch::dtmf

struct start : base {
  static constexpr const char* name = "start";
  kcl::smx::state_trace trace;
  using transitions =
      kcl::smx::transitions<transition<ev::api::start, startup>, transition<ev::api::decline_incoming, decline>,
                            transition<ev::api::hangup, decline>, transition<ev::action_error, final>,
                            transition<ev::api::stop, final>>;
  using handled = kcl::smx::handles<KMSDK_IN_BASE_EVENTS, ev::api::set_ringing_info>;
  explicit start(system* s);
  using base::on_event;
  void on_event(system* s, const ev::api::set_ringing_info& e);
};

struct startup : base {
  static constexpr const char* name = "startup";
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<
      transition<ev::api::incoming_ack, alerting>, transition<ev::api::decline_incoming, decline>,
      transition<ev::api::hangup, decline>, transition<ev::streg::login_failed, final>,
      transition<ev::sts::released, final>, transition<ev::action_error, final>, transition<ev::api::stop, final>>;
  using handled = kcl::smx::handles<KMSDK_IN_BASE_EVENTS, ev::api::set_ringing_info>;
  startup(system* s, const ev::api::start& e);
  using base::on_event;
  void on_event(system* s, const ev::api::set_ringing_info& e);
  void on_event(system* s, const ev::api::video_render& e) { presenting_states::on_video_render(s, e); }
};

struct alerting : base {
  static constexpr const char* name = "alerting";
  kcl::smx::state_trace trace;
  system* sys;
  using transitions = kcl::smx::transitions<
      transition<ev::api::accept_incoming, wait_allocation_info>, transition<ev::api::decline_incoming, decline>,
      transition<ev::api::hangup, decline>, transition<ev::streg::login_failed, final>,
      transition<ev::sts::released, final>, transition<ev::action_error, final>, transition<ev::api::stop, final>>;
  using handled = kcl::smx::handles<KMSDK_IN_BASE_EVENTS, ev::api::set_ringing_info, ev::api::ringer_cmd,
                                    ev::rmnet::connection_info, ev::sts::remote_custom_msg>;
  alerting(system* s, const ev::api::incoming_ack& e);
  // The ringing stops whichever way the call leaves.
  ~alerting();
  using base::on_event;
  void on_event(system* s, const ev::api::set_ringing_info& e);
  void on_event(system* s, const ev::api::ringer_cmd& e);
  void on_event(system* s, const ev::rmnet::connection_info& e);
  void on_event(system* s, const ev::api::video_render& e) { presenting_states::on_video_render(s, e); }
  void on_event(system* s, const ev::sts::remote_custom_msg& e) { presenting_states::on_remote_custom_msg(s, e); }
};

struct wait_allocation_info : base {
  static constexpr const char* name = "wait_allocation_info";
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<
      transition<ev::sts::allocation_info, accepting>, transition<ev::go_next, accepting>,
      transition<ev::sts::allocation_failed, decline>, transition<ev::api::decline_incoming, decline>,
      transition<ev::api::hangup, decline>, transition<ev::streg::login_failed, final>,
      transition<ev::sts::released, final>, transition<ev::action_error, final>, transition<ev::api::stop, final>>;
  using handled = kcl::smx::handles<KMSDK_IN_BASE_EVENTS, ev::rmnet::connection_info, ev::rmch::incoming_frame_rate,
                                    ev::sts::remote_custom_msg>;
  wait_allocation_info(system* s, const ev::api::accept_incoming& e);
  using base::on_event;
  void on_event(system* s, const ev::api::update_media& e) { accept_internal_update(s, e); }
  void on_event(system* s, const ev::rmnet::connection_info& e);
  void on_event(system* s, const ev::api::video_render& e) { presenting_states::on_video_render(s, e); }
  void on_event(system*, const ev::rmch::incoming_frame_rate&) {}
  void on_event(system* s, const ev::sts::remote_custom_msg& e) { presenting_states::on_remote_custom_msg(s, e); }
};

struct accepting : base {
  static constexpr const char* name = "accepting";
  kcl::smx::state_trace trace;
  using transitions =
      kcl::smx::transitions<transition<ev::sts::accept_ack, connect_ack>, transition<ev::api::hangup, hangup>,
                            transition<ev::sts::released, play_disconnect>, transition<ev::action_error, final>,
                            transition<ev::api::stop, final>>;
  using handled = kcl::smx::handles<KMSDK_IN_BASE_EVENTS, ev::rmnet::connection_info, ev::rmch::incoming_frame_rate,
                                    ev::sts::remote_custom_msg>;
  accepting(system* s, const ev::sts::allocation_info& e);
  accepting(system* s, const ev::go_next& e);
  using base::on_event;
  void on_event(system* s, const ev::api::update_media& e) { accept_internal_update(s, e); }
  void on_event(system* s, const ev::rmnet::connection_info& e);
  void on_event(system*, const ev::rmch::incoming_frame_rate&) {}
  void on_event(system* s, const ev::sts::remote_custom_msg& e) { presenting_states::on_remote_custom_msg(s, e); }
};

struct decline : base {
  static constexpr const char* name = "decline";
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<ev::sts::released, final>, transition<ev::action_error, final>,
                                            transition<ev::api::stop, final>>;
  using handled = kcl::smx::handles<KMSDK_IN_BASE_EVENTS, ev::rmnet::connection_info>;
  decline(system* s, const ev::api::decline_incoming& e);
  decline(system* s, const ev::api::hangup& e);
  decline(system* s, const ev::sts::allocation_failed& e);
  using base::on_event;
  void on_event(system*, const ev::rmnet::connection_info&) {}
};

struct hangup : base {
  static constexpr const char* name = "hangup";
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<ev::sts::released, play_disconnect>,
                                            transition<ev::action_error, final>, transition<ev::api::stop, final>>;
  using handled = kcl::smx::handles<KMSDK_IN_BASE_EVENTS, ev::rmch::incoming_frame_rate, any_event>;
  hangup(system* s, const ev::api::hangup& e);
  using base::on_event;
  void on_event(system*, const ev::rmch::incoming_frame_rate&) {}
  // Signalling reports (3003-3026) are taken silently, anything else logged.
  void on_any_event(system* s, const kcl::smx::event& e);
};

struct play_disconnect_base {
  void on_any_event(system* s, const kcl::smx::event& e);
};

struct play_disconnect : base, play_disconnect_base {
  static constexpr const char* name = "play_disconnect";
  kcl::smx::state_trace trace;
  system* sys;
  using transitions = kcl::smx::transitions<transition<ev::play_disconnect_done, final>,
                                            transition<ev::action_error, final>, transition<ev::api::stop, final>>;
  using handled = kcl::smx::handles<KMSDK_IN_BASE_EVENTS, any_event>;
  play_disconnect(system* s, const ev::sts::released& e);
  // Every line drops its local sound player.
  ~play_disconnect();
  using base::on_event;
};

struct final {
  static constexpr const char* name = "final";
  kcl::smx::state_trace trace;
  using handled =
      kcl::smx::handles<unreg_cb, reg_cb, ev::api::keep_snapshot, ev::api::get_call_stats, ev::api::stop, any_event>;
  final(system* s, const ev::api::stop& e);
  final(system* s, const ev::play_disconnect_done& e);
  final(system* s, const ev::sts::released& e);
  final(system* s, const ev::streg::login_failed& e);
  final(system* s, const ev::action_error& e);
  void on_event(system* s, const ev::api::stop& e);
  void on_event(system* s, const ev::api::keep_snapshot& e);
  // The call is over: a late registration is completed without an item and
  // a statistics query with an empty text.
  void on_event(system* s, const reg_cb& e);
  void on_event(system* s, const ev::api::get_call_stats& e);
  void on_any_event(system* s, const kcl::smx::event& e);

 private:
  // Reports the end when `end_kind` is non-zero, then stops the system and
  // completes it; nothing that fails here keeps the waiting stop waiting.
  void finish(system* s, int32_t end_kind, const ev::sts::released* release = nullptr);
};

}  // namespace kmsdk::in::fsm

namespace kmsdk::in {

// The machine: when an entry action throws it is left without a state; the
// failure is then handled as a failed action (action_error at the front of
// the queue, which the rebuilt initial state takes to final).
class machine final : public kcl::smx::state_machine_th<system, fsm::start> {
 public:
  using state_machine_th::state_machine_th;
  // A machine whose thread runs is destroyed only once that thread has let
  // go of it: the thread calls into the machine until its very end.
  ~machine() override;
  void start_thread(int thread_flag);
  bool process_events() override;
  // The thread's last call into the machine.
  void delete_current_state() override;

 private:
  bool thread_started_ = false;
  kcl::sys::event thread_done_{true, ""};
};

}  // namespace kmsdk::in
