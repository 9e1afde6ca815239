// Building binding requests and encoding STUN messages.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "p2p/stun_message.h"

namespace p2p {
namespace {

// Writes big-endian fields; the caller has checked that the whole message
// fits, so nothing here checks again.
class Writer {
 public:
  explicit Writer(uint8_t* buffer) : at_(buffer), start_(buffer) {}

  void u8(uint8_t v) { *at_++ = v; }
  void u16(uint16_t v) {
    // Shifting makes the result independent of the host's byte order: 0x0102 is written as 01 then
    // 02.
    at_[0] = static_cast<uint8_t>(v >> 8);
    at_[1] = static_cast<uint8_t>(v);
    at_ += 2;
  }
  void u32(uint32_t v) {
    at_[0] = static_cast<uint8_t>(v >> 24);
    at_[1] = static_cast<uint8_t>(v >> 16);
    at_[2] = static_cast<uint8_t>(v >> 8);
    at_[3] = static_cast<uint8_t>(v);
    at_ += 4;
  }
  void bytes(const void* data, size_t n) {
    std::memcpy(at_, data, n);
    at_ += n;
  }
  size_t pos() const { return static_cast<size_t>(at_ - start_); }

 private:
  uint8_t* at_;
  uint8_t* start_;
};

// Four bytes of type and length, then pad, family, a two-byte port and a four-byte address.
constexpr size_t kAddressAttributeSize = 4 + 8;

// Caps the stated length at the array size, so a record with too large a length cannot cause a
// read past the text. encodedSize and text both use it and therefore agree.
uint16_t textLength(const StunTextValue& t) { return std::min<uint16_t>(t.length, sizeof t.value); }
uint16_t reasonLength(const StunErrorValue& e) { return std::min<uint16_t>(e.reasonLength, sizeof e.reason); }

// The encoded size of the message, header included.
size_t encodedSize(const StunRecord& r, const StunTextValue& password) {
  // Must count exactly what encodeStunRecord writes. An attribute added there but not here would
  // make the header length wrong and let Writer, which checks nothing, run past the buffer.
  size_t n = kStunHeaderSize;
  const bool addresses[] = {r.hasMappedAddress,   r.hasResponseAddress, r.hasSourceAddress,   r.hasChangedAddress,
                            r.hasReflectedFrom,   r.hasXorMappedAddress, r.hasSecondaryAddress};
  for (bool present : addresses) n += present ? kAddressAttributeSize : 0;
  if (r.hasChangeRequest) n += 4 + 4;
  if (r.hasUsername) n += 4 + textLength(r.username);
  if (r.hasPassword) n += 4 + textLength(r.password);
  if (r.hasErrorCode) n += 4 + 4 + reasonLength(r.errorCode);
  if (r.hasServerName) n += 4 + textLength(r.serverName);
  if (password.length != 0) n += 4 + 20;
  return n;
}

void address(Writer& w, uint16_t type, const StunAddressValue& a) {
  w.u16(type);
  w.u16(8);
  w.u8(a.pad);
  w.u8(1);  // always IPv4
  w.u16(a.endpoint.port);
  w.u32(a.endpoint.addr);
}

void text(Writer& w, uint16_t type, const StunTextValue& t) {
  const uint16_t n = textLength(t);
  w.u16(type);
  w.u16(n);
  w.bytes(t.value, n);
}

void error(Writer& w, const StunErrorValue& e) {
  const uint16_t n = reasonLength(e);
  w.u16(kStunErrorCode);
  // The length covers the four bytes of reserved, class and number as well as the reason, so a
  // 12-byte reason gives 16.
  w.u16(static_cast<uint16_t>(4 + n));
  w.u16(e.reserved);
  w.u8(e.errorClass);
  w.u8(e.number);
  w.bytes(e.reason, n);
}

}  // namespace

StunRecord buildBindingRequest(const StunTextValue& username, bool changePort, bool changeIp, unsigned int tag) {
  StunRecord r;
  r.msgType = kStunBindingRequest;
  // Four random values of four bytes each fill 16 bytes of the ID. Their byte order does not
  // matter, as the ID is an opaque value.
  for (int i = 0; i < 4; ++i) {
    auto v = static_cast<uint32_t>(std::rand());
    for (int b = 0; b < 4; ++b) r.id[i * 4 + b] = static_cast<uint8_t>(v >> (8 * b));
  }
  // Only the low eight bits survive, so tag 257 is stored as 1. Tag 0 keeps the random byte. STUN
  // responses repeat the ID, which lets a caller tell by this byte which request was answered.
  if (tag != 0) r.id[0] = static_cast<uint8_t>(tag);
  // The attribute is present even when both flags are off; its value is then 0.
  r.hasChangeRequest = true;
  r.changeRequest = (changeIp ? kStunChangeIpFlag : 0) | (changePort ? kStunChangePortFlag : 0);
  if (username.length != 0) {
    r.hasUsername = true;
    r.username = username;
  }
  return r;
}

// Returns the number of bytes written, or 0 for a null or too small buffer. The password argument
// only decides whether the integrity attribute is added; it is separate from r.password, which is
// sent as an attribute of its own.
size_t encodeStunRecord(const StunRecord& r, uint8_t* buffer, size_t size, const StunTextValue& password) {
  if (!buffer) return 0;
  const size_t total = encodedSize(r, password);
  // Checked before the first write, so a refused call leaves the buffer untouched.
  if (total > size) return 0;
  Writer w(buffer);
  w.u16(r.msgType);
  // The length field leaves out the header, and parseStunRecord refuses a message where the two do
  // not add up to its size. A request with only the change attribute takes 28 bytes and states 8.
  w.u16(static_cast<uint16_t>(total - kStunHeaderSize));
  w.bytes(r.id, sizeof r.id);
  if (r.hasMappedAddress) address(w, kStunMappedAddress, r.mappedAddress);
  if (r.hasResponseAddress) address(w, kStunResponseAddress, r.responseAddress);
  if (r.hasChangeRequest) {
    w.u16(kStunChangeRequest);
    w.u16(4);
    w.u32(r.changeRequest);
  }
  if (r.hasSourceAddress) address(w, kStunSourceAddress, r.sourceAddress);
  if (r.hasChangedAddress) address(w, kStunChangedAddress, r.changedAddress);
  if (r.hasUsername) text(w, kStunUsername, r.username);
  if (r.hasPassword) text(w, kStunPassword, r.password);
  if (r.hasErrorCode) error(w, r.errorCode);
  if (r.hasReflectedFrom) address(w, kStunReflectedFrom, r.reflectedFrom);
  if (r.hasXorMappedAddress) address(w, kStunXorMappedAddress, r.xorMappedAddress);
  if (r.hasServerName) text(w, kStunServerName, r.serverName);
  if (r.hasSecondaryAddress) address(w, kStunSecondaryAddress, r.secondaryAddress);
  if (password.length != 0) {
    // The fixed value, whatever the password and the message are.
    w.u16(kStunMessageIntegrity);
    w.u16(20);
    w.bytes(kStunIntegrityValue, 20);
  }
  return w.pos();
}

StunTextValue makeStunText(const std::string& s) {
  StunTextValue t;
  // Longer strings are cut to leave room for the terminating zero, which is not counted in length.
  size_t n = std::min(s.size(), sizeof t.value - 1);
  std::memcpy(t.value, s.data(), n);
  t.value[n] = 0;
  t.length = static_cast<uint16_t>(n);
  return t;
}

}  // namespace p2p
