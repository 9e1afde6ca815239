// Codec records between the SDK and the kit, the codec operations and
// recording.
#include <algorithm>
#include <cstring>

#include "common.h"
#include "engine_impl.h"

namespace cv::KCoreVideo {

namespace {
// Copies a name into a fixed field, cut to leave room for the terminating NUL.
template <size_t N, size_t M>
void copy_codec_name(char (&to)[N], const char (&from)[M]) {
  std::memset(to, 0, N);
  const size_t n = strnlen(from, std::min(N - 1, M));
  std::memcpy(to, from, n);
}
}  // namespace

void corevideo_to_vox_codec(const IKCoreVideo::CodecInst& in, VoxVideo_CodecInst& out) {
  CV_ENTER();
  out = VoxVideo_CodecInst{};
  out.plType = in.plType;
  copy_codec_name(out.plName, in.plName);
  out.bitRate = in.bitRate;
  out.maxBitRate = in.maxBitRate;
  out.frameRate = in.frameRate;
  out.height = in.height;
  out.width = in.width;
  out.quality = in.quality;
  out.option = std::strcmp(out.plName, "H264") == 0 ? 10 : in.option;
  out.codecSpecific = in.codecSpecific;
  const size_t size = std::min<size_t>(in.configParameterSize, sizeof in.configParameters);
  out.configParameterSize = static_cast<unsigned char>(size);
  std::memcpy(out.configParameters, in.configParameters, size);
}

void vox_to_corevideo_codec(const VoxVideo_CodecInst& in, IKCoreVideo::CodecInst& out) {
  CV_ENTER();
  out.plType = in.plType;
  copy_codec_name(out.plName, in.plName);
  out.bitRate = in.bitRate;
  out.maxBitRate = in.maxBitRate;
  out.frameRate = in.frameRate;
  out.height = in.height;
  out.width = in.width;
  out.quality = in.quality;
  out.codecSpecific = in.codecSpecific;
  const size_t size = std::min<size_t>(in.configParameterSize, sizeof out.configParameters);
  out.configParameterSize = static_cast<uint8_t>(size);
  std::memset(out.configParameters, 0, sizeof out.configParameters);
  std::memcpy(out.configParameters, in.configParameters, size);
}

int engine_impl::GetNofCodecs() {
  CV_ENTER();
  return kit_->VoxVideo_GetNofCodecs();
}

int engine_impl::GetCodec(int index, IKCoreVideo::CodecInst* codec) {
  CV_ENTER();
  VoxVideo_CodecInst kit{};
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

int engine_impl::GetSendCodec(int channel, IKCoreVideo::CodecInst* codec) {
  CV_ENTER();
  if (!codec) return -1;
  VoxVideo_CodecInst kit{};
  if (const int r = kit_->VoxVideo_GetSendCodec(channel, kit); r != 0) return r;
  vox_to_corevideo_codec(kit, *codec);
  return 0;
}

int engine_impl::SetReceiveCodec(int channel, IKCoreVideo::CodecInst* codec) {
  CV_ENTER();
  if (!codec) return -1;
  VoxVideo_CodecInst kit;
  corevideo_to_vox_codec(*codec, kit);
  if (std::strncmp(kit.plName, "LSVX", 4) == 0) kit.codecSpecific = 4;
  // H.263 is always decodable: nothing to register.
  if (std::strncmp(kit.plName, "H263", 4) == 0) return 0;
  return kit_->VoxVideo_SetReceiveCodec(channel, kit, 0);
}

int engine_impl::GetReceiveCodec(int channel, IKCoreVideo::CodecInst* codec) {
  CV_ENTER();
  if (!codec) return -1;
  VoxVideo_CodecInst kit{};
  if (const int r = kit_->VoxVideo_GetReceiveCodec(channel, kit); r != 0) return r;
  vox_to_corevideo_codec(kit, *codec);
  return 0;
}

int engine_impl::StartRecording(int channel, const char* file, IKCoreVideo::CodecInst* codec) {
  CV_ENTER();
  VoxVideo_CodecInst kit{};
  if (codec) {
    corevideo_to_vox_codec(*codec, kit);
  } else {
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
  return kit_->VoxVideo_StartRecordingCamera(file, codec ? &kit : nullptr, 1);
}

int engine_impl::StopRecordingCamera() {
  CV_ENTER();
  return kit_->VoxVideo_StopRecordingCamera();
}

}  // namespace cv::KCoreVideo
