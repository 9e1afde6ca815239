// The video media component's C interface: one service per video channel of
// the process's video engine, with the pins that capture the camera, render
// the local and the remote picture, record them to files and carry RTP and
// RTCP in and out.
//
// Requests become events of the service's machine: posted ones return at
// once, waited ones block until the machine has answered (never call those on
// the service's own thread, i.e. from an owner callback). A waited request
// the machine cannot serve (before rmc_video_start, after rmc_video_stop, or
// when its handler fails) answers false, null or 0. rmc_video_pin_write feeds
// an input pin directly on the caller's thread. Service and pin handles are
// checked before use: one that is not a live service of this component, or a
// pin that this service does not hold, is refused with an error line.
//
// The shared pin handle, packet and event records (tag_pin_dummy, rmc_data,
// rmc_ed_pin, rmc_ed_error, rmc_ed_write_data, rmc_error_code) are the audio
// component's. Compiles as C11 and as C++.
#pragma once

#include "kcl/c_interface.h"
#include "rmc_audio/rmc_audio.h"

#ifdef __cplusplus
namespace rmc::audio {
struct eng_info;
}
typedef rmc::audio::eng_info rmc_video_audio_eng_info;
extern "C" {
#else
typedef struct rmc_video_audio_eng_info rmc_video_audio_eng_info;
#endif

typedef struct rmc_video_version {
  int version_major KCL_C_DEFAULT(0);
  int version_minor KCL_C_DEFAULT(0);
} rmc_video_version;

typedef struct rmc_video_create_info {
  int own_thread KCL_C_DEFAULT(1);
  int version_major KCL_C_DEFAULT(1);
  int version_minor KCL_C_DEFAULT(0);
  int reserved KCL_C_DEFAULT(0);
  uint8_t flags[3] KCL_C_DEFAULT({1, 1, 0});  // the third is handed to every pin
  tag_service_handle* callstat_handle KCL_C_DEFAULT(nullptr);
  int capture_device_kind KCL_C_DEFAULT(0);  // 3: capture_device holds a camera
  tag_service_handle* capture_device KCL_C_DEFAULT(nullptr);
  int reserved_words[5] KCL_C_DEFAULT({0, 1, 0, 1, 0});
  int audio_channel KCL_C_DEFAULT(-1);
} rmc_video_create_info;

// Picture formats 1-12 (0: none), handed to the engine unchanged.
typedef int32_t rmc_video_pixel_format;

enum rmc_video_pin_type KCL_C_ENUM_BASE(int32_t) {
  rmc_video_pin_capture = 0,
  rmc_video_pin_rtp_input = 2,
  rmc_video_pin_rtcp_input = 3,
  rmc_video_pin_rendering_device = 6,
  rmc_video_pin_rtp_output = 8,
  rmc_video_pin_local_rendering = 10,
  rmc_video_pin_file_rendering = 11,
  rmc_video_pin_local_file_rendering = 12,
};

typedef struct rmc_video_capture_pin_info {
  tag_service_handle* capture_device KCL_C_DEFAULT(nullptr);  // null: the camera of index 0
} rmc_video_capture_pin_info;

// Called with (width, height, third value, context) on a size change and
// (picture, length, context) on every picture, on the engine's render thread.
typedef void (*rmc_video_size_callback)(unsigned int width, unsigned int height, unsigned int third, void* context);
typedef void (*rmc_video_frame_callback)(unsigned char* data, int length, void* context);

// type 0: a view (hWnd and the placement fields); type 1: pictures of
// `format` to the callbacks, with `context`.
typedef struct rmc_video_rendering_info {
  int type KCL_C_DEFAULT(0);
  void* hWnd KCL_C_DEFAULT(nullptr);
  int zOrder KCL_C_DEFAULT(0);
  float left KCL_C_DEFAULT(0);
  float top KCL_C_DEFAULT(0);
  float right KCL_C_DEFAULT(1);
  float bottom KCL_C_DEFAULT(1);
  rmc_video_pixel_format format KCL_C_DEFAULT(0);
  rmc_video_size_callback size_callback KCL_C_DEFAULT(nullptr);
  rmc_video_frame_callback frame_callback KCL_C_DEFAULT(nullptr);
  void* context KCL_C_DEFAULT(nullptr);
} rmc_video_rendering_info;
typedef rmc_video_rendering_info rmc_video_local_rendering_info;

typedef struct rmc_video_codec_info {
  uint8_t pltype KCL_C_DEFAULT(0);
  char plname[64] KCL_C_DEFAULT({});
  int bitRate KCL_C_DEFAULT(0);
  int maxBitRate KCL_C_DEFAULT(0);
  uint8_t frameRate KCL_C_DEFAULT(0);
  uint16_t height KCL_C_DEFAULT(0);
  uint16_t width KCL_C_DEFAULT(0);
  int8_t quality KCL_C_DEFAULT(0);
  int8_t codecSpecific KCL_C_DEFAULT(0);
  uint8_t configParameterSize KCL_C_DEFAULT(0);
  uint8_t configParameters[64] KCL_C_DEFAULT({});
} rmc_video_codec_info;
typedef rmc_video_codec_info rmc_video_codec_capability;

typedef struct rmc_video_codec_list {
  rmc_video_codec_info codecs[32];
  int numCodecs KCL_C_DEFAULT(0);  // at most 32 are read
} rmc_video_codec_list;

typedef struct rmc_video_file_render_info {
  rmc_video_codec_info codec;
  int file_name_length KCL_C_DEFAULT(0);  // 0: the pin records nothing
  const char* file_name KCL_C_DEFAULT(nullptr);
} rmc_video_file_render_info;
typedef rmc_video_file_render_info rmc_video_local_file_render_info;

typedef struct rmc_video_transport_input_pin_info {
  int type KCL_C_DEFAULT(2);  // 2 RTP input, 3 RTCP input
  int transport[4] KCL_C_DEFAULT({9, 1, 0, 0});
} rmc_video_transport_input_pin_info;

typedef struct rmc_video_transport_output_pin_info {
  int type KCL_C_DEFAULT(8);
  int transport[4] KCL_C_DEFAULT({9, 1, 0, 0});
  int enable_rtcp KCL_C_DEFAULT(1);
} rmc_video_transport_output_pin_info;

// Owner notification codes.
enum rmc_video_event_code KCL_C_ENUM_BASE(int32_t) {
  rmc_video_event_channel_error = 0,
  rmc_video_event_pin_error = 1,
  rmc_video_event_pin_started = 2,
  rmc_video_event_alarm_0 = 13,
  rmc_video_event_alarm_1 = 14,
  rmc_video_event_local_frame_rate = 15,
  rmc_video_event_local_frame_size = 16,
  rmc_video_event_incoming_rate = 17,
  rmc_video_event_incoming_codec = 18,
  rmc_video_event_incoming_csrc = 19,
  rmc_video_event_codec_config = 20,
  rmc_video_event_key_frame_request = 21,
  rmc_video_event_snapshot = 25,
};
typedef enum rmc_video_event_code rmc_video_event_code;

// The value of code 0 when the engine's no-picture alarm is raised or cleared.
#define RMC_VIDEO_NO_PICTURE_RAISED 120103
#define RMC_VIDEO_NO_PICTURE_CLEARED 120104

// Pin event 12: a frame that passed a pin's filter.
typedef struct rmc_video_ed_frame {
  int kind KCL_C_DEFAULT(0);
  tag_pin_dummy* pin KCL_C_DEFAULT(nullptr);
  int value KCL_C_DEFAULT(0);  // 3 captured, 1 decoded
  unsigned char* data KCL_C_DEFAULT(nullptr);
  int length KCL_C_DEFAULT(0);
} rmc_video_ed_frame;

typedef struct rmc_video_ed_size {
  int width KCL_C_DEFAULT(0);
  int height KCL_C_DEFAULT(0);
} rmc_video_ed_size;
typedef struct rmc_video_ed_rate {
  int frame_rate KCL_C_DEFAULT(0);
  int bit_rate KCL_C_DEFAULT(0);
} rmc_video_ed_rate;
typedef struct rmc_video_ed_codec {
  int value KCL_C_DEFAULT(0);
  int width KCL_C_DEFAULT(0);
  int height KCL_C_DEFAULT(0);
} rmc_video_ed_codec;
typedef struct rmc_video_ed_csrc {
  uint32_t csrc KCL_C_DEFAULT(0);
  int added KCL_C_DEFAULT(0);
} rmc_video_ed_csrc;
typedef struct rmc_video_ed_config {
  int value KCL_C_DEFAULT(0);
  uint8_t parameters[64] KCL_C_DEFAULT({});
} rmc_video_ed_config;

bool rmc_video_init(void);
void rmc_video_uninit(void);
bool rmc_video_get_version(rmc_video_version* version);
tag_service_handle* rmc_video_create(const rmc_video_create_info* info);
bool rmc_video_destroy(tag_service_handle* handle);
bool rmc_video_start(tag_service_handle* handle);
bool rmc_video_stop(tag_service_handle* handle);
bool rmc_video_start_graph(tag_service_handle* handle);
tag_service_registration* rmc_video_register_callback(tag_service_handle* handle, tag_service_callback fn,
                                                      void* context);
bool rmc_video_unregister_callback(tag_service_handle* handle, const tag_service_registration* registration);
int rmc_video_count_codecs(tag_service_handle* handle);
bool rmc_video_get_codec_info(tag_service_handle* handle, int index, rmc_video_codec_info* info);
bool rmc_video_get_codec_capability(tag_service_handle* handle, int index, rmc_video_codec_capability* capability);
bool rmc_video_update_send_codec(tag_service_handle* handle, tag_pin_dummy* pin, const rmc_video_codec_list* list);
bool rmc_video_update_recv_codec(tag_service_handle* handle, tag_pin_dummy* pin, const rmc_video_codec_list* list);
tag_pin_dummy* rmc_video_create_transport_input_pin(tag_service_handle* handle,
                                                    const rmc_video_transport_input_pin_info* info);
tag_pin_dummy* rmc_video_create_capture_pin(tag_service_handle* handle, const rmc_video_capture_pin_info* info);
tag_pin_dummy* rmc_video_create_transport_output_pin(tag_service_handle* handle,
                                                     const rmc_video_transport_output_pin_info* info);
tag_pin_dummy* rmc_video_create_rendering_pin(tag_service_handle* handle, const rmc_video_rendering_info* info);
tag_pin_dummy* rmc_video_create_file_rendering_pin(tag_service_handle* handle, const rmc_video_file_render_info* info);
tag_pin_dummy* rmc_video_create_local_rendering_pin(tag_service_handle* handle,
                                                    const rmc_video_local_rendering_info* info);
tag_pin_dummy* rmc_video_create_local_file_rendering_pin(tag_service_handle* handle,
                                                         const rmc_video_local_file_render_info* info);
bool rmc_video_pin_start(tag_service_handle* handle, tag_pin_dummy* pin);
bool rmc_video_pin_stop(tag_service_handle* handle, tag_pin_dummy* pin);
tag_service_registration* rmc_video_register_pin_callback(tag_service_handle* handle, tag_pin_dummy* pin,
                                                          tag_service_callback fn, void* context);
bool rmc_video_release_pin(tag_service_handle* handle, tag_pin_dummy* pin);
bool rmc_video_on_paint(tag_service_handle* handle, tag_pin_dummy* pin, int parameter);
bool rmc_video_on_size(tag_service_handle* handle, tag_pin_dummy* pin);
bool rmc_video_on_display_mode(tag_service_handle* handle, tag_pin_dummy* pin);
bool rmc_video_get_snapshot(tag_service_handle* handle, tag_pin_dummy* pin, rmc_video_pixel_format format);
// The record is copied; it may go away after the call.
bool rmc_video_set_audio_info(tag_service_handle* handle, const rmc_video_audio_eng_info* info);
// RTP for an RTP input pin (type 2), RTCP for any other input pin.
bool rmc_video_pin_write(tag_pin_dummy* pin, const rmc_data* data);

#ifdef __cplusplus
}
#endif
