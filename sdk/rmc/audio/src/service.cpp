// The audio media service behind the handle and its C interface.
#include <cstring>
#include <mutex>

#include "common.h"
#include "kcl/sf/service.h"
#include "pin/transport.h"
#include "rmc_audio/engine_info.h"
#include "rmc_audio/rmc_audio.h"
#include "states.h"

namespace rmc_audio {

namespace {

namespace ev = fsm::event;

// Turns C calls into events for the audio machine. Each handle-based request looks up the service,
// fills an event and puts it on the queue, where the handlers of the idle state serve it. Some
// calls only post and return at once; those that give back a result or lend the caller's pointers
// wait until the handler has answered. rmc_audio_pin_write is the exception: it skips the queue
// and writes to the pin on the caller's thread, under the pin registry's shared lock.
class service final : public kcl::sf::basic_service<rmc_audio::system, fsm::machine> {
 public:
  // A null engine name is accepted, any name other than "Vox" raises, and rmc_audio_create turns
  // that into a null handle.
  explicit service(const rmc_audio_create_info& info)
      : basic_service(info.own_thread, info.version_major, kCategory, kLogName), info_(info) {
    if (info.engine_name && std::strcmp(info.engine_name, "Vox") != 0) {
      RMCA_RAISE("%s", "currently only Vox is supported");
    }
    info_.engine_name = nullptr;  // the caller's text is not kept
    // Must come before the machine starts, since its states work on this system.
    install(std::make_unique<rmc_audio::system>(get_queue(), info_));
    // Without a thread of its own the machine runs on the main run loop,
    // which the program always turns.
    if (thread_flag != 0) {
      start();
    } else {
      machine().start_on_main_loop();
    }
  }

  // Posts stop behind every queued request and waits until final completes the system.
  void stop() {
    auto completion = system()->completion();
    completion->wait(0);
    ev::stop e;
    // If the queue refuses the event, no final state will follow, so waiting would have nothing to
    // wait for.
    if (!get_queue().post(e)) return;
    // The final state completes only after uninit, so the system is already shut down when this
    // returns.
    await(*completion);
  }

 private:
  // A copy of the creator's record, with engine_name cleared before the system is given it.
  rmc_audio_create_info info_;
};

// Callers must test the result; null means there is no service to work with.
service* from_handle(tag_service_handle* handle) {
  return kcl::sf::typed_service<service>(handle, kCategory, kLogName);
}

// False for a bad handle or a refused event. Use it only for events that carry their data by
// value, because nothing tells the caller when the handler has run.
template <class E>
bool post(tag_service_handle* handle, const E& e) {
  service* s = from_handle(handle);
  return s && s->get_queue().post(e);
}

// Returns the value the handler passed to answer, 1 or 0. Because the caller is held until then,
// events sent this way may point to its locals and arguments.
template <class E>
uint8_t wait_on(service* s, E& e) {
  return kcl::sf::post_and_wait(*s, e);
}

// info is passed on unchecked; a null one is caught by need in the handler, not here.
template <class E, class Info>
tag_pin_dummy* create_pin(tag_service_handle* handle, const Info* info) {
  return kcl::sf::create_pin_with<E, service, tag_pin_dummy>(from_handle(handle), info);
}

}  // namespace
}  // namespace rmc_audio

using namespace rmc_audio;

void rmc_audio_init() {
  component_lock();  // made once, thread-safe
  create_eng_list();
}

// Nothing that rmc_audio_init made is undone here.
void rmc_audio_uninit() {}

// A null version is allowed and writes nothing; the result is true either way.
bool rmc_audio_get_version(rmc_audio_version* version) {
  if (version) {
    version->version_major = 1;
    version->version_minor = 0;
  }
  return true;
}

// Exceptions end here, so a C caller sees only a handle or null.
tag_service_handle* rmc_audio_create(const rmc_audio_create_info* info) {
  kcl_log_info(kCategory, kLogName, "creating service v%d.%d", 1, 0);
  if (!info) {
    kcl_log_info(kCategory, kLogName, "%s", "service create failed");
    return nullptr;
  }
  try {
    auto made = std::make_unique<service>(*info);
    kcl_log_info(kCategory, kLogName, "%s", "service created");
    // Ownership passes to the handle, and rmc_audio_destroy is the call that gives it up.
    return made.release()->handle();
  } catch (const std::exception&) {
    kcl_log_info(kCategory, kLogName, "%s", "service create failed");
    return nullptr;
  }
}

bool rmc_audio_destroy(tag_service_handle* handle) {
  kcl::sf::release_service(handle, kCategory, kLogName);
  return true;
}

// True does not mean started: the system is initialised later, when the machine enters idle, and a
// bad handle gives true as well.
bool rmc_audio_start(tag_service_handle* handle) {
  post(handle, ev::start());
  return true;
}

