/* The SDK's C interface: the application creates the SDK service, starts
 * and stops it, registers its callback, creates call sessions and passes
 * every request of a call; the SDK answers through the callback. Compiles as
 * C11 and as C++; an application needs no other SDK header.
 *
 * Every function but kmsdk_create, kmsdk_destroy, kmsdk_get_version and
 * kmsdk_stop checks the service handle (a handle that is not a live SDK
 * service is logged and the call does nothing), turns the call into a
 * request and queues it for the SDK's own thread. kmsdk_register_callback,
 * kmsdk_unregister_callback and kmsdk_stop wait until the SDK has handled
 * them, so they must never be called from inside the callback.
 *
 * The media records: which media a call carries, its capture and render
 * devices, where video is drawn and which sounds ring. The application builds
 * them in place (on its stack: every list has a fixed capacity) and passes
 * them by pointer; the SDK copies what it needs before the call that takes
 * them returns.
 *
 * Callers start from a zeroed record and fill the fields they need. A text is
 * a tag_pod_string; length 0 or a null pointer is the empty text. A flag is
 * one byte, 0 false and any other value true. */
#ifndef KMSDK_KMSDK_H
#define KMSDK_KMSDK_H

#include <stdint.h>

#include "kcl/c_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Capacity of a device list and of the custom media of a media list. */
#define KMSDK_MAX_DEVICES 10
#define KMSDK_MAX_CUSTOM_MEDIA 10

/* Media kinds of the application's lists. */
typedef enum kmsdk_media_type KCL_C_ENUM_BASE(int32_t) {
  kmsdk_media_audio = 1,
  kmsdk_media_video = 2
} kmsdk_media_type;

/* Called with each picture of an external render target:
 * (code, picture record, context). */
typedef void (*kmsdk_video_frame_callback)(int code, void* record, void* context);

/* kind 0: pictures in picture format `format` (0-11) go to `frame_callback`. */
typedef struct kmsdk_video_render_external {
  int32_t format;
  kmsdk_video_frame_callback frame_callback;
  void* context;
} kmsdk_video_render_external;

/* kind 1: drawn into the native view at the given fractions of it. */
typedef struct kmsdk_video_render_window {
  void* view;
  int32_t window_param;
  float x;
  float y;
  float width;
  float height;
} kmsdk_video_render_window;

/* kind 2: written to the file at `path`. */
typedef struct kmsdk_video_render_file {
  tag_pod_string path;
} kmsdk_video_render_file;

/* kind 3: served on the loopback address at `port` to a Flash page that
 * presents `cookie`. */
typedef struct kmsdk_video_render_flash {
  int32_t format;
  uint16_t port;
  tag_pod_string swf_path;
  tag_pod_string policy_path;
  tag_pod_string cookie;
} kmsdk_video_render_flash;

typedef union kmsdk_video_render_info {
  kmsdk_video_render_external external;
  kmsdk_video_render_window window;
  kmsdk_video_render_file file;
  kmsdk_video_render_flash flash;
} kmsdk_video_render_info;

/* `kind` selects the member of `info`: 0 external, 1 window, 2 file,
 * 3 Flash; any other kind describes no target. */
typedef struct kmsdk_video_render {
  int32_t kind;
  kmsdk_video_render_info info;
} kmsdk_video_render;

/* `type`: 1 an RTTTL ring tone (ringing entries only), 2 the default device,
 * 3 the device `device_id`, 4 the render target `render` (read only then).
 * `settings` is free text ("rotation:90" turns a camera). */
typedef struct kmsdk_media_device_info {
  int32_t type;
  tag_pod_string device_id;
  kmsdk_video_render render;
  tag_pod_string settings;
} kmsdk_media_device_info;

typedef struct kmsdk_media_device_info_list {
  int32_t count; /* 0 to KMSDK_MAX_DEVICES */
  kmsdk_media_device_info devices[KMSDK_MAX_DEVICES];
} kmsdk_media_device_info_list;

