// The SDK's C interface for media: default devices, a call's ringing, its
// audio and video, the answer to the peer's media update, and the camera's
// picture outside a call. Every record is converted into the SDK's own
// descriptions before the function returns.
#include "api_common.h"
#include "kcl/log.h"
#include "kmsdk/incoming_events.h"
#include "kmsdk/interface_events.h"
#include "kmsdk/kmsdk.h"
#include "kmsdk/media_records.h"

namespace kmsdk::capi {
namespace {

namespace med = fsm::event;

constexpr const char* kMedApiContext = "kmsdk::fsm::event::api::set_default_devices";

media_device_list med_api_devices(const kmsdk_media_device_info_list* list) {
  return list ? make_media_device_list(list->count, list->devices) : media_device_list();
}

// A media switched off (or given without a record) is described by an
// all-zero record.
template <class Record, class Make>
void med_api_set_media(tag_service_handle* handle, void* session, int32_t enable, const Record* media, Make make) {
  post_built(handle, [&] {
    med::api::set_media e;
    e.session = static_cast<session_base*>(session);
    e.enable = enable != 0 ? 1 : 0;
    e.media = make(enable != 0 && media ? *media : Record{});
    return e;
  });
}

}  // namespace

void set_default_devices(tag_service_handle* handle, kmsdk_media_type type, const kmsdk_media_device_info_list* capture,
                         const kmsdk_media_device_info_list* render) {
  post_built(handle, [&] {
    med::api::set_default_devices e;
    e.media_type = static_cast<int32_t>(type);
    e.capture = med_api_devices(capture);
    e.render = med_api_devices(render);
    if (!e.capture.empty())
      kcl_log_info(kApiCategory, kMedApiContext, "catp device=[%s]", e.capture.front().device_id.c_str());
    if (!e.render.empty())
      kcl_log_info(kApiCategory, kMedApiContext, "rndr device=[%s]", e.render.front().device_id.c_str());
    return e;
  });
}

void set_ringing_info(tag_service_handle* handle, void* session, const kmsdk_ringing_info_list* ringing) {
  service* s = service_of(handle);
  if (!s) return;
  med::api::set_ringing_info inner(ringing ? make_ringing_info_list(*ringing) : ringing_info_list());
  s->get_queue().post(
      med::session_api_call_t<med::api::set_ringing_info>(static_cast<session_base*>(session), std::move(inner)));
}

void set_audio_media(tag_service_handle* handle, void* session, int32_t enable, const kmsdk_audio_media_info* media) {
  med_api_set_media(handle, session, enable, media,
                    [](const kmsdk_audio_media_info& r) { return make_audio_media_info(r); });
}

void set_video_media(tag_service_handle* handle, void* session, int32_t enable, const kmsdk_video_media_info* media) {
  med_api_set_media(handle, session, enable, media,
                    [](const kmsdk_video_media_info& r) { return make_video_media_info(r); });
}

void accept_update(tag_service_handle* handle, void* session, const kmsdk_media_info_list* media) {
  service* s = service_of(handle);
  if (!s) return;
  med::api::accept_update inner;
  inner.media = make_media_info_list(media);
  s->get_queue().post(
      med::session_api_call_t<med::api::accept_update>(static_cast<session_base*>(session), std::move(inner)));
}

void start_local_video(tag_service_handle* handle, const kmsdk_media_device_info* device,
                       const kmsdk_video_render* render) {
  post_built(handle, [&] {
    med::api::start_local_video e;
    e.device = make_media_device_info(device ? *device : kmsdk_media_device_info{});
    e.render = make_video_render(render ? *render : kmsdk_video_render{});
    return e;
  });
}

void stop_local_video(tag_service_handle* handle) {
  post_built(handle, [] { return med::api::stop_local_video(); });
}

}  // namespace kmsdk::capi

extern "C" {

void kmsdk_set_default_devices(tag_service_handle* handle, kmsdk_media_type type,
                               const kmsdk_media_device_info_list* capture,
                               const kmsdk_media_device_info_list* render) {
  kmsdk::capi::set_default_devices(handle, type, capture, render);
}
void kmsdk_set_ringing_info(tag_service_handle* handle, void* session, const kmsdk_ringing_info_list* ringing) {
  kmsdk::capi::set_ringing_info(handle, session, ringing);
}
void kmsdk_set_audio_media(tag_service_handle* handle, void* session, int32_t enable,
                           const kmsdk_audio_media_info* media) {
  kmsdk::capi::set_audio_media(handle, session, enable, media);
}
void kmsdk_set_video_media(tag_service_handle* handle, void* session, int32_t enable,
                           const kmsdk_video_media_info* media) {
  kmsdk::capi::set_video_media(handle, session, enable, media);
}
void kmsdk_accept_update(tag_service_handle* handle, void* session, const kmsdk_media_info_list* media) {
  kmsdk::capi::accept_update(handle, session, media);
}
void kmsdk_start_local_video(tag_service_handle* handle, const kmsdk_media_device_info* device,
                             const kmsdk_video_render* render) {
  kmsdk::capi::start_local_video(handle, device, render);
}
void kmsdk_stop_local_video(tag_service_handle* handle) { kmsdk::capi::stop_local_video(handle); }

}  // extern "C"
