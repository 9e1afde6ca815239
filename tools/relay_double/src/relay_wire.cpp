// The relay double's message reading and writing.
#include "relay_wire.h"

namespace relaydouble::wire {

// Writes the high byte first whatever the host's byte order: 0x9003 becomes 0x90, 0x03. The other
// writers build on this one.
void put16(Bytes& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

void put32(Bytes& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v >> 16));
  put16(out, static_cast<uint16_t>(v));
}

// Zero-pads the text to a multiple of 4 and counts the padding in the length: the 9 characters of
// "sid40000." give a length of 12 with 3 zeros. parse() cuts the text at the first zero.
void putText(Bytes& out, uint16_t type, const std::string& text) {
  const size_t padded = (text.size() + 3) / 4 * 4;
  put16(out, type);
  put16(out, static_cast<uint16_t>(padded));
  out.insert(out.end(), text.begin(), text.end());
  out.insert(out.end(), padded - text.size(), 0);
}

void putAddress(Bytes& out, uint16_t type, const knet::socket::NetAddr& a) {
  put16(out, type);
  put16(out, 8);
  out.push_back(0);
  out.push_back(1);
  put16(out, a.port);
  put32(out, a.ip);
}

// The code is split into hundreds and remainder, so class 4 with number 0 stands for 400.
void putErrorCode(Bytes& out, int errorClass, int number, const std::string& reason) {
  put16(out, 0x0009);
  put16(out, static_cast<uint16_t>(4 + reason.size()));
  put16(out, 0);
  out.push_back(static_cast<uint8_t>(errorClass));
  out.push_back(static_cast<uint8_t>(number));
  out.insert(out.end(), reason.begin(), reason.end());
}

// The length field covers the body only, not the 20-byte header. The 16 id bytes are zeros,
// whatever id the request carried.
Bytes message(uint16_t type, const Bytes& body) {
  Bytes out;
  put16(out, type);
  put16(out, static_cast<uint16_t>(body.size()));
  out.insert(out.end(), 16, 0);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

namespace {
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t get32(const uint8_t* p) { return uint32_t{get16(p)} << 16 | get16(p + 2); }
}  // namespace

// Returns 0 while more bytes are needed. A header announcing 12 body bytes makes 32: with 30 held
// the result is 0, with 40 it is 32 and 8 stay for the next message.
size_t completeLength(const uint8_t* data, size_t size) {
  if (size < 20) return 0;
  const size_t total = 20 + get16(data + 2);
  return total <= size ? total : 0;
}

// Accepts only a buffer that is exactly one message, with attributes that fill the body exactly.
// Unknown attributes are skipped, and a repeated one overwrites the earlier value.
std::optional<Parsed> parse(const uint8_t* data, size_t size) {
  if (size < 20 || 20u + get16(data + 2) != size) return std::nullopt;
  Parsed p;
  p.type = get16(data);
  p.allOnesId = true;
  for (int i = 4; i < 20; ++i) p.allOnesId = p.allOnesId && data[i] == 0xFF;
  size_t at = 20;
  while (at < size) {
    if (size - at < 4) return std::nullopt;
    const uint16_t type = get16(data + at);
    const size_t length = get16(data + at + 2);
    const uint8_t* value = data + at + 4;
    // The check above guarantees at least 4 bytes left, so this subtraction cannot wrap.
    if (size - at - 4 < length) return std::nullopt;
    if (type == 0x1004) {
      std::string text(reinterpret_cast<const char*>(value), length);
      p.sessionId = text.substr(0, text.find('\0'));
    } else if (type == 0x1009 && length == 4) {
      // Keeps the low 16 bits of the 4-byte value: 0x00009C40 gives port 40000.
      p.sessionPort = static_cast<uint16_t>(get32(value));
    } else if (type == 0x0011 && length == 8) {
      // Reads the layout putAddress writes, without checking the first two bytes.
      p.peer = knet::socket::NetAddr{get32(value + 4), get16(value + 2)};
    }
    at += 4 + length;
  }
  return p;
}

}  // namespace relaydouble::wire
