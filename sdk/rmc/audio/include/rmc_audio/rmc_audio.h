// The audio media component's C interface: one service per call stream for a
// pair of audio devices, with a voice channel on the voice engine that serves
// that pair, and the pins that capture and render sound and carry RTP and
// RTCP in and out.
//
// Requests become events of the service's machine: posted ones return at
// once, waited ones block until the machine has answered (never call those on
// the service's own thread, i.e. from a callback with code 0, 1 or 2).
// rmc_audio_pin_write feeds a transport input pin directly on the caller's
// thread. Service and pin handles are checked before use: a handle that is
// not a live service of this component, or a pin that this service does not
// hold, is refused with an error line and nothing else.
//
// Compiles as C11 and as C++; C++ callers find what the video side needs
// for lip sync in rmc_audio/engine_info.h.
#pragma once

#include "kcl/c_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

// The opaque pin handle: valid from its creation until rmc_audio_release_pin returns.
typedef struct tag_pin_dummy tag_pin_dummy;

typedef struct rmc_audio_version {
  int version_major KCL_C_DEFAULT(0);
  int version_minor KCL_C_DEFAULT(0);
} rmc_audio_version;

typedef struct rmc_audio_create_info {
  int own_thread KCL_C_DEFAULT(0);
  int version_major KCL_C_DEFAULT(1);
  int version_minor KCL_C_DEFAULT(0);
  const char* engine_name KCL_C_DEFAULT(nullptr);  // null or "Vox"
  uint8_t real_time KCL_C_DEFAULT(1);
  uint8_t spare_flag KCL_C_DEFAULT(0);
  int rendering_mask KCL_C_DEFAULT(1);  // 0 none, 3 rendering_device, else the default output
  tag_service_handle* rendering_device KCL_C_DEFAULT(nullptr);
  int capture_mask KCL_C_DEFAULT(1);  // 3 capture_device, else the default input
  tag_service_handle* capture_device KCL_C_DEFAULT(nullptr);
  uint8_t mic_boost KCL_C_DEFAULT(0);
  uint8_t stereo_playout KCL_C_DEFAULT(0);
  int recording_channel KCL_C_DEFAULT(0);
  uint8_t pin_config_flag KCL_C_DEFAULT(0);
  tag_service_handle* callstat_handle KCL_C_DEFAULT(nullptr);
} rmc_audio_create_info;

typedef struct rmc_audio_rendering_pin_info {
  int level_notification_freq_ KCL_C_DEFAULT(0);
} rmc_audio_rendering_pin_info;
typedef struct rmc_audio_capture_pin_info {
  int level_notification_freq_ KCL_C_DEFAULT(0);
} rmc_audio_capture_pin_info;
typedef struct rmc_local_rendering_pin_info {
  int reserved KCL_C_DEFAULT(0);
} rmc_local_rendering_pin_info;
typedef struct rmc_audio_transport_input_pin_info {
  int kind KCL_C_DEFAULT(2);  // 2 RTP input, 3 RTCP input
  int reserved[4] KCL_C_DEFAULT({9, 1, 0, 0});
  int timeout KCL_C_DEFAULT(5);  // seconds without RTP before the engine reports a time-out
} rmc_audio_transport_input_pin_info;
typedef struct rmc_audio_transport_output_pin_info {
  int kind KCL_C_DEFAULT(8);
  int reserved[4] KCL_C_DEFAULT({9, 1, 0, 0});
  uint32_t rtcp KCL_C_DEFAULT(1);  // the low byte switches RTCP on when the pin starts
} rmc_audio_transport_output_pin_info;
typedef struct rmc_audio_local_play_pin_info {
  int format KCL_C_DEFAULT(0);
  int length KCL_C_DEFAULT(0);
  int start_position KCL_C_DEFAULT(0);
  int position_interval KCL_C_DEFAULT(0);
  float volume_scale KCL_C_DEFAULT(1.0f);
  uint8_t broadcast KCL_C_DEFAULT(0);
} rmc_audio_local_play_pin_info;
typedef struct rmc_audio_auxout_pin_info {
  int format KCL_C_DEFAULT(0);
} rmc_audio_auxout_pin_info;