/* `direction`: 1 inactive, 2 receive only, 3 send only, 4 send and receive.
 * `service` is an opaque service tied to the media, or null. */
typedef struct kmsdk_audio_media_info {
  int32_t direction;
  uint8_t flag;
  tag_service_handle* service;
  kmsdk_media_device_info_list capture_devices;
  kmsdk_media_device_info_list render_devices;
} kmsdk_audio_media_info;

typedef struct kmsdk_video_media_info {
  int32_t direction;
  uint8_t flag;
  tag_service_handle* service;
  kmsdk_media_device_info_list capture_devices;
  kmsdk_media_device_info_list render_devices;
} kmsdk_video_media_info;

/* A custom media, known by its name (letter case aside). */
typedef struct kmsdk_custom_media_info {
  int32_t direction;
  uint8_t flag;
  tag_pod_string name;
  int32_t param;
} kmsdk_custom_media_info;

/* The media of a call: audio and video when their pointers are set, then
 * `custom_count` custom media. */
typedef struct kmsdk_media_info_list {
  kmsdk_audio_media_info* audio;
  kmsdk_video_media_info* video;
  int32_t custom_count; /* 0 to KMSDK_MAX_CUSTOM_MEDIA */
  kmsdk_custom_media_info custom[KMSDK_MAX_CUSTOM_MEDIA];
} kmsdk_media_info_list;

/* One sound of an incoming call's ringing: played on `device` (never null),
 * again and again until stopped when `loop` is true. */
typedef struct kmsdk_ringing_info {
  kmsdk_media_device_info* device;
  tag_pod_string sound_path;
  uint8_t loop;
} kmsdk_ringing_info;

typedef struct kmsdk_ringing_info_list {
  int32_t count;
  kmsdk_ringing_info* entries;
} kmsdk_ringing_info_list;

/* ---- Creating the SDK service ---- */

/* The proxy the SDK's connections go through. `type`: 1 SOCKS v4, 2 SOCKS v5,
 * 3 HTTPS, anything else a direct connection (the other fields are then not
 * read). Only the low 16 bits of `port` are kept. */
typedef struct kmsdk_proxy_info {
  int32_t type;
  tag_pod_string address;
  uint32_t port;
  tag_pod_string user;
  tag_pod_string password;
} kmsdk_proxy_info;

/* Given to kmsdk_create, which copies what it needs. Backslashes in the three
 * directories are read as slashes. */
typedef struct kmsdk_create_info {
  tag_pod_string user_name;
  tag_pod_string user_identity; /* the user with the messenger's resource, "user/resource" */
  tag_pod_string login_name;
  tag_pod_string cache_directory;
  tag_pod_string sound_directory; /* ring tones and sound files */
  tag_pod_string data_directory;
  tag_pod_string client_version; /* the product tag, "-", the version */
  tag_pod_string extra;
  int32_t connection_type; /* 1 dial-up, 2 DSL, 3 LAN, other values unknown */
  int32_t threaded;        /* non-zero: the SDK runs on a thread of its own */
  int32_t required_major;  /* creation fails above the SDK's major version 1 */
  int32_t reserved;
  kmsdk_proxy_info proxy;
} kmsdk_create_info;

/* The SDK's version: 1.0. */
typedef struct kmsdk_version {
  int32_t major;
  int32_t minor;
} kmsdk_version;

/* ---- Sessions ---- */

/* `kind`: 1 computer call, 2 phone call, 3 conference; any other value is a
 * computer call. An empty `display_name` shows the remote identity. */
typedef struct kmsdk_session_create_info {
  int32_t kind;
  tag_pod_string local_identity;
  tag_pod_string caller_id; /* the digits a phone call presents, or empty */
  tag_pod_string remote_identity;
  tag_pod_string display_name;
  tag_pod_string extra;
} kmsdk_session_create_info;

