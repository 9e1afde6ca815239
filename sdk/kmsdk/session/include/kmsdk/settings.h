// The SDK settings record that every call copies, with the codec lookups
// that read it. Only the fields and defaults live here; the loader that
// fills them from "CallService" belongs to the SDK system.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kmsdk {

class media_codec;
using media_codec_ptr = std::shared_ptr<media_codec>;

struct proxy_info {
  int32_t type = 0;
  std::string ip;
  int32_t port = 0;
  std::string user;
  std::string password;
};

struct settings {
  std::vector<media_codec_ptr> disabled_audio_codecs;  // switched off by "UseRTPCodec..." 0
  std::vector<media_codec_ptr> disabled_video_codecs;  // switched off by "UseRTPVideoCodec..." 0
  int32_t disable_audio_mixer_setup = 0;                // "DisableAudioMixerSetup"
  int32_t audio_tcp_ptime = 0;                          // "AudioTcpPtime"; 0: not set
  int32_t audio_udp_ptime = 0;                          // "AudioUdpPtime"
  int32_t audio_tcp_maxptime = 0;                       // "AudioTcpMaxptime"
  int32_t audio_udp_maxptime = 0;                       // "AudioUdpMaxptime"
  int32_t profile = 3;                                  // first integer of the SDK's create record
  int32_t rtp_enable_vad = 0;                           // "RtpEnableVAD"
  int32_t rtp_vad_mode = 0;                             // "RtpVADMode"
  int32_t vad_flag = 0;                                 // third voice-activity flag (no key)
  int32_t rtp_echo_cancellation = 0;                    // "RtpEchoCancellation"
  uint8_t echo_mode = 0;
  int32_t rtp_noise_suppression = 0;                    // "RtpNoiseSuppression"
  int32_t rtp_noise_suppression_level = 0;              // "RtpNoiseSuppressionLevel"
  int32_t audio_level_freq = 150;                       // "AudioLevelFreq"
  int32_t rtp_timeout_ms = 8000;
  int32_t vad_interval_ms = 8000;
  int32_t verify_login_interval_ms = 60000;
  int32_t video_engine_type = 0;  // "VideoEngineType"
  std::string turn_server;        // "CsTurnServer"
  int32_t turn_server_port = 0;   // "CsTurnServerPort"
  std::string stun_server;        // "CsStunServer"
  int32_t force_relay = 0;        // "CsForceRelay"
  int32_t p2p_disco_timeout = 0;  // "CsP2PDiscoTimeout"
  int32_t p2p_connect_timeout = 0;  // "P2PConnectTimeout"
  int32_t upload_bw = 0;          // "UploadBW"
  proxy_info proxy;
  std::string sound_directory;
  std::string session_sound;      // the configured session sound's file name
  std::string ringback_sound = "ringback.wav";  // played while the peer is alerted
};

// The sound directory, "/" and the configured session sound's file name.
std::string sound_path(const settings& s);

// The payload type of an engine codec name and clock rate, -1 when unknown.
int audio_codec_payload_type(const settings& s, const std::string& name, int freq);
// True unless the codec is switched off: below 97 an entry matches by
// payload type, from 97 on by name.
bool find_audio_codec(const settings& s, const std::string& name, int payload_type, int freq);
// True unless switched off: below 97 by payload type or name, from 97 on by
// name only; names compared ignoring case.
bool find_video_codec(const settings& s, const std::string& name, int payload_type);
// "LSVX" 123, "LSVX-S" 122, "VP71" 127, "H263" 34, "H264" 126, "I420" 130,
// "H264-SVC" 128 (any case); -1 otherwise.
int video_codec_payload_type(const settings& s, const std::string& name);

}  // namespace kmsdk
