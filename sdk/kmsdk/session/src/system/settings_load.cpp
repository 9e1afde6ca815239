// Reading the SDK settings record from the application preferences: the
// server, timer, codec and audio-processing keys of one section, the
// bandwidth of the last test from "CallService".
#include <exception>
#include <memory>

#include "kcl/log.h"
#include "kcl/settings.h"
#include "kmsdk/codecs.h"
#include "kmsdk/settings.h"

namespace kmsdk {
namespace {

using kcl_section = kcl::settings::section;

// The key's integer (or boolean) value, `current` when absent.
int settings_read_int(const kcl_section& sec, const char* key, int current) {
  int value = current;
  kcl::settings::read_int(sec, key, value, current);
  return value;
}

bool settings_read_flag(const kcl_section& sec, const char* key, bool current) {
  return settings_read_int(sec, key, current ? 1 : 0) != 0;
}

// A 16-bit port: only values below 65536 replace the current one.
template <class Port>
void settings_read_port(const kcl_section& sec, const char* key, Port& field) {
  const int value = settings_read_int(sec, key, static_cast<int>(field));
  if (static_cast<unsigned>(value) < 65536u) field = static_cast<Port>(value & 0xFFFF);
}

// A peer-to-peer time-out in ms: a stored 1..19 is seconds; 0 or less, and
// anything larger (the ms default written back included), is refused.
void settings_read_p2p_timeout(const kcl_section& sec, const char* key, int32_t& field) {
  const int value = settings_read_int(sec, key, field);
  if (value >= 1 && value <= 19) field = value * 1000;
}

// Packet times in ms: 0 (not set) to 60; a negative value is refused.
void settings_read_ptime(const kcl_section& sec, const char* key, int32_t& field) {
  const int value = settings_read_int(sec, key, field);
  if (value >= 0 && value <= 60) field = value;
}

// 0 or 1, the value taken as unsigned.
void settings_read_bit(const kcl_section& sec, const char* key, int32_t& field) {
  const int value = settings_read_int(sec, key, field);
  if (static_cast<unsigned>(value) <= 1u) field = value;
}

struct settings_audio_switch {
  const char* key;
  const char* name;
  int pt;
  int freq;
};
constexpr settings_audio_switch kSettingsAudioSwitches[] = {
    {"UseRTPCodecSpeexWB", "speex", 100, 16000}, {"UseRTPCodecG711u", "PCMU", 0, 0},
    {"UseRTPCodecG711a", "PCMA", 8, 0},          {"UseRTPCodecSpeexNB", "speex", 97, 8000},
    {"UseRTPCodecG729", "G729", 18, 0},          {"UseRTPCodecILBC", "iLBC", 98, 0},
    {"UseRTPCodecISAC", "ISAC", 103, 0},         {"UseRTPCodecEG711U", "EG711U", 102, 0},
    {"UseRTPCodecEG711A", "EG711A", 104, 0},     {"UseRTPCodecIPCMWB", "IPCMWB", 106, 0},
};

struct settings_video_switch {
  const char* key;
  const char* name;
  int pt;
};
constexpr settings_video_switch kSettingsVideoSwitches[] = {
    {"UseRTPVideoCodecVP71", "VP71", 127},     {"UseRTPVideoCodecH263", "H263", 34},
    {"UseRTPVideoCodecH264", "H264", 126},     {"UseRTPVideoCodecI420", "I420", 130},
    {"UseRTPVideoCodecH264Svc", "H264-SVC", 128}, {"UseRTPVideoCodecLSVX", "LSVX", 123},
    {"UseRTPVideoCodecLSVXS", "LSVX-S", 122},
};

void settings_read_codec_switches(const kcl_section& sec, settings& s) {
  for (const auto& sw : kSettingsAudioSwitches) {
    if (settings_read_int(sec, sw.key, 1) == 0)
      s.disabled_audio_codecs.push_back(std::make_shared<audio_codec>(sw.name, sw.pt, sw.freq));
  }
  // Comfort noise is one switch for both clock rates.
  if (settings_read_int(sec, "UseRTPCodecVAD", 1) == 0) {
    s.disabled_audio_codecs.push_back(std::make_shared<audio_codec>("CN", 13, 8000));
    s.disabled_audio_codecs.push_back(std::make_shared<audio_codec>("CN", 105, 16000));
  }
}

void settings_read_video_switches(const kcl_section& sec, settings& s) {
  for (const auto& sw : kSettingsVideoSwitches) {
    if (settings_read_int(sec, sw.key, 1) == 0)
      s.disabled_video_codecs.push_back(std::make_shared<video_codec>(sw.name, sw.pt));
  }
}

}  // namespace

std::string read_trimmed_setting(const kcl_section& sec, const std::string& key, const std::string& current) {
  kcl::string text;
  const bool found = kcl::settings::read_string(sec, key.c_str(), text, nullptr);
  if (!found || text.empty()) return current;
  static constexpr const char* kBlanks = " \t\r\n";
  const size_t last = text.find_last_not_of(kBlanks);
  if (last == std::string::npos) return current;
  text.erase(last + 1);
  text.erase(0, text.find_first_not_of(kBlanks));
  return text;
}

void load_settings(settings& s, const std::string& section) {
  kcl_section sec;
  kcl::settings::open_section(sec, section.c_str());
  s.sip_domain = read_trimmed_setting(sec, "CsUserSipDomain", s.sip_domain);
  s.sip_domain_proxy = read_trimmed_setting(sec, "CsUserSipDomainProxy", s.sip_domain_proxy);
  s.max_sessions = settings_read_int(sec, "CsMaxSessions", s.max_sessions);
  s.use_tcp_for_sip = settings_read_flag(sec, "UseTcpForSipSignaling", s.use_tcp_for_sip);
  s.detailed_signaling_log = settings_read_flag(sec, "UseDetailedSignalingLog", s.detailed_signaling_log);
  s.session_min_timer = settings_read_int(sec, "CsSessionMinTimer", s.session_min_timer);
  s.session_timer = settings_read_int(sec, "CsSessionTimer", s.session_timer);
  {
    kcl_section unnamed;
    kcl::settings::open_section(unnamed, "");
    s.use_log_file = settings_read_int(unnamed, "Use LogFile", 0) != 0;
    kcl::settings::close_section(unnamed);
  }
  s.relogin_cap = settings_read_int(sec, "CsReloginTimeCap", s.relogin_cap);
  if (const int value = settings_read_int(sec, "CsMediaTimeout", s.media_timeout_ms); value > 0)
    s.media_timeout_ms = value;
  s.stun_server = read_trimmed_setting(sec, "CsStunServer", s.stun_server);
  s.turn_server = read_trimmed_setting(sec, "CsTurnServer", s.turn_server);
  settings_read_port(sec, "CsTurnServerPort", s.turn_server_port);
  s.force_relay = settings_read_int(sec, "CsForceRelay", s.force_relay);
  s.bw_server = read_trimmed_setting(sec, "CsBwServer", s.bw_server);
  settings_read_port(sec, "CsBwPort", s.bw_port);
  settings_read_p2p_timeout(sec, "CsP2PDiscoTimeout", s.p2p_disco_timeout);
  settings_read_p2p_timeout(sec, "P2PConnectTimeout", s.p2p_connect_timeout);
  s.disable_audio_mixer_setup = settings_read_int(sec, "DisableAudioMixerSetup", s.disable_audio_mixer_setup);
  settings_read_codec_switches(sec, s);
  settings_read_ptime(sec, "AudioTcpPtime", s.audio_tcp_ptime);
  settings_read_ptime(sec, "AudioUdpPtime", s.audio_udp_ptime);
  settings_read_ptime(sec, "AudioTcpMaxptime", s.audio_tcp_maxptime);
  settings_read_ptime(sec, "AudioUdpMaxptime", s.audio_udp_maxptime);
  s.rtp_enable_vad = settings_read_int(sec, "RtpEnableVAD", s.rtp_enable_vad);
  settings_read_bit(sec, "RtpVADMode", s.rtp_vad_mode);
  s.rtp_echo_cancellation = settings_read_int(sec, "RtpEchoCancellation", s.rtp_echo_cancellation);
  s.rtp_noise_suppression = settings_read_int(sec, "RtpNoiseSuppression", s.rtp_noise_suppression);
  settings_read_bit(sec, "RtpNoiseSuppressionLevel", s.rtp_noise_suppression_level);
  s.audio_level_freq = settings_read_int(sec, "AudioLevelFreq", s.audio_level_freq);
  settings_read_video_switches(sec, s);
  s.video_engine_type = settings_read_int(sec, "VideoEngineType", s.video_engine_type);
  kcl_section service;
  kcl::settings::open_section(service, "CallService");
  s.upload_bw = settings_read_int(service, "UploadBW", s.upload_bw);
  s.download_bw = settings_read_int(service, "DownloadBW", s.download_bw);
  kcl_log_info("kmsdk", "kmsdk::load_settings()", "UploadBW=%d, DownloadBW=%d", s.upload_bw, s.download_bw);
  kcl::settings::close_section(service);
  kcl::settings::close_section(sec);
}

void store_bandwidth(settings& s, int32_t upload, int32_t download) {
  s.upload_bw = upload;
  s.download_bw = download;
  kcl_section service;
  kcl::settings::open_section(service, "CallService");
  kcl::settings::write_int(service, "UploadBW", upload);
  kcl::settings::write_int(service, "DownloadBW", download);
  kcl::settings::close_section(service);
}

settings::settings(int32_t connection, const std::string& section) {
  profile = connection;
  try {
    load_settings(*this, section);
  } catch (const std::exception& e) {
    kcl_log_error("kmsdk", "kmsdk::settings::settings()", "loading the settings failed: %s", e.what());
  } catch (...) {
    kcl_log_error("kmsdk", "kmsdk::settings::settings()", "%s", "loading the settings failed");
  }
}

}  // namespace kmsdk
