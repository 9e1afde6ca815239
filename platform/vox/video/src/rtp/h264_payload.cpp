// H.264 over RTP (RFC 6184), packetization mode 1: a NAL unit that fits goes
// alone, a larger one in FU-A fragments; STAP-A aggregates are read too. In
// mode 0 every NAL unit goes alone, one that does not fit as well (the
// encoder then sizes its slices to fit): a peer in that mode reads no FU-A.
#include "rtp/byte_order.h"
#include "rtp/payload_format.h"

namespace vox::video {

namespace {

constexpr uint8_t kNalStapA = 24;
constexpr uint8_t kNalFuA = 28;
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// Calls f(nal) for each NAL unit of an Annex B stream.
template <typename F>
void forEachAnnexBNal(std::span<const uint8_t> s, F&& f) {
  size_t i = 0;
  size_t start = SIZE_MAX;
  while (i + 3 <= s.size()) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      if (start != SIZE_MAX) {
        size_t end = i;
        while (end > start && s[end - 1] == 0) --end;  // trailing zeros belong to the next start code
        if (end > start) f(s.subspan(start, end - start));
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  if (start != SIZE_MAX && start < s.size()) f(s.subspan(start));
}

// Whether a NAL unit (header byte first) begins an access unit: parameter
// sets, delimiters, SEI, or the first slice of a picture.
bool h264NalStartsPicture(uint8_t header, std::span<const uint8_t> rest) {
  const uint8_t type = header & 0x1F;
  if (type == 6 || type == 7 || type == 8 || type == 9) return true;
  if (type == 1 || type == 5) return !rest.empty() && (rest[0] & 0x80);  // first_mb_in_slice == 0
  return false;
}

class H264Payload final : public PayloadFormat {
 public:
  explicit H264Payload(int mode) : fragment_(mode != 0) {}

  bool packetize(const EncodedFrame& frame, size_t maxPayload, const PayloadSink& sink) override {
    if (frame.bytes.empty() || maxPayload < 3) return false;
    std::vector<std::span<const uint8_t>>& nals = nals_;  // kept between frames: no allocation per frame
    nals.clear();
    forEachAnnexBNal(frame.bytes, [&](std::span<const uint8_t> nal) { nals.push_back(nal); });
    if (nals.empty()) return false;
    scratch_.resize(maxPayload);
    for (size_t k = 0; k < nals.size(); ++k) {
      const std::span<const uint8_t> nal = nals[k];
      const bool lastNal = k + 1 == nals.size();
      if (nal.size() <= maxPayload || !fragment_) {
        sink(nal, lastNal);
        continue;
      }
      const uint8_t indicator = static_cast<uint8_t>((nal[0] & 0xE0) | kNalFuA);
      const size_t chunk = maxPayload - 2;
      const size_t body = nal.size() - 1;
      for (size_t offset = 0; offset < body; offset += chunk) {
        const size_t n = std::min(chunk, body - offset);
        const bool end = offset + n >= body;
        scratch_[0] = indicator;
        scratch_[1] = static_cast<uint8_t>((offset == 0 ? 0x80 : 0) | (end ? 0x40 : 0) | (nal[0] & 0x1F));
        std::copy_n(nal.data() + 1 + offset, n, scratch_.data() + 2);
        sink({scratch_.data(), n + 2}, end && lastNal);
      }
    }
    return true;
  }

  bool isFrameStart(std::span<const uint8_t> p) const override {
    if (p.empty()) return false;
    const uint8_t type = p[0] & 0x1F;
    if (type == kNalStapA) return p.size() >= 4 && h264NalStartsPicture(p[3], p.subspan(4));
    if (type == kNalFuA)
      return p.size() >= 3 && (p[1] & 0x80) && h264NalStartsPicture(p[1], p.subspan(2));
    return h264NalStartsPicture(p[0], p.subspan(1));
  }

  bool isReadable(std::span<const uint8_t> p) const override {
    if (p.empty() || (p[0] & 0x80)) return false;
    const uint8_t type = p[0] & 0x1F;
    if (type >= 1 && type <= 23) return true;
    if (type == kNalFuA) return p.size() >= 3 && (p[1] & 0xC0) != 0xC0;
    if (type != kNalStapA || p.size() < 2) return false;
    for (size_t i = 1; i < p.size();) {
      if (i + 2 > p.size()) return false;
      const size_t n = size_t{readBe16(&p[i])};
      if (n == 0 || n > p.size() - i - 2) return false;
      i += 2 + n;
    }
    return true;
  }

  bool depacketize(std::span<const std::span<const uint8_t>> payloads, EncodedFrame& out) override {
    out.bytes.clear();
    out.key = false;
    out.width = out.height = 0;
    bool inFragment = false;
    for (std::span<const uint8_t> p : payloads) {
      if (p.empty() || (p[0] & 0x80)) return false;  // forbidden bit
      const uint8_t type = p[0] & 0x1F;
      if (type >= 1 && type <= 23) {
        if (inFragment) return false;
        appendNal(p, out);
      } else if (type == kNalStapA) {
        if (inFragment) return false;
        size_t i = 1;
        if (i >= p.size()) return false;
        while (i < p.size()) {
          if (i + 2 > p.size()) return false;
          const size_t n = size_t{readBe16(&p[i])};
          i += 2;
          if (n == 0 || n > p.size() - i) return false;
          appendNal(p.subspan(i, n), out);
          i += n;
        }
      } else if (type == kNalFuA) {
        if (p.size() < 3) return false;
        const bool start = p[1] & 0x80;
        const bool end = p[1] & 0x40;
        if (start == inFragment) return false;  // a start inside a unit, or a middle without its start
        if (start) {
          out.bytes.insert(out.bytes.end(), kStartCode, kStartCode + 4);
          const uint8_t header = static_cast<uint8_t>((p[0] & 0xE0) | (p[1] & 0x1F));
          out.bytes.push_back(header);
          noteNalType(header, out);
        }
        out.bytes.insert(out.bytes.end(), p.begin() + 2, p.end());
        inFragment = !end;
      } else {
        return false;  // STAP-B, MTAP, FU-B and reserved types are not in mode 1
      }
    }
    return !inFragment && !out.bytes.empty();
  }

 private:
  static void noteNalType(uint8_t header, EncodedFrame& out) {
    if ((header & 0x1F) == 5) out.key = true;
  }
  static void appendNal(std::span<const uint8_t> nal, EncodedFrame& out) {
    out.bytes.insert(out.bytes.end(), kStartCode, kStartCode + 4);
    out.bytes.insert(out.bytes.end(), nal.begin(), nal.end());
    noteNalType(nal[0], out);
  }
  bool fragment_;  // mode 1: FU-A for a NAL unit over maxPayload
  std::vector<uint8_t> scratch_;
  std::vector<std::span<const uint8_t>> nals_;
};

}  // namespace

std::unique_ptr<PayloadFormat> makeH264Payload(int mode) { return std::make_unique<H264Payload>(mode); }

}  // namespace vox::video
