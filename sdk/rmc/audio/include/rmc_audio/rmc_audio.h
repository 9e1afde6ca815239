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
#pragma once

#include <cstdint>

#include "kcl/callback_list.h"
#include "kcl/sf/system.h"
#include "kcl/types.h"

class VoxVoiceEngine;

// The opaque pin handle: valid from its creation until rmc_audio_release_pin returns.
struct tag_pin_dummy;

struct rmc_audio_version {
  int version_major = 0;
  int version_minor = 0;
};

struct rmc_audio_create_info {
  int own_thread = 0;
  int version_major = 1;
  int version_minor = 0;
  const char* engine_name = nullptr;  // null or "Vox"
  uint8_t real_time = 1;
  uint8_t spare_flag = 0;
  int rendering_mask = 1;  // 0 none, 3 rendering_device, else the default output
  tag_service_handle* rendering_device = nullptr;
  int capture_mask = 1;  // 3 capture_device, else the default input
  tag_service_handle* capture_device = nullptr;
  uint8_t mic_boost = 0;
  uint8_t stereo_playout = 0;
  int recording_channel = 0;
  uint8_t pin_config_flag = 0;
  tag_service_handle* callstat_handle = nullptr;
};

namespace rmc::audio {
// What the video side needs for lip sync.
struct eng_info {
  VoxVoiceEngine* voice_engine = nullptr;
  int rendering_mask = 0;
  tag_service_handle* rendering_device = nullptr;
  int capture_mask = 0;
  tag_service_handle* capture_device = nullptr;
  int audio_channel = -1;
};
}  // namespace rmc::audio

struct rmc_audio_rendering_pin_info {
  int level_notification_freq_ = 0;
};
struct rmc_audio_capture_pin_info {
  int level_notification_freq_ = 0;
};
struct rmc_local_rendering_pin_info {
  int reserved = 0;
};
struct rmc_audio_transport_input_pin_info {
  int kind = 2;  // 2 RTP input, 3 RTCP input
  int reserved[4] = {9, 1, 0, 0};
  int timeout = 5;  // seconds without RTP before the engine reports a time-out
};
struct rmc_audio_transport_output_pin_info {
  int kind = 8;
  int reserved[4] = {9, 1, 0, 0};
  uint32_t rtcp = 1;  // the low byte switches RTCP on when the pin starts
};
struct rmc_audio_local_play_pin_info {
  int format = 0;
  int length = 0;
  int start_position = 0;
  int position_interval = 0;
  float volume_scale = 1.0f;
  uint8_t broadcast = 0;
};
struct rmc_audio_auxout_pin_info {
  int format = 0;
};

struct rmc_data {
  int length = 0;
  const void* data = nullptr;
};

struct rmc_audio_codec_info {
  int pltype = 0;
  char plname[64] = {};
  int plfreq = 0;
  int pacsize = 0;
  int channels = 0;
  int rate = 0;
};

struct rmc_audio_codec_list {
  rmc_audio_codec_info codecs[32];
  int numCodecs = 0;
};

struct rmc_audio_size_entry {
  uint8_t is_range = 0;
  int value = 0;
  int max = 0;
};

struct rmc_audio_codec_capability {
  int marker_1 = 0;
  int marker_2 = 0;
  int reserved[4] = {};
  int packet_size_count = 0;
  rmc_audio_size_entry packet_sizes[20];
  int rate_count = 0;
  rmc_audio_size_entry rates[10];
  rmc_audio_codec_info codec;
  int codec_class = 0;
  int class_parameter = 0;
};

struct rmc_audio_dtmf_info {
  int eventnr = 0;  // 0-9, 10 '*', 11 '#'
  uint8_t inBand = 0;
  int spare_word = 0;
};

struct rmc_audio_vad_info {
  int enabled_ = 0;
  int mode_ = 0;
  uint8_t disableDTX_ = 0;
};
struct rmc_audio_noise_suppression_info {
  int mode_ = 0;
  int suppression_policy_ = 0;
};
struct rmc_audio_echo_info {
  int mode_ = 0;
  int suppression_ = 0;
};
struct rmc_audio_agc_info {
  int mode_ = 0;
};

struct rmc_audio_add_to_conference_info {
  uint8_t enable = 0;
  uint8_t includeCSRCs = 0;
  uint8_t includeVoiceLevel = 0;
};

