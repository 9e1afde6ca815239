// The video media service behind the handle and its C interface.
#include <mutex>
#include <shared_mutex>

#include "common.h"
#include "kcl/sf/service.h"
#include "kcl/settings.h"
#include "rmc_audio/engine_info.h"
#include "rmc_video/rmc_video.h"
#include "states.h"

namespace rmc_video {

namespace {

namespace ev = fsm::event;

// Puts a C interface over the video service. Typical calls check the handle and become events on
// the service's queue: posted ones do not wait for a result, while waited ones may point at the
// caller's variables. The exception is rmc_video_pin_write(), which delivers packets on the
// caller's own thread under the registry lock. Creating a service first settles how it runs, using
// the ForceRmcVideoMainRunLoop setting read here, which defaults to 0.
int force_main_run_loop() {
  kcl::settings::section s;
  kcl::settings::open_section(s, "CallService");
  int force = 0;
  kcl::settings::read_int(s, "ForceRmcVideoMainRunLoop", force, 0);
  kcl::settings::close_section(s);
  return force;
}

class service final : public kcl::sf::basic_service<rmc_video::system, fsm::machine> {
 public:
  // A non-zero force overrides the caller's own_thread, both for the base and in info_, which has
  // to be changed before the system is built from it.
  explicit service(const rmc_video_create_info& info, int force)
      : basic_service(force ? 0 : info.own_thread, info.version_major, kCategory, kLogName), info_(info) {
    if (force) info_.own_thread = 0;
    install(std::make_unique<rmc_video::system>(get_queue(), info_));
    // A non-zero force takes start() even though own_thread is now 0; with force 0 and no thread
    // flag the service is pumped instead.
    if (thread_flag != 0 || force != 0) {
      start();  // a thread of its own, or the main (or the creating thread's) run loop
    } else {
      start_pumped();
    }
  }

 private:
  rmc_video_create_info info_;
};

// Callers must allow for null, as post() does by returning false.
service* from_handle(tag_service_handle* handle) {
  return kcl::sf::typed_service<service>(handle, kCategory, kLogName);
}

// False if there is no service or the queue refuses the event; true says it was queued, not that
// it was handled.
template <class E>
bool post(tag_service_handle* handle, const E& e) {
  service* s = from_handle(handle);
  return s && s->get_queue().post(e);
}

// Because the caller is held until the wait ends, events sent this way can carry pointers to its
// locals and arguments. The interface functions treat a non-zero answer as success.
template <class E>
uint8_t wait_on(service* s, E& e) {
  return kcl::sf::post_and_wait(*s, e);
}

// A null info yields a null pin without looking at the handle.
template <class E, class Info>
tag_pin_dummy* create_pin(tag_service_handle* handle, const Info* info) {
  return info ? kcl::sf::create_pin_with<E, service, tag_pin_dummy>(from_handle(handle), info) : nullptr;
}

template <class E>
bool post_pin(tag_service_handle* handle, tag_pin_dummy* pin) {
  return kcl::sf::post_pin_event<service, E>(from_handle(handle), pin);
}

template <class E>
bool wait_pin(tag_service_handle* handle, tag_pin_dummy* pin) {
  return kcl::sf::wait_pin_event<service, E>(from_handle(handle), pin);
}

}  // namespace
}  // namespace rmc_video

using namespace rmc_video;

bool rmc_video_init() {
  component_lock();  // made once, thread-safe
  create_eng_list();
  return true;
}

void rmc_video_uninit() {}

bool rmc_video_get_version(rmc_video_version* version) {
  // A null version is accepted, and the call still returns true.
  if (version) {
    version->version_major = 1;
    version->version_minor = 0;
  }
  return true;
}

// A null info is logged and gives a null handle. The run loop setting is read again for each
// service created.
tag_service_handle* rmc_video_create(const rmc_video_create_info* info) {
  if (!info) {
    kcl_log_info(kCategory, kLogName, "creating service v%d.%d", 1, 0);
    kcl_log_info(kCategory, kLogName, "%s", "service create failed");
    return nullptr;
  }
  return kcl::sf::create_service<rmc_video::service>(kCategory, kLogName, *info, force_main_run_loop());
}

