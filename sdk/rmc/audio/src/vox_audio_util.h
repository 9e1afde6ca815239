// Settings applied to one voice channel (volume, mute, voice quality, DTMF,
// conference), the codec record conversions, the codec capability table, the
// recording-format codec and the packet trace.
#pragma once

#include "rmc_audio/rmc_audio.h"
#include "vox/voice_engine.h"

namespace rmc_audio {

class vox_engine_manager;

// At most 31 characters reach the kit's name, always terminated.
Vox_CodecInst rmccodec_to_voxcodec(const rmc_audio_codec_info& in);
// At most 32 characters are read from the kit's name, always terminated.
rmc_audio_codec_info voxcodec_to_rmccodec(const Vox_CodecInst& in);

namespace util {

class vox {
 public:
  vox(vox_engine_manager* manager, int channel) : manager_(manager), channel_(channel) {}

  bool add_to_conference(const rmc_audio_add_to_conference_info& flags);
  bool mute(bool flag);
  bool set_mic_volume(int level);
  bool get_mic_volume(int& level);
  bool set_speaker_volume(int level);
  bool get_speaker_volume(int& level);
  bool get_output_volume_scale(float& scale);
  bool get_output_volume_pan(float& left, float& right);
  bool set_output_volume_pan(float left, float right);
  bool set_vad_info(const rmc_audio_vad_info& info);
  bool set_agc_info(const rmc_audio_agc_info& info);
  bool set_noise_suppression_info(const rmc_audio_noise_suppression_info& info);
  bool set_echo_info(const rmc_audio_echo_info& info);
  bool set_dtmf_payload(int type);
  // Both list counts are zeroed before the table lookup.
  bool voxcodec_capability(uint16_t index, rmc_audio_codec_capability& cap);

  int channel() const { return channel_; }

 private:
  VoxVoiceEngine* engine() const;
  vox_engine_manager* manager_;
  int channel_;
};

// The kit codec of a recording format; false for format 0 (none). Raises
// "invalid format type" for 1 and above 4.
bool format_to_voxcodec(int format, Vox_CodecInst& codec);

// Logs the first min(length, most) bytes in hex; from the 500th packet of a
// counter on at verbose level.
void trace_packet(int channel, const void* data, int length, int most, int& counter, const char* label);

}  // namespace util
}  // namespace rmc_audio
