/* The application's media records: which media a call carries, its capture
 * and render devices, where video is drawn and which sounds ring. The
 * application builds them in place (on its stack: every list has a fixed
 * capacity) and passes them by pointer; the SDK copies what it needs before
 * the call that takes them returns. Compiles as C11 and as C++.
 *
 * Callers start from a zeroed record and fill the fields they need. A text is
 * a tag_pod_string; length 0 or a null pointer is the empty text. */
#pragma once

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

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
  bool flag;
  tag_service_handle* service;
  kmsdk_media_device_info_list capture_devices;
  kmsdk_media_device_info_list render_devices;
} kmsdk_audio_media_info;

typedef struct kmsdk_video_media_info {
  int32_t direction;
  bool flag;
  tag_service_handle* service;
  kmsdk_media_device_info_list capture_devices;
  kmsdk_media_device_info_list render_devices;
} kmsdk_video_media_info;

/* A custom media, known by its name (letter case aside). */
typedef struct kmsdk_custom_media_info {
  int32_t direction;
  bool flag;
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
  bool loop;
} kmsdk_ringing_info;

typedef struct kmsdk_ringing_info_list {
  int32_t count;
  kmsdk_ringing_info* entries;
} kmsdk_ringing_info_list;

#ifdef __cplusplus
}
#endif
