// The audio machine's three states. `start` waits for the start request,
// `idle` serves every request in place, `final` has released the channel.
// Every waited request is answered exactly once: `start` and `final` answer
// all of them with 0 (so no caller can be left waiting), `idle` with its
// handler's result, or 0 when an exception leaves the handler.
#pragma once

#include "events.h"
#include "kcl/smx/state_machine_th.h"
#include "kcl/smx/state_trace.h"
#include "system.h"

namespace rmc_audio::fsm {

namespace ev = event;
using kcl::smx::transition;

// Declares a state machine in which a state names the events it takes in `handled` and the moves
// it allows in `transitions`. Control runs from start through idle to final_state, or directly
// from start to final_state when a stop comes first; no transition leads out of final_state. The
// event that causes a move is also the argument of the next state's constructor. start and
// final_state answer waited events through a constrained template that calls refuse, while idle
// declares a separate overload for each request it works on.
struct idle;
struct final_state;

// A waited request answered with 0 and nothing else.
template <class E>
void refuse(const E& e) {
  // The requires test is settled at compile time, so an event type without a `completion` member
  // gets an empty body. The null check covers an event that carries no completion and so has
  // nobody to answer.
  if constexpr (requires { e.completion; }) {
    if (e.completion) e.completion->abandon();
  }
}

// An event whose caller waits belongs in this list, because all three states paste it into
// `handled`. In start and final_state the constrained templates then answer it without further
// code; idle also needs an on_event overload for it.
#define RMCA_WAITED_EVENTS                                                                                    \
  ev::count_codecs, ev::get_codec_info, ev::get_codec_capability, ev::update_send_codec, ev::update_recv_codec, \
      ev::get_audio_eng, ev::send_dtmf, ev::enable_filter, ev::set_echo_info, ev::set_noise_suppression_info,   \
      ev::set_agc_info, ev::set_vad_info, ev::create_auxin_pin, ev::create_broadcast_pin,                       \
      ev::create_local_play_pin, ev::create_transport_input_pin, ev::create_capture_pin, ev::create_auxout_pin, \
      ev::create_local_rec_pin, ev::create_transport_output_pin, ev::create_rendering_pin,                      \
      ev::create_local_rendering_pin, ev::get_audio_volume_scale, ev::get_audio_volume_pan, ev::pin_get_volume, \
      ev::pin_stop, ev::register_pin_callback, ev::release_pin, ev::unregister_pin_callback, ev::get_stats,     \
      ev::exception_event

struct start {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<ev::start, idle>, transition<ev::stop, final_state>>;
  using handled = kcl::smx::handles<ev::register_callback, ev::unregister_callback, RMCA_WAITED_EVENTS>;
  // Takes no event, unlike the constructors of the other two states, because the machine begins
  // here and nothing has led into it.
  explicit start(system* s);
  template <class E>
    requires(E::waited)
  void on_event(system*, const E& e) {
    refuse(e);
  }
};

struct final_state {
  kcl::smx::state_trace trace;
  using handled =
      kcl::smx::handles<ev::register_callback, ev::unregister_callback, ev::stop, RMCA_WAITED_EVENTS,
                        kcl::smx::any_event>;
  final_state(system* s, const ev::stop& e);
  // A later stop's caller waits for the completion too: it gets it again.
  void on_event(system* s, const ev::stop&) { s->complete(); }
  // A stop does not end up here even if its type is waited: overload resolution prefers the plain
  // function above to a template that matches equally well, so it gets complete() and not
  // abandon().
  template <class E>
    requires(E::waited)
  void on_event(system*, const E& e) {
    refuse(e);
  }
  // Drops what has no handler above, such as a pin_start still queued behind the stop.
  void on_any_event(system*, const kcl::smx::event&) {}
};

struct idle {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<transition<ev::stop, final_state>>;
  using handled = kcl::smx::handles<
      ev::register_callback, ev::unregister_callback, RMCA_WAITED_EVENTS, ev::set_dtmf_payload,
      ev::enable_dtmf_feedback, ev::play_dtmf_tone, ev::enable_vad, ev::add_to_conference, ev::set_audio_volume_scale,
      ev::set_audio_volume_pan, ev::pin_set_loop_mode, ev::pin_set_volume, ev::pin_set_mute, ev::pin_start,
      ev::notify_send_local_rtcp, ev::engine_error>;
  idle(system* s, const ev::start& e);

