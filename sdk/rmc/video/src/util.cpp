/*
 * Converts codec records between the C interface and the engine, adjusts them by the "CallService"
 * settings, steps picture sizes down, links lip sync and logs packets. take_quality_settings and
 * voxcodec_capability both run a record through apply_quality_settings: the first starts from a
 * caller's description, the second from the engine's codec, and each hands the outcome back in the
 * interface's record. Size names from the settings and from the step down resolve through one
 * table. The packet counter belongs to the caller of trace_packet.
 */
#include "util.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "common.h"
#include "core_video/codec_fields.h"
#include "kcl/settings.h"
#include "kcl/text.h"
#include "rmc_audio/engine_info.h"

namespace rmc_video {

namespace {

struct table_row {
  const char* name;
  uint16_t width, height;
};
// "HD", "VGA" and "QVGA" must stay, as find_lower_resolution steps to them by name. The array size
// must match the rows: too few rows would leave null names for row_named to compare.
constexpr std::array<table_row, 16> kResolutions{{{"SQCIF", 128, 96},
                                                  {"QQVGA", 160, 120},
                                                  {"QCIF", 176, 144},
                                                  {"QVGA", 320, 240},
                                                  {"CIF", 352, 288},
                                                  {"VGA", 640, 480},
                                                  {"4CIF", 704, 576},
                                                  {"Wide VGA", 800, 480},
                                                  {"SVGA", 800, 600},
                                                  {"HD", 960, 720},
                                                  {"WIDE HD", 1280, 720},
                                                  {"XGA", 1024, 768},
                                                  {"FULL HD", 1440, 1080},
                                                  {"W FULL HD", 1920, 1080},
                                                  {"IPHONE_LOW", 192, 144},
                                                  {"IPHONE_MED", 480, 360}}};
// The position is the stored quality value, so the order matters: "TALKING_HEAD" gives 3.
constexpr std::array<const char*, 4> kQualityNames{"AUTO", "FRAME_RATE", "VIDEO", "TALKING_HEAD"};

const table_row* row_named(const std::string& name) {
  for (const auto& r : kResolutions) {
    if (name == r.name) return &r;
  }
  return nullptr;
}

}  // namespace

void rmccodec_to_voxcodec(const rmc_video_codec_info& in, IKCoreVideo::CodecInst& out) {
  out.plType = in.pltype;
  cv::KCoreVideo::copy_codec_name(out.plName, in.plname);
  cv::KCoreVideo::copy_codec_fields(in, out);
  RMCV_DEBUG(
      "pltype=%d, name=[%s], bitRate=%d, maxBitRate=%d, frameRate=%d, height=%d, width=%d, quality=%d, "
      "codecSpecific=%d, configParameterSize=%d",
      out.plType, out.plName, out.bitRate, out.maxBitRate, out.frameRate, out.height, out.width, out.quality,
      out.codecSpecific, out.configParameterSize);
}

void voxcodec_to_rmccodec(const IKCoreVideo::CodecInst& in, rmc_video_codec_info& out) {
  out.pltype = in.plType;
  cv::KCoreVideo::copy_codec_name(out.plname, in.plName);
  cv::KCoreVideo::copy_codec_fields(in, out);
  RMCV_DEBUG(
      "pltype=%d, plname=[%s], bitRate=%d, maxBitRate=%d, frameRate=%d, height=%d, width=%d, quality=%d, "
      "codecSpecific=%d, configParameterSize=%d",
      out.pltype, out.plname, out.bitRate, out.maxBitRate, out.frameRate, out.height, out.width, out.quality,
      out.codecSpecific, out.configParameterSize);
}

void apply_quality_settings(IKCoreVideo::CodecInst& codec) {
  kcl::settings::section s;
  kcl::settings::open_section(s, "CallService");
  kcl::string text;
  kcl::settings::read_string(s, "RmcVideoBandwidth", text, "");
  const std::string bandwidth = kcl::to_lower(text);
  // The rates are assigned outright, not taken as a minimum like the size and frame rate below:
  // "low" gives 160 and 2000 whatever the codec had. An unknown word leaves both rates alone.
  if (bandwidth == "cell") {
    codec.bitRate = 80;
    codec.maxBitRate = 250;
  } else if (bandwidth == "low") {
    codec.bitRate = 160;
    codec.maxBitRate = 2000;
  } else if (bandwidth == "medium") {
    codec.bitRate = 300;
    codec.maxBitRate = 2000;
  } else if (bandwidth == "high") {
    codec.bitRate = 500;
    codec.maxBitRate = 2000;
  }
  text.clear();
  kcl::settings::read_string(s, "RmcVideoResolution", text, "");
  if (!text.empty()) {
    if (const table_row* r = row_named(kcl::to_upper(text))) {
      // Each side is capped by itself and never raised: 640x480 under "CIF" becomes 352x288, while
      // 320x240 under "HD" stays as it is.
      codec.width = std::min(codec.width, r->width);
      codec.height = std::min(codec.height, r->height);
    }
  }
  // Comes after the resolution setting so that the setting cannot leave payload type 34 wider than
  // 352; 640x480 becomes 352x288 here.
  if (codec.plType == 34 && codec.width > 352) {
    codec.width = 352;
    codec.height = 288;
  }
  int rate = 0;
  kcl::settings::read_int(s, "RmcVideoFrameRate", rate, 0);
  // The default of 0 lies outside 5-30, so a missing setting changes nothing. A valid one only
  // lowers: 15 turns a codec's 30 into 15, but 25 leaves a codec's 15.
  if (rate >= 5 && rate <= 30) codec.frameRate = static_cast<uint8_t>(std::min<int>(codec.frameRate, rate));
  text.clear();
  kcl::settings::read_string(s, "RmcVideoQuality", text, "");
  if (!text.empty()) {
    const std::string quality = kcl::to_upper(text);
    for (size_t i = 0; i < kQualityNames.size(); ++i) {
      if (quality == kQualityNames[i]) codec.quality = static_cast<int8_t>(i);
    }
  }
  int specific = -1;
  kcl::settings::read_int(s, "RmcVideoCodecSpecific", specific, -1);
  // The default of -1 and a value such as 3 both fail this test and keep the codec's own mode.
  if (specific == 0 || specific == 1 || specific == 2 || specific == 4) codec.codecSpecific = static_cast<int8_t>(specific);
  kcl::settings::close_section(s);
}

// The starting bitRate is not copied back: a bandwidth setting changes it in codec, while the
// description keeps the value it came with.
void take_quality_settings(rmc_video_codec_info& description, IKCoreVideo::CodecInst& codec) {
  rmccodec_to_voxcodec(description, codec);
  apply_quality_settings(codec);
  description.width = codec.width;
  description.height = codec.height;
  description.maxBitRate = codec.maxBitRate;
  description.frameRate = codec.frameRate;
  description.quality = codec.quality;
  description.codecSpecific = codec.codecSpecific;
}

void log_send_codec(const IKCoreVideo::CodecInst& codec) {
  kcl_log_info(kCategory, "log_send_codec",
               "Setting bitRate=%d, maxBitRate=%d, framerate=%d, height=%d, width=%d, quality=%d, codecspecific=%d",
               codec.bitRate, codec.maxBitRate, codec.frameRate, codec.height, codec.width, codec.quality,
               codec.codecSpecific);
}

// Repeated calls come to an end: 1920x1080 steps to 960x720, then 640x480, then 320x240, then
// false. On false, result is left untouched.
bool find_lower_resolution(resolution& result, int width, int height) {
  const table_row* from = nullptr;
  for (const auto& r : kResolutions) {
    if (r.width == width && r.height == height) {
      from = &r;
      break;
    }
  }
  if (!from) return false;
  const char* target = nullptr;
  if (from->width > 960) {
    target = "HD";
  } else if (from->width > 640) {
    target = "VGA";
  } else if (from->width > 320) {
    target = "QVGA";
  } else {
    return false;
  }
  const table_row* to = row_named(target);
  if (!to) return false;
  result = {to->name, to->width, to->height};
  return true;
}

void trace_packet(int channel, const void* bytes, int length, int limit, int& counter, const char* label) {
  // The counter moves only in this phase and stops at 500. It also counts calls the log drops, so
  // the limit is on calls, not on lines written.
  const bool info = counter < 500;
  // Nothing is formatted for a level the log drops.
  if (kcl_log_get_level() > (info ? KCL_LOG_INFO : KCL_LOG_VERBOSE)) {
    if (info) ++counter;
    return;
  }
  char hex[901] = {};
  // 450 bytes make 900 digits, which with the terminator fill hex exactly. A negative length
  // becomes 0, and the log line still prints the length as passed.
  const int n = std::clamp(std::min(length, limit), 0, 450);
  const auto* p = static_cast<const unsigned char*>(bytes);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (int i = 0; p && i < n; ++i) {
    hex[2 * i] = kDigits[p[i] >> 4];
    hex[2 * i + 1] = kDigits[p[i] & 15];
  }
  if (info) {
    ++counter;
    kcl_log_info(kCategory, "trace_packet", "%s[ch=%d]%d:%s", label, channel, length, hex);
  } else {
    kcl_log_verbose(kCategory, "trace_packet", "%s[ch=%d]%d:%s", label, channel, length, hex);
  }
}

namespace util {

void vox::voxcodec_capability(int index, rmc_video_codec_capability& capability) {
  IKCoreVideo::CodecInst codec;
  if (engine_.GetCodec(index, &codec) != 0) {
    ::kcl::raise_exception(::kcl::raise_context{"vox_video_util", 215, kCategory, kLogName, true}, "GetCodec error=%d",
                           engine_.LastError());
  }
  // Set before the quality settings are applied, so that they can still lower this size.
  if (std::strcmp(codec.plName, "LSVX") == 0) {
    codec.width = 640;
    codec.height = 480;
  }
  apply_quality_settings(codec);
  voxcodec_to_rmccodec(codec, capability);
}

bool vox::set_audio_info(const rmc::audio::eng_info& info) {
  RMCV_INFO("%s", "enter");
  kcl::settings::section s;
  kcl::settings::open_section(s, "CallService");
  int lip_sync = 1;
  kcl::settings::read_int(s, "RmcVideoLipSync", lip_sync, 1);
  kcl::settings::close_section(s);
  // Lip sync is on unless the setting is 0. Switching it off counts as success, so the caller gets
  // true although the engine was not touched.
  if (lip_sync == 0) {
    RMCV_INFO("%s", "Lipsync disable in registry");
    return true;
  }
  if (engine_.SetVoiceEngine(info.voice_engine) != 0) {
    RMCV_ERROR("SetVoiceEngine failed ch=%d, error=%d", channel_, engine_.LastError());
    return false;
  }
  if (engine_.SetAudioChannel(channel_, info.audio_channel) != 0) {
    RMCV_ERROR("SetAudioChannel failed ch=%d, error=%d", channel_, engine_.LastError());
    return false;
  }
  RMCV_INFO("SetAudioChannel done vox_video_ch=%d vox_audio_ch_=%d", channel_, info.audio_channel);
  return true;
}

}  // namespace util
}  // namespace rmc_video
