// RTCP (RFC 3550): compound packet build and bounded parse, per-source
// receive statistics, LSR/DLSR and round-trip time, and the report interval.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vox {

inline constexpr size_t kRtcpMaxReportBlocks = 31;
inline constexpr size_t kRtcpMaxCnameBytes = 255;

// One reception report block.
struct ReportBlock {
  uint32_t ssrc = 0;                 // the source reported on
  uint8_t fractionLost = 0;          // since the previous report, in 1/256
  int32_t cumulativeLost = 0;        // 24-bit signed on the wire
  uint32_t extendedHighestSeq = 0;   // cycles << 16 | highest sequence
  uint32_t jitter = 0;               // interarrival jitter in timestamp units
  uint32_t lastSr = 0;               // LSR: middle 32 bits of the last SR's NTP time
  uint32_t delaySinceLastSr = 0;     // DLSR in 1/65536 s
};

// The sender-information part of an SR.
struct SenderInfo {
  uint64_t ntp = 0;                  // NTP timestamp (seconds << 32 | fraction)
  uint32_t rtpTimestamp = 0;
  uint32_t packetCount = 0;
  uint32_t octetCount = 0;
};

// What one compound packet says (build input and parse output).
struct RtcpCompound {
  uint32_t ssrc = 0;                 // the sender of the compound packet
  bool hasSenderInfo = false;        // SR (true) or RR (false)
  SenderInfo sender;
  std::array<ReportBlock, kRtcpMaxReportBlocks> blocks{};
  size_t blockCount = 0;
  std::array<char, kRtcpMaxCnameBytes> cname{};  // SDES CNAME of ssrc (not NUL-terminated)
  size_t cnameLength = 0;
  bool bye = false;                  // a BYE naming ssrc

  std::string_view cnameView() const { return {cname.data(), cnameLength}; }
  void setCname(std::string_view text);   // cut at 255 bytes
};

// Builds SR or RR (with the blocks), SDES with the CNAME when it is not empty,
// and BYE when asked. Returns bytes written, or -1 when out is too small.
int buildRtcp(const RtcpCompound& what, std::span<uint8_t> out);

// Why a buffer is not a usable compound packet.
enum class RtcpError {
  Ok,
  TooShort,          // fewer than 8 bytes
  BadVersion,        // a packet whose version is not 2
  LengthPastEnd,     // a packet's length runs past the buffer
  NotReport,         // the first packet is neither SR nor RR
  BadReport,         // an SR/RR whose blocks do not fit its length
};
const char* toString(RtcpError error);

struct RtcpParse {
  RtcpError error = RtcpError::TooShort;
  RtcpCompound compound;
  explicit operator bool() const { return error == RtcpError::Ok; }
};

// Parses a compound packet: the first SR/RR (its sender info and blocks), the
// CNAME given for that SSRC in an SDES, and a BYE naming it. Unknown packet
// types are skipped; the walk never reads past data and stops after 64
// packets. Cost is linear in the size.
RtcpParse parseRtcp(std::span<const uint8_t> data);

// --- timing helpers --------------------------------------------------------

// NTP time for a wall-clock time in microseconds since 1970.
uint64_t ntpFromUnixMicros(int64_t unixMicros);
// The middle 32 bits of an NTP time (16.16 seconds), as LSR and RTT use.
inline constexpr uint32_t compactNtp(uint64_t ntp) { return static_cast<uint32_t>(ntp >> 16); }
// Round-trip time in milliseconds from a report block received at compact NTP
// time arrival: arrival - LSR - DLSR. -1 when the block has no LSR (0) or
// the result would be negative.
int64_t roundTripMs(uint32_t arrivalCompactNtp, uint32_t lastSr, uint32_t delaySinceLastSr);

// Milliseconds to the next report: the 5 s nominal interval times a factor
// drawn uniformly from [0.5, 1.5) by uniform01 (in [0, 1)), halved for the
// first report.
int64_t rtcpIntervalMs(double uniform01, bool first);

// --- receive statistics ------------------------------------------------------

// Statistics of one incoming source, kept as RFC 3550 appendix A describes:
// sequence unwrapping with probation and resync after a large jump,
// expected/received counts, and interarrival jitter.
class ReceiveStatistics {
 public:
  explicit ReceiveStatistics(int clockRate);

  // Records a received packet. arrivalMicros is any monotonic time. Returns
  // false when the packet is not counted: the first packet of a source (on
  // probation until the next one follows in order) and the first after a
  // large jump (a resync needs two in a row). Duplicates and reordered packets
  // count, as RFC 3550 counts them.
  bool onPacket(uint16_t sequence, uint32_t rtpTimestamp, int64_t arrivalMicros);
  // Records a received SR (for LSR/DLSR in the next report).
  void onSenderReport(uint64_t ntp, int64_t arrivalMicros);
  // Forgets everything (a new SSRC or a new clock rate).
  void reset(int clockRate);

  // The block for the next report; updates the "since last report" counters.
  ReportBlock makeReportBlock(uint32_t sourceSsrc, int64_t nowMicros);

  bool hasPackets() const { return received_ > 0; }
  uint32_t received() const { return received_; }
  uint32_t extendedHighestSeq() const { return cycles_ | maxSeq_; }
  int64_t expected() const;
  int32_t cumulativeLost() const;
  uint32_t jitter() const { return static_cast<uint32_t>(jitterQ4_ >> 4); }

 private:
  void initSequence(uint16_t sequence);

  int clockRate_;
  uint16_t maxSeq_ = 0;
  uint32_t cycles_ = 0;
  uint32_t baseSeq_ = 0;
  uint32_t badSeq_ = 0;
  int probation_ = 0;
  uint32_t received_ = 0;
  uint32_t expectedPrior_ = 0;
  uint32_t receivedPrior_ = 0;
  int64_t transit_ = 0;
  bool haveTransit_ = false;
  int64_t jitterQ4_ = 0;            // jitter in timestamp units, times 16
  uint32_t lastSr_ = 0;
  int64_t lastSrArrivalMicros_ = 0;
  bool started_ = false;
};

}  // namespace vox