bool rmc_video_destroy(tag_service_handle* handle) {
  kcl::sf::release_service(handle, kCategory, kLogName);
  return true;
}

// Returns true even for a bad handle, since the result of the post is dropped; true does not mean
// started.
bool rmc_video_start(tag_service_handle* handle) {
  post(handle, ev::start());
  return true;
}

bool rmc_video_stop(tag_service_handle* handle) {
  // The handle is checked as a video service before the generic stop gets it; a bad one is skipped
  // and the call still returns true.
  if (from_handle(handle)) kcl::sf::stop_service(handle, ev::stop());
  return true;
}

bool rmc_video_start_graph(tag_service_handle* handle) {
  post(handle, ev::start_graph());
  return true;
}

tag_service_registration* rmc_video_register_callback(tag_service_handle* handle, tag_service_callback fn,
                                                      void* context) {
  if (!from_handle(handle)) return nullptr;
  return kcl::sf::register_c_callback(handle, fn, context);
}

bool rmc_video_unregister_callback(tag_service_handle* handle, const tag_service_registration* registration) {
  if (!from_handle(handle)) return false;
  kcl::sf::unregister_c_callback(handle, registration);
  return true;
}

int rmc_video_count_codecs(tag_service_handle* handle) {
  int count = 0;
  service* s = from_handle(handle);
  if (!s) return 0;
  ev::count_codecs e;
  // The answer is written through e.count into the local count, so the wait has to come before the
  // return; if nothing is written, the result is 0.
  e.count = &count;
  wait_on(s, e);
  return count;
}

bool rmc_video_get_codec_info(tag_service_handle* handle, int index, rmc_video_codec_info* info) {
  service* s = from_handle(handle);
  if (!s || !info) return false;
  ev::get_codec_info e;
  e.index = index;
  e.info = info;
  return wait_on(s, e) != 0;
}

bool rmc_video_get_codec_capability(tag_service_handle* handle, int index, rmc_video_codec_capability* capability) {
  service* s = from_handle(handle);
  if (!s || !capability) return false;
  ev::get_codec_capability e;
  // The index is cut to 16 bits: 65536 arrives as 0.
  e.index = static_cast<uint16_t>(index);
  e.capability = capability;
  return wait_on(s, e) != 0;
}

// The pin argument is unused and the event carries just the list, while the receive version below
// also passes its pin. The list travels as a pointer, so the call waits while it is in use.
bool rmc_video_update_send_codec(tag_service_handle* handle, tag_pin_dummy*, const rmc_video_codec_list* list) {
  service* s = from_handle(handle);
  if (!s || !list) return false;
  ev::update_send_codec e;
  e.list = list;
  return wait_on(s, e) != 0;
}

bool rmc_video_update_recv_codec(tag_service_handle* handle, tag_pin_dummy* pin, const rmc_video_codec_list* list) {
  service* s = from_handle(handle);
  if (!s || !list) return false;
  ev::update_recv_codec e;
  e.list = list;
  e.pin = pin;
  return wait_on(s, e) != 0;
}

tag_pin_dummy* rmc_video_create_transport_input_pin(tag_service_handle* handle,
                                                    const rmc_video_transport_input_pin_info* info) {
  return create_pin<ev::create_transport_input_pin>(handle, info);
}
tag_pin_dummy* rmc_video_create_capture_pin(tag_service_handle* handle, const rmc_video_capture_pin_info* info) {
  return create_pin<ev::create_capture_pin>(handle, info);
}
tag_pin_dummy* rmc_video_create_transport_output_pin(tag_service_handle* handle,
                                                     const rmc_video_transport_output_pin_info* info) {
  return create_pin<ev::create_transport_output_pin>(handle, info);
}
tag_pin_dummy* rmc_video_create_rendering_pin(tag_service_handle* handle, const rmc_video_rendering_info* info) {
  return create_pin<ev::create_rendering_device_pin>(handle, info);
}
tag_pin_dummy* rmc_video_create_file_rendering_pin(tag_service_handle* handle, const rmc_video_file_render_info* info) {
  return create_pin<ev::create_file_rendering_pin>(handle, info);
}
tag_pin_dummy* rmc_video_create_local_rendering_pin(tag_service_handle* handle,
                                                    const rmc_video_local_rendering_info* info) {
  return create_pin<ev::create_local_rendering_pin>(handle, info);
}
tag_pin_dummy* rmc_video_create_local_file_rendering_pin(tag_service_handle* handle,
                                                         const rmc_video_local_file_render_info* info) {
  return create_pin<ev::create_local_file_rendering_pin>(handle, info);
}

