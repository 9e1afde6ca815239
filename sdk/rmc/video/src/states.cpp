// The video machine's states and the requests served in idle.
#include "states.h"

#include <cstring>

#include "common.h"
#include "kcl/sf/service.h"
#include "kcl/sys/system.h"

namespace rmc_video::fsm {

namespace {

constexpr const char* kNotInitialised = "system is not initilised";

// The entry line of every idle handler.
#define RMCV_HANDLER_LOG(e) kcl_log_info(kSystemCategory, __PRETTY_FUNCTION__, "%s", (e).name())
// Macros, not functions, so that __PRETTY_FUNCTION__ expands inside the handler and the log names
// the exact on_event overload.
#define RMCV_HANDLER_ERROR(...) kcl_log_error(kSystemCategory, __PRETTY_FUNCTION__, __VA_ARGS__)

// Completes the waited request with 1 for served or 0 for not served. A handler of a waited event
// must get here on each path that ends normally.
void answer(const kcl::sf::complete_event_ptr& c, bool ok = true) { c->complete(ok ? 1 : 0); }

template <class T>
T& need(T* p) {
  // A null record ends the handler by exception before its answer, so the caller gets 0 and
  // nothing is written through the pointer.
  if (!p) RMCV_RAISE("%s", "missing record");
  return *p;
}

// A null handle skips the lookup, and with it the log entry find_pin makes. The result must be
// checked for null either way.
pin::pin_root* pin_of(system* s, tag_pin_dummy* handle) { return handle ? s->find_pin(handle) : nullptr; }

template <class E, class Make>
void create(const E& e, Make make) {
  // The pin is made first: if make raises, neither e.pin nor the completion is touched here. The
  // handle, which is optional, is written before the answer, because the answer lets the waiting
  // caller go on and read it.
  tag_pin_dummy* made = make();
  if (e.pin) *e.pin = made;
  answer(e.completion);
}

IKCoreVideo::Engine& engine_of(system* s) {
  if (!s->engine()) RMCV_RAISE("%s", kNotInitialised);
  return *s->engine();
}

}  // namespace

void apply_lsvx_rule(const system& s, rmc_video_codec_info& codec, bool info) {
  // plname must be zero-terminated. Any other codec name leaves the record untouched, so callers
  // apply the rule without checking the codec first.
  if (std::strcmp(codec.plname, "LSVX") != 0) return;
  codec.bitRate = 300;
  codec.maxBitRate = 2000;
  const int speed = kcl::sys::get_cpu_speed();
  const int cores = kcl::sys::get_cpu_cores();
  const int64_t memory = kcl::sys::get_memory_size();
  // A reading of 0 does not count against the device, and falling below one limit is enough. With
  // the system's starting limits of 512 memory, 1000 speed and 0 cores, a speed of 800 makes it
  // small; the core test cannot hit until its limit is raised above 0.
  const bool small = (cores != 0 && cores < s.cpu_core_limit()) || (speed != 0 && speed < s.cpu_speed_limit()) ||
                     (memory != 0 && memory < s.memory_limit());
  if (small) {
    if (info) {
      codec.width = 320;
      codec.height = 240;
      codec.frameRate = 15;
    } else {
      // A capability is only capped: 640x480 at 30 becomes 320x240 at 15, while 176x144 at 10
      // stays. The width alone decides about the size, so a record 320 wide keeps its height.
      if (codec.width > 320) {
        codec.width = 320;
        codec.height = 240;
      }
      if (codec.frameRate > 15) codec.frameRate = 15;
    }
    kcl_log_info(kSystemCategory, "apply_lsvx_rule", "forcing to QVGA, cpu=[%d], memory=[%d]", speed,
                 static_cast<int>(memory));
  } else if (info) {
    codec.width = 640;
    codec.height = 480;
    codec.frameRate = 30;
  }
  codec.quality = 2;
  codec.codecSpecific = 1;
}

start::start(system* s) : trace(kCategory, kLogName, "start", s) {}

final_state::final_state(system* s, const ev::stop& e) : trace(kCategory, kLogName, "final", s, e) {
  // The engine is given back before the completion is signalled, so a caller waiting for the stop
  // goes on only after the teardown.
  s->uninit();
  s->complete();
}

// init runs while the state is being built. If it raises, no idle object comes into being, and
// init has already undone its own steps.
idle::idle(system* s, const ev::start& e) : trace(kCategory, kLogName, "idle", s, e) { s->init(); }

void idle::on_event(system* s, const ev::start_graph& e) {
  RMCV_HANDLER_LOG(e);
  s->start_graph();
}

void idle::on_event(system* s, const ev::stop_graph& e) {
  RMCV_HANDLER_LOG(e);
  s->stop_graph();
}

void idle::on_event(system* s, const ev::count_codecs& e) {
  RMCV_HANDLER_LOG(e);
  need(e.count) = engine_of(s).GetNofCodecs();
  answer(e.completion);
}

void idle::on_event(system* s, const ev::get_codec_info& e) {
  RMCV_HANDLER_LOG(e);
  IKCoreVideo::Engine& engine = engine_of(s);
  IKCoreVideo::CodecInst codec;
  if (engine.GetCodec(e.index, &codec) != 0) {
    ::kcl::raise_exception(::kcl::raise_context{"fsm", 59, kSystemCategory, kLogName, true}, "%s, error=%d", e.name(),
                           engine.LastError());
  }
  // The result is built in a local record and copied to the caller in one step, so a failing
  // GetCodec leaves e.info as it was.
  rmc_video_codec_info info;
  voxcodec_to_rmccodec(codec, info);
  apply_lsvx_rule(*s, info, true);
  need(e.info) = info;
  answer(e.completion);
}

void idle::on_event(system* s, const ev::get_codec_capability& e) {
  RMCV_HANDLER_LOG(e);
  if (!s->utilities()) {
    RMCV_HANDLER_ERROR("%s", "fsm::idle::on_event system is not initilised");
    answer(e.completion, false);
    return;
  }
  rmc_video_codec_capability& capability = need(e.capability);
  s->utilities()->voxcodec_capability(e.index, capability);
  apply_lsvx_rule(*s, capability, false);
  answer(e.completion);
}

void idle::on_event(system* s, const ev::update_send_codec& e) {
  // need checks the list inside this log call; the plain *e.list below relies on it.
  kcl_log_info(kSystemCategory, __PRETTY_FUNCTION__, "%s, numCodecs=%d", e.name(), need(e.list).numCodecs);
  if (!s->rtp_output_()) {
    RMCV_HANDLER_ERROR("%s", "rtp_output_ is not created");
  } else {
    s->rtp_output_()->update_send_codec(*e.list);
  }
  answer(e.completion);
}

void idle::on_event(system* s, const ev::update_recv_codec& e) {
  kcl_log_info(kSystemCategory, __PRETTY_FUNCTION__, "%s, numCodecs=%d", e.name(), need(e.list).numCodecs);
  if (pin::pin_root* p = pin_of(s, e.pin)) s->update_input_codecs(p, *e.list);
  answer(e.completion);
}

// These events are logged and have no other effect. None of them is a waited event; one that is
// must not be defined this way, as its caller would get no answer.
#define RMCV_LOG_ONLY(Event) \
  void idle::on_event(system*, const ev::Event& e) { RMCV_HANDLER_LOG(e); }
RMCV_LOG_ONLY(get_send_codec_info)
RMCV_LOG_ONLY(get_recv_codec_info)
RMCV_LOG_ONLY(update_codecs)
RMCV_LOG_ONLY(create_auxin_pin)
RMCV_LOG_ONLY(create_broadcast_pin)
RMCV_LOG_ONLY(create_local_play_pin)
RMCV_LOG_ONLY(create_auxout_pin)
RMCV_LOG_ONLY(create_local_rec_pin)
RMCV_LOG_ONLY(pin_set_loop_mode)
#undef RMCV_LOG_ONLY

void idle::on_event(system* s, const ev::enable_filter& e) {
  kcl_log_info(kSystemCategory, __PRETTY_FUNCTION__, "%s, type=%d, flag=%d", e.name(), e.type, e.on);
  // Types 0 and 2 are accepted without effect and an unknown type is only logged; the answer is 1
  // in each case.
  switch (e.type) {
    case 1:
      s->enable_render_filter(e.on != 0);
      break;
    case 3:
      s->enable_capture_filter(e.on != 0);
      break;
    case 0:
    case 2:
      break;
    default:
      RMCV_HANDLER_ERROR("filtter type=%d unhandled", e.type);
  }
  answer(e.completion);
}

// In the create handlers need runs inside the lambda, so a missing e.info raises before a pin is
// made or a handle written.
void idle::on_event(system* s, const ev::create_transport_input_pin& e) {
  RMCV_HANDLER_LOG(e);
  create(e, [&] { return s->create_transport_input_pin(need(e.info)); });
}
void idle::on_event(system* s, const ev::create_capture_pin& e) {
  RMCV_HANDLER_LOG(e);
  create(e, [&] { return s->create_capture_pin(need(e.info)); });
}
void idle::on_event(system* s, const ev::create_transport_output_pin& e) {
  RMCV_HANDLER_LOG(e);
  create(e, [&] { return s->create_transport_output_pin(need(e.info)); });
}
void idle::on_event(system* s, const ev::create_rendering_device_pin& e) {
  RMCV_HANDLER_LOG(e);
  create(e, [&] { return s->create_rendering_device_pin(need(e.info)); });
}
void idle::on_event(system* s, const ev::create_file_rendering_pin& e) {
  RMCV_HANDLER_LOG(e);
  create(e, [&] { return s->create_file_rendering_pin(need(e.info)); });
}
void idle::on_event(system* s, const ev::create_local_rendering_pin& e) {
  RMCV_HANDLER_LOG(e);
  create(e, [&] { return s->create_local_rendering_pin(need(e.info)); });
}
void idle::on_event(system* s, const ev::create_local_file_rendering_pin& e) {
  RMCV_HANDLER_LOG(e);
  create(e, [&] { return s->create_local_file_rendering_pin(need(e.info)); });
}

void idle::on_event(system* s, const ev::pin_start& e) {
  RMCV_HANDLER_LOG(e);
  if (pin::pin_root* p = pin_of(s, e.pin)) s->start_pin(p);
}

// The display operations reach a rendering-device pin or the local rendering pin.
template <class Call>
static void on_renderer(system* s, tag_pin_dummy* handle, Call call) {
  pin::pin_root* p = handle ? reinterpret_cast<pin::pin_root*>(handle) : nullptr;
  if (pin::rendering_device* r = s->find_renderer(p)) {
    call(*r);
  } else if (p && p == s->local_rendering_()) {
    // p was tested for null first: with no local rendering pin both sides would be null and equal,
    // and this line would dereference null.
    call(*s->local_rendering_());
  } else {
    kcl_log_error(kSystemCategory, "on_renderer", "%s", "rendering is not created");
  }
}

void idle::on_event(system* s, const ev::on_paint& e) {
  RMCV_HANDLER_LOG(e);
  on_renderer(s, e.pin, [](pin::rendering_base& r) { r.on_paint(); });
  // Of the three display operations only this one is waited for; its caller goes on after
  // on_renderer has returned.
  answer(e.completion);
}

void idle::on_event(system* s, const ev::on_size& e) {
  RMCV_HANDLER_LOG(e);
  on_renderer(s, e.pin, [](pin::rendering_base& r) { r.on_size(); });
}

void idle::on_event(system* s, const ev::on_display_mode& e) {
  RMCV_HANDLER_LOG(e);
  on_renderer(s, e.pin, [](pin::rendering_base& r) { r.on_display_mode(); });
}

void idle::on_event(system* s, const ev::alarm& e) {
  RMCV_HANDLER_LOG(e);
  s->handle_alarm(e.type, e.value);
}

void idle::on_event(system* s, const ev::channel_cb_incoming_rate& e) {
  s->handle_incoming_rate(e.frame_rate, e.bit_rate);
}

void idle::on_event(system* s, const ev::channel_cb_incoming_codec_changed& e) {
  RMCV_HANDLER_LOG(e);
  // The output is adapted before the application is told of the change. values[1] is used as the
  // width: with {5, 640, 480} the call gets 640.
  s->adapt_output_resolution(e.values[1]);
  // The record is a local, so the pointer given to notify is good only until this handler returns.
  rmc_video_ed_codec record{e.values[0], e.values[1], e.values[2]};
  s->notify(static_cast<int>(rmc_video_event_incoming_codec), static_cast<void*>(&record));
}

void idle::on_event(system* s, const ev::channel_cb_incoming_csrc_changed& e) {
  RMCV_HANDLER_LOG(e);
  rmc_video_ed_csrc record{e.csrc, e.added ? 1 : 0};
  s->notify(static_cast<int>(rmc_video_event_incoming_csrc), static_cast<void*>(&record));
}

void idle::on_event(system* s, const ev::channel_cb_codc_config_params& e) {
  RMCV_HANDLER_LOG(e);
  rmc_video_ed_config record;
  record.value = e.value;
  // The length is the size of the record's array, so e.parameters must hold at least as many
  // bytes.
  std::memcpy(record.parameters, e.parameters, sizeof record.parameters);
  s->notify(static_cast<int>(rmc_video_event_codec_config), static_cast<void*>(&record));
}

void idle::on_event(system* s, const ev::channel_cb_request_new_key_frame& e) {
  RMCV_HANDLER_LOG(e);
  s->notify(static_cast<int>(rmc_video_event_key_frame_request), nullptr);
}

void idle::on_event(system* s, const ev::set_audio_info& e) {
  RMCV_HANDLER_LOG(e);
  if (!s->utilities()) {
    RMCV_HANDLER_ERROR("%s", kNotInitialised);
    return;
  }
  s->utilities()->set_audio_info(e.info);
}

void idle::on_event(system* s, const ev::pin_stop& e) {
  RMCV_HANDLER_LOG(e);
  pin::pin_root* p = pin_of(s, e.pin);
  answer(e.completion, p && p->stop());
}

void idle::on_event(system* s, const ev::register_pin_callback& e) {
  RMCV_HANDLER_LOG(e);
  if (pin::pin_root* p = pin_of(s, e.pin)) {
    // The callback list belongs to the pin, so unregister_pin_callback must name the same pin
    // along with the registration written here.
    auto item = p->callbacks.add(e.function, e.context);
    if (e.registration) *e.registration = kcl::sf::to_registration(item.get());
  }
  answer(e.completion);
}

void idle::on_event(system* s, const ev::release_pin& e) {
  RMCV_HANDLER_LOG(e);
  pin::pin_root* p = pin_of(s, e.pin);
  // After release_pin the pin may be gone; from here on p is only compared with null, not
  // followed.
  if (p) s->release_pin(p);
  answer(e.completion, p != nullptr);
}

void idle::on_event(system* s, const ev::unregister_pin_callback& e) {
  RMCV_HANDLER_LOG(e);
  if (pin::pin_root* p = pin_of(s, e.pin)) p->callbacks.remove(kcl::sf::from_registration(e.registration));
  answer(e.completion);
}

void idle::on_event(system* s, const ev::exception_event& e) {
  RMCV_HANDLER_LOG(e);
  int code = e.code;
  s->notify(static_cast<int>(rmc_video_event_channel_error), static_cast<void*>(&code));
  answer(e.completion);
}

void idle::on_event(system* s, const ev::pin_cb_frame_size& e) {
  RMCV_HANDLER_LOG(e);
  s->handle_frame_size(e.pin_type, e.width, e.height);
}

void idle::on_event(system* s, const ev::get_snapshot& e) {
  RMCV_HANDLER_LOG(e);
  if (pin::pin_root* p = pin_of(s, e.pin)) s->get_snapshot(p, e.format);
}

void idle::on_event(system* s, const ev::cpu_monitor_timer&) { s->on_cpu_monitor_timer(); }
void idle::on_event(system* s, const ev::cpu_monitor_cutoff_timer&) { s->on_cpu_monitor_cutoff_timer(); }

}  // namespace rmc_video::fsm
