// The SDK settings record that every call copies, with the codec lookups,
// sound paths and relogin delay that read it. The loader that fills it from
// "CallService" is the SDK system's (src/system/settings_load.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kcl/settings.h"

namespace kmsdk {

class media_codec;
using media_codec_ptr = std::shared_ptr<media_codec>;

struct proxy_info {
  int32_t type = 0;  // 1 SOCKS v4, 2 SOCKS v5, 3 HTTPS, other values direct
  std::string ip;
  int32_t port = 0;
  std::string user;
  std::string password;
};

// The session sound files, each a name inside the sound directory.
struct sound_files {
  std::string connecting = "connecting.wav";
  std::string flash = "flash.wav";
  std::string hold = "hold.wav";
  std::string resume = "resume.wav";
  std::string busy = "busy.wav";
  std::string disconnect = "disconnect.wav";
  std::string ringback = "ringback.wav";
  std::string error = "error.wav";
  std::string beep = "beep.wav";
  std::string vm_greeting = "vm_greeting.wav";
  std::string dtmf = "dtmf.wav";
  std::string default_ring = "default_ring.wav";
  std::string default_ring_tone = "default_ring.rtl";  // an RTTTL melody
  std::string custom_ring_path;                         // a full path; replaces the default ring
};

// Host names of the operator's servers; every test and the local run point
// the matching keys at loopback doubles.
inline constexpr const char* kDefaultSipDomain = "sip1.voice.kmsdk.net, sip2.voice.kmsdk.net, sip3.voice.kmsdk.net";
inline constexpr const char* kDefaultSipDomainProxy = "sipproxy.voice.kmsdk.net";
inline constexpr const char* kDefaultStunServer = "stun.voice.kmsdk.net";
inline constexpr const char* kDefaultRelayServer = "relay.voice.kmsdk.net";
inline constexpr const char* kDefaultBwServer = "bwtest.voice.kmsdk.net";
// "No measurement" for the two bandwidth fields (2^28 - 1).
inline constexpr int32_t kNoBandwidth = 268435455;

// Everything that tunes the SDK below its C interface. The system keeps one
// record (loaded from section "CallService" through load_settings), every
// call a copy. Copies share the disabled codec entries. Field names of the
// session layer stay as it reads them; the comment gives the key.
struct settings {
  // The defaults with connection type 3; nothing read.
  settings() = default;
  // The defaults with `connection`, then load_settings(section); a failing
  // load keeps what was read so far.
  settings(int32_t connection, const std::string& section);

