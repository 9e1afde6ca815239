// Raw I420 "coding" (the picture's bytes as they are) and the codec factory.
#include <algorithm>

#include "codec/video_codec.h"

namespace vox::video {

std::unique_ptr<VideoEncoder> makeVp8Encoder();
std::unique_ptr<VideoDecoder> makeVp8Decoder();
std::unique_ptr<VideoEncoder> makeH264Encoder();
std::unique_ptr<VideoDecoder> makeH264Decoder();
std::unique_ptr<VideoEncoder> makeH263Encoder();
std::unique_ptr<VideoDecoder> makeH263Decoder();

namespace {

class RawEncoder final : public VideoEncoder {
 public:
  // Sides from 1 to 4096 are accepted, so 4096x2160 passes and 4097x2160 is refused. encode()
  // later compares each picture with the size stored here.
  bool configure(const EncoderConfig& c) override {
    config_ = c;
    return c.width > 0 && c.height > 0 && c.width <= 4096 && c.height <= 4096;
  }
  // Raw pictures have a size fixed by their dimensions (352x288 in I420 is 152064 bytes), so there
  // is no rate to steer.
  void setBitrate(int) override {}
  bool encode(const Picture& p, bool, EncodedFrame& out) override {
    if (p.width != config_.width || p.height != config_.height) return false;
    out.bytes.assign(p.data.begin(), p.data.end());
    // A raw picture depends on no earlier one, so each frame is a key frame and the force-key
    // argument can be ignored.
    out.key = true;
    out.width = p.width;
    out.height = p.height;
    return true;
  }

 private:
  EncoderConfig config_;
};

class RawDecoder final : public VideoDecoder {
 public:
  int decode(const EncodedFrame& frame, Picture& out) override {
    // The sign checks come first so that byteSize is never asked about a negative side. The exact
    // length match is what keeps the copy below within the picture's buffer.
    if (frame.width <= 0 || frame.height <= 0 || frame.bytes.size() != Picture::byteSize(frame.width, frame.height))
      return -1;
    // A picture that already has the right size keeps its buffer.
    if (out.width != frame.width || out.height != frame.height) out.resize(frame.width, frame.height);
    std::copy(frame.bytes.begin(), frame.bytes.end(), out.data.begin());
    return 1;
  }
};

}  // namespace

std::unique_ptr<VideoEncoder> createEncoder(CodecKind kind) {
  switch (kind) {
    case CodecKind::Vp8: return makeVp8Encoder();
    case CodecKind::H264: return makeH264Encoder();
    case CodecKind::H263: return makeH263Encoder();
    case CodecKind::I420: return std::make_unique<RawEncoder>();
  }
  // Reached only when kind holds a value outside the enumerators.
  return nullptr;
}

std::unique_ptr<VideoDecoder> createDecoder(CodecKind kind) {
  switch (kind) {
    case CodecKind::Vp8: return makeVp8Decoder();
    case CodecKind::H264: return makeH264Decoder();
    case CodecKind::H263: return makeH263Decoder();
    case CodecKind::I420: return std::make_unique<RawDecoder>();
  }
  return nullptr;
}

}  // namespace vox::video