// Blocks until the machine has reached its final state, unless the handle is bad or the queue
// refuses the event.
bool rmc_audio_stop(tag_service_handle* handle) {
  if (service* s = from_handle(handle)) s->stop();
  return true;
}

// The lookup serves only as a check of the handle; its result is not used further.
tag_service_registration* rmc_audio_register_callback(tag_service_handle* handle, tag_service_callback fn,
                                                      void* context) {
  if (!from_handle(handle)) return nullptr;
  return kcl::sf::register_c_callback(handle, fn, context);
}

bool rmc_audio_unregister_callback(tag_service_handle* handle, const tag_service_registration* registration) {
  if (!from_handle(handle)) return false;
  kcl::sf::unregister_c_callback(handle, registration);
  return true;
}

tag_pin_dummy* rmc_audio_create_rendering_pin(tag_service_handle* handle, const rmc_audio_rendering_pin_info* info) {
  return create_pin<ev::create_rendering_pin>(handle, info);
}

tag_pin_dummy* rmc_audio_create_capture_pin(tag_service_handle* handle, const rmc_audio_capture_pin_info* info) {
  return create_pin<ev::create_capture_pin>(handle, info);
}

tag_pin_dummy* rmc_audio_create_transport_input_pin(tag_service_handle* handle,
                                                    const rmc_audio_transport_input_pin_info* info) {
  return create_pin<ev::create_transport_input_pin>(handle, info);
}

tag_pin_dummy* rmc_audio_create_transport_output_pin(tag_service_handle* handle,
                                                     const rmc_audio_transport_output_pin_info* info) {
  return create_pin<ev::create_transport_output_pin>(handle, info);
}

// The broadcast flag selects the event. A null info takes the local play route, where the handler
// raises for the missing record.
tag_pin_dummy* rmc_audio_create_local_play_pin(tag_service_handle* handle, const rmc_audio_local_play_pin_info* info) {
  if (info && info->broadcast) return create_pin<ev::create_broadcast_pin>(handle, info);
  return create_pin<ev::create_local_play_pin>(handle, info);
}

tag_pin_dummy* rmc_audio_create_auxout_pin(tag_service_handle* handle, const rmc_audio_auxout_pin_info* info) {
  return create_pin<ev::create_auxout_pin>(handle, info);
}

tag_service_registration* rmc_audio_register_pin_callback(tag_service_handle* handle, tag_pin_dummy* pin,
                                                          tag_service_callback fn, void* context) {
  tag_service_registration* registration = nullptr;
  service* s = from_handle(handle);
  if (!s) return nullptr;
  ev::register_pin_callback e;
  e.pin = pin;
  e.function = fn;
  e.context = context;
  // Points to a local of this function, which is why the event must be waited on: the handler
  // writes here before it answers. An unknown pin leaves it null.
  e.registration = &registration;
  wait_on(s, e);
  return registration;
}

// Opens a function body: it declares s and e, sets the pin and returns false for a bad handle. The
// function then adds its own fields and waits.
#define RMCA_WAITED_PIN(Event)            \
  service* s = from_handle(handle);       \
  if (!s) return false;                   \
  ev::Event e;                            \
  e.pin = pin;

// False when the service does not know the pin.
bool rmc_audio_release_pin(tag_service_handle* handle, tag_pin_dummy* pin) {
  RMCA_WAITED_PIN(release_pin)
  return wait_on(s, e) != 0;
}

// Posted only, so true says nothing about whether the pin started.
bool rmc_audio_pin_start(tag_service_handle* handle, tag_pin_dummy* pin) {
  ev::pin_start e;
  e.pin = pin;
  post(handle, e);
  return true;
}

// Waited on, unlike the start. False covers both an unknown pin and a stop that failed.
bool rmc_audio_pin_stop(tag_service_handle* handle, tag_pin_dummy* pin) {
  RMCA_WAITED_PIN(pin_stop)
  return wait_on(s, e) != 0;
}

bool rmc_audio_pin_set_mute(tag_service_handle* handle, tag_pin_dummy* pin, bool mute) {
  ev::pin_set_mute e;
  e.mute = mute;
  e.pin = pin;
  post(handle, e);
  return true;
}

bool rmc_audio_pin_set_volume(tag_service_handle* handle, tag_pin_dummy* pin, int volume) {
  ev::pin_set_volume e;
  e.volume = volume;
  e.pin = pin;
  post(handle, e);
  return true;
}

bool rmc_audio_pin_get_volume(tag_service_handle* handle, tag_pin_dummy* pin, int* volume) {
  // Cleared first, so a bad handle or a pin without a volume leaves 0 and not an old value.
  if (volume) *volume = 0;
  RMCA_WAITED_PIN(pin_get_volume)
  e.volume = volume;
  return wait_on(s, e) != 0;
}

bool rmc_audio_set_audio_volume_scale(tag_service_handle* handle, tag_pin_dummy* pin, float scale) {
  ev::set_audio_volume_scale e;
  e.scale = scale;
  e.pin = pin;
  post(handle, e);
  return true;
}