/* A call's states as code 5 reports them. */
typedef enum kmsdk_call_state KCL_C_ENUM_BASE(int32_t) {
  kmsdk_call_verifying = 1, /* the login is checked, or a conference starts */
  kmsdk_call_initiating = 2,
  kmsdk_call_alerting = 3,
  kmsdk_call_progress = 4,
  kmsdk_request_connect_ack = 5, /* answer with kmsdk_connect_ack */
  kmsdk_call_connected = 6,
  kmsdk_call_held = 7,
  kmsdk_call_updating = 8,
  kmsdk_call_media_update = 9, /* the peer offers new media: kmsdk_accept_update */
  kmsdk_call_ended = 10,
  kmsdk_call_stopped = 11
} kmsdk_call_state;

/* ---- Reports ---- */

/* The codes the callback is called with; the record of each follows. */
typedef enum kmsdk_event_type KCL_C_ENUM_BASE(int32_t) {
  kmsdk_event_system = 1,
  kmsdk_event_auth_challenge = 2,
  kmsdk_event_auth_result = 3,
  kmsdk_event_audio = 4,
  kmsdk_event_call_status = 5,
  kmsdk_event_call_info = 6,
  kmsdk_event_incoming_call = 7,
  kmsdk_event_call_stats = 8,
  kmsdk_event_session_stats = 9, /* never reported */
  kmsdk_event_final_stats = 10,
  kmsdk_event_account_info = 11,
  kmsdk_event_pstn_billing = 12,
  kmsdk_event_sound_board_status = 13,
  kmsdk_event_sound_track_status = 14,
  kmsdk_event_sound_track_streaming_status = 15,
  kmsdk_event_sound_track_streaming_pos = 16,
  kmsdk_event_sound_track_streaming_value = 17,
  kmsdk_event_bandwidth = 18,
  kmsdk_event_send_message = 19,
  kmsdk_event_remote_message = 20,
  kmsdk_event_call_forward = 21,
  kmsdk_event_local_video = 22,
  kmsdk_event_video_snapshot = 23
} kmsdk_event_type;

/* The application's callback: (session, code, record, context). `session` is
 * null for reports about the SDK as a whole; the record and every text and
 * pointer in it live only during the call; `context` is the one given at
 * registration. Called on the SDK's thread, in registration order. */
typedef void (*kmsdk_callback_fn)(void* session, int code, void* data, void* context);

/* Records of codes whose payload is one value. */
typedef struct kmsdk_event_status_data {
  int32_t status;
} kmsdk_event_status_data;
typedef struct kmsdk_event_text_data {
  tag_pod_string text;
} kmsdk_event_text_data;
typedef struct kmsdk_event_flag_data {
  uint8_t status;
} kmsdk_event_flag_data;
typedef struct kmsdk_event_value_data {
  int32_t value;
} kmsdk_event_value_data;

/* 1: 1 the login started, 2 logged in, 3 started without video support. */
typedef kmsdk_event_status_data kmsdk_event_system_data;
/* 2: the challenge to answer with kmsdk_challenge_reply (ISO Latin-1). */
typedef kmsdk_event_text_data kmsdk_event_auth_challenge_data;
/* 3: 0 logged in, 1 the login failed, 2 it failed for reason 4. */
typedef kmsdk_event_status_data kmsdk_event_auth_result_data;

/* 4: `operation` 1 and 5 the levels of the first audio pin, 2 and 6 of the
 * second, 3 the volume in percent, 4 a DTMF digit the peer sent. */
typedef struct kmsdk_event_audio_data {
  int32_t operation;
  int32_t level;
} kmsdk_event_audio_data;

/* The media of states 5, 6 and 9 and the report's "k-custom-data". */
typedef struct kmsdk_call_status_media {
  kmsdk_media_info_list media;
  tag_pod_string custom_data;
} kmsdk_call_status_media;

