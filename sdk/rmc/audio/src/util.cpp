// The voice-engine utilities of one channel and the free codec helpers.
#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <cstring>

#include "common.h"
#include "kcl/log_config.h"
#include "vox_audio_eng.h"
#include "vox_audio_util.h"

namespace rmc_audio {

namespace {

void log_codec(const char* context, int pltype, const char* plname, int plfreq, int pacsize, int channels, int rate) {
  kcl_log_info(kCategory, context, "pltype=%d, plname=%s, plfreq=%d, pacsize=%d, channels=%d, rate=%d", pltype,
               plname, plfreq, pacsize, channels, rate);
}

// Filling restarts at index 0 and sets the count anew, so a call replaces whatever list was there.
// The entries array must have room for all values passed; the longest list in this file has six.
// The entries made here are single values, with is_range and max at 0.
void set_sizes(rmc_audio_size_entry* entries, int& count, std::initializer_list<int> values) {
  count = 0;
  for (int v : values) {
    entries[count].is_range = 0;
    entries[count].value = v;
    entries[count].max = 0;
    ++count;
  }
}

}  // namespace

// Converts a codec record for the engine. The result starts zeroed, which is what terminates the
// name after the copy, and strnlen keeps the read inside the source array even when its name has
// no terminator.
Vox_CodecInst rmccodec_to_voxcodec(const rmc_audio_codec_info& in) {
  Vox_CodecInst out{};
  out.pltype = in.pltype;
  const size_t n = strnlen(in.plname, sizeof in.plname);
  // One byte less than the destination is the limit, so a longer name is cut and the last byte
  // stays the zero set at initialisation.
  std::memcpy(out.plname, in.plname, std::min(n, sizeof out.plname - 1));
  out.plfreq = in.plfreq;
  out.pacsize = in.pacsize;
  out.channels = in.channels;
  out.rate = in.rate;
  log_codec("rmccodec_to_voxcodec", out.pltype, out.plname, out.plfreq, out.pacsize, out.channels, out.rate);
  return out;
}

rmc_audio_codec_info voxcodec_to_rmccodec(const Vox_CodecInst& in) {
  rmc_audio_codec_info out{};
  out.pltype = in.pltype;
  const size_t n = strnlen(in.plname, sizeof in.plname);
  // The copy is bounded by the source array alone, so the component's name array must stay longer
  // than the engine's. A name that fills the source completely is then ended by the zeroed byte
  // after it.
  std::memcpy(out.plname, in.plname, n);
  out.plfreq = in.plfreq;
  out.pacsize = in.pacsize;
  out.channels = in.channels;
  out.rate = in.rate;
  log_codec("voxcodec_to_rmccodec", out.pltype, out.plname, out.plfreq, out.pacsize, out.channels, out.rate);
  return out;
}

namespace util {

// Asked for on every call instead of being stored, so the settings below go to whatever engine the
// manager holds at that moment. Without a manager the result is null.
VoxVoiceEngine* vox::engine() const { return manager_ ? manager_->engine() : nullptr; }

// Like the other setters and getters of this class, it reports failure by raising with the
// engine's last error, so the only value it returns is true.
bool vox::add_to_conference(const rmc_audio_add_to_conference_info& f) {
  RMCA_INFO("ch=%d, enable=%d, includeCSRCs=%d, includeVoiceLevel=%d", channel_, f.enable, f.includeCSRCs,
            f.includeVoiceLevel);
  vox_if<VoxVEBase> base(engine());
  if (base->SetConferenceStatus(channel_, f.enable != 0, f.includeCSRCs != 0, f.includeVoiceLevel != 0) != 0) {
    RMCA_RAISE("VoxVE_AddToConference failed error=%d", base->LastError());
  }
  RMCA_INFO("%s", "VoxVE_AddToConference success");
  return true;
}

bool vox::mute(bool flag) {
  RMCA_INFO("%s", "enter");
  vox_if<VoxVEBase> base(engine());
  vox_if<VoxVEVolumeControl> vol(engine());
  // Muting is per channel, unlike the microphone and speaker volumes below, whose engine calls
  // take no channel and so act on the engine that services with the same device pair share.
  if (vol->SetInputMute(channel_, flag) != 0) {
    RMCA_RAISE("VoxVE_MuteMic failed ch=%d flag=%d, code=%d", channel_, flag, base->LastError());
  }
  RMCA_INFO("VoxVE_MuteMic success for flag=%d", flag);
  return true;
}

bool vox::set_mic_volume(int level) {
  RMCA_INFO("level=%d", level);
  vox_if<VoxVEBase> base(engine());
  vox_if<VoxVEVolumeControl> vol(engine());
  // The level must not be negative, since the cast would turn -1 into 4294967295. No range is
  // checked here; the engine's return code decides.
  if (vol->SetMicVolume(static_cast<unsigned>(level)) != 0) {
    RMCA_RAISE("VoxVE_SetMicVolume failed error=%d", base->LastError());
  }
  unsigned back = 0;
  // Read back for the log line only. Its return code is not looked at, so a failed read does not
  // turn a successful set into an error.
  vol->GetMicVolume(back);
  RMCA_INFO("VoxVE_GetMicVolume=%d", static_cast<int>(back));
  return true;
}

bool vox::get_mic_volume(int& level) {
  RMCA_INFO("%s", "enter");
  vox_if<VoxVEBase> base(engine());
  vox_if<VoxVEVolumeControl> vol(engine());
  unsigned v = 0;
  if (vol->GetMicVolume(v) == -1) RMCA_RAISE("VoxVE_GetMicVolume failed error=%d", base->LastError());
  // Assigned only after the engine has answered, so the caller's level keeps its old value when
  // the read raises.
  level = static_cast<int>(v);
  RMCA_INFO("VoxVE_GetMicVolume=%d", level);
  return true;
}

bool vox::set_speaker_volume(int level) {
  RMCA_INFO("level=%d", level);
  vox_if<VoxVEBase> base(engine());
  vox_if<VoxVEVolumeControl> vol(engine());
  if (vol->SetSpeakerVolume(static_cast<unsigned>(level)) != 0) {
    RMCA_RAISE("VoxVE_SetSpeakerVolume failed error=%d", base->LastError());
  }
  unsigned back = 0;
  vol->GetSpeakerVolume(back);
  RMCA_INFO("VoxVE_GetSpeakerVolume=%d", static_cast<int>(back));
  return true;
}

bool vox::get_speaker_volume(int& level) {
  RMCA_INFO("%s", "enter");
  vox_if<VoxVEBase> base(engine());
  vox_if<VoxVEVolumeControl> vol(engine());
  unsigned v = 0;
  if (vol->GetSpeakerVolume(v) == -1) RMCA_RAISE("VoxVE_GetSpeakerVolume failed error=%d", base->LastError());
  level = static_cast<int>(v);
  RMCA_INFO("VoxVE_GetSpeakerVolume=%d", level);
  return true;
}

bool vox::get_output_volume_scale(float& scale) {
  RMCA_INFO("%s", "enter");
  vox_if<VoxVEBase> base(engine());
  vox_if<VoxVEVolumeControl> vol(engine());
  if (vol->GetChannelOutputVolumeScaling(channel_, scale) == -1) {
    RMCA_RAISE("VoxVE_getChannelOutputVolumeScale failed error=%d", base->LastError());
  }
  RMCA_INFO("VoxVE_getChannelOutputVolumeScale=%3.1f", static_cast<double>(scale));
  return true;
}

bool vox::get_output_volume_pan(float& left, float& right) {
  RMCA_INFO("%s", "enter");
  vox_if<VoxVEBase> base(engine());
  vox_if<VoxVEVolumeControl> vol(engine());
  if (vol->GetChannelOutputVolumePan(channel_, left, right) != 0) {
    RMCA_RAISE("VoxVE_GetChannelOutputVolumePan failed error=%d", base->LastError());
  }
  RMCA_INFO("%s", "VoxVE_GetChannelOutputVolumePan done");
  return true;
}

bool vox::set_output_volume_pan(float left, float right) {
  RMCA_INFO("left=%3.1f, right=%3.1f", static_cast<double>(left), static_cast<double>(right));
  vox_if<VoxVEBase> base(engine());
  vox_if<VoxVEVolumeControl> vol(engine());
  if (vol->SetChannelOutputVolumePan(channel_, left, right) != 0) {
    RMCA_RAISE("VoxVE_SetChannelOutputVolumePan failed error=%d", base->LastError());
  }
  RMCA_INFO("%s", "done");
  return true;
}

bool vox::set_vad_info(const rmc_audio_vad_info& info) {
  RMCA_INFO("ch() =%d, enabled_=%d, mode_=%d, disableDTX_=%d", channel_, info.enabled_, info.mode_, info.disableDTX_);
  vox_if<VoxVEBase> base(engine());
  vox_if<VoxVECodec> codec(engine());
  // The two flags are reduced to on or off, while the mode number reaches the engine unchanged.
  if (codec->SetVADStatus(channel_, info.enabled_ != 0, info.mode_, info.disableDTX_ != 0) != 0) {
    RMCA_RAISE("VoxVE_SetVADStatus failed ch()=%d, error=%d", channel_, base->LastError());
  }
  bool enabled = false;
  int mode = 0;
  bool dtx = false;
  codec->GetVADStatus(channel_, enabled, mode, dtx);
  RMCA_INFO("ch()=%d, VoxVE_GetVADStatus=%d", channel_, enabled);
  return true;
}

bool vox::set_agc_info(const rmc_audio_agc_info& info) {
  RMCA_INFO("ch() =%d, mode_=%d", channel_, info.mode_);
  vox_if<VoxVEBase> base(engine());
  vox_if<VoxVEVQE> vqe(engine());
  // Any nonzero mode_ switches gain control on; its value does not choose an engine mode, which is
  // fixed at 0. The channel appears in the log only, as the setting belongs to the whole engine.
  if (vqe->SetAGCStatus(info.mode_ != 0, 0) != 0) RMCA_RAISE("VoxVE_SetAGCStatus failed error=%d", base->LastError());
  return true;
}

bool vox::set_noise_suppression_info(const rmc_audio_noise_suppression_info& info) {
  RMCA_INFO("ch() =%d, mode_=%d, suppression_policy_=%d", channel_, info.mode_, info.suppression_policy_);
  vox_if<VoxVEBase> base(engine());
  vox_if<VoxVEVQE> vqe(engine());
  // Here mode_ is just the switch and suppression_policy_ is the mode number the engine receives.
  if (vqe->SetNSStatus(info.mode_ != 0, info.suppression_policy_) != 0) {
    RMCA_RAISE("VoxVE_SetNRStatus failed error=%d", base->LastError());
  }
  return true;
}

bool vox::set_echo_info(const rmc_audio_echo_info& info) {
  RMCA_INFO("ch() =%d, mode_=%d, suppression_=%d", channel_, info.mode_, info.suppression_);
  vox_if<VoxVEBase> base(engine());
  vox_if<VoxVEVQE> vqe(engine());
  // Either field alone enables echo control, and suppression_ decides the mode. With mode_ 1 and
  // suppression_ 0 the engine gets enabled with mode 3; with mode_ 0 and suppression_ 1, enabled
  // with mode 4; with both 0, disabled with mode 3.
  const bool enable = info.mode_ != 0 || info.suppression_ != 0;
  const int mode = info.suppression_ != 0 ? 4 : 3;
  if (vqe->SetECStatus(enable, mode, 0, 28) != 0) RMCA_RAISE("VoxVE_SetECStatus failed error=%d", base->LastError());
  bool enabled = false;
  int m = 0, aes = 0, attn = 0;
  vqe->GetECStatus(enabled, m, aes, attn);
  RMCA_INFO("VoxVE_GetECStatus=%d", enabled);
  return true;
}

bool vox::set_dtmf_payload(int type) {
  RMCA_INFO("ch() =%d, ptype=%d", channel_, type);
  vox_if<VoxVEBase> base(engine());
  vox_if<VoxVEDTMF> dtmf(engine());
  // Only the low eight bits survive the cast, so the type has to lie within 0 to 255; 300 would
  // arrive as 44.
  if (dtmf->SetSendDTMFPayloadType(channel_, static_cast<unsigned char>(type)) == -1) {
    RMCA_RAISE("VoxVE_SetDTMFPayloadType failed ch=%d, ptype=%d, error=%d", channel_, type, base->LastError());
  }
  return true;
}

// Looks up the engine's codec at the index, then picks packet sizes and rates by its payload type.
// An index the engine refuses raises before anything in cap is written.
bool vox::voxcodec_capability(uint16_t index, rmc_audio_codec_capability& cap) {
  vox_if<VoxVEBase> base(engine());
  vox_if<VoxVECodec> codec(engine());
  Vox_CodecInst inst{};
  if (codec->GetCodec(index, inst) != 0) RMCA_RAISE("error=%d", base->LastError());
  // Defaults for every codec; some cases below overwrite the class, so these assignments must come
  // before the switch.
  cap.codec_class = 1;
  cap.class_parameter = 13;
  cap.codec = voxcodec_to_rmccodec(inst);
  cap.marker_1 = 1;
  cap.marker_2 = 1;
  // Counts are never left to the caller's memory.
  cap.packet_size_count = 0;
  cap.rate_count = 0;
  switch (inst.pltype) {
    // Payload types 0 and 8 are the G.711 pair in RTP: 8 bits at 8000 Hz give the 64000 rate, and
    // 80 to 320 samples are 10 to 40 ms.
    case 0:
    case 8:
      set_sizes(cap.packet_sizes, cap.packet_size_count, {80, 160, 240, 320});
      set_sizes(cap.rates, cap.rate_count, {64000});
      break;
    case 13:
      set_sizes(cap.packet_sizes, cap.packet_size_count, {1});
      set_sizes(cap.rates, cap.rate_count, {0});
      break;
    case 18:
      cap.codec_class = 3;
      set_sizes(cap.packet_sizes, cap.packet_size_count, {80, 160, 240, 320, 400, 480});
      set_sizes(cap.rates, cap.rate_count, {8000});
      break;
    case 98:
      cap.codec_class = 2;
      set_sizes(cap.packet_sizes, cap.packet_size_count, {160, 320, 480});
      set_sizes(cap.rates, cap.rate_count, {11000});
      break;
    case 99:
      cap.codec_class = 2;
      set_sizes(cap.packet_sizes, cap.packet_size_count, {160, 320, 480});
      set_sizes(cap.rates, cap.rate_count, {22000});
      break;
    case 102:
      set_sizes(cap.packet_sizes, cap.packet_size_count, {240});
      set_sizes(cap.rates, cap.rate_count, {13300});
      break;
    case 103:
      cap.codec_class = 2;
      set_sizes(cap.packet_sizes, cap.packet_size_count, {480, 960});
      // Written by hand because set_sizes cannot make a range entry. The first entry is the range
      // 10000 to 32000, the second a single value of -1, and the count must be kept in step with
      // them.
      cap.rates[0] = {1, 10000, 32000};
      cap.rates[1] = {0, -1, 0};
      cap.rate_count = 2;
      break;
    case 106:
      set_sizes(cap.packet_sizes, cap.packet_size_count, {1600});
      set_sizes(cap.rates, cap.rate_count, {0});
      break;
    // An unlisted payload type is not a failure: the codec record and defaults are filled in and
    // both counts stay 0, so callers must accept empty lists.
    default:
      RMCA_INFO("unhandled codec=%d, plname=%s", inst.pltype, cap.codec.plname);
      break;
  }
  return true;
}

bool format_to_voxcodec(int format, Vox_CodecInst& codec) {
  // Cleared before the format is examined, so the record is all zero when the result is false or
  // the format is refused. After a success, the fields that fill does not set are still zero.
  codec = Vox_CodecInst{};
  auto fill = [&](const char* name, int freq, int pacsize) {
    std::strncpy(codec.plname, name, sizeof codec.plname - 1);
    codec.plfreq = freq;
    codec.pacsize = pacsize;
  };
  switch (format) {
    case 0:
      return false;
    case 2:
      fill("amr", 8000, 160);
      return true;
    case 3:
      fill("ilbc", 8000, 240);
      return true;
    case 4:
      fill("L16", 16000, 0);
      return true;
    default:
      RMCA_RAISE("%s", "invalid format type");
  }
}

void trace_packet(int channel, const void* data, int length, int most, int& counter, const char* label) {
  // The level is chosen before counting, so counter values 0 to 499 log at info level. The counter
  // belongs to the caller, advances even when the line is dropped, and stops at 500, so it cannot
  // overflow on a long stream.
  const int level = counter < 500 ? KCL_LOG_INFO : KCL_LOG_VERBOSE;
  if (counter < 500) ++counter;
  // Nothing is formatted for a line that would be dropped.
  if (!kcl::log::enabled(level)) return;
  // Two digits for each of at most 450 bytes plus a terminator make 901; the zero fill supplies
  // that terminator, so raising the limit below means enlarging this array.
  char text[901] = {};
  // A negative length counts as 0. With length 1200 and most 20, 20 bytes become 40 digits; with
  // most 1000, the cap of 450 applies. The log line still gives the full length of 1200.
  const int shown = std::min(std::max(length, 0), std::min(most, 450));
  const auto* bytes = static_cast<const unsigned char*>(data);
  static const char kHex[] = "0123456789ABCDEF";
  // Null data ends the loop at once and leaves the text empty, so the packet is still logged with
  // its length.
  for (int i = 0; i < shown && bytes; ++i) {
    // The high half of the byte comes first, so 0xA7 is written as A then 7.
    text[2 * i] = kHex[bytes[i] >> 4];
    text[2 * i + 1] = kHex[bytes[i] & 15];
  }
  if (level == KCL_LOG_INFO) {
    kcl_log_info(kCategory, kLogName, "%s[ch=%d]%d:%s", label, channel, length, text);
  } else {
    kcl_log_verbose(kCategory, kLogName, "%s[ch=%d]%d:%s", label, channel, length, text);
  }
}

}  // namespace util
}  // namespace rmc_audio