typedef struct rmc_data {
  int length KCL_C_DEFAULT(0);
  const void* data KCL_C_DEFAULT(nullptr);
} rmc_data;

typedef struct rmc_audio_codec_info {
  int pltype KCL_C_DEFAULT(0);
  char plname[64] KCL_C_DEFAULT({});
  int plfreq KCL_C_DEFAULT(0);
  int pacsize KCL_C_DEFAULT(0);
  int channels KCL_C_DEFAULT(0);
  int rate KCL_C_DEFAULT(0);
} rmc_audio_codec_info;

typedef struct rmc_audio_codec_list {
  rmc_audio_codec_info codecs[32];
  int numCodecs KCL_C_DEFAULT(0);
} rmc_audio_codec_list;

typedef struct rmc_audio_size_entry {
  uint8_t is_range KCL_C_DEFAULT(0);
  int value KCL_C_DEFAULT(0);
  int max KCL_C_DEFAULT(0);
} rmc_audio_size_entry;

typedef struct rmc_audio_codec_capability {
  int marker_1 KCL_C_DEFAULT(0);
  int marker_2 KCL_C_DEFAULT(0);
  int reserved[4] KCL_C_DEFAULT({});
  int packet_size_count KCL_C_DEFAULT(0);
  rmc_audio_size_entry packet_sizes[20];
  int rate_count KCL_C_DEFAULT(0);
  rmc_audio_size_entry rates[10];
  rmc_audio_codec_info codec;
  int codec_class KCL_C_DEFAULT(0);
  int class_parameter KCL_C_DEFAULT(0);
} rmc_audio_codec_capability;

typedef struct rmc_audio_dtmf_info {
  int eventnr KCL_C_DEFAULT(0);  // 0-9, 10 '*', 11 '#'
  uint8_t inBand KCL_C_DEFAULT(0);
  int spare_word KCL_C_DEFAULT(0);
} rmc_audio_dtmf_info;

typedef struct rmc_audio_vad_info {
  int enabled_ KCL_C_DEFAULT(0);
  int mode_ KCL_C_DEFAULT(0);
  uint8_t disableDTX_ KCL_C_DEFAULT(0);
} rmc_audio_vad_info;
typedef struct rmc_audio_noise_suppression_info {
  int mode_ KCL_C_DEFAULT(0);
  int suppression_policy_ KCL_C_DEFAULT(0);
} rmc_audio_noise_suppression_info;
typedef struct rmc_audio_echo_info {
  int mode_ KCL_C_DEFAULT(0);
  int suppression_ KCL_C_DEFAULT(0);
} rmc_audio_echo_info;
typedef struct rmc_audio_agc_info {
  int mode_ KCL_C_DEFAULT(0);
} rmc_audio_agc_info;

typedef struct rmc_audio_add_to_conference_info {
  uint8_t enable KCL_C_DEFAULT(0);
  uint8_t includeCSRCs KCL_C_DEFAULT(0);
  uint8_t includeVoiceLevel KCL_C_DEFAULT(0);
} rmc_audio_add_to_conference_info;

// The local side's RTCP figures of a channel.
typedef struct rmc_audio_local_rtcp {
  uint16_t fraction_lost_ KCL_C_DEFAULT(0);
  uint32_t cum_lost_ KCL_C_DEFAULT(0);
  uint32_t ext_max_ KCL_C_DEFAULT(0);
  uint32_t jitter_ KCL_C_DEFAULT(0);
  int RTT_ KCL_C_DEFAULT(0);
  int bytesSent_ KCL_C_DEFAULT(0);
  int packetsSent_ KCL_C_DEFAULT(0);
  int bytesReceived_ KCL_C_DEFAULT(0);
  int packetsReceived_ KCL_C_DEFAULT(0);
  int qualtiy KCL_C_DEFAULT(0);
} rmc_audio_local_rtcp;