/* State 10: why the call ended and how long it lasted. */
typedef struct kmsdk_call_end_info {
  int32_t reason;
  tag_pod_string reason_text; /* ISO Latin-1 */
  int32_t hours;
  int32_t minutes;
  int32_t seconds;
} kmsdk_call_end_info;

/* 5: `media` is set for states 5, 6 and 9, `end_info` for state 10. */
typedef struct kmsdk_event_call_status_data {
  int32_t state; /* kmsdk_call_state */
  kmsdk_call_status_media* media;
  kmsdk_call_end_info* end_info;
} kmsdk_event_call_status_data;

/* 6: a piece of information; code 48 carries the incoming frame rate and bit
 * rate, code 55 the incoming frame height and width. */
typedef struct kmsdk_event_call_info_data {
  int32_t code;
  int32_t value1;
  int32_t value2;
} kmsdk_event_call_info_data;

/* 7: a new incoming call. `texts[0]` is the caller's identity; `call_kind` 1
 * a computer call, 2 a phone call; a set `offered.video` marks a video call. */
typedef struct kmsdk_event_incoming_call_data {
  void* session;
  tag_pod_string texts[4];
  int32_t call_kind;
  kmsdk_media_info_list offered;
  tag_pod_string custom_data;
} kmsdk_event_incoming_call_data;

/* 8, 9, 10: statistics ("id=value" pairs joined by "&"); 11: the account
 * information document; 20: a message from the peer; 21: where the call was
 * forwarded. */
typedef kmsdk_event_text_data kmsdk_event_call_stats_data;
typedef kmsdk_event_text_data kmsdk_event_session_stats_data;
typedef kmsdk_event_text_data kmsdk_event_final_stats_data;
typedef kmsdk_event_text_data kmsdk_event_account_info_data;
typedef kmsdk_event_text_data kmsdk_event_remote_message_data;
typedef kmsdk_event_text_data kmsdk_event_call_forward_data;

/* 12: the phone call's billing report. */
typedef struct kmsdk_event_pstn_billing_data {
  int32_t minutes_remaining;
  int32_t call_charged;
  int32_t session_limit;
  int32_t charge_rate;
} kmsdk_event_pstn_billing_data;

/* 13, 14: the sound-board and sound-track status; 15: whether sound-track
 * streaming runs. */
typedef kmsdk_event_flag_data kmsdk_event_sound_board_status_data;
typedef kmsdk_event_flag_data kmsdk_event_sound_track_status_data;
typedef kmsdk_event_flag_data kmsdk_event_sound_track_streaming_status_data;
/* 16, 17: the two values of one streaming-position report. */
typedef kmsdk_event_value_data kmsdk_event_sound_track_streaming_pos_data;
typedef kmsdk_event_value_data kmsdk_event_sound_track_streaming_value_data;

/* 18: a bandwidth test's result. */
typedef struct kmsdk_event_bandwidth_data {
  uint8_t status;
  uint32_t upload;
  uint32_t download;
} kmsdk_event_bandwidth_data;

/* 19: whether a message sent on the call was delivered. */
typedef struct kmsdk_event_send_message_data {
  uint8_t result;
  int32_t reference;
} kmsdk_event_send_message_data;

/* 22: the local preview. `kind` 0 and 2 starting failed, 1, 6, 7 capture
 * errors, 3 stopped, 4 frame rate (value1), 5 frame size (value2 the
 * height, value3 the width). */
typedef struct kmsdk_event_local_video_data {
  int32_t kind;
  int32_t value1;
  int32_t value2;
  int32_t value3;
} kmsdk_event_local_video_data;

/* 23: a picture; `format` numbered as kmsdk_video_render_external's, 0 when
 * it has no number. */
typedef struct kmsdk_event_video_snapshot_data {
  int32_t format;
  int32_t dimension1;
  int32_t dimension2;
  const void* data;
  int32_t length;
} kmsdk_event_video_snapshot_data;

/* ---- Functions ---- */

/* Null when the service cannot be built (a required major version above 1
 * among the reasons). */