// The handler reads the caller's list directly, and the wait keeps it valid that long. An unknown
// pin changes nothing yet still gives true.
bool rmc_audio_update_recv_codec(tag_service_handle* handle, tag_pin_dummy* pin, const rmc_audio_codec_list* list) {
  RMCA_WAITED_PIN(update_recv_codec)
  e.list = list;
  return wait_on(s, e) != 0;
}

#undef RMCA_WAITED_PIN

bool rmc_audio_update_send_codec(tag_service_handle* handle, tag_pin_dummy* pin, const rmc_audio_codec_list* list) {
  (void)pin;  // the service's own transport output pin is updated
  service* s = from_handle(handle);
  if (!s) return false;
  ev::update_send_codec e;
  e.list = list;
  return wait_on(s, e) != 0;
}

// The count stays 0 for a bad handle, so 0 does not tell that case from an empty codec table.
int rmc_audio_count_codecs(tag_service_handle* handle) {
  int count = 0;
  service* s = from_handle(handle);
  if (!s) return 0;
  ev::count_codecs e;
  e.count = &count;
  wait_on(s, e);
  return count;
}

// True says only that the handle was good; the outcome of the request is not passed on.
bool rmc_audio_get_codec_info(tag_service_handle* handle, int index, rmc_audio_codec_info* info) {
  service* s = from_handle(handle);
  if (!s) return false;
  ev::get_codec_info e;
  e.index = static_cast<uint16_t>(index);
  e.info = info;
  wait_on(s, e);
  return true;
}

bool rmc_audio_get_codec_capability(tag_service_handle* handle, int index, rmc_audio_codec_capability* capability) {
  service* s = from_handle(handle);
  if (!s) return false;
  ev::get_codec_capability e;
  e.index = static_cast<uint16_t>(index);
  e.capability = capability;
  wait_on(s, e);
  return true;
}

// Supplies the whole function body, including the return. Waiting keeps the caller's record valid
// while the handler reads or fills it; the result of the wait is dropped.
#define RMCA_WAITED_RECORD(Event)   \
  service* s = from_handle(handle); \
  if (!s) return false;             \
  ev::Event e;                      \
  e.info = info;                    \
  wait_on(s, e);                    \
  return true;

bool rmc_audio_set_vad_info(tag_service_handle* handle, const rmc_audio_vad_info* info) {
  RMCA_WAITED_RECORD(set_vad_info)
}
bool rmc_audio_set_noise_suppression_info(tag_service_handle* handle, const rmc_audio_noise_suppression_info* info) {
  RMCA_WAITED_RECORD(set_noise_suppression_info)
}
bool rmc_audio_set_echo_info(tag_service_handle* handle, const rmc_audio_echo_info* info) {
  RMCA_WAITED_RECORD(set_echo_info)
}
bool rmc_audio_send_dtmf(tag_service_handle* handle, const rmc_audio_dtmf_info* info) { RMCA_WAITED_RECORD(send_dtmf) }
bool rmc_audio_get_audio_eng(tag_service_handle* handle, rmc::audio::eng_info* info) {
  RMCA_WAITED_RECORD(get_audio_eng)
}

#undef RMCA_WAITED_RECORD

bool rmc_audio_add_to_conference(tag_service_handle* handle, const rmc_audio_add_to_conference_info* info) {
  // Checked here and not in the handler, because the record is read and copied on the caller's
  // thread.
  if (!info) return false;
  kcl_log_info(kCategory, __func__, "With audio_channel=%x, Enable=%d",
               static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle)), info->enable);
  ev::add_to_conference e;
  e.flags = *info;  // the caller's record need not outlive the call
  post(handle, e);
  return true;
}

// time_stamp matters only to an RTP input pin; the RTCP path ignores it.
bool rmc_audio_pin_write(tag_pin_dummy* pin, const rmc_data* data, int time_stamp) {
  if (!data) return false;
  // Held shared while the pin works: a release waits for this write.
  std::shared_lock lock(pin::registry::lock());
  // Looking the pin up, instead of using the handle as a pointer, detects one that is no longer
  // registered. The lock must cover both the lookup and the write.
  pin::pin_root* p = pin::registry::find(pin);
  if (!p) {
    kcl_log_error(kCategory, kLogName, "%s", "the pin is corrupted");
    return false;
  }
  // The casts rely on type() alone, so each value must belong to exactly the class named in its
  // case.
  switch (p->type()) {
    case pin::kRtpInput:
      static_cast<pin::rtp_input*>(p)->write(*data, time_stamp);
      return true;
    case pin::kRtcpInput:
      static_cast<pin::rtcp_input*>(p)->write(*data);
      return true;
    default:
      kcl_log_error(kCategory, kLogName, "rmc_audio_pin_write: invalid pin type=%d", p->type());
      return false;
  }
}
