// Raw I420 pictures over RTP under our own eight-byte fragment header:
// width (16 bits), height (16 bits), byte offset into the picture (32 bits).
#include "frame/picture.h"
#include "frame/y4m.h"
#include "rtp/byte_order.h"
#include "rtp/payload_format.h"

namespace vox::video {

// Declared here by hand, so each signature must match its definition in another source file. They
// have to stay outside the unnamed namespace below, or they would name different, undefined
// functions and linking would fail.
std::unique_ptr<PayloadFormat> makeVp8Payload();
std::unique_ptr<PayloadFormat> makeH264Payload(int mode);
std::unique_ptr<PayloadFormat> makeH263Payload();

namespace {

struct I420Fragment {
  int width;
  int height;
  uint32_t offset;
};

// Refuses a header with no picture byte behind it, so an accepted fragment always adds data;
// depacketize relies on that when it takes empty output to mean the first fragment. The dimension
// limit bounds how large a picture a header can announce. The offset is left unchecked here.
bool readI420Fragment(std::span<const uint8_t> p, I420Fragment& f) {
  if (p.size() <= kI420FragmentHeader) return false;
  f.width = readBe16(&p[0]);
  f.height = readBe16(&p[2]);
  f.offset = readBe32(&p[4]);
  return f.width > 0 && f.height > 0 && f.width <= kY4mMaxDimension && f.height <= kY4mMaxDimension;
}

class I420Payload final : public PayloadFormat {
 public:
  bool packetize(const EncodedFrame& frame, size_t maxPayload, const PayloadSink& sink) override {
    if (frame.bytes.empty() || maxPayload <= kI420FragmentHeader ||
        frame.bytes.size() != Picture::byteSize(frame.width, frame.height))
      return false;
    const size_t chunk = maxPayload - kI420FragmentHeader;
    scratch_.resize(maxPayload);
    // With maxPayload 1200 a chunk is 1192 bytes, so a 38016-byte picture takes 32 packets, the
    // last at offset 36952 with 1064 bytes.
    for (size_t offset = 0; offset < frame.bytes.size(); offset += chunk) {
      const size_t n = std::min(chunk, frame.bytes.size() - offset);
      writeBe16(&scratch_[0], static_cast<uint16_t>(frame.width));
      writeBe16(&scratch_[2], static_cast<uint16_t>(frame.height));
      writeBe32(&scratch_[4], static_cast<uint32_t>(offset));
      std::copy_n(frame.bytes.data() + offset, n, scratch_.data() + kI420FragmentHeader);
      sink({scratch_.data(), kI420FragmentHeader + n}, offset + n >= frame.bytes.size());
    }
    return true;
  }

  bool isFrameStart(std::span<const uint8_t> p) const override {
    I420Fragment f{};
    return readI420Fragment(p, f) && f.offset == 0;
  }

  bool isReadable(std::span<const uint8_t> p) const override {
    I420Fragment f{};
    return readI420Fragment(p, f);
  }

  // On false, out.bytes may hold part of a picture, and the width and height are not updated.
  bool depacketize(std::span<const std::span<const uint8_t>> payloads, EncodedFrame& out) override {
    out.bytes.clear();
    out.key = true;
    I420Fragment first{};
    for (std::span<const uint8_t> p : payloads) {
      I420Fragment f{};
      if (!readI420Fragment(p, f)) return false;
      if (out.bytes.empty()) {
        if (f.offset != 0) return false;
        first = f;
      }
      const size_t total = Picture::byteSize(first.width, first.height);
      const size_t n = p.size() - kI420FragmentHeader;
      // The offset must equal the bytes joined so far, so a gap, repeat or reordering fails. As
      // each accepted fragment fits within total, the subtraction cannot wrap.
      if (f.width != first.width || f.height != first.height || f.offset != out.bytes.size() ||
          n > total - out.bytes.size())
        return false;
      out.bytes.insert(out.bytes.end(), p.begin() + kI420FragmentHeader, p.end());
    }
    out.width = first.width;
    out.height = first.height;
    // Catches a picture whose tail is absent, which the loop alone accepts.
    return !out.bytes.empty() && out.bytes.size() == Picture::byteSize(out.width, out.height);
  }

 private:
  std::vector<uint8_t> scratch_;
};

}  // namespace

std::unique_ptr<PayloadFormat> createPayloadFormat(CodecKind kind, int h264Mode) {
  switch (kind) {
    case CodecKind::Vp8: return makeVp8Payload();
    case CodecKind::H264: return makeH264Payload(h264Mode);
    case CodecKind::H263: return makeH263Payload();
    case CodecKind::I420: return std::make_unique<I420Payload>();
  }
  // Reached only for a kind that matches no case.
  return nullptr;
}

}  // namespace vox::video
