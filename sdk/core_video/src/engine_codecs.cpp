// Codec records between the SDK and the kit, the codec operations and
// recording.
#include <algorithm>
#include <cstring>

#include "common.h"
#include "core_video/codec_fields.h"
#include "engine_impl.h"

namespace cv::KCoreVideo {

void corevideo_to_vox_codec(const IKCoreVideo::CodecInst& in, VoxVideo_CodecInst& out) {
  CV_ENTER();
  // Clears whatever the caller's record held, so kit fields that the copies below do not set keep
  // their defaults.
  out = VoxVideo_CodecInst{};
  out.plType = in.plType;
  copy_codec_name(out.plName, in.plName);
  copy_codec_fields(in, out);
  // H264 gets option 10 whatever the caller asked for. The whole name must match, case included:
  // "h264" keeps the caller's option.
  out.option = std::strcmp(out.plName, "H264") == 0 ? 10 : in.option;
}

// Does not write option, so out keeps the value it came with.
void vox_to_corevideo_codec(const VoxVideo_CodecInst& in, IKCoreVideo::CodecInst& out) {
  CV_ENTER();
  out.plType = in.plType;
  copy_codec_name(out.plName, in.plName);
  copy_codec_fields(in, out);
}

int engine_impl::GetNofCodecs() {
  CV_ENTER();
  return kit_->VoxVideo_GetNofCodecs();
}

int engine_impl::GetCodec(int index, IKCoreVideo::CodecInst* codec) {
  CV_ENTER();
  VoxVideo_CodecInst kit{};
  // The null test comes first, so the kit is not asked without a place for the answer. Any kit
  // failure becomes -1 here, whereas read_channel_codec passes the kit's own result on.
  if (!codec || kit_->VoxVideo_GetCodec(static_cast<int16_t>(index), kit) != 0) return -1;
  vox_to_corevideo_codec(kit, *codec);
  return 0;
}

int engine_impl::SetSendCodec(int channel, IKCoreVideo::CodecInst* codec, bool) {
  CV_ENTER();
  if (!codec) return -1;
  VoxVideo_CodecInst kit;
  corevideo_to_vox_codec(*codec, kit);
  return kit_->VoxVideo_SetSendCodec(channel, kit, 0);
}

namespace {
// A codec the kit fills for a channel: its non-zero result unchanged, else 0.
template <class Get>
int read_channel_codec(IKCoreVideo::CodecInst* codec, Get get) {
  // The kit fills a local record first, so the caller's codec is left untouched unless the read
  // succeeds.
  if (!codec) return -1;
  VoxVideo_CodecInst kit{};
  if (const int r = get(kit); r != 0) return r;
  vox_to_corevideo_codec(kit, *codec);
  return 0;
}
}  // namespace

int engine_impl::GetSendCodec(int channel, IKCoreVideo::CodecInst* codec) {
  CV_ENTER();
  return read_channel_codec(codec, [&](VoxVideo_CodecInst& kit) { return kit_->VoxVideo_GetSendCodec(channel, kit); });
}

int engine_impl::SetReceiveCodec(int channel, IKCoreVideo::CodecInst* codec) {
  CV_ENTER();
  if (!codec) return -1;
  VoxVideo_CodecInst kit;
  corevideo_to_vox_codec(*codec, kit);
  // Compares just the first four characters, so longer names that begin with LSVX match too. The
  // caller's codecSpecific is replaced for receiving only; SetSendCodec passes it on.
  if (std::strncmp(kit.plName, "LSVX", 4) == 0) kit.codecSpecific = 4;
  // H.263 is always decodable: nothing to register.
  if (std::strncmp(kit.plName, "H263", 4) == 0) return 0;
  return kit_->VoxVideo_SetReceiveCodec(channel, kit, 0);
}

int engine_impl::GetReceiveCodec(int channel, IKCoreVideo::CodecInst* codec) {
  CV_ENTER();
  return read_channel_codec(codec,
                            [&](VoxVideo_CodecInst& kit) { return kit_->VoxVideo_GetReceiveCodec(channel, kit); });
}

int engine_impl::StartRecording(int channel, const char* file, IKCoreVideo::CodecInst* codec) {
  CV_ENTER();
  VoxVideo_CodecInst kit{};
  if (codec) {
    corevideo_to_vox_codec(*codec, kit);
  } else {
    // Without a codec the recording uses these values: 352x288 at 30 frames a second. Fields not
    // named here stay as kit{} left them.
    kit.plType = 123;
    std::strcpy(kit.plName, "LSVX");
    kit.bitRate = 300;
    kit.frameRate = 30;
    kit.height = 288;
    kit.width = 352;
    kit.option = 5;
    kit.codecSpecific = 1;
  }
  return kit_->VoxVideo_StartRecording(channel, file, &kit, 3, 1);
}

int engine_impl::StopRecording(int channel) {
  CV_ENTER();
  return kit_->VoxVideo_StopRecording(channel);
}

int engine_impl::StartRecordingCamera(const char* file, IKCoreVideo::CodecInst* codec) {
  CV_ENTER();
  VoxVideo_CodecInst kit{};
  if (codec) corevideo_to_vox_codec(*codec, kit);
  // A missing codec is passed on as null, leaving the choice to the kit, where StartRecording
  // fills in a default record itself.
  return kit_->VoxVideo_StartRecordingCamera(file, codec ? &kit : nullptr, 1);
}

int engine_impl::StopRecordingCamera() {
  CV_ENTER();
  return kit_->VoxVideo_StopRecordingCamera();
}

}  // namespace cv::KCoreVideo