  void on_event(system* s, const ev::count_codecs& e);
  void on_event(system* s, const ev::get_codec_info& e);
  void on_event(system* s, const ev::get_codec_capability& e);
  void on_event(system* s, const ev::update_send_codec& e);
  void on_event(system* s, const ev::update_recv_codec& e);
  void on_event(system* s, const ev::get_audio_eng& e);
  // Has no entry in the waited list, like the other plain setters, so in final_state it falls to
  // on_any_event.
  void on_event(system* s, const ev::set_dtmf_payload& e);
  void on_event(system* s, const ev::enable_dtmf_feedback& e);
  void on_event(system* s, const ev::send_dtmf& e);
  void on_event(system* s, const ev::play_dtmf_tone& e);
  void on_event(system* s, const ev::enable_filter& e);
  void on_event(system* s, const ev::set_echo_info& e);
  void on_event(system* s, const ev::set_noise_suppression_info& e);
  void on_event(system* s, const ev::set_agc_info& e);
  void on_event(system* s, const ev::set_vad_info& e);
  void on_event(system* s, const ev::enable_vad& e);
  void on_event(system* s, const ev::add_to_conference& e);
  void on_event(system* s, const ev::create_auxin_pin& e);
  void on_event(system* s, const ev::create_broadcast_pin& e);
  void on_event(system* s, const ev::create_local_play_pin& e);
  void on_event(system* s, const ev::create_transport_input_pin& e);
  void on_event(system* s, const ev::create_capture_pin& e);
  void on_event(system* s, const ev::create_auxout_pin& e);
  void on_event(system* s, const ev::create_local_rec_pin& e);
  void on_event(system* s, const ev::create_transport_output_pin& e);
  void on_event(system* s, const ev::create_rendering_pin& e);
  void on_event(system* s, const ev::create_local_rendering_pin& e);
  void on_event(system* s, const ev::set_audio_volume_scale& e);
  void on_event(system* s, const ev::get_audio_volume_scale& e);
  void on_event(system* s, const ev::set_audio_volume_pan& e);
  void on_event(system* s, const ev::get_audio_volume_pan& e);
  void on_event(system* s, const ev::pin_set_loop_mode& e);
  void on_event(system* s, const ev::pin_set_volume& e);
  void on_event(system* s, const ev::pin_get_volume& e);
  void on_event(system* s, const ev::pin_set_mute& e);
  // Not in the waited list, while pin_stop is: system::start_pin reports its outcome through
  // notify, whereas system::stop_pin returns it as a bool.
  void on_event(system* s, const ev::pin_start& e);
  void on_event(system* s, const ev::pin_stop& e);
  void on_event(system* s, const ev::register_pin_callback& e);
  void on_event(system* s, const ev::release_pin& e);
  void on_event(system* s, const ev::unregister_pin_callback& e);
  void on_event(system* s, const ev::get_stats& e);
  void on_event(system* s, const ev::exception_event& e);
  // Posted by system::transport_output_callback, so that the quality check is started from the
  // queue and not inside the output pin's callback.
  void on_event(system* s, const ev::notify_send_local_rtcp& e);
  // Posted by system::engine_error_callback with the channel number, which system::error_handler
  // compares with its own.
  void on_event(system* s, const ev::engine_error& e);
};

#undef RMCA_WAITED_EVENTS

using machine = kcl::smx::state_machine_th<system, start, kcl::smx::post_exception_proc<ev::exception_event>,
                                           kcl::smx::ignore_unexpected_events>;

}  // namespace rmc_audio::fsm
