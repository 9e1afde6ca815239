/*
 * Reads and writes RTCP feedback: NACK, PLI, FIR and the TMMBR/TMMBN bitrate messages. The parser
 * walks a compound packet and adds what it finds to the caller's result without resetting it, so
 * results accumulate unless the caller starts with a fresh one. Feedback with a bad body is
 * counted and skipped, while broken framing ends the parse with false and leaves earlier findings
 * in place. The append functions add one packet to the end of a buffer through a shared header
 * writer and return the bytes added.
 */
#include "rtp/rtcp_feedback.h"

#include <algorithm>

#include "rtp/byte_order.h"

namespace vox::video {

namespace {

void fbPut32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// words is the RTCP length field: the packet's 32-bit words minus one. The twelve bytes written
// here count as 2, and every further four bytes of body add 1. fmt must fit in five bits, below
// the version.
void fbHeader(std::vector<uint8_t>& out, uint8_t fmt, uint8_t type, size_t words, uint32_t sender, uint32_t media) {
  out.push_back(static_cast<uint8_t>(0x80 | fmt));
  out.push_back(type);
  out.push_back(static_cast<uint8_t>(words >> 8));
  out.push_back(static_cast<uint8_t>(words));
  fbPut32(out, sender);
  fbPut32(out, media);
}

// TMMBR/TMMBN rate: exponent (6 bits) and mantissa (17 bits) in bit/s.
uint32_t encodeBitrate(int kbps) {
  uint64_t bps = static_cast<uint64_t>(std::max(0, kbps)) * 1000;
  uint32_t exp = 0;
  // Halves the rate until it fits 17 bits, dropping low bits: 1000 kbps is 1000000 bit/s, which
  // becomes 125000 with exponent 3. Even the largest int needs only exponent 24, well within six
  // bits.
  while (bps >= (1u << 17)) {
    bps >>= 1;
    ++exp;
  }
  return exp << 26 | static_cast<uint32_t>(bps) << 9 | 40;  // 40 bytes of overhead
}

}  // namespace

bool parseRtcpFeedback(std::span<const uint8_t> data, uint32_t ourSsrc, RtcpFeedback& out) {
  size_t i = 0;
  int packets = 0;
  while (i < data.size()) {
    if (data.size() - i < 4 || (data[i] >> 6) != 2 || ++packets > 64) return false;
    // The length field leaves out the first word, so even a zero field gives 4 bytes and the loop
    // always advances.
    const size_t length = size_t{readBe16(&data[i + 2])} * 4 + 4;
    if (length > data.size() - i) return false;
    const std::span<const uint8_t> p = data.subspan(i, length);
    i += length;
    const uint8_t type = p[1];
    const uint8_t fmt = p[0] & 0x1F;
    if (type != kRtcpRtpFeedback && type != kRtcpPayloadFeedback) continue;
    // Feedback needs both SSRCs after the first word before its body can be read.
    if (p.size() < 12) {
      ++out.malformed;
      continue;
    }
    const std::span<const uint8_t> fci = p.subspan(12);
    const uint32_t media = readBe32(&p[8]);
    if (type == kRtcpRtpFeedback && fmt == 1) {
      if (fci.empty() || fci.size() % 4 != 0) {
        ++out.malformed;
        continue;
      }
      for (size_t k = 0; k + 4 <= fci.size(); k += 4) {
        const uint16_t pid = readBe16(&fci[k]);
        const uint16_t blp = readBe16(&fci[k + 2]);
        if (out.nacked.size() < kMaxNackedPackets) out.nacked.push_back(pid);
        // Bit b stands for the packet b + 1 after pid, wrapping at 16 bits: pid 65535 with bit 0
        // set also reports 0.
        for (int b = 0; b < 16; ++b)
          if ((blp >> b) & 1 && out.nacked.size() < kMaxNackedPackets)
            out.nacked.push_back(static_cast<uint16_t>(pid + b + 1));
      }
    } else if (type == kRtcpRtpFeedback && (fmt == 3 || fmt == 4)) {
      if (fci.empty() || fci.size() % 8 != 0) {
        ++out.malformed;
        continue;
      }
      for (size_t k = 0; k + 8 <= fci.size(); k += 8) {
        if (readBe32(&fci[k]) != ourSsrc) continue;
        if (fmt == 4) {
          out.tmmbn = true;
          continue;
        }
        const uint32_t word = readBe32(&fci[k + 4]);
        const uint64_t bps = static_cast<uint64_t>((word >> 9) & 0x1FFFF) << (word >> 26);
        // If several entries name us, the last one wins. The cap is applied in 64 bits, before the
        // value is narrowed to int.
        out.tmmbrKbps = static_cast<int>(std::min<uint64_t>(bps / 1000, 1'000'000));
      }
    } else if (type == kRtcpPayloadFeedback && fmt == 1) {
      if (!fci.empty()) {
        ++out.malformed;
        continue;
      }
      // The target is in the header here, and 0 is accepted as well as our own SSRC. FIR below
      // names its targets in the body instead.
      if (media == ourSsrc || media == 0) out.pli = true;
    } else if (type == kRtcpPayloadFeedback && fmt == 4) {
      if (fci.empty() || fci.size() % 8 != 0) {
        ++out.malformed;
        continue;
      }
      for (size_t k = 0; k + 8 <= fci.size(); k += 8)
        if (readBe32(&fci[k]) == ourSsrc) out.fir = true;
    }
  }
  return true;
}

size_t appendNack(std::vector<uint8_t>& out, uint32_t sender, uint32_t media, std::span<const uint16_t> sequences) {
  if (sequences.empty()) return 0;
  std::vector<std::pair<uint16_t, uint16_t>> items;  // PID, BLP
  for (uint16_t s : sequences) {
    if (!items.empty()) {
      // The distance is taken modulo 65536, so 0 after 65535 is 1. Sequences 10, 12, 26, 27 give
      // PID 10 with bits 1 and 15 set, then a new item for 27. Ascending input packs best; a
      // repeat of an item's PID or a step backwards starts a new item.
      const uint16_t d = static_cast<uint16_t>(s - items.back().first);
      if (d >= 1 && d <= 16) {
        items.back().second |= static_cast<uint16_t>(1u << (d - 1));
        continue;
      }
    }
    items.emplace_back(s, 0);
  }
  const size_t before = out.size();
  fbHeader(out, 1, kRtcpRtpFeedback, 2 + items.size(), sender, media);
  for (auto [pid, blp] : items) {
    out.push_back(static_cast<uint8_t>(pid >> 8));
    out.push_back(static_cast<uint8_t>(pid));
    out.push_back(static_cast<uint8_t>(blp >> 8));
    out.push_back(static_cast<uint8_t>(blp));
  }
  return out.size() - before;
}

size_t appendPli(std::vector<uint8_t>& out, uint32_t sender, uint32_t media) {
  fbHeader(out, 1, kRtcpPayloadFeedback, 2, sender, media);
  return 12;
}

// The header's media field is 0 because the target goes in the body, followed by the command
// number in the top byte of the last word. No counter is kept here, so numbering is up to the
// caller.
size_t appendFir(std::vector<uint8_t>& out, uint32_t sender, uint32_t media, uint8_t commandSequence) {
  fbHeader(out, 4, kRtcpPayloadFeedback, 4, sender, 0);
  fbPut32(out, media);
  fbPut32(out, static_cast<uint32_t>(commandSequence) << 24);
  return 20;
}

size_t appendTmmbr(std::vector<uint8_t>& out, uint32_t sender, uint32_t media, int kbps, bool notification) {
  fbHeader(out, notification ? 4 : 3, kRtcpRtpFeedback, 4, sender, 0);
  fbPut32(out, media);
  fbPut32(out, encodeBitrate(kbps));
  return 20;
}

}  // namespace vox::video
