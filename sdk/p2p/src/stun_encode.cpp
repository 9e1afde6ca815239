// Building binding requests and encoding STUN messages.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "p2p/stun_message.h"

namespace p2p {
namespace {

// Appends big-endian fields; remembers when the buffer was too small.
class Writer {
 public:
  Writer(uint8_t* buffer, size_t size) : buf_(buffer), size_(size) {}

  void u8(uint8_t v) { bytes(&v, 1); }
  void u16(uint16_t v) {
    uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    bytes(b, 2);
  }
  void u32(uint32_t v) {
    uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                    static_cast<uint8_t>(v)};
    bytes(b, 4);
  }
  void bytes(const void* data, size_t n) {
    if (overflow_ || n > size_ - pos_) {
      overflow_ = true;
      return;
    }
    std::memcpy(buf_ + pos_, data, n);
    pos_ += n;
  }
  void patchU16(size_t at, uint16_t v) {
    if (at + 2 <= pos_) {
      buf_[at] = static_cast<uint8_t>(v >> 8);
      buf_[at + 1] = static_cast<uint8_t>(v);
    }
  }
  size_t pos() const { return pos_; }
  bool overflow() const { return overflow_; }

 private:
  uint8_t* buf_;
  size_t size_;
  size_t pos_ = 0;
  bool overflow_ = false;
};

void address(Writer& w, uint16_t type, const StunAddressValue& a) {
  w.u16(type);
  w.u16(8);
  w.u8(a.pad);
  w.u8(1);  // always IPv4
  w.u16(a.endpoint.port);
  w.u32(a.endpoint.addr);
}

void text(Writer& w, uint16_t type, const StunTextValue& t) {
  uint16_t n = std::min<uint16_t>(t.length, sizeof t.value);
  w.u16(type);
  w.u16(n);
  w.bytes(t.value, n);
}

void error(Writer& w, const StunErrorValue& e) {
  uint16_t n = std::min<uint16_t>(e.reasonLength, sizeof e.reason);
  w.u16(kStunErrorCode);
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
  for (int i = 0; i < 4; ++i) {
    auto v = static_cast<uint32_t>(std::rand());
    for (int b = 0; b < 4; ++b) r.id[i * 4 + b] = static_cast<uint8_t>(v >> (8 * b));
  }
  if (tag != 0) r.id[0] = static_cast<uint8_t>(tag);
  r.hasChangeRequest = true;
  r.changeRequest = (changeIp ? kStunChangeIpFlag : 0) | (changePort ? kStunChangePortFlag : 0);
  if (username.length != 0) {
    r.hasUsername = true;
    r.username = username;
  }
  return r;
}

size_t encodeStunRecord(const StunRecord& r, uint8_t* buffer, size_t size, const StunTextValue& password) {
  if (!buffer) return 0;
  Writer w(buffer, size);
  w.u16(r.msgType);
  w.u16(0);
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
  if (w.overflow()) return 0;
  w.patchU16(2, static_cast<uint16_t>(w.pos() - kStunHeaderSize));
  return w.pos();
}

StunTextValue makeStunText(const std::string& s) {
  StunTextValue t;
  size_t n = std::min(s.size(), sizeof t.value - 1);
  std::memcpy(t.value, s.data(), n);
  t.length = static_cast<uint16_t>(n);
  return t;
}

}  // namespace p2p
