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

// Log context for the two device lines in kmsdk_set_default_devices; the other functions here log
// nothing themselves.
constexpr const char* kMedApiContext = "kmsdk::fsm::event::api::set_default_devices";

// A null list becomes an empty one, so callers can test empty() and need no null check of their
// own.
media_device_list med_api_devices(const kmsdk_media_device_info_list* list) {
  return list ? make_media_device_list(list->count, list->devices) : media_device_list();
}

// A media switched off (or given without a record) is described by an
// all-zero record.
template <class Record, class Make>
void med_api_set_media(tag_service_handle* handle, void* session, int32_t enable, const Record* media, Make make) {
  // The event is built inside the lambda, from pointers that belong to the application. The lambda
  // holds them by reference, so it must run before this function returns.
  post_built(handle, [&] {
    med::api::set_media e;
    e.session = static_cast<session_base*>(session);
    // Any non-zero value counts as on and is stored as 1, so an enable of 5 arrives as 1.
    e.enable = enable != 0 ? 1 : 0;
    // The record is read only when the media is on and a record was given. With enable 0 a
    // supplied record is ignored, and make still gets a valid zeroed Record, so the converters
    // never meet a null.
    e.media = make(enable != 0 && media ? *media : Record{});
    return e;
  });
}

}  // namespace
}  // namespace kmsdk::capi

namespace med_c = kmsdk::fsm::event;

extern "C" {

// Either list may be null, which sends an empty list for that direction. One call sets both
// directions for one media type.
void kmsdk_set_default_devices(tag_service_handle* handle, kmsdk_media_type type,
                               const kmsdk_media_device_info_list* capture,
                               const kmsdk_media_device_info_list* render) {
  kmsdk::capi::post_built(handle, [&] {
    med_c::api::set_default_devices e;
    e.media_type = static_cast<int32_t>(type);
    e.capture = kmsdk::capi::med_api_devices(capture);
    e.render = kmsdk::capi::med_api_devices(render);
    // front() is undefined on an empty list, hence the test. Just the first device of each
    // direction is logged, though the whole list is sent.
    if (!e.capture.empty())
      kcl_log_info(kmsdk::capi::kApiCategory, kmsdk::capi::kMedApiContext, "catp device=[%s]",
                   e.capture.front().device_id.c_str());
    if (!e.render.empty())
      kcl_log_info(kmsdk::capi::kApiCategory, kmsdk::capi::kMedApiContext, "rndr device=[%s]",
                   e.render.front().device_id.c_str());
    return e;
  });
}

// Ringing information travels with its session through post_session_request. A null list is sent
// as an empty one, so the request is still made.
void kmsdk_set_ringing_info(tag_service_handle* handle, void* session, const kmsdk_ringing_info_list* ringing) {
  kmsdk::capi::post_session_request(handle, session, [&] {
    return med_c::api::set_ringing_info(ringing ? kmsdk::make_ringing_info_list(*ringing) : kmsdk::ringing_info_list());
  });
}

// The lambda fixes the conversion for audio records; med_api_set_media does the rest and decides
// whether the record is used at all.
void kmsdk_set_audio_media(tag_service_handle* handle, void* session, int32_t enable,
                           const kmsdk_audio_media_info* media) {
  kmsdk::capi::med_api_set_media(handle, session, enable, media,
                                 [](const kmsdk_audio_media_info& r) { return kmsdk::make_audio_media_info(r); });
}

void kmsdk_set_video_media(tag_service_handle* handle, void* session, int32_t enable,
                           const kmsdk_video_media_info* media) {
  kmsdk::capi::med_api_set_media(handle, session, enable, media,
                                 [](const kmsdk_video_media_info& r) { return kmsdk::make_video_media_info(r); });
}

// The event has no session field set here: the session goes along through post_session_request.
void kmsdk_accept_update(tag_service_handle* handle, void* session, const kmsdk_media_info_list* media) {
  kmsdk::capi::post_session_request(handle, session, [&] {
    med_c::api::accept_update e;
    e.media = kmsdk::make_media_info_list(media);
    return e;
  });
}

// No session is named, because this picture does not belong to a call. A missing device or
// renderer is replaced by a zeroed record before conversion, so the request is posted with
// whatever the application did supply.
void kmsdk_start_local_video(tag_service_handle* handle, const kmsdk_media_device_info* device,
                             const kmsdk_video_render* render) {
  kmsdk::capi::post_built(handle, [&] {
    med_c::api::start_local_video e;
    e.device = kmsdk::make_media_device_info(device ? *device : kmsdk_media_device_info{});
    e.render = kmsdk::make_video_render(render ? *render : kmsdk_video_render{});
    return e;
  });
}

void kmsdk_stop_local_video(tag_service_handle* handle) {
  kmsdk::capi::post_built(handle, [] { return med_c::api::stop_local_video(); });
}

}  // extern "C"
