// RTP header parse and build, telephone-event and comfort-noise payloads.
#include "rtp/rtp_packet.h"

#include <cmath>
#include <cstring>

#include "rtp/byte_order.h"

namespace vox {

// Converts between RTP packets and RtpHeader plus payload, and does the same for the
// telephone-event and comfort-noise payloads. parseRtp moves one offset past the fixed header, the
// CSRCs and the extension, checking each length before reading, then trims padding from the back.
// The build functions test their arguments before writing, so a -1 leaves the output untouched.
// Parsed extension, payload and reflection spans alias the input buffer, which must outlive them.
// The toString here only names the parse errors.
const char* toString(RtpError error) {
  switch (error) {
    case RtpError::Ok: return "ok";
    case RtpError::TooShort: return "shorter than an RTP header";
    case RtpError::BadVersion: return "RTP version is not 2";
    case RtpError::CsrcPastEnd: return "CSRC list runs past the packet";
    case RtpError::ExtensionPastEnd: return "header extension runs past the packet";
    case RtpError::BadPadding: return "padding count does not fit the packet";
  }
  return "unknown RTP error";
}

// Header fields are filled as the walk goes, so after an error some may be set while payload is
// still empty.
RtpParse parseRtp(std::span<const uint8_t> data) {
  RtpParse result;
  if (data.size() < kRtpHeaderBytes) return result;
  const uint8_t* p = data.data();
  if ((p[0] >> 6) != 2) {
    result.error = RtpError::BadVersion;
    return result;
  }
  RtpHeader& h = result.packet.header;
  const bool padding = (p[0] & 0x20) != 0;
  h.hasExtension = (p[0] & 0x10) != 0;
  h.csrcCount = p[0] & 0x0F;
  h.marker = (p[1] & 0x80) != 0;
  h.payloadType = p[1] & 0x7F;
  h.sequence = readBe16(p + 2);
  h.timestamp = readBe32(p + 4);
  h.ssrc = readBe32(p + 8);

  size_t at = kRtpHeaderBytes;
  // The four-bit count is at most 15, so it fits csrcs. Two CSRCs need 12 + 8 = 20 bytes.
  if (data.size() < at + 4u * h.csrcCount) {
    result.error = RtpError::CsrcPastEnd;
    return result;
  }
  for (size_t i = 0; i < h.csrcCount; ++i, at += 4) h.csrcs[i] = readBe32(p + at);

  if (h.hasExtension) {
    if (data.size() < at + 4) {
      result.error = RtpError::ExtensionPastEnd;
      return result;
    }
    h.extensionProfile = readBe16(p + at);
    const size_t words = readBe16(p + at + 2);
    at += 4;
    // The word count excludes the 4-byte extension header just passed. Zero words is valid and
    // leaves an empty extension.
    if (data.size() - at < 4 * words) {
      result.error = RtpError::ExtensionPastEnd;
      return result;
    }
    h.extension = data.subspan(at, 4 * words);
    at += 4 * words;
  }

  size_t end = data.size();
  if (padding) {
    const size_t count = p[data.size() - 1];
    // The last byte counts itself, so 0 is invalid, and a count above what remains would cut into
    // the header. With 8 bytes after the header, a count of 4 leaves 4 of payload and a count of 8
    // leaves none.
    if (count == 0 || count > data.size() - at) {
      result.error = RtpError::BadPadding;
      return result;
    }
    h.paddingBytes = count;
    end -= count;
  }
  result.packet.payload = data.subspan(at, end - at);
  result.error = RtpError::Ok;
  return result;
}

int buildRtp(const RtpHeader& h, std::span<const uint8_t> payload, std::span<uint8_t> out) {
  // Larger values would spill into the marker bit or the extension and padding flags when the
  // first two bytes are packed.
  if (h.payloadType > 127 || h.csrcCount > kRtpMaxCsrcs) return -1;
  if (h.hasExtension && (h.extension.size() % 4 != 0 || h.extension.size() / 4 > 0xFFFF)) return -1;
  const size_t headerSize = rtpHeaderSize(h.csrcCount) + (h.hasExtension ? 4 + h.extension.size() : 0);
  // Comparing the remaining room, rather than a sum of sizes, avoids overflow with a huge payload
  // size.
  if (out.size() < headerSize || out.size() - headerSize < payload.size()) return -1;
  uint8_t* p = out.data();
  // The padding bit stays clear, so paddingBytes from a parsed header has no effect here.
  p[0] = static_cast<uint8_t>(0x80 | (h.hasExtension ? 0x10 : 0) | h.csrcCount);
  p[1] = static_cast<uint8_t>((h.marker ? 0x80 : 0) | h.payloadType);
  writeBe16(p + 2, h.sequence);
  writeBe32(p + 4, h.timestamp);
  writeBe32(p + 8, h.ssrc);
  size_t at = kRtpHeaderBytes;
  for (size_t i = 0; i < h.csrcCount; ++i, at += 4) writeBe32(p + at, h.csrcs[i]);
  if (h.hasExtension) {
    writeBe16(p + at, h.extensionProfile);
    writeBe16(p + at + 2, static_cast<uint16_t>(h.extension.size() / 4));
    at += 4;
    if (!h.extension.empty()) std::memcpy(p + at, h.extension.data(), h.extension.size());
    at += h.extension.size();
  }
  // An empty span may hold a null pointer, which memcpy must not be given. The payload must not
  // overlap the place in out where it is copied.
  if (!payload.empty()) std::memcpy(p + at, payload.data(), payload.size());
  return static_cast<int>(at + payload.size());
}

// The bytes 05 8A 03 20 read as event 5, end set, volume 10 and duration 800. Bit 0x40 of the
// second byte is ignored, and out is unchanged on failure.
bool parseTelephoneEvent(std::span<const uint8_t> payload, TelephoneEvent& out) {
  if (payload.size() < kTelephoneEventBytes) return false;
  out.event = payload[0];
  out.end = (payload[1] & 0x80) != 0;
  out.volume = payload[1] & 0x3F;
  out.duration = readBe16(payload.data() + 2);
  return true;
}

int buildTelephoneEvent(const TelephoneEvent& event, std::span<uint8_t> out) {
  // A volume above 63 would run into the two flag bits above it.
  if (out.size() < kTelephoneEventBytes || event.volume > 63) return -1;
  out[0] = event.event;
  out[1] = static_cast<uint8_t>((event.end ? 0x80 : 0) | event.volume);
  writeBe16(out.data() + 2, event.duration);
  return static_cast<int>(kTelephoneEventBytes);
}

bool parseComfortNoise(std::span<const uint8_t> payload, ComfortNoise& out) {
  if (payload.empty() || payload[0] > 127) return false;
  out.levelDbov = payload[0];
  out.reflection = payload.subspan(1);
  return true;
}

int buildComfortNoise(const ComfortNoise& cn, std::span<uint8_t> out) {
  if (cn.levelDbov > 127 || out.size() < 1 + cn.reflection.size()) return -1;
  out[0] = cn.levelDbov;
  if (!cn.reflection.empty()) std::memcpy(out.data() + 1, cn.reflection.data(), cn.reflection.size());
  return static_cast<int>(1 + cn.reflection.size());
}

// Ten times the log of the mean square equals twenty times the log of the RMS, so no square root
// is needed. A constant 3277, about a tenth of full scale, gives 20.
uint8_t comfortNoiseLevel(std::span<const int16_t> pcm) {
  if (pcm.empty()) return 127;
  double sum = 0.0;
  for (int16_t s : pcm) sum += static_cast<double>(s) * s;
  const double meanSquare = sum / static_cast<double>(pcm.size());
  // The logarithm of zero is minus infinity, which lround cannot convert.
  if (meanSquare <= 0.0) return 127;
  const double dbov = 10.0 * std::log10(meanSquare / (32767.0 * 32767.0));
  const long level = std::lround(-dbov);
  // Samples of -32768 come out slightly above full scale, and very sparse signals can fall below
  // -127, hence both limits.
  return static_cast<uint8_t>(level < 0 ? 0 : (level > 127 ? 127 : level));
}

}  // namespace vox
