// Helpers the video system, its machine and its pins share: codec records
// between the C interface and the engine, the codec quality settings, the
// picture-size table and its step down, a codec's capability, lip sync with
// an audio service, and the packet trace.
#pragma once

#include <cstdint>
#include <string>

#include "core_video/core_video.h"
#include "rmc_video/rmc_video.h"

namespace rmc::audio {
struct eng_info;
}

namespace rmc_video {

// Names cut to their field and terminated; exactly configParameterSize
// (at most 64) parameter bytes.
void rmccodec_to_voxcodec(const rmc_video_codec_info& in, IKCoreVideo::CodecInst& out);
void voxcodec_to_rmccodec(const IKCoreVideo::CodecInst& in, rmc_video_codec_info& out);

// Lowers the codec's rates, size, frame rate, quality and codec-specific
// mode from the "RmcVideo..." settings.
void apply_quality_settings(IKCoreVideo::CodecInst& codec);

// A pin's send-codec description through the quality settings: `codec` is
// its engine record afterwards, and the description takes over the size,
// maximum rate, frame rate, quality and codec-specific mode.
void take_quality_settings(rmc_video_codec_info& description, IKCoreVideo::CodecInst& codec);
// "Setting bitRate=..." with the record about to become a send codec.
void log_send_codec(const IKCoreVideo::CodecInst& codec);

struct resolution {
  std::string name;
  uint16_t width = 0;
  uint16_t height = 0;
};
// The next size down from an exact table size: over 960 wide to "HD",
// 641-960 to "VGA", 321-640 to "QVGA"; false for anything else.
bool find_lower_resolution(resolution& result, int width, int height);

// Logs the first min(length, limit) bytes in hexadecimal; the first 500
// calls with one counter at info level, later ones verbose.
void trace_packet(int channel, const void* bytes, int length, int limit, int& counter, const char* label);

namespace util {

// A system's engine and channel.
class vox {
 public:
  vox(IKCoreVideo::Engine& engine, int channel) : engine_(engine), channel_(channel) {}
  // Raises "GetCodec error=%d".
  void voxcodec_capability(int index, rmc_video_codec_capability& capability);
  // Lip sync with the audio service's engine and channel ("RmcVideoLipSync").
  bool set_audio_info(const rmc::audio::eng_info& info);
  int channel() const { return channel_; }

 private:
  IKCoreVideo::Engine& engine_;
  int channel_;
};

}  // namespace util
}  // namespace rmc_video