// Starting is posted and returns true whatever happens, while stop and release wait and report the
// outcome.
bool rmc_video_pin_start(tag_service_handle* handle, tag_pin_dummy* pin) {
  post_pin<ev::pin_start>(handle, pin);
  return true;
}

bool rmc_video_pin_stop(tag_service_handle* handle, tag_pin_dummy* pin) { return wait_pin<ev::pin_stop>(handle, pin); }

bool rmc_video_release_pin(tag_service_handle* handle, tag_pin_dummy* pin) {
  return wait_pin<ev::release_pin>(handle, pin);
}

tag_service_registration* rmc_video_register_pin_callback(tag_service_handle* handle, tag_pin_dummy* pin,
                                                          tag_service_callback fn, void* context) {
  tag_service_registration* registration = nullptr;
  service* s = from_handle(handle);
  if (!s) return nullptr;
  ev::register_pin_callback e;
  e.pin = pin;
  e.function = fn;
  e.context = context;
  // The result comes back through this pointer to a local, so the event has to be waited on, not
  // posted. The local stays null if nothing is stored.
  e.registration = &registration;
  wait_on(s, e);
  return registration;
}

bool rmc_video_on_paint(tag_service_handle* handle, tag_pin_dummy* pin, int parameter) {
  service* s = from_handle(handle);
  if (!s) return false;
  ev::on_paint e;
  e.pin = pin;
  e.parameter = parameter;
  return wait_on(s, e) != 0;
}

bool rmc_video_on_size(tag_service_handle* handle, tag_pin_dummy* pin) {
  post_pin<ev::on_size>(handle, pin);
  return true;
}

bool rmc_video_on_display_mode(tag_service_handle* handle, tag_pin_dummy* pin) {
  post_pin<ev::on_display_mode>(handle, pin);
  return true;
}

// Posted without waiting, so true says nothing about whether a snapshot is made.
bool rmc_video_get_snapshot(tag_service_handle* handle, tag_pin_dummy* pin, rmc_video_pixel_format format) {
  ev::get_snapshot e;
  e.pin = pin;
  e.format = format;
  post(handle, e);
  return true;
}

bool rmc_video_set_audio_info(tag_service_handle* handle, const rmc_video_audio_eng_info* info) {
  if (!info) return false;
  ev::set_audio_info e;
  e.info = *info;  // the caller's record need not outlive the call
  post(handle, e);
  return true;
}

// Runs on the calling thread instead of the queue and needs no service handle. True means an input
// pin was given the packet; a pin that is not started drops it, and an engine failure is not
// reported here.
bool rmc_video_pin_write(tag_pin_dummy* pin, const rmc_data* data) {
  if (!data || !data->data || data->length <= 0) return false;
  // Held shared while the pin works: a release waits for this write.
  std::shared_lock lock(pin::registry::lock());
  pin::pin_root* p = pin::registry::find(pin);
  if (!p) {
    kcl_log_error(kCategory, kLogName, "%s", "the pin is corrupted");
    return false;
  }
  // The static_cast is unchecked, so type() alone decides it and each case must name the class
  // built with that tag. Pins of other types, such as capture and rendering, take no written data
  // and are refused.
  switch (p->type()) {
    case pin::kRtpInput:
      static_cast<pin::rtp_input*>(p)->OnRTP(*data);
      return true;
    case pin::kRtcpInput:
      static_cast<pin::rtcp_input*>(p)->OnRTCP(*data);
      return true;
    default:
      kcl_log_error(kCategory, kLogName, "rmc_video_pin_write: invalid pin type=%d", p->type());
      return false;
  }
}