tag_service_handle* kmsdk_create(const kmsdk_create_info* info);
/* Releases the service; null is fine. */
void kmsdk_destroy(tag_service_handle* handle);
/* Writes 1.0 and returns `version`. */
kmsdk_version* kmsdk_get_version(kmsdk_version* version);

void kmsdk_start(tag_service_handle* handle);
/* Overtakes every queued request and returns when the SDK has stopped. */
void kmsdk_stop(tag_service_handle* handle);
/* Returns when the callback is registered; registered ahead of everything
 * queued. Registering a pair twice calls it twice per report. */
void kmsdk_register_callback(tag_service_handle* handle, kmsdk_callback_fn callback, void* context);
/* Returns when the first registration of (callback, context) is removed,
 * after everything queued before; a pair never registered changes nothing. */
void kmsdk_unregister_callback(tag_service_handle* handle, kmsdk_callback_fn callback, void* context);
void kmsdk_log_level(tag_service_handle* handle, int32_t level);
/* The answer to code 2. */
void kmsdk_challenge_reply(tag_service_handle* handle, const tag_pod_string* first_cookie,
                           const tag_pod_string* second_cookie, const tag_pod_string* crumb_hash,
                           const tag_pod_string* cookie_header, int32_t kind);

/* A new session handle, valid until kmsdk_destroy_session has been handled;
 * null when the service handle is refused. Requests for the session queue
 * behind its creation. Returns after a pause of 50 ms. */
void* kmsdk_create_session(tag_service_handle* handle, const kmsdk_session_create_info* info);
void kmsdk_initiate_outgoing_session(tag_service_handle* handle, void* session);
/* The answer to state 5 (kmsdk_request_connect_ack). */
void kmsdk_connect_ack(tag_service_handle* handle, void* session, uint8_t flag);
void kmsdk_incoming_ack(tag_service_handle* handle, void* session);
void kmsdk_accept_incoming(tag_service_handle* handle, void* session);
void kmsdk_decline_incoming(tag_service_handle* handle, void* session);
/* Null lists are empty ones. */
void kmsdk_set_default_devices(tag_service_handle* handle, kmsdk_media_type type,
                               const kmsdk_media_device_info_list* capture,
                               const kmsdk_media_device_info_list* render);
void kmsdk_set_ringing_info(tag_service_handle* handle, void* session, const kmsdk_ringing_info_list* ringing);
/* `enable` 0 switches the media off; `media` is then not read. */
void kmsdk_set_audio_media(tag_service_handle* handle, void* session, int32_t enable,
                           const kmsdk_audio_media_info* media);
void kmsdk_set_video_media(tag_service_handle* handle, void* session, int32_t enable,
                           const kmsdk_video_media_info* media);
/* Offers the media set since the last offer to the peer. */
void kmsdk_update_media(tag_service_handle* handle, void* session);
/* The answer to state 9. */
void kmsdk_accept_update(tag_service_handle* handle, void* session, const kmsdk_media_info_list* media);
void kmsdk_destroy_session(tag_service_handle* handle, void* session);
void kmsdk_hold(tag_service_handle* handle, void* session);
void kmsdk_resume(tag_service_handle* handle, void* session);
void kmsdk_hangup(tag_service_handle* handle, void* session);
void kmsdk_mute(tag_service_handle* handle, void* session);
void kmsdk_unmute(tag_service_handle* handle, void* session);
/* `digit`: 0-9, 10 for "*", 11 for "#". */
void kmsdk_send_dtmf(tag_service_handle* handle, void* session, int32_t digit);

/* The camera's picture outside a call: reports come as code 22. */
void kmsdk_start_local_video(tag_service_handle* handle, const kmsdk_media_device_info* device,
                             const kmsdk_video_render* render);
void kmsdk_stop_local_video(tag_service_handle* handle);

#ifdef __cplusplus
}
#endif

#endif /* KMSDK_KMSDK_H */
