// The SDK settings record read from the preferences: defaults, trimmed
// texts, range rules, codec switches, payload types, codec look-ups and the
// relogin delay.
#include <gtest/gtest.h>

#include <optional>

#include "kmsdk/codecs.h"
#include "kmsdk/settings.h"
#include "log_capture.h"

namespace {

using kmsdk::settings;

settings loaded_with(std::initializer_list<std::pair<std::string, fnd::Value>> values) {
  kcltest::ScopedPrefs prefs(values);
  return settings(3, "CallService");
}

TEST(SdkSettings, WithNothingStoredTheRecordHoldsItsDefaultsAndLogsNoMeasurement) {
  kcltest::LogCapture log;
  const settings s(2, "CallService");
  EXPECT_EQ(s.profile, 2);
  EXPECT_EQ(std::string(kmsdk::connection_type_name(s)), "dsl");
  EXPECT_EQ(s.sip_domain, kmsdk::kDefaultSipDomain);
  EXPECT_EQ(s.turn_server_port, 443);
  EXPECT_EQ(s.bw_port, 443);
  EXPECT_EQ(s.stun_port, 3478);
  EXPECT_EQ(s.p2p_disco_timeout, 10000);
  EXPECT_EQ(s.p2p_connect_timeout, 10000);
  EXPECT_EQ(s.rtp_enable_vad, 1);
  EXPECT_EQ(s.rtp_vad_mode, 1);
  EXPECT_EQ(s.relogin_cap, 600000);
  EXPECT_TRUE(s.disabled_audio_codecs.empty());
  EXPECT_TRUE(s.disabled_video_codecs.empty());
  EXPECT_EQ(s.upload_bandwidth(), 268435455);
  EXPECT_EQ(s.download_bandwidth(), 268435455);
  EXPECT_TRUE(log.contains("UploadBW=268435455, DownloadBW=268435455"));
}

TEST(SdkSettings, TextKeysAreTrimmedAndBlankTextsKeepTheField) {
  const settings s = loaded_with({{"CsUserSipDomain", fnd::Value(" \t127.0.0.1\r\n")},
                                  {"CsUserSipDomainProxy", fnd::Value(" \r\n ")},
                                  {"CsStunServer", fnd::Value("")},
                                  {"CsBwServer", fnd::Value("127.0.0.2 ")}});
  EXPECT_EQ(s.sip_domain, "127.0.0.1");
  EXPECT_EQ(s.sip_domain_proxy, kmsdk::kDefaultSipDomainProxy);
  EXPECT_EQ(s.stun_server, kmsdk::kDefaultStunServer);
  EXPECT_EQ(s.bw_server, "127.0.0.2");
}

// One key, one stored value, the field after loading.
struct range_case {
  const char* key;
  int stored;
  int32_t settings::*field;
  int expected;
};

TEST(SdkSettings, NumericKeysOutsideTheirRangeAreIgnored) {
  const range_case cases[] = {
      {"CsTurnServerPort", 65535, &settings::turn_server_port, 65535},
      {"CsTurnServerPort", 65536, &settings::turn_server_port, 443},
      {"CsTurnServerPort", -1, &settings::turn_server_port, 443},
      // 1-19 are seconds; the default's own 10000 written back and 20 are refused.
      {"CsP2PDiscoTimeout", 19, &settings::p2p_disco_timeout, 19000},
      {"CsP2PDiscoTimeout", 20, &settings::p2p_disco_timeout, 10000},
      {"CsP2PDiscoTimeout", 10000, &settings::p2p_disco_timeout, 10000},
      {"CsP2PDiscoTimeout", 0, &settings::p2p_disco_timeout, 10000},
      {"CsP2PDiscoTimeout", -5, &settings::p2p_disco_timeout, 10000},
      {"P2PConnectTimeout", 1, &settings::p2p_connect_timeout, 1000},
      {"P2PConnectTimeout", -1, &settings::p2p_connect_timeout, 10000},
      {"AudioUdpPtime", 60, &settings::audio_udp_ptime, 60},
      {"AudioUdpPtime", 61, &settings::audio_udp_ptime, 0},
      {"AudioTcpMaxptime", -20, &settings::audio_tcp_maxptime, 0},
      {"RtpVADMode", 2, &settings::rtp_vad_mode, 1},
      {"RtpVADMode", 0, &settings::rtp_vad_mode, 0},
      {"RtpVADMode", -1, &settings::rtp_vad_mode, 1},
      {"RtpNoiseSuppressionLevel", 1, &settings::rtp_noise_suppression_level, 1},
      {"RtpNoiseSuppressionLevel", 2, &settings::rtp_noise_suppression_level, 0},
      {"CsReloginTimeCap", 0, &settings::relogin_cap, 0},
      // The media time-out in ms; 0 or less keeps the 30 s default.
      {"CsMediaTimeout", 5000, &settings::media_timeout_ms, 5000},
      {"CsMediaTimeout", 0, &settings::media_timeout_ms, 30000},
      {"CsMediaTimeout", -1, &settings::media_timeout_ms, 30000},
      {"UploadBW", 512, &settings::upload_bw, 512},
  };
  for (const auto& c : cases) {
    const settings s = loaded_with({{c.key, fnd::Value(c.stored)}});
    EXPECT_EQ(s.*(c.field), c.expected) << c.key << " = " << c.stored;
  }
  const settings bw = loaded_with({{"CsBwPort", fnd::Value(65536)}});
  EXPECT_EQ(bw.bw_port, 443);
  const settings bw2 = loaded_with({{"CsBwPort", fnd::Value(5060)}});
  EXPECT_EQ(bw2.bw_port, 5060);
}

TEST(SdkSettings, BooleanKeysAndTheUnnamedLogFileKey) {
  const settings s = loaded_with({{"UseTcpForSipSignaling", fnd::Value(false)},
                                  {"UseDetailedSignalingLog", fnd::Value(0)},
                                  {"Use LogFile", fnd::Value(true)},
                                  {"CsSessionTimer", fnd::Value(1800)}});
  EXPECT_FALSE(s.use_tcp_for_sip);
  EXPECT_FALSE(s.detailed_signaling_log);
  EXPECT_TRUE(s.use_log_file);
  EXPECT_EQ(s.session_timer, 1800);
}

TEST(SdkSettings, CodecSwitchesFillTheDisabledListsInOrder) {
  const settings s = loaded_with({{"UseRTPCodecVAD", fnd::Value(0)},
                                  {"UseRTPCodecG711u", fnd::Value(0)},
                                  {"UseRTPCodecSpeexNB", fnd::Value(false)},
                                  {"UseRTPCodecG729", fnd::Value(2)},
                                  {"UseRTPVideoCodecH264", fnd::Value(0)}});
  ASSERT_EQ(s.disabled_audio_codecs.size(), 4u);
  EXPECT_EQ(s.disabled_audio_codecs[0]->name(), "PCMU");
  EXPECT_EQ(s.disabled_audio_codecs[1]->payload_type(), 97);
  EXPECT_EQ(s.disabled_audio_codecs[2]->payload_type(), 13);
  EXPECT_EQ(s.disabled_audio_codecs[3]->payload_type(), 105);
  ASSERT_EQ(s.disabled_video_codecs.size(), 1u);
  EXPECT_EQ(s.disabled_video_codecs[0]->name(), "H264");

  // Both comfort-noise entries are off; PCMU at any clock rate too.
  EXPECT_FALSE(kmsdk::find_audio_codec(s, "cn", 13, 8000));
  EXPECT_FALSE(kmsdk::find_audio_codec(s, "CN", 105, 16000));
  EXPECT_FALSE(kmsdk::find_audio_codec(s, "pcmu", 0, 8000));
  EXPECT_FALSE(kmsdk::find_audio_codec(s, "pcmu", 0, 48000));
  EXPECT_TRUE(kmsdk::find_audio_codec(s, "PCMA", 8, 8000));
  // Only the narrow-band speex entry is off: the wide-band rate passes.
  EXPECT_TRUE(kmsdk::find_audio_codec(s, "speex", 97, 16000));
  EXPECT_FALSE(kmsdk::find_audio_codec(s, "speex", 97, 8000));
  EXPECT_FALSE(kmsdk::find_video_codec(s, "h264", 126));
  EXPECT_TRUE(kmsdk::find_video_codec(s, "H263", 34));

  // Copies share the codec entries.
  const settings copy = s;
  EXPECT_EQ(copy.disabled_audio_codecs[0].get(), s.disabled_audio_codecs[0].get());
}

TEST(SdkSettings, PayloadTypesByNameAndClockRate) {
  const settings s;
  struct pt_case {
    const char* name;
    int freq;
    int pt;
  };
  const pt_case audio[] = {{"speex", 16000, 100}, {"SPEEX", 8000, 97}, {"speex", 32000, -1}, {"pcmu", 8000, 0},
                           {"PCMA", 0, 8},        {"g729", 8000, 18},  {"cn", 16000, 105},   {"CN", 8000, 13},
                           {"telephone-event", 8000, 101}, {"EG711U", 8000, 102}, {"eg711a", 8000, 104},
                           {"IPCMWB", 16000, 106}, {"iLBC", 8000, 98}, {"isac", 16000, 103}, {"opus", 48000, -1}};
  for (const auto& c : audio) EXPECT_EQ(kmsdk::audio_codec_payload_type(s, c.name, c.freq), c.pt) << c.name;
  const std::pair<const char*, int> video[] = {{"lsvx", 123}, {"LSVX-S", 122}, {"VP71", 127}, {"h263", 34},
                                               {"H264", 126}, {"I420", 130},   {"H264-SVC", 128}, {"VP8", -1}};
  for (const auto& [name, pt] : video) EXPECT_EQ(kmsdk::video_codec_payload_type(s, name), pt) << name;
}

TEST(SdkSettings, ReloginDelayGrowsToTheCapAndStartsAt10) {
  settings s;
  EXPECT_EQ(kmsdk::relogin_delay(s, 0, 2147483647u), 10u);
  EXPECT_EQ(kmsdk::relogin_delay(s, 1, 0), 500u);
  EXPECT_EQ(kmsdk::relogin_delay(s, 1, 2147483647u), 60500u);
  EXPECT_EQ(kmsdk::relogin_delay(s, 2, 2147483647u), 90500u);
  EXPECT_EQ(kmsdk::relogin_delay(s, 7, 2147483647u), 600500u);
  EXPECT_EQ(kmsdk::relogin_delay(s, 30, 2147483647u), 600500u);
  s.relogin_cap = 0;
  EXPECT_EQ(kmsdk::relogin_delay(s, 1, 2147483647u), 500u);
  EXPECT_EQ(kmsdk::relogin_delay(s, 0, 0), 10u);
}

TEST(SdkSettings, AStoredBandwidthResultIsWhatTheNextLoadReads) {
  kcltest::ScopedPrefs prefs({{"UploadBW", fnd::Value(1)}, {"DownloadBW", fnd::Value(1)}});
  settings s(3, "CallService");
  kmsdk::store_bandwidth(s, 1015, 2031);
  EXPECT_EQ(s.upload_bandwidth(), 1015);
  kcltest::LogCapture log;
  const settings next(3, "CallService");
  EXPECT_EQ(next.upload_bandwidth(), 1015);
  EXPECT_EQ(next.download_bandwidth(), 2031);
  EXPECT_TRUE(log.contains("UploadBW=1015, DownloadBW=2031"));
}

TEST(SdkSettings, NamesAndSoundPaths) {
  settings s;
  for (int t : {0, 4, -1}) {
    s.profile = t;
    EXPECT_STREQ(kmsdk::connection_type_name(s), "unknown");
  }
  s.profile = 1;
  EXPECT_STREQ(kmsdk::connection_type_name(s), "dialup");
  s.sound_directory = "/snd";
  EXPECT_EQ(kmsdk::sound_path(s), "/snd/disconnect.wav");
  EXPECT_EQ(s.flash_sound_path(), "/snd/flash.wav");
  EXPECT_EQ(s.ring_tone_path(), "/snd/default_ring.rtl");
  EXPECT_EQ(s.ring_sound_path(), "/snd/default_ring.wav");
  EXPECT_EQ(s.ringback_sound_path(), "/snd/ringback.wav");
  s.sounds.custom_ring_path = "/home/me/ring.wav";
  EXPECT_EQ(s.ring_sound_path(), "/home/me/ring.wav");
}

}  // namespace