// The remote side's RTCP figures of a channel, as its reports tell them.
typedef struct rmc_audio_remote_rtcp {
  uint32_t jitter_ KCL_C_DEFAULT(0);
  uint16_t fraction_lost_ KCL_C_DEFAULT(0);
  uint32_t cum_lost_ KCL_C_DEFAULT(0);
  int quality KCL_C_DEFAULT(0);
} rmc_audio_remote_rtcp;

// Statistics of a channel (see the statistics collector).
typedef struct rmc_audio_stats {
  rmc_audio_local_rtcp local;
  uint32_t spare_local[4] KCL_C_DEFAULT({});
  rmc_audio_remote_rtcp remote;
  rmc_audio_codec_info send_codec;
  rmc_audio_codec_info recv_codec;
  uint32_t spare KCL_C_DEFAULT(0);
  int output_ KCL_C_DEFAULT(0);
  int input_ KCL_C_DEFAULT(0);
} rmc_audio_stats;

// Callback codes.
enum rmc_event_code KCL_C_ENUM_BASE(int32_t) {
  rmc_event_engine_error = 0,
  rmc_pin_event_error = 1,
  rmc_pin_event_started = 2,
  rmc_pin_event_stream_position = 3,
  rmc_pin_event_end_of_stream = 4,
  rmc_pin_event_read_data = 5,
  rmc_event_stream_write = 6,
  rmc_pin_event_write_rtp = 7,
  rmc_pin_event_write_rtcp = 8,
  rmc_pin_event_dtmf = 12,
  rmc_pin_event_local_quality = 14,
  rmc_pin_event_remote_quality = 15,
};
typedef enum rmc_event_code rmc_event_code;

// Results of a pin's start.
enum rmc_error_code KCL_C_ENUM_BASE(int32_t) { rmc_error_none = 0, rmc_error_failed = 5 };
typedef enum rmc_error_code rmc_error_code;

// Owners and pins register a tag_service_callback: (code, data, context).

// Data records; each begins with the pin header.
typedef struct rmc_ed_pin {
  int kind KCL_C_DEFAULT(0);
  tag_pin_dummy* pin KCL_C_DEFAULT(nullptr);
} rmc_ed_pin;
typedef struct rmc_ed_error {
  int kind KCL_C_DEFAULT(0);
  tag_pin_dummy* pin KCL_C_DEFAULT(nullptr);
  int error KCL_C_DEFAULT(0);
} rmc_ed_error;
typedef struct rmc_ed_write_data {
  int kind KCL_C_DEFAULT(0);
  tag_pin_dummy* pin KCL_C_DEFAULT(nullptr);
  int length KCL_C_DEFAULT(0);
  const void* data KCL_C_DEFAULT(nullptr);
  int written KCL_C_DEFAULT(0);
} rmc_ed_write_data;
// Code 3: where a file pin is playing, and the sound's length (0 when unknown).
typedef struct rmc_ed_stream_position {
  int kind KCL_C_DEFAULT(0);
  tag_pin_dummy* pin KCL_C_DEFAULT(nullptr);
  int position KCL_C_DEFAULT(0);
  int duration KCL_C_DEFAULT(0);
} rmc_ed_stream_position;
typedef struct rmc_ed_dtmf {
  int kind KCL_C_DEFAULT(0);
  tag_pin_dummy* pin KCL_C_DEFAULT(nullptr);
  int dtmf KCL_C_DEFAULT(0);
} rmc_ed_dtmf;
typedef struct rmc_ed_local_quality {
  int kind KCL_C_DEFAULT(0);
  tag_pin_dummy* pin KCL_C_DEFAULT(nullptr);
  rmc_audio_local_rtcp values;
} rmc_ed_local_quality;
typedef struct rmc_ed_remote_quality {
  int kind KCL_C_DEFAULT(0);
  tag_pin_dummy* pin KCL_C_DEFAULT(nullptr);
  uint32_t spare[4] KCL_C_DEFAULT({});
  rmc_audio_remote_rtcp values;
} rmc_ed_remote_quality;

