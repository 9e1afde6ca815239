// RTP packets (RFC 3550): header parse with full validation and build, the
// telephone-event payload (RFC 4733) and the comfort-noise payload (RFC 3389).
//
// Parsing never copies: the spans of a parsed packet point into the buffer
// given to parseRtp() and live as long as it does.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vox {

inline constexpr size_t kRtpHeaderBytes = 12;
inline constexpr size_t kRtpMaxCsrcs = 15;

struct RtpHeader {
  bool marker = false;
  uint8_t payloadType = 0;                 // 0-127
  uint16_t sequence = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
  uint8_t csrcCount = 0;                   // 0-15
  std::array<uint32_t, kRtpMaxCsrcs> csrcs{};
  bool hasExtension = false;
  uint16_t extensionProfile = 0;
  std::span<const uint8_t> extension;      // extension words (a multiple of 4 bytes)
  size_t paddingBytes = 0;                 // padding at the end, count byte included
};

struct RtpPacket {
  RtpHeader header;
  std::span<const uint8_t> payload;        // between the header and the padding
};

// Why a buffer is not an RTP packet.
enum class RtpError {
  Ok,
  TooShort,            // fewer than 12 bytes
  BadVersion,          // version is not 2
  CsrcPastEnd,         // the CSRC list runs past the buffer
  ExtensionPastEnd,    // the extension header or its words run past the buffer
  BadPadding,          // padding count 0 or larger than what follows the header
};
const char* toString(RtpError error);

struct RtpParse {
  RtpError error = RtpError::TooShort;
  RtpPacket packet;                        // valid when error == Ok
  explicit operator bool() const { return error == RtpError::Ok; }
};

// Parses and validates one RTP packet. An empty payload is valid (a packet
// may carry padding only).
RtpParse parseRtp(std::span<const uint8_t> data);

// Writes header (CSRCs as counted, the extension when hasExtension, no
// padding) and payload into out. Returns the bytes written, or -1 when out is
// too small or the header is not writable (payload type above 127, more than
// 15 CSRCs, an extension that is not whole words or longer than 65535 words).
int buildRtp(const RtpHeader& header, std::span<const uint8_t> payload, std::span<uint8_t> out);

// Payload size for a header with that many CSRCs and no extension.
inline constexpr size_t rtpHeaderSize(size_t csrcCount) { return kRtpHeaderBytes + 4 * csrcCount; }

// --- RFC 4733 telephone events ---------------------------------------------

inline constexpr size_t kTelephoneEventBytes = 4;

struct TelephoneEvent {
  uint8_t event = 0;      // 0-9, 10 '*', 11 '#', 12-15 'A'-'D', others as sent
  bool end = false;       // E bit: the last packets of an event
  uint8_t volume = 0;     // 0-63: power level in -dBm0
  uint16_t duration = 0;  // in timestamp units since the event's timestamp
};

// Reads the first event block of a telephone-event payload. False when the
// payload is shorter than 4 bytes. (Further blocks, for redundancy, are ignored.)
bool parseTelephoneEvent(std::span<const uint8_t> payload, TelephoneEvent& out);
// Writes the 4-byte block. Returns 4, or -1 when out is too small or the
// volume is above 63.
int buildTelephoneEvent(const TelephoneEvent& event, std::span<uint8_t> out);

// --- RFC 3389 comfort noise ---------------------------------------------------

struct ComfortNoise {
  uint8_t levelDbov = 127;                 // noise level in -dBov, 0-127
  std::span<const uint8_t> reflection;     // spectral coefficients (may be empty)
};

// False when the payload is empty or its level byte is above 127.
bool parseComfortNoise(std::span<const uint8_t> payload, ComfortNoise& out);
// Writes the level byte and the coefficients. Returns bytes or -1.
int buildComfortNoise(const ComfortNoise& cn, std::span<uint8_t> out);
// The level byte describing pcm: its RMS in -dBov (full-scale square = 0),
// 127 for digital silence.
uint8_t comfortNoiseLevel(std::span<const int16_t> pcm);

}  // namespace vox
