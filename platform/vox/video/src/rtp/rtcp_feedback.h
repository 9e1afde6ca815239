// RTCP feedback (RFC 4585, RFC 5104): generic NACK, PLI, FIR, TMMBR and
// TMMBN, built to append to a compound packet and read from any compound
// packet (or a feedback packet alone). The reader is bounded and linear.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vox::video {

inline constexpr uint8_t kRtcpRtpFeedback = 205;
inline constexpr uint8_t kRtcpPayloadFeedback = 206;
inline constexpr size_t kMaxNackedPackets = 1024;

struct RtcpFeedback {
  std::vector<uint16_t> nacked;   // sequence numbers asked for (generic NACK)
  bool pli = false;
  bool fir = false;
  int tmmbrKbps = -1;             // a TMMBR's rate, -1 when none
  bool tmmbn = false;
  int malformed = 0;              // feedback packets whose length does not fit their type
};

// Reads every feedback packet of a compound; false when the compound
// structure itself is broken (a length past the end, a bad version).
bool parseRtcpFeedback(std::span<const uint8_t> data, uint32_t ourSsrc, RtcpFeedback& out);

// Each returns the bytes appended to out, or 0 when they do not fit.
size_t appendNack(std::vector<uint8_t>& out, uint32_t sender, uint32_t media, std::span<const uint16_t> sequences);
size_t appendPli(std::vector<uint8_t>& out, uint32_t sender, uint32_t media);
size_t appendFir(std::vector<uint8_t>& out, uint32_t sender, uint32_t media, uint8_t commandSequence);
size_t appendTmmbr(std::vector<uint8_t>& out, uint32_t sender, uint32_t media, int kbps, bool notification);

}  // namespace vox::video