// Statistics of a channel (see the statistics collector).
struct rmc_audio_stats {
  struct local_rtcp {
    uint16_t fraction_lost_ = 0;
    uint32_t cum_lost_ = 0;
    uint32_t ext_max_ = 0;
    uint32_t jitter_ = 0;
    int RTT_ = 0;
    int bytesSent_ = 0;
    int packetsSent_ = 0;
    int bytesReceived_ = 0;
    int packetsReceived_ = 0;
    int qualtiy = 0;
  } local;
  uint32_t spare_local[4] = {};
  struct remote_rtcp {
    uint32_t jitter_ = 0;
    uint16_t fraction_lost_ = 0;
    uint32_t cum_lost_ = 0;
    int quality = 0;
  } remote;
  rmc_audio_codec_info send_codec;
  rmc_audio_codec_info recv_codec;
  uint32_t spare = 0;
  int output_ = 0;
  int input_ = 0;
};

// Callback codes.
enum rmc_event_code : int {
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

// Results of a pin's start.
enum rmc_error_code : int { rmc_error_none = 0, rmc_error_failed = 5 };

// The callback of owners and pins: (code, data, context).
using rmc_audio_callback = kcl::sf::callback_fn;
using rmc_audio_registration = kcl::cbitem<rmc_audio_callback>;

// Data records; each begins with the pin header.
struct rmc_ed_pin {
  int kind = 0;
  tag_pin_dummy* pin = nullptr;
};
struct rmc_ed_error {
  int kind = 0;
  tag_pin_dummy* pin = nullptr;
  int error = 0;
};
struct rmc_ed_write_data {
  int kind = 0;
  tag_pin_dummy* pin = nullptr;
  int length = 0;
  const void* data = nullptr;
  int written = 0;
};
struct rmc_ed_dtmf {
  int kind = 0;
  tag_pin_dummy* pin = nullptr;
  int dtmf = 0;
};
struct rmc_ed_local_quality {
  int kind = 0;
  tag_pin_dummy* pin = nullptr;
  rmc_audio_stats::local_rtcp values;
};
struct rmc_ed_remote_quality {
  int kind = 0;
  tag_pin_dummy* pin = nullptr;
  uint32_t spare[4] = {};
  rmc_audio_stats::remote_rtcp values;
};

void rmc_audio_init();
void rmc_audio_uninit();
bool rmc_audio_get_version(rmc_audio_version* version);
tag_service_handle* rmc_audio_create(const rmc_audio_create_info* info);
bool rmc_audio_destroy(tag_service_handle* handle);
bool rmc_audio_start(tag_service_handle* handle);
bool rmc_audio_stop(tag_service_handle* handle);
rmc_audio_registration* rmc_audio_register_callback(tag_service_handle* handle, rmc_audio_callback fn, void* context);
bool rmc_audio_unregister_callback(tag_service_handle* handle, const rmc_audio_registration* registration);

tag_pin_dummy* rmc_audio_create_rendering_pin(tag_service_handle* handle, const rmc_audio_rendering_pin_info* info);
tag_pin_dummy* rmc_audio_create_capture_pin(tag_service_handle* handle, const rmc_audio_capture_pin_info* info);
tag_pin_dummy* rmc_audio_create_transport_input_pin(tag_service_handle* handle,
                                                    const rmc_audio_transport_input_pin_info* info);
tag_pin_dummy* rmc_audio_create_transport_output_pin(tag_service_handle* handle,
                                                     const rmc_audio_transport_output_pin_info* info);
tag_pin_dummy* rmc_audio_create_local_play_pin(tag_service_handle* handle, const rmc_audio_local_play_pin_info* info);
rmc_audio_registration* rmc_audio_register_pin_callback(tag_service_handle* handle, tag_pin_dummy* pin,
                                                        rmc_audio_callback fn, void* context);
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
bool rmc_audio_get_audio_eng(tag_service_handle* handle, rmc::audio::eng_info* info);
bool rmc_audio_add_to_conference(tag_service_handle* handle, const rmc_audio_add_to_conference_info* info);
// Only RTP (kind 2) and RTCP (kind 3) input pins are written; anything else is refused.
bool rmc_audio_pin_write(tag_pin_dummy* pin, const rmc_data* data, int time_stamp);
