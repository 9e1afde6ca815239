// The video codecs behind the engine's payload types: VP8 (libvpx) for
// "LSVX", H.264 constrained baseline (libopenh264), H.263 (libavcodec) and
// raw I420. Encoders take I420 pictures and give one coded frame each (H.264
// in Annex B form); decoders take one whole coded frame.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "frame/picture.h"

namespace vox::video {

enum class CodecKind { Vp8, H264, H263, I420 };

struct EncoderConfig {
  int width = 640;
  int height = 480;
  int fps = 30;
  int bitrateKbps = 1000;
  int maxPayload = 1200;  // H.263 starts a GOB about every this many bytes
  // H.264 in packetization mode 0 (no fragmentation): slices are cut by size
  // so that each NAL unit fits maxPayload, instead of one slice per picture.
  bool nalUnitsFitPayload = false;
};

struct EncodedFrame {
  std::vector<uint8_t> bytes;
  bool key = false;
  int width = 0;   // known to the I420 and H.263 receivers from their headers; 0 elsewhere
  int height = 0;
  uint32_t timestamp = 0;  // 90 kHz
};

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  // (Re)starts the encoder for the size; false when the codec refuses it.
  virtual bool configure(const EncoderConfig& config) = 0;
  // Changes the target rate without a restart.
  virtual void setBitrate(int kbps) = 0;
  // Encodes one picture of the configured size; an empty result means the
  // encoder skipped it. False on failure.
  virtual bool encode(const Picture& picture, bool forceKey, EncodedFrame& out) = 0;
};

class VideoDecoder {
 public:
  virtual ~VideoDecoder() = default;
  // 1 with a picture in out, 0 when the frame gave none, -1 when it was refused.
  virtual int decode(const EncodedFrame& frame, Picture& out) = 0;
};

std::unique_ptr<VideoEncoder> createEncoder(CodecKind kind);
std::unique_ptr<VideoDecoder> createDecoder(CodecKind kind);

}  // namespace vox::video