void rmc_audio_init(void);
void rmc_audio_uninit(void);
bool rmc_audio_get_version(rmc_audio_version* version);
tag_service_handle* rmc_audio_create(const rmc_audio_create_info* info);
bool rmc_audio_destroy(tag_service_handle* handle);
bool rmc_audio_start(tag_service_handle* handle);
bool rmc_audio_stop(tag_service_handle* handle);
tag_service_registration* rmc_audio_register_callback(tag_service_handle* handle, tag_service_callback fn,
                                                      void* context);
bool rmc_audio_unregister_callback(tag_service_handle* handle, const tag_service_registration* registration);

tag_pin_dummy* rmc_audio_create_rendering_pin(tag_service_handle* handle, const rmc_audio_rendering_pin_info* info);
tag_pin_dummy* rmc_audio_create_capture_pin(tag_service_handle* handle, const rmc_audio_capture_pin_info* info);
tag_pin_dummy* rmc_audio_create_transport_input_pin(tag_service_handle* handle,
                                                    const rmc_audio_transport_input_pin_info* info);
tag_pin_dummy* rmc_audio_create_transport_output_pin(tag_service_handle* handle,
                                                     const rmc_audio_transport_output_pin_info* info);
tag_pin_dummy* rmc_audio_create_local_play_pin(tag_service_handle* handle, const rmc_audio_local_play_pin_info* info);
// The auxiliary output of a service: with real_time 0 the sound its RTP
// input pins receive reaches the owner as code 6 (formats 0, 2 and 3).
tag_pin_dummy* rmc_audio_create_auxout_pin(tag_service_handle* handle, const rmc_audio_auxout_pin_info* info);
tag_service_registration* rmc_audio_register_pin_callback(tag_service_handle* handle, tag_pin_dummy* pin,
                                                          tag_service_callback fn, void* context);
bool rmc_audio_release_pin(tag_service_handle* handle, tag_pin_dummy* pin);
bool rmc_audio_pin_start(tag_service_handle* handle, tag_pin_dummy* pin);
bool rmc_audio_pin_stop(tag_service_handle* handle, tag_pin_dummy* pin);
bool rmc_audio_pin_set_mute(tag_service_handle* handle, tag_pin_dummy* pin, bool mute);
bool rmc_audio_pin_set_volume(tag_service_handle* handle, tag_pin_dummy* pin, int volume);
bool rmc_audio_pin_get_volume(tag_service_handle* handle, tag_pin_dummy* pin, int* volume);
bool rmc_audio_set_audio_volume_scale(tag_service_handle* handle, tag_pin_dummy* pin, float scale);
bool rmc_audio_update_recv_codec(tag_service_handle* handle, tag_pin_dummy* pin, const rmc_audio_codec_list* list);
bool rmc_audio_update_send_codec(tag_service_handle* handle, tag_pin_dummy* pin, const rmc_audio_codec_list* list);
int rmc_audio_count_codecs(tag_service_handle* handle);
bool rmc_audio_get_codec_info(tag_service_handle* handle, int index, rmc_audio_codec_info* info);
bool rmc_audio_get_codec_capability(tag_service_handle* handle, int index, rmc_audio_codec_capability* capability);
bool rmc_audio_set_vad_info(tag_service_handle* handle, const rmc_audio_vad_info* info);
bool rmc_audio_set_noise_suppression_info(tag_service_handle* handle, const rmc_audio_noise_suppression_info* info);
bool rmc_audio_set_echo_info(tag_service_handle* handle, const rmc_audio_echo_info* info);
bool rmc_audio_send_dtmf(tag_service_handle* handle, const rmc_audio_dtmf_info* info);
bool rmc_audio_add_to_conference(tag_service_handle* handle, const rmc_audio_add_to_conference_info* info);
// Only RTP (kind 2) and RTCP (kind 3) input pins are written; anything else is refused.
bool rmc_audio_pin_write(tag_pin_dummy* pin, const rmc_data* data, int time_stamp);

#ifdef __cplusplus
}
#endif