  sound_files sounds;
  std::vector<media_codec_ptr> disabled_audio_codecs;  // switched off by "UseRTPCodec..." 0
  std::vector<media_codec_ptr> disabled_video_codecs;  // switched off by "UseRTPVideoCodec..." 0
  int32_t disable_audio_mixer_setup = 0;                // "DisableAudioMixerSetup"
  int32_t audio_tcp_ptime = 0;                          // "AudioTcpPtime"; 0: not set
  int32_t audio_udp_ptime = 0;                          // "AudioUdpPtime"
  int32_t audio_tcp_maxptime = 0;                       // "AudioTcpMaxptime"
  int32_t audio_udp_maxptime = 0;                       // "AudioUdpMaxptime"
  int32_t profile = 3;                                  // connection type: 1 dial-up, 2 DSL, 3 LAN
  bool pstn_call_enable = true;
  bool extra_flag_1 = true;
  std::string data_directory;
  std::string sound_directory;
  std::string cache_directory;
  std::string client_version;
  std::string client_extra;
  std::string sip_domain = kDefaultSipDomain;             // "CsUserSipDomain"
  std::string sip_domain_proxy = kDefaultSipDomainProxy;  // "CsUserSipDomainProxy"
  int32_t max_sessions = 10;                              // "CsMaxSessions"
  bool use_tcp_for_sip = true;                            // "UseTcpForSipSignaling"
  bool detailed_signaling_log = true;                     // "UseDetailedSignalingLog"
  int32_t session_min_timer = 90;                         // "CsSessionMinTimer"
  int32_t session_timer = 3600;                           // "CsSessionTimer"
  bool use_log_file = false;                              // "Use LogFile"
  int32_t relogin_base = 60000;                           // ms
  double relogin_factor = 1.5;
  int32_t relogin_cap = 600000;  // ms, "CsReloginTimeCap"
  int32_t extra_value_1 = 10000;
  int32_t shutdown_delay = 1000;  // ms
  int32_t rtp_enable_vad = 1;                           // "RtpEnableVAD"
  int32_t rtp_vad_mode = 1;                             // "RtpVADMode", 0 or 1
  int32_t vad_flag = 0;                                 // voice activity without DTX (no key)
  int32_t rtp_echo_cancellation = 1;                    // "RtpEchoCancellation"
  uint8_t echo_mode = 0;                                // echo suppression (no key)
  int32_t rtp_noise_suppression = 1;                    // "RtpNoiseSuppression"
  int32_t rtp_noise_suppression_level = 0;              // "RtpNoiseSuppressionLevel", 0 or 1
  int32_t audio_level_freq = 150;                       // "AudioLevelFreq"
  int32_t rtp_timeout_ms = 8000;                        // RTP packet time-out
  int32_t vad_interval_ms = 8000;                       // no remote voice after the connect acknowledgement
  // A connected call that receives no RTP and no RTCP for this long while
  // neither side holds it ends ("CsMediaTimeout", ms; 0 or less is refused).
  int32_t media_timeout_ms = 30000;
  int32_t verify_login_interval_ms = 60000;             // an outgoing call's wait for the login
  uint16_t extra_value_3 = 0;
  int32_t video_engine_type = 0;  // "VideoEngineType"
  std::string turn_server = kDefaultRelayServer;  // "CsTurnServer"
  int32_t turn_server_port = 443;                 // "CsTurnServerPort"
  std::string stun_server = kDefaultStunServer;   // "CsStunServer"
  uint16_t stun_port = 3478;
  int32_t force_relay = 0;                      // "CsForceRelay"
  std::string bw_server = kDefaultBwServer;     // "CsBwServer"
  uint16_t bw_port = 443;                       // "CsBwPort"; the login's server port after each login
  // Peer-to-peer time-outs in milliseconds; a stored value of 1 to 19 is
  // seconds, 0 or less is refused.
  int32_t p2p_disco_timeout = 10000;    // "CsP2PDiscoTimeout"
  int32_t p2p_connect_timeout = 10000;  // "P2PConnectTimeout"
  int32_t upload_bw = kNoBandwidth;     // "UploadBW", kbit/s of the last bandwidth test
  int32_t download_bw = kNoBandwidth;   // "DownloadBW"
  proxy_info proxy;

  // Sound paths inside the sound directory.
  std::string flash_sound_path() const;
  std::string ring_tone_path() const;
  // The custom ring path as it stands when one is set.
  std::string ring_sound_path() const;
  std::string ringback_sound_path() const;
  int32_t upload_bandwidth() const { return upload_bw; }
  int32_t download_bandwidth() const { return download_bw; }
};

// Overlays `s` with the stored preferences of `section` (bandwidth always
// from "CallService"); logs "UploadBW=%d, DownloadBW=%d".
void load_settings(settings& s, const std::string& section);

// A text setting of `section` without surrounding " \t\r\n"; `current`
// when the key is absent or holds nothing else.
std::string read_trimmed_setting(const kcl::settings::section& section, const std::string& key,
                                 const std::string& current);

// A successful bandwidth test's rates into the record and under "UploadBW"
// and "DownloadBW" of "CallService", where the next load finds them.
void store_bandwidth(settings& s, int32_t upload, int32_t download);

// "dialup", "dsl", "lan" for 1, 2, 3; "unknown" otherwise.
const char* connection_type_name(const settings& s);

// The delay in ms before relogin attempt `attempt`: 10 for attempt 0, else
// min(base x factor^(attempt-1), cap) x random/2147483647 + 500, with
// `random` in 0..2147483647 from the caller's generator.
uint32_t relogin_delay(const settings& s, int attempt, uint32_t random);

// The sound directory, "/" and the disconnect sound's file name.
std::string sound_path(const settings& s);

// The payload type the SDK uses for a codec name (any case) and clock rate,
// -1 when unknown.
int audio_codec_payload_type(const settings& s, const std::string& name, int freq);
// True unless the codec is switched off: below 97 an entry matches by
// payload type or by name, from 97 on by name only; an audio entry's clock
// rate must be 0 or the asked one for a name match. Names ignore case.
bool find_audio_codec(const settings& s, const std::string& name, int payload_type, int freq);
// True unless switched off: below 97 by payload type or name, from 97 on by
// name only; names compared ignoring case.
bool find_video_codec(const settings& s, const std::string& name, int payload_type);
// "LSVX" 123, "LSVX-S" 122, "VP71" 127, "H263" 34, "H264" 126, "I420" 130,
// "H264-SVC" 128 (any case); -1 otherwise.
int video_codec_payload_type(const settings& s, const std::string& name);

}  // namespace kmsdk
