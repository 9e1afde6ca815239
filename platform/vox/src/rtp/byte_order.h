// Big-endian reads and writes for the RTP and RTCP wire formats.
#pragma once

#include <cstdint>

namespace vox {

// Assembles and splits integers byte by byte, most significant byte first, so results depend on
// neither host endianness nor pointer alignment. The caller must guarantee the two, three or four
// bytes touched.
inline uint16_t readBe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
inline uint32_t readBe24(const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; }
inline uint32_t readBe32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}
inline void writeBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
// The top byte of v is dropped: 0x01020304 is written as 02 03 04.
inline void writeBe24(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 16);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v);
}
inline void writeBe32(uint8_t* p, uint32_t v) {
  writeBe16(p, static_cast<uint16_t>(v >> 16));
  writeBe16(p + 2, static_cast<uint16_t>(v));
}

}  // namespace vox
