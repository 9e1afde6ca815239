// The C interface's records as C lays them out: a C application declares the
// counted text and the handle itself, so the records the SDK reads and
// writes here must have exactly the layout a C compiler gives them.
#include <cstddef>

#include "kcl/c_interface.h"
#include "kmsdk/kmsdk.h"

namespace {

// The counted text kmsdk.h declares for C: 32-bit length, then the pointer.
static_assert(sizeof(tag_pod_string) == 16 && offsetof(tag_pod_string, length) == 0 &&
              offsetof(tag_pod_string, chars) == 8);
static_assert(sizeof(kmsdk_media_type) == 4 && sizeof(kmsdk_event_type) == 4 && sizeof(kmsdk_call_state) == 4);

static_assert(offsetof(kmsdk_proxy_info, address) == 8 && offsetof(kmsdk_proxy_info, port) == 24 &&
              offsetof(kmsdk_proxy_info, user) == 32 && sizeof(kmsdk_proxy_info) == 64);
static_assert(offsetof(kmsdk_create_info, connection_type) == 128 && offsetof(kmsdk_create_info, proxy) == 144 &&
              sizeof(kmsdk_create_info) == 208);
static_assert(offsetof(kmsdk_session_create_info, local_identity) == 8 && sizeof(kmsdk_session_create_info) == 88);
static_assert(offsetof(kmsdk_event_call_status_data, media) == 8 &&
              offsetof(kmsdk_event_call_status_data, end_info) == 16);
static_assert(offsetof(kmsdk_call_end_info, reason_text) == 8 && offsetof(kmsdk_call_end_info, hours) == 24 &&
              sizeof(kmsdk_call_end_info) == 40);
static_assert(offsetof(kmsdk_event_incoming_call_data, texts) == 8 &&
              offsetof(kmsdk_event_incoming_call_data, call_kind) == 72 &&
              offsetof(kmsdk_event_incoming_call_data, offered) == 80);
static_assert(offsetof(kmsdk_event_bandwidth_data, upload) == 4 && sizeof(kmsdk_event_bandwidth_data) == 12);
static_assert(offsetof(kmsdk_event_video_snapshot_data, data) == 16 &&
              offsetof(kmsdk_event_video_snapshot_data, length) == 24);
static_assert(offsetof(kmsdk_audio_media_info, flag) == 4 && offsetof(kmsdk_audio_media_info, service) == 8);
static_assert(offsetof(kmsdk_ringing_info, sound_path) == 8 && offsetof(kmsdk_ringing_info, loop) == 24);

}  // namespace
