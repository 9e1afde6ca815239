// The video machine's three states. `start` waits for the start request,
// `idle` serves every request in place, `final` has uninitialised the system.
// Every waited request is answered exactly once: `start` and `final` answer
// all of them with 0 (so no caller is left waiting), `idle` with its
// handler's result, or 0 when an exception leaves the handler.
#pragma once

#include "events.h"
#include "kcl/smx/state_machine_th.h"
#include "kcl/smx/state_trace.h"
#include "system.h"

namespace rmc_video::fsm {

namespace ev = event;
using kcl::smx::transition;

struct idle;
struct final_state;

// Answers a waited request that the state will not serve. The requires test is settled at compile
// time, so an event type without a completion member still compiles and is simply dropped; a null
// completion is skipped.
template <class E>
void refuse(const E& e) {
  if constexpr (requires { e.completion; }) {
    if (e.completion) e.completion->abandon();
  }
}

// Listed once for the three states, as a macro because a bare list of types cannot be named with
// using. An event added here needs its own on_event in idle; start and final_state answer it
// through their templates, provided its waited is true.
#define RMCV_WAITED_EVENTS                                                                                       \
  ev::count_codecs, ev::get_codec_info, ev::get_codec_capability, ev::update_send_codec, ev::update_recv_codec,  \
      ev::enable_filter, ev::create_transport_input_pin, ev::create_capture_pin, ev::create_transport_output_pin, \
      ev::create_rendering_device_pin, ev::create_file_rendering_pin, ev::create_local_rendering_pin,            \
      ev::create_local_file_rendering_pin, ev::on_paint, ev::pin_stop, ev::register_pin_callback,                \
      ev::release_pin, ev::unregister_pin_callback, ev::exception_event

// A stop that arrives before the start leads straight to final_state; uninit then finds nothing
// initialised and returns early, and the completion is still signalled.
struct start {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<ev::start, idle>, transition<ev::stop, final_state>>;
  using handled = kcl::smx::handles<ev::register_callback, ev::unregister_callback, RMCV_WAITED_EVENTS,
                                    ev::channel_cb_incoming_rate, ev::cpu_monitor_timer>;
  explicit start(system* s);
  // Gives a caller that asks too early its answer at once: a count_codecs sent before the start
  // ends with 0 and does not wait for idle. The constraint keeps events without a waiting caller
  // out.
  template <class E>
    requires(E::waited)
  void on_event(system*, const E& e) {
    refuse(e);
  }
  // Taken and ignored before the start.
  void on_event(system*, const ev::channel_cb_incoming_rate&) {}
  void on_event(system*, const ev::cpu_monitor_timer&) {}
};

// No transitions are declared, so the machine stays here once stopped and a further start is
// swallowed.
struct final_state {
  kcl::smx::state_trace trace;
  using handled = kcl::smx::handles<ev::register_callback, ev::unregister_callback, ev::stop, RMCV_WAITED_EVENTS,
                                    kcl::smx::any_event>;
  final_state(system* s, const ev::stop& e);
  // A later stop's caller waits for the completion too: it gets it again.
  void on_event(system* s, const ev::stop&) { s->complete(); }
  template <class E>
    requires(E::waited)
  void on_event(system*, const E& e) {
    refuse(e);
  }
  // Swallows what has no handler of its own. Waited events must stay named in handled above and
  // reach the template, since a caller whose event ended here would get no answer.
  void on_any_event(system*, const kcl::smx::event&) {}
};

// The working state, left only by a stop. ev::start is not among the handled events, so a second
// start falls to the machine's ignore_unexpected_events policy and does not run init again.
struct idle {
  // Built before the constructor body, so the trace is in place when init() runs and is destroyed
  // again if init raises.
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<ev::stop, final_state>>;
  using handled = kcl::smx::handles<
      ev::register_callback, ev::unregister_callback, RMCV_WAITED_EVENTS, ev::start_graph, ev::stop_graph,
      ev::get_send_codec_info, ev::get_recv_codec_info, ev::update_codecs, ev::create_auxin_pin,
      ev::create_broadcast_pin, ev::create_local_play_pin, ev::create_auxout_pin, ev::create_local_rec_pin,
      ev::pin_set_loop_mode, ev::pin_start, ev::on_size, ev::on_display_mode, ev::alarm, ev::channel_cb_incoming_rate,
      ev::channel_cb_incoming_codec_changed, ev::channel_cb_incoming_csrc_changed, ev::channel_cb_codc_config_params,
      ev::channel_cb_request_new_key_frame, ev::set_audio_info, ev::pin_cb_frame_size, ev::get_snapshot,
      ev::cpu_monitor_timer, ev::cpu_monitor_cutoff_timer>;
  idle(system* s, const ev::start& e);

