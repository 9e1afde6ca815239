// H.263 over RTP (RFC 2190). We send mode A: each packet starts at a picture
// or GOB start code where the stream allows (a GOB larger than a packet is
// cut at a byte boundary). We read modes A, B and C, joining packets that
// split a byte (SBIT/EBIT).
#include "rtp/payload_format.h"

namespace vox::video {

namespace {

struct H263Size {
  int src;
  int width;
  int height;
};
constexpr H263Size kH263Sizes[] = {{1, 128, 96}, {2, 176, 144}, {3, 352, 288}, {4, 704, 576}, {5, 1408, 1152}};

// Length of the RFC 2190 header: 4 (mode A), 8 (B) or 12 (C).
size_t h263HeaderLength(std::span<const uint8_t> p) {
  if (p.empty()) return 0;
  const size_t n = (p[0] & 0x80) == 0 ? 4 : (p[0] & 0x40) == 0 ? 8 : 12;
  return n < p.size() ? n : 0;
}

bool isH263StartCode(std::span<const uint8_t> s, size_t i) {
  return i + 3 <= s.size() && s[i] == 0 && s[i + 1] == 0 && (s[i + 2] & 0x80);
}

class H263Payload final : public PayloadFormat {
 public:
  bool packetize(const EncodedFrame& frame, size_t maxPayload, const PayloadSink& sink) override {
    if (frame.bytes.empty() || maxPayload <= 4 + 3) return false;
    int src = 0;
    for (const H263Size& s : kH263Sizes)
      if (s.width == frame.width && s.height == frame.height) src = s.src;
    const std::span<const uint8_t> data(frame.bytes);
    const size_t room = maxPayload - 4;
    scratch_.resize(maxPayload);
    size_t begin = 0;
    while (begin < data.size()) {
      // The furthest start code within room, else a plain cut at room.
      size_t end = std::min(data.size(), begin + room);
      if (end < data.size()) {
        for (size_t i = end; i > begin + 1; --i)
          if (isH263StartCode(data, i)) {
            end = i;
            break;
          }
      }
      scratch_[0] = 0;  // F=0, P=0, SBIT=0, EBIT=0
      scratch_[1] = static_cast<uint8_t>(src << 5 | (frame.key ? 0 : 0x10));
      scratch_[2] = 0;
      scratch_[3] = 0;
      std::copy(data.begin() + static_cast<ptrdiff_t>(begin), data.begin() + static_cast<ptrdiff_t>(end),
                scratch_.begin() + 4);
      sink({scratch_.data(), 4 + end - begin}, end == data.size());
      begin = end;
    }
    return true;
  }

  bool isFrameStart(std::span<const uint8_t> p) const override {
    const size_t n = h263HeaderLength(p);
    if (n == 0 || (p[0] & 0x38) != 0) return false;  // SBIT 0
    const std::span<const uint8_t> data = p.subspan(n);
    return data.size() >= 3 && data[0] == 0 && data[1] == 0 && (data[2] & 0xFC) == 0x80;  // PSC
  }

  bool isReadable(std::span<const uint8_t> p) const override { return h263HeaderLength(p) != 0; }

  bool depacketize(std::span<const std::span<const uint8_t>> payloads, EncodedFrame& out) override {
    out.bytes.clear();
    out.key = false;
    out.width = out.height = 0;
    int lastEbit = 0;
    bool first = true;
    for (std::span<const uint8_t> p : payloads) {
      const size_t n = h263HeaderLength(p);
      if (n == 0) return false;
      const int sbit = (p[0] >> 3) & 7;
      const int ebit = p[0] & 7;
      if (first) {
        if (sbit != 0) return false;
        const int src = p[1] >> 5;
        for (const H263Size& s : kH263Sizes)
          if (s.src == src) {
            out.width = s.width;
            out.height = s.height;
          }
        out.key = (p[1] & 0x10) == 0;
      }
      std::span<const uint8_t> data = p.subspan(n);
      if (sbit != 0) {
        // The first byte completes the previous packet's last one.
        if (out.bytes.empty() || sbit + lastEbit != 8)
          return false;
        const uint8_t keepHigh = static_cast<uint8_t>(0xFF << lastEbit);
        out.bytes.back() = static_cast<uint8_t>((out.bytes.back() & keepHigh) | (data[0] & (0xFF >> sbit)));
        data = data.subspan(1);
      } else if (lastEbit != 0) {
        return false;  // the previous packet left a byte open
      }
      out.bytes.insert(out.bytes.end(), data.begin(), data.end());
      lastEbit = ebit;
      first = false;
    }
    if (lastEbit != 0 && !out.bytes.empty()) out.bytes.back() &= static_cast<uint8_t>(0xFF << lastEbit);
    return !out.bytes.empty();
  }

 private:
  std::vector<uint8_t> scratch_;
};

}  // namespace

std::unique_ptr<PayloadFormat> makeH263Payload() { return std::make_unique<H263Payload>(); }

}  // namespace vox::video
