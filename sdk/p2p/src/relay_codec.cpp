// KTurn: encoding and decoding of one relay protocol message.
#include "p2p/relay_codec.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace p2p {

namespace {

// Converts relay messages between RelayMessage and their wire bytes, and prints raw messages for
// the log with token values masked. On the wire a message is a type, a body length and a 16-byte
// transaction id, followed by attributes of type, length and value, with numbers in big-endian
// order. encode writes the fields marked present; decode walks the attributes and hands each to
// decodeAttribute, which can reject the whole message. Stream readers use bodyLength and
// messageLength first, because decode takes exactly one complete message.
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t get32(const uint8_t* p) {
  // Each byte is widened to unsigned before the shift; as a plain int, a first byte of 0x80 or
  // more would be shifted into the sign bit.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Rounds up to a multiple of 4: 5 becomes 5 + 4 - 1 = 8, while 8 and 0 stay as they are.
size_t paddedLength(size_t length) { return length % 4 == 0 ? length : length + 4 - length % 4; }

// Copies a text attribute's value; the stored length stops at the padding.
void storeText(RelayMessage::Text& t, const uint8_t* value, size_t length) {
  // The caller admits only lengths below kRelayMaxText, so the terminator lands at index
  // kRelayMaxText - 1 at the latest.
  std::memcpy(t.text, value, length);
  t.text[length] = '\0';
  // Text arrives padded with zeros: a 5-character text comes as 8 bytes, and strnlen brings the
  // stored length back to 5.
  t.length = static_cast<uint16_t>(strnlen(t.text, length));
  t.present = true;
}

bool storeNumber(RelayMessage::Number& n, const uint8_t* value, size_t length) {
  if (length != 4) return false;
  n.value = get32(value);
  n.present = true;
  return true;
}

bool storeStamp(RelayMessage::TimeStamp& s, const uint8_t* value, size_t length) {
  if (KTurn::instance().getUInt32Pair(value, length, s.seconds, s.microseconds) != 0) return false;
  s.present = true;
  return true;
}

// One attribute by the acceptance rules; false rejects the message.
bool decodeAttribute(uint16_t type, const uint8_t* value, size_t length, RelayMessage& m) {
  switch (type) {
    case RAT_MappedAddress:
      // The value is one reserved byte, the family, a 2-byte port and a 4-byte address. Family 1
      // is IPv4, the one family that fits this layout.
      if (length != 8 || value[1] != 1) return false;
      m.mappedAddress.reserved = value[0];
      m.mappedAddress.family = value[1];
      m.mappedAddress.port = get16(value + 2);
      m.mappedAddress.ip = get32(value + 4);
      m.mappedAddress.present = true;
      return true;
    case RAT_ErrorCode:
      // The lower bound keeps length - 4 from wrapping around, and the upper one limits the copy
      // into reason. A value of 10 bytes has 4 fixed bytes and 6 of reason text.
      if (length < 4 || length > kRelayMaxErrorValue) return false;
      m.errorCode.leading = get16(value);
      m.errorCode.errorClass = value[2];
      m.errorCode.number = value[3];
      m.errorCode.reasonLength = static_cast<uint16_t>(length - 4);
      std::memcpy(m.errorCode.reason, value + 4, length - 4);
      m.errorCode.reason[length - 4] = '\0';
      m.errorCode.present = true;
      return true;
    case RAT_UnknownAttributes:
      // Each type takes 2 bytes, so the limit of 16 allows eight of them; a length of 8 gives a
      // count of 4.
      if (length % 4 != 0 || length > 16) return false;
      m.unknownAttributes.count = static_cast<int>(length / 2);
      for (size_t i = 0; i < length / 2; ++i) m.unknownAttributes.types[i] = get16(value + 2 * i);
      m.unknownAttributes.present = true;
      return true;
    case RAT_Data:
      // Records that the attribute was there; its bytes are not copied.
      m.data.present = true;
      return true;
    case RAT_RelayToken:
    case RAT_SessionId:
      if (length >= kRelayMaxText || length % 4 != 0) return false;
      storeText(type == RAT_RelayToken ? m.relayToken : m.sessionId, value, length);
      return true;
    case RAT_Allocate1000:
      return storeNumber(m.value1000, value, length);
    case RAT_Allocate1001:
      return storeNumber(m.value1001, value, length);
    case RAT_Allocate1003:
      return storeNumber(m.value1003, value, length);
    case RAT_StreamTag:
      return storeNumber(m.streamTag, value, length);
    case RAT_TimeStampA:
      return storeStamp(m.timeStampA, value, length);
    case RAT_TimeStampB:
      return storeStamp(m.timeStampB, value, length);
    default:
      // Optional attributes (bit 0x8000) are skipped; the engine's own
      // request-only attributes (0x0011, 0x1009) are not accepted here.
      return (type & 0x8000) != 0;
  }
}

}  // namespace

KTurn& KTurn::instance() {
  // Built on first use, and the language makes that initialisation safe when several threads
  // arrive together.
  static KTurn codec;
  return codec;
}

// Returns the position after the written bytes so that calls can be chained. It checks no bounds:
// the caller must have made sure of the room, as encode does up front.
uint8_t* KTurn::putUInt16(uint8_t* out, uint16_t value) const {
  out[0] = static_cast<uint8_t>(value >> 8);
  out[1] = static_cast<uint8_t>(value);
  return out + 2;
}

uint8_t* KTurn::putUInt32(uint8_t* out, uint32_t value) const {
  out[0] = static_cast<uint8_t>(value >> 24);
  out[1] = static_cast<uint8_t>(value >> 16);
  out[2] = static_cast<uint8_t>(value >> 8);
  out[3] = static_cast<uint8_t>(value);
  return out + 4;
}

// The length written is the padded one. A 5-byte text is announced as 8 and followed by 3 zeros,
// so a reader can step to the next attribute without rounding.
uint8_t* KTurn::putTextAttribute(uint8_t* out, uint16_t type, const char* text, size_t length) const {
  if (length > kRelayMaxText) length = kRelayMaxText;
  const size_t padded = paddedLength(length);
  out = putUInt16(out, type);
  out = putUInt16(out, static_cast<uint16_t>(padded));
  if (length) std::memcpy(out, text, length);
  std::memset(out + length, 0, padded - length);
  return out + padded;
}

// Returns the number of bytes written, or 0 with nothing written if out is null or the capacity is
// too small. The sizes summed here must match what is written below, so a new attribute has to be
// added in both places. A 5-byte token and one number need 20 + 12 + 8 = 40 bytes.
size_t KTurn::encode(const RelayMessage& m, uint8_t* out, size_t capacity) const {
  // The largest message the fixed attribute set can make.
  size_t need = kRelayHeaderSize;
  if (m.relayToken.present) need += 4 + paddedLength(std::min<size_t>(m.relayToken.length, kRelayMaxText));
  if (m.sessionId.present) need += 4 + paddedLength(std::min<size_t>(m.sessionId.length, kRelayMaxText));
  for (const RelayMessage::Number* n : {&m.value1003, &m.streamTag, &m.value1001, &m.value1000, &m.sessionPort}) {
    if (n->present) need += 8;
  }
  if (m.peerAddress.present) need += 12;
  if (!out || need > capacity) return 0;

  uint8_t* p = putUInt16(out, m.type);
  // Holds the place of the body length, which is known and filled in only at the end.
  p = putUInt16(p, 0);
  std::memcpy(p, m.transactionId, 16);
  p += 16;
  if (m.relayToken.present) p = putTextAttribute(p, RAT_RelayToken, m.relayToken.text, m.relayToken.length);
  if (m.sessionId.present) p = putTextAttribute(p, RAT_SessionId, m.sessionId.text, m.sessionId.length);
  // The order of this table is the order of the numbers on the wire.
  const std::pair<uint16_t, const RelayMessage::Number*> numbers[] = {{RAT_Allocate1003, &m.value1003},
                                                                       {RAT_StreamTag, &m.streamTag},
                                                                       {RAT_Allocate1001, &m.value1001},
                                                                       {RAT_Allocate1000, &m.value1000},
                                                                       {RAT_SessionPort, &m.sessionPort}};
  for (const auto& [type, number] : numbers) {
    if (!number->present) continue;
    p = putUInt16(p, type);
    p = putUInt16(p, 4);
    p = putUInt32(p, number->value);
  }
  if (m.peerAddress.present) {
    p = putUInt16(p, RAT_PeerAddress);
    p = putUInt16(p, 8);
    *p++ = 0;
    *p++ = 1;
    p = putUInt16(p, m.peerAddress.port);
    p = putUInt32(p, m.peerAddress.ip);
  }
  const size_t size = static_cast<size_t>(p - out);
  // The header does not count itself: a 40-byte message stores 20.
  putUInt16(out + 2, static_cast<uint16_t>(size - kRelayHeaderSize));
  return size;
}

// Needs just the header, not the body. A receiver can therefore see that a message is too large
// before the rest of it arrives.
int KTurn::bodyLength(const uint8_t* buffer, size_t available) const {
  if (!buffer || available < kRelayHeaderSize) return -2;
  return get16(buffer + 2);
}

// Returns -2 until the whole message is there. With 12 body bytes announced the total is 32: 25
// available bytes give -2, and 32 or more give 32.
int KTurn::messageLength(const uint8_t* buffer, size_t available) const {
  const int body = bodyLength(buffer, available);
  if (body < 0) return -2;
  const size_t total = kRelayHeaderSize + static_cast<size_t>(body);
  return total > available ? -2 : static_cast<int>(total);
}

int KTurn::getUInt32Pair(const uint8_t* value, size_t length, uint32_t& first, uint32_t& second) const {
  // On a wrong length both outputs are left untouched.
  if (length != 8) return -1;
  first = get32(value);
  second = get32(value + 4);
  return 0;
}

int KTurn::decode(const uint8_t* buffer, size_t size, RelayMessage& m) const {
  // Clears fields left from an earlier message. After a failure m may still hold the attributes
  // decoded before the bad one.
  m = RelayMessage{};
  if (!buffer || size < kRelayHeaderSize) return -1;
  m.type = get16(buffer);
  m.length = get16(buffer + 2);
  std::memcpy(m.transactionId, buffer + 4, 16);
  // The size must match exactly, so trailing bytes are refused just like missing ones; the caller
  // has to cut the message out first.
  if (size != kRelayHeaderSize + m.length) return -1;
  const uint8_t* p = buffer + kRelayHeaderSize;
  size_t left = m.length;
  while (left > 0) {
    if (left < 4) return -1;
    const uint16_t type = get16(p);
    const size_t length = get16(p + 2);
    // Keeps the value inside the buffer and stops left from wrapping below zero in the subtraction
    // further down.
    if (left < length + 4) return -1;
    if (!decodeAttribute(type, p + 4, length, m)) return -1;
    p += 4 + length;
    left -= 4 + length;
  }
  return 0;
}

std::string relayDump(const uint8_t* data, size_t length) {
  // Which bytes are a relay token's value: the walk follows the messages one
  // after another and each message's attributes, stopping where either runs
  // past the data; the rest is dumped as it stands.
  std::vector<bool> secret(length, false);
  size_t message = 0;
  while (message + kRelayHeaderSize <= length) {
    // Clipped to the data at hand, so a token cut off in the middle is still masked as far as it
    // goes.
    const size_t end = std::min(length, message + kRelayHeaderSize + get16(data + message + 2));
    size_t attribute = message + kRelayHeaderSize;
    while (attribute + 4 <= end) {
      const size_t valueEnd = std::min(end, attribute + 4 + get16(data + attribute + 2));
      if (get16(data + attribute) == RAT_RelayToken) {
        std::fill(secret.begin() + static_cast<std::ptrdiff_t>(attribute + 4),
                  secret.begin() + static_cast<std::ptrdiff_t>(valueEnd), true);
      }
      // Moves on by at least the 4 header bytes, even for an empty value, so the walk always ends.
      attribute = valueEnd;
    }
    message += kRelayHeaderSize + get16(data + message + 2);
  }
  std::string out;
  out.reserve(length * 3);
  // Room for two hex digits, the space and the terminator. Values below 16 print as one digit, so
  // 0x0a appears as "a".
  char byte[4];
  for (size_t i = 0; i < length; ++i) {
    if (secret[i]) {
      out += "** ";
      continue;
    }
    std::snprintf(byte, sizeof byte, "%x ", data[i]);
    out += byte;
  }
  return out;
}

}  // namespace p2p