  // Nobody waits for the two graph requests; a failure shows up as an exception or, for the start,
  // possibly as a channel error notification.
  void on_event(system* s, const ev::start_graph& e);
  void on_event(system* s, const ev::stop_graph& e);
  void on_event(system* s, const ev::count_codecs& e);
  void on_event(system* s, const ev::get_codec_info& e);
  void on_event(system* s, const ev::get_codec_capability& e);
  void on_event(system* s, const ev::update_send_codec& e);
  void on_event(system* s, const ev::update_recv_codec& e);
  // This one and the two after it only write a log line.
  void on_event(system* s, const ev::get_send_codec_info& e);
  void on_event(system* s, const ev::get_recv_codec_info& e);
  void on_event(system* s, const ev::update_codecs& e);
  void on_event(system* s, const ev::enable_filter& e);
  // These five make no pin: they are logged and nothing else happens.
  void on_event(system* s, const ev::create_auxin_pin& e);
  void on_event(system* s, const ev::create_broadcast_pin& e);
  void on_event(system* s, const ev::create_local_play_pin& e);
  void on_event(system* s, const ev::create_auxout_pin& e);
  void on_event(system* s, const ev::create_local_rec_pin& e);
  // From here to create_local_file_rendering_pin each handler makes a pin through the system and
  // returns its handle in the event.
  void on_event(system* s, const ev::create_transport_input_pin& e);
  void on_event(system* s, const ev::create_capture_pin& e);
  void on_event(system* s, const ev::create_transport_output_pin& e);
  void on_event(system* s, const ev::create_rendering_device_pin& e);
  void on_event(system* s, const ev::create_file_rendering_pin& e);
  void on_event(system* s, const ev::create_local_rendering_pin& e);
  void on_event(system* s, const ev::create_local_file_rendering_pin& e);
  void on_event(system* s, const ev::pin_set_loop_mode& e);
  void on_event(system* s, const ev::pin_start& e);
  void on_event(system* s, const ev::on_paint& e);
  void on_event(system* s, const ev::on_size& e);
  void on_event(system* s, const ev::on_display_mode& e);
  void on_event(system* s, const ev::alarm& e);
  void on_event(system* s, const ev::channel_cb_incoming_rate& e);
  void on_event(system* s, const ev::channel_cb_incoming_codec_changed& e);
  void on_event(system* s, const ev::channel_cb_incoming_csrc_changed& e);
  void on_event(system* s, const ev::channel_cb_codc_config_params& e);
  void on_event(system* s, const ev::channel_cb_request_new_key_frame& e);
  void on_event(system* s, const ev::set_audio_info& e);
  void on_event(system* s, const ev::pin_stop& e);
  void on_event(system* s, const ev::register_pin_callback& e);
  // Answers 0 for a pin that is not found, as pin_stop does; the two callback requests answer 1 in
  // that case.
  void on_event(system* s, const ev::release_pin& e);
  void on_event(system* s, const ev::unregister_pin_callback& e);
  void on_event(system* s, const ev::exception_event& e);
  void on_event(system* s, const ev::pin_cb_frame_size& e);
  void on_event(system* s, const ev::get_snapshot& e);
  void on_event(system* s, const ev::cpu_monitor_timer& e);
  void on_event(system* s, const ev::cpu_monitor_cutoff_timer& e);
};

#undef RMCV_WAITED_EVENTS

using machine = kcl::smx::state_machine_th<system, start, kcl::smx::propagate_exception_proc,
                                           kcl::smx::ignore_unexpected_events>;

// The LSVX rule of the codec requests: a small device (CPU, cores or memory
// below the system's limits) gets 320x240 at 15 fps; `info` (the codec
// information request) also sets 640x480 at 30 on a larger one.
void apply_lsvx_rule(const system& s, rmc_video_codec_info& codec, bool info);

}  // namespace rmc_video::fsm
