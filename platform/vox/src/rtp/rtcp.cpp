// RTCP compound packets: build and bounded parse; timing helpers.
#include "rtp/rtcp.h"

#include <algorithm>
#include <cstring>

#include "rtp/byte_order.h"

namespace vox {
namespace {

// Turns an RtcpCompound into wire bytes and back, with a few timing helpers beside it. buildRtcp
// sizes the whole compound first, then writes the report, the optional SDES and the optional BYE
// one after another. parseRtcp walks packets by their length fields and fills the same struct. Its
// first packet must be a report, because that report supplies the SSRC against which later SDES
// chunks and BYE entries are matched. The small read and write helpers do no bounds checks of
// their own, so their callers must prove the space beforehand.
constexpr uint8_t kRtcpSr = 200;
constexpr uint8_t kRtcpRr = 201;
constexpr uint8_t kRtcpSdes = 202;
constexpr uint8_t kRtcpBye = 203;
constexpr uint8_t kSdesCname = 1;
constexpr size_t kReportBlockBytes = 24;
constexpr size_t kSenderInfoBytes = 20;
constexpr int kRtcpMaxPackets = 64;

// The count shares its byte with the version and padding bits, so it must stay at or below 31. The
// length field holds 32-bit words minus one, which needs bytes to be a non-zero multiple of 4: an
// RR with one block is 32 bytes and stores 7.
void writeRtcpHeader(uint8_t* p, uint8_t count, uint8_t type, size_t bytes) {
  p[0] = static_cast<uint8_t>(0x80 | count);
  p[1] = type;
  writeBe16(p + 2, static_cast<uint16_t>(bytes / 4 - 1));
}

void writeReportBlock(uint8_t* p, const ReportBlock& b) {
  writeBe32(p, b.ssrc);
  p[4] = b.fractionLost;
  // Saturates to the signed 24-bit range, since plain masking could flip the sign of a larger
  // count. After the mask, -1 goes out as 0xFFFFFF, and readReportBlock extends it back to -1.
  const int32_t lost = std::clamp<int32_t>(b.cumulativeLost, -0x800000, 0x7FFFFF);
  writeBe24(p + 5, static_cast<uint32_t>(lost) & 0xFFFFFF);
  writeBe32(p + 8, b.extendedHighestSeq);
  writeBe32(p + 12, b.jitter);
  writeBe32(p + 16, b.lastSr);
  writeBe32(p + 20, b.delaySinceLastSr);
}

ReportBlock readReportBlock(const uint8_t* p) {
  ReportBlock b;
  b.ssrc = readBe32(p);
  b.fractionLost = p[4];
  uint32_t lost = readBe24(p + 5);
  if (lost & 0x800000) lost |= 0xFF000000u;   // sign-extend the 24 bits
  b.cumulativeLost = static_cast<int32_t>(lost);
  b.extendedHighestSeq = readBe32(p + 8);
  b.jitter = readBe32(p + 12);
  b.lastSr = readBe32(p + 16);
  b.delaySinceLastSr = readBe32(p + 20);
  return b;
}

// Looks through the chunks of an SDES packet body for ssrc's CNAME.
void readSdes(std::span<const uint8_t> body, uint8_t chunks, RtcpCompound& out) {
  size_t at = 0;
  for (uint8_t c = 0; c < chunks && at + 4 <= body.size(); ++c) {
    const uint32_t ssrc = readBe32(body.data() + at);
    at += 4;
    while (at < body.size() && body[at] != 0) {
      // The type byte is known to exist here, but the length byte after it may not.
      if (at + 2 > body.size()) return;
      const uint8_t type = body[at];
      const size_t length = body[at + 1];
      if (at + 2 + length > body.size()) return;
      // out.ssrc must already be set from the leading report. If several CNAME items match, the
      // last one wins.
      if (type == kSdesCname && ssrc == out.ssrc) {
        out.setCname({reinterpret_cast<const char*>(body.data() + at + 2), length});
      }
      at += 2 + length;
    }
    // The END item, then padding to the next word.
    at = (at + 4) & ~size_t{3};
  }
}

}  // namespace

// Bytes beyond the new length keep their old contents, so cname must be read through cnameLength.
void RtcpCompound::setCname(std::string_view text) {
  cnameLength = std::min(text.size(), cname.size());
  std::memcpy(cname.data(), text.data(), cnameLength);
}

const char* toString(RtcpError error) {
  switch (error) {
    case RtcpError::Ok: return "ok";
    case RtcpError::TooShort: return "shorter than an RTCP header";
    case RtcpError::BadVersion: return "RTCP version is not 2";
    case RtcpError::LengthPastEnd: return "an RTCP packet runs past the buffer";
    case RtcpError::NotReport: return "the compound packet does not start with SR or RR";
    case RtcpError::BadReport: return "report blocks do not fit their packet";
  }
  return "unknown RTCP error";
}

int buildRtcp(const RtcpCompound& what, std::span<uint8_t> out) {
  // A blockCount above 31 is cut rather than refused, which keeps the header count within its five
  // bits and the copy loop inside the array.
  const size_t blocks = std::min(what.blockCount, kRtcpMaxReportBlocks);
  const size_t reportBytes = 8 + (what.hasSenderInfo ? kSenderInfoBytes : 0) + blocks * kReportBlockBytes;
  const size_t cnameBytes = std::min(what.cnameLength, kRtcpMaxCnameBytes);
  // SSRC, CNAME item, at least one END byte, padded to a word.
  const size_t sdesBytes = cnameBytes == 0 ? 0 : 4 + ((4 + 2 + cnameBytes + 1 + 3) & ~size_t{3});
  const size_t byeBytes = what.bye ? 8 : 0;
  const size_t total = reportBytes + sdesBytes + byeBytes;
  // Checked before the first write, so a failed build leaves out untouched.
  if (out.size() < total) return -1;
  std::memset(out.data(), 0, total);
  uint8_t* p = out.data();

  writeRtcpHeader(p, static_cast<uint8_t>(blocks), what.hasSenderInfo ? kRtcpSr : kRtcpRr, reportBytes);
  writeBe32(p + 4, what.ssrc);
  size_t at = 8;
  if (what.hasSenderInfo) {
    writeBe32(p + at, static_cast<uint32_t>(what.sender.ntp >> 32));
    writeBe32(p + at + 4, static_cast<uint32_t>(what.sender.ntp));
    writeBe32(p + at + 8, what.sender.rtpTimestamp);
    writeBe32(p + at + 12, what.sender.packetCount);
    writeBe32(p + at + 16, what.sender.octetCount);
    at += kSenderInfoBytes;
  }
  for (size_t i = 0; i < blocks; ++i, at += kReportBlockBytes) writeReportBlock(p + at, what.blocks[i]);

  // A 5-byte CNAME makes 16 bytes: header 4, SSRC 4, item 7 and one zero as END. With 6 bytes the
  // item ends on a word boundary, so four zeroes follow and the packet takes 20.
  if (sdesBytes != 0) {
    writeRtcpHeader(p + at, 1, kRtcpSdes, sdesBytes);
    writeBe32(p + at + 4, what.ssrc);
    p[at + 8] = kSdesCname;
    p[at + 9] = static_cast<uint8_t>(cnameBytes);
    std::memcpy(p + at + 10, what.cname.data(), cnameBytes);
    at += sdesBytes;   // END and padding are the zeroes already there
  }
  if (byeBytes != 0) {
    writeRtcpHeader(p + at, 1, kRtcpBye, byeBytes);
    writeBe32(p + at + 4, what.ssrc);
    at += byeBytes;
  }
  return static_cast<int>(at);
}

// Errors found midway return at once, and compound then keeps whatever earlier packets filled in,
// so check error before using it.
RtcpParse parseRtcp(std::span<const uint8_t> data) {
  RtcpParse result;
  if (data.size() < 8) return result;
  size_t at = 0;
  // at never exceeds data.size(), because each length is checked before the step, so the
  // subtraction cannot wrap. One to three leftover bytes end the walk without an error.
  for (int index = 0; index < kRtcpMaxPackets && data.size() - at >= 4; ++index) {
    const uint8_t* p = data.data() + at;
    if ((p[0] >> 6) != 2) {
      result.error = RtcpError::BadVersion;
      return result;
    }
    const uint8_t count = p[0] & 0x1F;
    const uint8_t type = p[1];
    // A length field of 0 still means 4 bytes, so every pass moves forward.
    const size_t bytes = (size_t{readBe16(p + 2)} + 1) * 4;
    if (bytes > data.size() - at) {
      result.error = RtcpError::LengthPastEnd;
      return result;
    }
    const std::span<const uint8_t> packet = data.subspan(at, bytes);
    RtcpCompound& c = result.compound;
    if (index == 0) {
      if (type != kRtcpSr && type != kRtcpRr) {
        result.error = RtcpError::NotReport;
        return result;
      }
      c.hasSenderInfo = type == kRtcpSr;
      const size_t head = 8 + (c.hasSenderInfo ? kSenderInfoBytes : 0);
      // Extra bytes after the blocks are accepted; only a shortfall is an error. An SR with 2
      // blocks needs 28 + 48 = 76 bytes. The five-bit count cannot exceed the 31 entries of
      // blocks.
      if (bytes < head + count * kReportBlockBytes) {
        result.error = RtcpError::BadReport;
        return result;
      }
      c.ssrc = readBe32(p + 4);
      if (c.hasSenderInfo) {
        c.sender.ntp = uint64_t{readBe32(p + 8)} << 32 | readBe32(p + 12);
        c.sender.rtpTimestamp = readBe32(p + 16);
        c.sender.packetCount = readBe32(p + 20);
        c.sender.octetCount = readBe32(p + 24);
      }
      c.blockCount = count;
      for (size_t i = 0; i < count; ++i) c.blocks[i] = readReportBlock(p + head + i * kReportBlockBytes);
    } else if (type == kRtcpSdes) {
      readSdes(packet.subspan(4), count, c);
    } else if (type == kRtcpBye) {
      // Entry i ends at byte 8 + 4 * i, so a count larger than the packet holds simply ends the
      // loop early.
      for (size_t i = 0; i < count && 8 + 4 * i <= bytes; ++i) {
        if (readBe32(p + 4 + 4 * i) == c.ssrc) c.bye = true;
      }
    }
    at += bytes;
  }
  result.error = RtcpError::Ok;
  return result;
}

uint64_t ntpFromUnixMicros(int64_t unixMicros) {
  constexpr uint64_t kNtpEpochOffset = 2208988800u;   // 1900 to 1970 in seconds
  const uint64_t seconds = static_cast<uint64_t>(unixMicros / 1000000) + kNtpEpochOffset;
  // The remainder is below 1000000, so shifting it by 32 bits still fits 64. For 1500000
  // microseconds the remainder 500000 becomes the fraction 0x80000000, one half.
  const uint64_t micros = static_cast<uint64_t>(unixMicros % 1000000);
  return seconds << 32 | ((micros << 32) / 1000000);
}

int64_t roundTripMs(uint32_t arrivalCompactNtp, uint32_t lastSr, uint32_t delaySinceLastSr) {
  if (lastSr == 0) return -1;
  // Unsigned subtraction keeps the result right when the 16.16 clock wraps between the report and
  // its arrival; the signed cast then exposes a negative result.
  const auto rtt = static_cast<int32_t>(arrivalCompactNtp - lastSr - delaySinceLastSr);
  if (rtt < 0) return -1;
  // Adding 32768 rounds to the nearest millisecond. Arrival 0x30000, LSR 0x10000 and DLSR 0x18000
  // leave 0x8000, which gives 500.
  return (int64_t{rtt} * 1000 + 32768) / 65536;
}

int64_t rtcpIntervalMs(double uniform01, bool first) {
  constexpr double kNominalMs = 5000.0;
  const double u = std::clamp(uniform01, 0.0, 1.0);
  // Results run from 2500 to 7500 ms, or 1250 to 3750 for the first report; a draw of 0.5 gives
  // 5000 or 2500.
  const double ms = kNominalMs * (0.5 + u) * (first ? 0.5 : 1.0);
  return static_cast<int64_t>(ms);
}

}  // namespace vox
