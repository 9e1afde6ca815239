// VP8 over RTP (RFC 7741). We send a four-byte descriptor with a 15-bit
// picture id; we read every optional field of the descriptor.
#include "rtp/payload_format.h"

namespace vox::video {

namespace {

// Length of the payload descriptor, or 0 when it runs past the payload.
size_t vp8DescriptorLength(std::span<const uint8_t> p) {
  if (p.empty()) return 0;
  size_t n = 1;
  if (p[0] & 0x80) {  // X: extension byte follows
    if (p.size() < 2) return 0;
    const uint8_t ext = p[1];
    n = 2;
    if (ext & 0x80) {  // I: picture id, 7 or 15 bits
      if (p.size() < n + 1) return 0;
      n += (p[n] & 0x80) ? 2 : 1;
    }
    if (ext & 0x40) ++n;          // L: TL0PICIDX
    if (ext & 0x30) ++n;          // T or K: TID/KEYIDX byte
  }
  return n < p.size() ? n : 0;  // a payload carries at least one byte of frame data
}

class Vp8Payload final : public PayloadFormat {
 public:
  bool packetize(const EncodedFrame& frame, size_t maxPayload, const PayloadSink& sink) override {
    if (frame.bytes.empty() || maxPayload <= kVp8DescriptorBytes) return false;
    const size_t chunk = maxPayload - kVp8DescriptorBytes;
    const size_t total = frame.bytes.size();
    const size_t count = (total + chunk - 1) / chunk;
    // Equal parts rather than full parts and a small tail.
    const size_t part = (total + count - 1) / count;
    scratch_.resize(maxPayload);
    pictureId_ = (pictureId_ + 1) & 0x7FFF;
    for (size_t offset = 0; offset < total; offset += part) {
      const size_t n = std::min(part, total - offset);
      scratch_[0] = static_cast<uint8_t>(0x80 | (offset == 0 ? 0x10 : 0));  // X, S, partition 0
      scratch_[1] = 0x80;                                                   // I
      scratch_[2] = static_cast<uint8_t>(0x80 | (pictureId_ >> 8));         // M, 15-bit id
      scratch_[3] = static_cast<uint8_t>(pictureId_ & 0xFF);
      std::copy_n(frame.bytes.data() + offset, n, scratch_.data() + kVp8DescriptorBytes);
      sink({scratch_.data(), kVp8DescriptorBytes + n}, offset + n >= total);
    }
    return true;
  }

  bool isFrameStart(std::span<const uint8_t> p) const override {
    return vp8DescriptorLength(p) != 0 && (p[0] & 0x10) && (p[0] & 0x07) == 0;
  }

  bool isReadable(std::span<const uint8_t> p) const override { return vp8DescriptorLength(p) != 0; }

  bool depacketize(std::span<const std::span<const uint8_t>> payloads, EncodedFrame& out) override {
    out.bytes.clear();
    out.key = false;
    out.width = out.height = 0;
    bool first = true;
    for (std::span<const uint8_t> p : payloads) {
      const size_t n = vp8DescriptorLength(p);
      if (n == 0) return false;
      if (first) {
        if (!isFrameStart(p)) return false;
        out.key = (p[n] & 0x01) == 0;  // inverse key-frame flag of the frame tag
      }
      first = false;
      out.bytes.insert(out.bytes.end(), p.begin() + static_cast<ptrdiff_t>(n), p.end());
    }
    return !out.bytes.empty();
  }

 private:
  std::vector<uint8_t> scratch_;
  uint16_t pictureId_ = 0;
};

}  // namespace

std::unique_ptr<PayloadFormat> makeVp8Payload() { return std::make_unique<Vp8Payload>(); }

}  // namespace vox::video
