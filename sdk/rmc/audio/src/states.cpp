// The audio machine's states and the requests served in idle.
#include "states.h"

#include <cinttypes>

#include "common.h"
#include "kcl/sf/service.h"
#include "pin/transport.h"

namespace rmc_audio::fsm {

namespace {

// Serves the requests that the C interface queues. The machine passes from start to idle, whose
// constructor initialises the system, and ends in the final state, which shuts it down. An idle
// handler logs the event, finds the pin or helper it needs, does the work and, where a caller may
// be waiting, answers the completion last. Output values must be written before that answer,
// because the waiting thread reads them as soon as it is released. A raise leaves the handler
// before its answer.
constexpr const char* kNotInitialised = "system is not initilised";

// The entry line of every idle handler.
#define RMCA_HANDLER_LOG(e) kcl_log_info(kCategory, __PRETTY_FUNCTION__, "%s", (e).name())

// The value becomes the result of wait_on, and with it the bool that calls such as
// rmc_audio_release_pin return.
void answer(const kcl::sf::complete_event_ptr& c, bool ok = true) { c->complete(ok ? 1 : 0); }

// A record the handler must read or fill; a missing one fails the request.
template <class T>
T& need(T* p) {
  // Returning a reference lets handlers use the record without further tests. Since it raises, it
  // has to be evaluated before any step that must not happen without the record.
  if (!p) RMCA_RAISE("%s", "missing record");
  return *p;
}

// The pin of this service, or null after the corrupted line.
pin::pin_root* pin_of(system* s, tag_pin_dummy* handle) { return handle ? s->find_pin(handle) : nullptr; }

// The handle is stored before the answer, since the creating thread reads it after its wait. If
// make raises, neither happens here. A null pin from make is still answered with 1, so the handle
// is what tells success.
template <class Out, class Make>
void create(const Out& e, Make make) {
  tag_pin_dummy* made = make();
  if (e.pin) *e.pin = made;
  answer(e.completion);
}

}  // namespace

// Does no work of its own: the system stays uninitialised until the start event leads to idle.
start::start(system* s) : trace(kCategory, kLogName, "start", s) {}

final_state::final_state(system* s, const ev::stop& e) : trace(kCategory, kLogName, "final", s, e) {
  s->uninit();
  // Comes after uninit because it releases the thread waiting in service::stop, which may go on to
  // destroy the service.
  s->complete();
}

// Initialisation happens on entering the state, so it is done before any handler below can run.
idle::idle(system* s, const ev::start& e) : trace(kCategory, kLogName, "idle", s, e) { s->init(); }

void idle::on_event(system* s, const ev::count_codecs& e) {
  RMCA_HANDLER_LOG(e);
  vox_if<VoxVECodec> codec(s->manager() ? s->manager()->engine() : nullptr);
  // Written before the answer: the target is a local of rmc_audio_count_codecs, which is gone once
  // that call returns.
  need(e.count) = codec->NumOfCodecs();
  answer(e.completion);
}

void idle::on_event(system* s, const ev::get_codec_info& e) {
  RMCA_HANDLER_LOG(e);
  VoxVoiceEngine* engine = s->manager() ? s->manager()->engine() : nullptr;
  vox_if<VoxVEBase> base(engine);
  vox_if<VoxVECodec> codec(engine);
  Vox_CodecInst inst{};
  // The engine fills a local first, so a failed lookup leaves the caller's record untouched.
  if (codec->GetCodec(e.index, inst) != 0) RMCA_RAISE("%s, error=%d", e.name(), base->LastError());
  need(e.info) = voxcodec_to_rmccodec(inst);
  answer(e.completion);
}

// Without utilities the record stays as it was, and the request is still answered with 1.
void idle::on_event(system* s, const ev::get_codec_capability& e) {
  RMCA_HANDLER_LOG(e);
  if (!s->utilities()) {
    RMCA_ERROR("%s", kNotInitialised);
  } else {
    s->utilities()->voxcodec_capability(e.index, need(e.capability));
  }
  answer(e.completion);
}

void idle::on_event(system* s, const ev::update_send_codec& e) {
  // need in this log line is also the null check for the list, which is passed on below without
  // another test. Removing the line would remove the check.
  kcl_log_info(kCategory, __PRETTY_FUNCTION__, "%s, numCodecs=%d", e.name(), need(e.list).numCodecs);
  if (!s->rtp_output_()) {
    RMCA_ERROR("%s", "rtp_output_ is not created");
  } else {
    // Raises when the engine refuses a setting, and then the answer below is not reached.
    s->rtp_output_()->update_send_codec(e.list);
  }
  answer(e.completion);
}

void idle::on_event(system* s, const ev::update_recv_codec& e) {
  kcl_log_info(kCategory, __PRETTY_FUNCTION__, "%s, numCodecs=%d", e.name(), need(e.list).numCodecs);
  // An unknown pin skips the update, but the request is answered as done.
  if (pin::pin_root* p = pin_of(s, e.pin)) s->update_recv_codec(e.list, p);
  answer(e.completion);
}

void idle::on_event(system* s, const ev::get_audio_eng& e) {
  RMCA_HANDLER_LOG(e);
  rmc::audio::eng_info& info = need(e.info);
  // The manager's own engine pointer, not a copy, and null when there is no manager.
  info.voice_engine = s->manager() ? s->manager()->engine() : nullptr;
  info.rendering_mask = s->info().rendering_mask;
  info.rendering_device = s->info().rendering_device;
  info.capture_mask = s->info().capture_mask;
  info.capture_device = s->info().capture_device;
  info.audio_channel = s->channel();
  answer(e.completion);
}

// Gives no answer on either path, so a sender must not count on one.
void idle::on_event(system* s, const ev::set_dtmf_payload& e) {
  RMCA_HANDLER_LOG(e);
  if (!s->utilities()) {
    RMCA_ERROR("%s", kNotInitialised);
    return;
  }
  s->utilities()->set_dtmf_payload(e.payload_type);
}

void idle::on_event(system*, const ev::enable_dtmf_feedback& e) { RMCA_HANDLER_LOG(e); }

void idle::on_event(system* s, const ev::send_dtmf& e) {
  RMCA_HANDLER_LOG(e);
  if (!s->rtp_output_()) {
    RMCA_ERROR("%s", "rtp_output_ is not created");
  } else {
    // The pin reads the record without a null check, so need has to stand here. With no output pin
    // the tone is dropped after an error line.
    s->rtp_output_()->send_dtmf(&need(e.info));
  }
  answer(e.completion);
}

void idle::on_event(system* s, const ev::play_dtmf_tone& e) {
  RMCA_HANDLER_LOG(e);
  VoxVoiceEngine* engine = s->manager() ? s->manager()->engine() : nullptr;
  vox_if<VoxVEBase> base(engine);
  vox_if<VoxVEDTMF> dtmf(engine);
  if (dtmf->PlayDTMFTone(e.tone, 200, 10) != 0) RMCA_RAISE("%s, error=%d", e.name(), base->LastError());
}

// Target 1 addresses the rendering pin and 3 all capture pins. Either raises when there is no such
// pin, whereas an unknown target is only logged and still answered.
void idle::on_event(system* s, const ev::enable_filter& e) {
  kcl_log_info(kCategory, __PRETTY_FUNCTION__, "%s, type=%d, flag=%d", e.name(), e.target, e.flag);
  switch (static_cast<unsigned>(e.target)) {
    case 1:
      if (!s->rendering_()) RMCA_RAISE("rendering_ is not created code=%d", 2);
      s->rendering_()->enable_filer(e.flag);
      break;
    case 3:
      if (s->captures_().empty()) RMCA_RAISE("captures_ is empty code=%d", 2);
      // The cast holds only as long as captures_ contains nothing but capture pins.
      for (const auto& c : s->captures_()) static_cast<pin::capture*>(c.get())->enable_filer(e.flag);
      break;
    // Accepted without effect, and kept apart from the default so that they log no error.
    case 0:
    case 2:
      break;
    default:
      RMCA_ERROR("filtter type=%d unhandled", e.target);
      break;
  }
  answer(e.completion);
}

// One body for the four settings below. Without utilities the setting is dropped with an error
// line but answered with 1, so the caller cannot tell from the result; a null record raises
// instead.
#define RMCA_UTILITY_HANDLER(Event, Call)   \
  void idle::on_event(system* s, const ev::Event& e) { \
    RMCA_HANDLER_LOG(e);                    \
    if (!s->utilities()) {                  \
      RMCA_ERROR("%s", kNotInitialised);    \
    } else {                                \
      s->utilities()->Call(need(e.info));   \
    }                                       \
    answer(e.completion);                   \
  }
RMCA_UTILITY_HANDLER(set_echo_info, set_echo_info)
RMCA_UTILITY_HANDLER(set_noise_suppression_info, set_noise_suppression_info)
RMCA_UTILITY_HANDLER(set_agc_info, set_agc_info)
RMCA_UTILITY_HANDLER(set_vad_info, set_vad_info)
#undef RMCA_UTILITY_HANDLER

void idle::on_event(system*, const ev::enable_vad& e) { RMCA_HANDLER_LOG(e); }

// rmc_audio_add_to_conference posts this and does not wait, so the early return leaves nobody
// blocked. The flags travel inside the event as a copy.
void idle::on_event(system* s, const ev::add_to_conference& e) {
  RMCA_HANDLER_LOG(e);
  if (!s->utilities()) {
    RMCA_ERROR("%s", kNotInitialised);
    return;
  }
  // Counted with the broadcasts that hold the call channel in the conference.
  s->conference()->set_owner(e.flags);
}

void idle::on_event(system*, const ev::create_auxin_pin& e) {
  RMCA_HANDLER_LOG(e);
  answer(e.completion);
}

void idle::on_event(system*, const ev::create_local_rec_pin& e) {
  RMCA_HANDLER_LOG(e);
  answer(e.completion);
}

// As in the other creating handlers, need runs inside the lambda, so a missing record raises
// before the system makes a pin. The record is read in place while its owner waits.
void idle::on_event(system* s, const ev::create_broadcast_pin& e) {
  RMCA_HANDLER_LOG(e);
  create(e, [&] { return s->create_broadcast_pin(need(e.info)); });
}
void idle::on_event(system* s, const ev::create_local_play_pin& e) {
  RMCA_HANDLER_LOG(e);
  create(e, [&] { return s->create_local_play_pin(need(e.info)); });
}
void idle::on_event(system* s, const ev::create_transport_input_pin& e) {
  RMCA_HANDLER_LOG(e);
  create(e, [&] { return s->create_transport_input_pin(need(e.info)); });
}
void idle::on_event(system* s, const ev::create_capture_pin& e) {
  RMCA_HANDLER_LOG(e);
  create(e, [&] { return s->create_capture_pin(need(e.info)); });
}
void idle::on_event(system* s, const ev::create_auxout_pin& e) {
  RMCA_HANDLER_LOG(e);
  create(e, [&] { return s->create_auxout_pin(need(e.info)); });
}
void idle::on_event(system* s, const ev::create_transport_output_pin& e) {
  RMCA_HANDLER_LOG(e);
  create(e, [&] { return s->create_transport_output_pin(need(e.info)); });
}
void idle::on_event(system* s, const ev::create_rendering_pin& e) {
  RMCA_HANDLER_LOG(e);
  create(e, [&] { return s->create_rendering_pin(need(e.info)); });
}
void idle::on_event(system* s, const ev::create_local_rendering_pin& e) {
  RMCA_HANDLER_LOG(e);
  create(e, [&] { return s->create_local_rendering_pin(need(e.info)); });
}

void idle::on_event(system* s, const ev::set_audio_volume_scale& e) {
  RMCA_HANDLER_LOG(e);
  if (!s->utilities()) RMCA_ERROR("%s", kNotInitialised);
  pin::pin_root* p = pin_of(s, e.pin);
  if (!p) return;
  // The cast below is valid only if every pin type from 0 to 5 derives from pin::input. A new kind
  // of pin numbered in this range must do so too.
  if (p->type() >= 0 && p->type() <= 5) {
    static_cast<pin::input*>(p)->set_volume_scale(e.scale);
  } else {
    RMCA_ERROR("%s, invalid pin type=%d", e.name(), p->type());
  }
}

// Only a rendering pin has a scale to read; for other types e.scale is left untouched and the
// request is answered all the same.
void idle::on_event(system* s, const ev::get_audio_volume_scale& e) {
  RMCA_HANDLER_LOG(e);
  pin::pin_root* p = pin_of(s, e.pin);
  if (!s->utilities()) {
    RMCA_ERROR("%s", kNotInitialised);
  } else if (p && p->type() == pin::kRendering) {
    s->utilities()->get_output_volume_scale(need(e.scale));
  } else if (p) {
    RMCA_ERROR("%s, invalid pin type=%d", e.name(), p->type());
  }
  answer(e.completion);
}

// The pin only shows that rendering is meant; the pan itself is set through the utilities. No
// answer is given.
void idle::on_event(system* s, const ev::set_audio_volume_pan& e) {
  RMCA_HANDLER_LOG(e);
  pin::pin_root* p = pin_of(s, e.pin);
  if (!s->utilities()) {
    RMCA_ERROR("%s", kNotInitialised);
  } else if (p && p->type() == pin::kRendering) {
    s->utilities()->set_output_volume_pan(e.left, e.right);
  } else if (p) {
    RMCA_ERROR("%s, invalid pin type=%d", e.name(), p->type());
  }
}

void idle::on_event(system* s, const ev::get_audio_volume_pan& e) {
  RMCA_HANDLER_LOG(e);
  pin::pin_root* p = pin_of(s, e.pin);
  if (!s->utilities()) {
    RMCA_ERROR("%s", kNotInitialised);
  } else if (p && p->type() == pin::kRendering) {
    // Both pointers are checked before the call is made, so if either is null neither value is
    // written.
    s->utilities()->get_output_volume_pan(need(e.left), need(e.right));
  } else if (p) {
    RMCA_ERROR("%s, invalid pin type=%d", e.name(), p->type());
  }
  answer(e.completion);
}

void idle::on_event(system*, const ev::pin_set_loop_mode& e) { RMCA_HANDLER_LOG(e); }

// The pin's type chooses between microphone and speaker, and the level is set through the
// utilities, not on the pin. A null pin falls into the empty branch because the lookup has already
// dealt with it; an answer is not given.
void idle::on_event(system* s, const ev::pin_set_volume& e) {
  RMCA_HANDLER_LOG(e);
  pin::pin_root* p = pin_of(s, e.pin);
  if (!s->utilities()) {
    RMCA_ERROR("%s", kNotInitialised);
  } else if (!p) {
  } else if (p->type() == pin::kCapture) {
    s->utilities()->set_mic_volume(e.volume);
  } else if (p->type() == pin::kRendering) {
    s->utilities()->set_speaker_volume(e.volume);
  } else {
    RMCA_ERROR("%s, invalid pin type=%d", e.name(), p->type());
  }
}

// For a missing pin or another type nothing is written, so a caller of rmc_audio_pin_get_volume
// sees the 0 it stored beforehand.
void idle::on_event(system* s, const ev::pin_get_volume& e) {
  RMCA_HANDLER_LOG(e);
  pin::pin_root* p = pin_of(s, e.pin);
  if (!s->utilities()) {
    RMCA_ERROR("%s", kNotInitialised);
  } else if (!p) {
  } else if (p->type() == pin::kRendering) {
    s->utilities()->get_speaker_volume(need(e.volume));
  } else if (p->type() == pin::kCapture) {
    s->utilities()->get_mic_volume(need(e.volume));
  } else {
    RMCA_ERROR("on_event: %s, invalid pin type=%d", e.name(), p->type());
  }
  answer(e.completion);
}

// Capture is muted through the utilities, rendering on the pin itself. The rendering pin must also
// be the one the system currently holds; another pin of that type ends in the error line.
void idle::on_event(system* s, const ev::pin_set_mute& e) {
  RMCA_HANDLER_LOG(e);
  pin::pin_root* p = pin_of(s, e.pin);
  if (!p) return;
  if (p->type() == pin::kCapture) {
    if (s->utilities()) s->utilities()->mute(e.mute);
  } else if (p->type() == pin::kRendering && p == s->rendering_()) {
    s->rendering_()->set_mute(e.mute);
  } else {
    RMCA_ERROR("on_event: %s, invalid pin type=%d", e.name(), p->type());
  }
}

void idle::on_event(system* s, const ev::pin_start& e) {
  RMCA_HANDLER_LOG(e);
  // Whatever start_pin reports is not passed back, in keeping with rmc_audio_pin_start, which does
  // not wait.
  if (pin::pin_root* p = pin_of(s, e.pin)) s->start_pin(p);
}

void idle::on_event(system* s, const ev::pin_stop& e) {
  RMCA_HANDLER_LOG(e);
  pin::pin_root* p = pin_of(s, e.pin);
  // stop_pin runs only for a known pin, and its result becomes the caller's result.
  answer(e.completion, p && s->stop_pin(p));
}

void idle::on_event(system* s, const ev::register_pin_callback& e) {
  RMCA_HANDLER_LOG(e);
  if (pin::pin_root* p = pin_of(s, e.pin)) {
    auto item = p->callbacks.add(e.function, e.context);
    // The token is made from the item's address, and unregister_pin_callback turns it back to find
    // the entry. It is stored before the answer, because the registering call returns it right
    // after its wait.
    if (e.registration) *e.registration = kcl::sf::to_registration(item.get());
  }
  answer(e.completion);
}

void idle::on_event(system* s, const ev::release_pin& e) {
  RMCA_HANDLER_LOG(e);
  pin::pin_root* p = pin_of(s, e.pin);
  if (p) s->release_pin(p);
  // The pin may be destroyed by now, so the pointer is only compared with null and must not be
  // followed.
  answer(e.completion, p != nullptr);
}

// Removing from an unknown pin does nothing and still counts as done.
void idle::on_event(system* s, const ev::unregister_pin_callback& e) {
  RMCA_HANDLER_LOG(e);
  if (pin::pin_root* p = pin_of(s, e.pin)) p->callbacks.remove(kcl::sf::from_registration(e.registration));
  answer(e.completion);
}

// Needs both the utilities and the statistics; if either is missing, the caller's record is left
// as it was.
void idle::on_event(system* s, const ev::get_stats& e) {
  RMCA_HANDLER_LOG(e);
  if (!s->utilities() || !s->statistics()) {
    RMCA_ERROR("%s", kNotInitialised);
  } else {
    s->statistics()->get_stats(need(e.stats), true);
  }
  answer(e.completion);
}

void idle::on_event(system* s, const ev::exception_event& e) {
  RMCA_HANDLER_LOG(e);
  // A local copy, because the event is const and notify takes a plain void pointer. Receivers must
  // read the code during the call.
  int code = e.code;
  s->notify(static_cast<int>(rmc_event_engine_error), static_cast<void*>(&code));
  answer(e.completion);
}

// No answer is given here, nor for engine_error below: both only pass the event on to the system.
void idle::on_event(system* s, const ev::notify_send_local_rtcp& e) {
  RMCA_HANDLER_LOG(e);
  s->notify_send_local_rtcp();
}

void idle::on_event(system* s, const ev::engine_error& e) {
  RMCA_HANDLER_LOG(e);
  s->error_handler(e.error, e.channel);
}

}  // namespace rmc_audio::fsm
